/*
 * Creates, reads and replaces files that only their owner may read or write (mode 0600).
 * write_private_file writes to a temporary sibling, flushes it to disk and renames it over the
 * target, so the target's name moves to the new content in one step. System calls interrupted by a
 * signal are retried.
 */
#include "platform/private_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "platform/files.hpp"
#include "platform/os_error.hpp"

namespace qb::platform {

namespace {

int open_retrying(const char* path, int flags, mode_t mode = 0) {
  int fd;
  // O_CLOEXEC keeps the descriptor from passing into child processes started later.
  do fd = ::open(path, flags | O_CLOEXEC, mode);
  while (fd < 0 && errno == EINTR);
  return fd;
}

Error errno_error(int code) { return make_error(os_error_text(code)); }

}  // namespace

Result<void> ensure_private_file(const std::string& path) {
  std::filesystem::path target(path);
  std::error_code error;
  if (target.has_parent_path()) {
    std::filesystem::create_directories(target.parent_path(), error);
    if (error) return make_error(os_error_text(error));
  }
  int fd = open_retrying(path.c_str(), O_RDONLY | O_CREAT, 0600);
  if (fd < 0) return errno_error(errno);
  // A file that already exists keeps its mode when opened with O_CREAT, so fchmod sets it to 0600
  // each time. errno is saved before close can change it.
  int code = ::fchmod(fd, 0600) == 0 ? 0 : errno;
  ::close(fd);
  if (code != 0) return errno_error(code);
  return {};
}

std::optional<std::string> read_private_file(const std::string& path) {
  int fd = open_retrying(path.c_str(), O_RDONLY);
  // A missing or unreadable file gives nullopt, just as a read error partway through does.
  if (fd < 0) return std::nullopt;
  std::string content;
  char buffer[16384];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    content.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return content;
}

Result<void> write_private_file(const std::string& path, std::string_view content) {
  std::filesystem::path temp = temporary_sibling(path);

  // O_EXCL makes the open fail when the temporary name already exists, so it never writes through
  // an existing file or link.
  int fd = open_retrying(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
  if (fd < 0) return errno_error(errno);
  auto fail = [&](int code) {
    ::close(fd);
    ::unlink(temp.c_str());
    return errno_error(code);
  };
  // The mode given to open is narrowed by the umask only, never widened; make it exact.
  if (::fchmod(fd, 0600) != 0) return fail(errno);
  std::size_t done = 0;
  while (done < content.size()) {
    ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(errno);
    done += static_cast<std::size_t>(n);
  }
  // fsync before the rename makes the new content durable before it takes the target's name.
  if (::fsync(fd) != 0) return fail(errno);
  if (::close(fd) != 0) {
    int code = errno;
    ::unlink(temp.c_str());
    return errno_error(code);
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    int code = errno;
    ::unlink(temp.c_str());
    return errno_error(code);
  }
  return {};
}

}  // namespace qb::platform
