#pragma once
// The desktop's credential store (the Secret Service of the session on Linux): small secrets of
// the application, filed under the application's identifier and a name. Every call blocks on
// the session bus, so callers run it on a worker thread.

#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace qb::platform {

class SecretStore {
 public:
  explicit SecretStore(std::string application) : application_(std::move(application)) {}

  // The secret filed under `name`, or none when the store holds none.
  Result<std::optional<std::string>> lookup(std::string_view name) const;
  // Files `secret` under `name` in the default collection, replacing an earlier one.
  Result<void> store(std::string_view name, std::string_view label, std::string_view secret) const;

 private:
  std::string application_;
};

// Prefix of every failure text of the store: the page shows it as it is.
inline constexpr std::string_view secret_store_unavailable_prefix = "secret store unavailable: ";

}  // namespace qb::platform
