/*
 * POSIX file access for the platform layer. File owns one descriptor, opened close-on-exec, and
 * reads or writes it, retrying calls that EINTR interrupts and turning errno into an Error.
 * replace_file_contents writes a temporary sibling, syncs it and renames it over the target, so
 * the target holds either the old or the new bytes. temporary_sibling puts the writer's process id
 * in those names, by which remove_abandoned_temporary_files later removes the ones whose writer no
 * longer runs.
 */
#include "platform/files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <limits>
#include <optional>
#include <string_view>

#include "platform/os_error.hpp"

namespace qb::platform {

namespace {

// Reads errno at once, so it must be called straight after the failing call, before anything else
// can change errno.
Error last_error() { return make_error(os_error_text(errno)); }

// O_CLOEXEC is always added so that programs started later do not inherit the descriptor; mode
// matters only with O_CREAT.
int open_retrying(const char* path, int flags, mode_t mode = 0) {
  int fd;
  do fd = ::open(path, flags | O_CLOEXEC, mode);
  while (fd < 0 && errno == EINTR);
  return fd;
}

// write may take only part of the bytes; the loop goes on from where it stopped until all are
// written or a call fails other than by EINTR. An empty span writes nothing and succeeds.
Result<void> write_fd(int fd, std::span<const std::uint8_t> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    done += static_cast<std::size_t>(n);
  }
  return {};
}

// Why a file of this kind is not read, or nothing when it is.
std::optional<std::string> not_readable_kind(mode_t mode) {
  // Folders pass: reading one fails at once instead of blocking.
  if (S_ISREG(mode) || S_ISDIR(mode)) return std::nullopt;
  const char* kind = S_ISFIFO(mode) ? "a named pipe"
                     : S_ISSOCK(mode) ? "a socket"
                     : S_ISCHR(mode)  ? "a character device"
                     : S_ISBLK(mode)  ? "a block device"
                                      : "of an unknown kind";
  return std::string("not a regular file: it is ") + kind;
}

constexpr std::string_view kTemporarySuffix = ".tmp";  // of temporary_sibling

// The process id in a name that temporary_sibling makes, ".<name>.<pid>.<count>.tmp".
std::optional<pid_t> temporary_file_writer(std::string_view name) {
  // Example: ".notes.txt.4242.7.tmp" loses ".tmp", gives 7 as the count and 4242 as the pid, and
  // leaves ".notes.txt".
  if (!name.starts_with('.') || !name.ends_with(kTemporarySuffix)) return std::nullopt;
  name.remove_suffix(kTemporarySuffix.size());
  auto take_number = [&name]() -> std::optional<std::string_view> {
    auto dot = name.rfind('.');
    if (dot == std::string_view::npos) return std::nullopt;
    auto digits = name.substr(dot + 1);
    name = name.substr(0, dot);
    // At most ten digits keeps stoll within range; the value is checked against pid_t's range
    // afterwards.
    if (digits.empty() || digits.size() > 10 || digits.find_first_not_of("0123456789") != std::string_view::npos)
      return std::nullopt;
    return digits;
  };
  if (!take_number()) return std::nullopt;  // the count
  auto pid = take_number();
  if (!pid || name.size() < 2) return std::nullopt;  // "." and a name of at least one character
  long long value = std::stoll(std::string(*pid));
  // Zero or a negative value would make kill address a process group, so such pids are refused.
  if (value <= 0 || value > std::numeric_limits<pid_t>::max()) return std::nullopt;
  return static_cast<pid_t>(value);
}

// A process that exists, ours or another user's; an ended one not yet reaped still counts.
bool process_running(pid_t pid) { return ::kill(pid, 0) == 0 || errno == EPERM; }

}  // namespace

Result<File> File::open_for_reading(const std::string& path) {
  int fd = open_retrying(path.c_str(), O_RDONLY);
  if (fd < 0) return last_error();
  return File(fd);
}

