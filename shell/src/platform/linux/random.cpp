/*
 * Fills a buffer with random bytes from the kernel's getrandom. It loops because one call may
 * return fewer bytes than asked for or be interrupted by a signal.
 */
#include "platform/random.hpp"

#include <sys/random.h>

#include <cerrno>
#include <cstring>

#include "platform/os_error.hpp"

namespace qb::platform {

Result<void> fill_random(std::span<std::uint8_t> out) {
  std::size_t filled = 0;
  while (filled < out.size()) {
    ssize_t got = getrandom(out.data() + filled, out.size() - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return make_error(os_error_text(errno));
    }
    filled += static_cast<std::size_t>(got);
  }
  return {};
}

}  // namespace qb::platform
