#pragma once
// The body of one invoke call as its transport still holds it. It is read only once the call's
// key and caller were accepted, so a refused call copies none of its bytes.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace qb::platform {

struct BodyRead {
  enum class Status { ok, too_large, unreadable };
  Status status = Status::ok;
  std::vector<std::uint8_t> bytes;
  std::string error;  // why it is unreadable

  static BodyRead of(std::vector<std::uint8_t> bytes) { return {Status::ok, std::move(bytes), {}}; }
  static BodyRead larger() { return {Status::too_large, {}, {}}; }
  static BodyRead failed(std::string why) { return {Status::unreadable, {}, std::move(why)}; }
};

// Reads the body, refusing one of more than `limit` bytes before anything of it is copied.
using BodyReader = std::function<BodyRead(std::size_t limit)>;

}  // namespace qb::platform