Result<File> File::open_regular_for_reading(const std::string& path) {
  // A pipe, socket or device can block the opening or never end, so only regular files (and
  // folders, whose read fails at once) are opened; non-blocking, and looked at again once open,
  // in case the name was swapped in between.
  struct stat info {};
  // A failing stat refuses nothing: open then reports the error, and fstat checks the kind again.
  if (::stat(path.c_str(), &info) == 0)
    if (auto refusal = not_readable_kind(info.st_mode)) return make_error(*refusal);
  int fd = open_retrying(path.c_str(), O_RDONLY | O_NONBLOCK);
  if (fd < 0) return last_error();
  // The descriptor is wrapped first so that each early return below closes it.
  File file(fd);
  if (::fstat(fd, &info) != 0) return last_error();
  if (auto refusal = not_readable_kind(info.st_mode)) return make_error(*refusal);
  return file;
}

Result<File> File::open_for_writing(const std::string& path) {
  // Creates with 0666 before the umask, and truncates any existing file.
  int fd = open_retrying(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
  if (fd < 0) return last_error();
  return File(fd);
}

// The moved-from File holds -1, so its destructor closes nothing.
File::File(File&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

File& File::operator=(File&& other) noexcept {
  // Without this check, self-assignment would close the descriptor it keeps.
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

File::~File() {
  if (fd_ >= 0) ::close(fd_);
}

Result<std::vector<std::uint8_t>> File::read_to_end() {
  std::vector<std::uint8_t> bytes;
  struct stat info {};
  // The size only reserves room; reading still goes to end of file, so a file that grows meanwhile
  // is read in full.
  if (::fstat(fd_, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0)
    bytes.reserve(static_cast<std::size_t>(info.st_size));
  QB_TRY(read_pieces([&](std::span<const std::uint8_t> piece) -> Result<void> {
    bytes.insert(bytes.end(), piece.begin(), piece.end());
    return {};
  }));
  return bytes;
}

Result<std::vector<std::uint8_t>> File::read_up_to(std::size_t limit) {
  // The buffer starts at limit bytes and shrinks to what was read, which is fewer only when end of
  // file comes first.
  std::vector<std::uint8_t> bytes(limit);
  QB_TRY_ASSIGN(const std::size_t filled, read_into(bytes));
  bytes.resize(filled);
  return bytes;
}

Result<std::size_t> File::read_into(std::span<std::uint8_t> room) {
  std::size_t done = 0;
  // Stops early only at end of file (read returning 0), so done is below room.size() only then.
  while (done < room.size()) {
    ssize_t n = ::read(fd_, room.data() + done, room.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

std::uint64_t File::size_hint() const {
  struct stat info {};
  // Gives 0 for anything but a regular file or when fstat fails, which a caller cannot tell from
  // an empty file.
  if (::fstat(fd_, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size < 0) return 0;
  return static_cast<std::uint64_t>(info.st_size);
}

Result<void> File::read_pieces(const std::function<Result<void>(std::span<const std::uint8_t>)>& take) {
  // 64 KiB on the stack per call; each piece handed to take is valid only during that call.
  std::uint8_t chunk[64 * 1024];
  for (;;) {
    ssize_t n = ::read(fd_, chunk, sizeof chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    if (n == 0) return {};
    QB_TRY(take({chunk, static_cast<std::size_t>(n)}));
  }
}

Result<void> File::write_all(std::span<const std::uint8_t> bytes) { return write_fd(fd_, bytes); }

Result<void> create_directory(const std::string& path) {
  // Fails when the folder already exists or its parent does not; 0777 is narrowed by the umask.
  if (::mkdir(path.c_str(), 0777) != 0) return last_error();
  return {};
}

Result<void> create_directories(const std::string& path) {
  std::error_code error;
  // Folders along the path that already exist are no error.
  std::filesystem::create_directories(path, error);
  if (error) return make_error(os_error_text(error));
  return {};
}

Result<std::vector<DirectoryEntry>> list_directory(const std::string& path) {
  DIR* dir = ::opendir(path.c_str());
  if (!dir) return last_error();
  std::vector<DirectoryEntry> entries;
  for (;;) {
    // errno is cleared before each readdir, since a null return means either the end or an error,
    // told apart only by errno.
    errno = 0;
    dirent* item = ::readdir(dir);
    if (!item) {
      int code = errno;
      ::closedir(dir);
      if (code != 0) return make_error(os_error_text(code));
      return entries;
    }
    std::string name = item->d_name;
    if (name == "." || name == "..") continue;
    unsigned char type = item->d_type;
    // Some file systems give no type in the entry. fstatat without following links fills it in,
    // and an entry that vanished meanwhile is skipped.
    if (type == DT_UNKNOWN) {
      struct stat info {};
      if (::fstatat(::dirfd(dir), item->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
      // Kinds other than folder, link or regular file end with all three flags false.
      type = S_ISDIR(info.st_mode) ? DT_DIR : S_ISLNK(info.st_mode) ? DT_LNK : S_ISREG(info.st_mode) ? DT_REG : DT_UNKNOWN;
    }
    DirectoryEntry entry;
    entry.name = std::move(name);
    entry.is_symlink = type == DT_LNK;
    entry.is_directory = type == DT_DIR;
    entry.is_file = type == DT_REG;
    entries.push_back(std::move(entry));
  }
}

bool path_exists(const std::string& path) {
  struct stat info {};
  // True for a file of any kind; a link is followed, so a dangling one counts as absent.
  return ::stat(path.c_str(), &info) == 0;
}

std::string temporary_sibling(const std::string& path) {
  // The counter together with the pid keeps names distinct across threads and processes:
  // "/a/b.json" from pid 4242 first gives "/a/.b.json.4242.0.tmp".
  static std::atomic<unsigned> counter{0};
  std::filesystem::path target(path);
  return (target.parent_path() / ("." + target.filename().string() + "." + std::to_string(::getpid()) + "." +
                                  std::to_string(counter.fetch_add(1)) + std::string(kTemporarySuffix)))
      .string();
}

void remove_abandoned_temporary_files(const std::string& folder) {
  auto entries = list_directory(folder);
  // A folder that cannot be listed is left as it is.
  if (!entries) return;
  for (const auto& entry : *entries) {
    if (!entry.is_file) continue;
    auto writer = temporary_file_writer(entry.name);
    // Only names in temporary_sibling's pattern whose writer process no longer exists are removed,
    // and a failing unlink is ignored.
    if (!writer || process_running(*writer)) continue;
    ::unlink((std::filesystem::path(folder) / entry.name).c_str());
  }
}

Result<void> replace_file_contents(const std::string& path, std::span<const std::uint8_t> bytes) {
  std::filesystem::path target(path);
  std::filesystem::path temp = temporary_sibling(path);

  // Keep the permissions of the file being replaced, as writing it in place would.
  mode_t mode = 0666;
  struct stat existing {};
  bool had_file = ::stat(path.c_str(), &existing) == 0 && S_ISREG(existing.st_mode);
  // Only the permission bits are kept; a missing or non-regular target leaves 0666 before the
  // umask.
  if (had_file) mode = existing.st_mode & 07777;

  // O_EXCL refuses a leftover of the same name. For an existing target the copy starts at 0600 and
  // then gets the exact mode from fchmod, which the umask does not narrow.
  int fd = open_retrying(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL, had_file ? 0600 : mode);
  if (fd < 0) return last_error();
  auto fail = [&](int code) {
    ::close(fd);
    ::unlink(temp.c_str());
    return make_error(os_error_text(code));
  };
  if (had_file && ::fchmod(fd, mode) != 0) return fail(errno);
  if (auto written = write_fd(fd, bytes); !written) {
    ::close(fd);
    ::unlink(temp.c_str());
    return std::move(written).take_error();
  }
  // The bytes must reach the disk before the rename, or a crash could leave the new name with
  // missing contents.
  if (::fsync(fd) != 0) return fail(errno);
  if (::close(fd) != 0) {
    int code = errno;
    ::unlink(temp.c_str());
    return make_error(os_error_text(code));
  }
  // rename replaces the target in one step; when it fails, the temporary file is removed and the
  // target is left untouched.
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    int code = errno;
    ::unlink(temp.c_str());
    return make_error(os_error_text(code));
  }
  // The rename itself is durable only once the folder is.
  int dir_fd = open_retrying(target.parent_path().empty() ? "." : target.parent_path().c_str(),
                             O_RDONLY | O_DIRECTORY);
  // A folder that cannot be opened or synced still counts as success.
  if (dir_fd >= 0) {
    ::fsync(dir_fd);
    ::close(dir_fd);
  }
  return {};
}

}  // namespace qb::platform
