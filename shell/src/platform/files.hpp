#pragma once
// File access for the services. Every failure's text is the system's message in the form of
// os_error_text, or says what kind of file was refused; the services put their own context around it.

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "base/result.hpp"

namespace qb::platform {

struct DirectoryEntry {
  std::string name;
  bool is_directory = false;
  bool is_file = false;
  bool is_symlink = false;  // a link reads as a link only, whatever it points to
};

// An open file; closed when it goes.
class File {
 public:
  static Result<File> open_for_reading(const std::string& path);
  // Links followed; anything but a regular file or a folder is refused without blocking.
  static Result<File> open_regular_for_reading(const std::string& path);
  // Created when missing, truncated when present.
  static Result<File> open_for_writing(const std::string& path);

  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File();

  Result<std::vector<std::uint8_t>> read_to_end();
  // Up to `limit` bytes from where the file stands; fewer only at its end.
  Result<std::vector<std::uint8_t>> read_up_to(std::size_t limit);
  // Reads from where the file stands until `room` is full or the file ends; answers how much.
  Result<std::size_t> read_into(std::span<std::uint8_t> room);
  // The size the system gives for a regular file, 0 for anything else; a hint, not a promise.
  std::uint64_t size_hint() const;
  // Reads on to the end, handing each piece to `take` as it comes; its failure ends the reading.
  Result<void> read_pieces(const std::function<Result<void>(std::span<const std::uint8_t>)>& take);
  Result<void> write_all(std::span<const std::uint8_t> bytes);

 private:
  explicit File(int fd) : fd_(fd) {}
  int fd_ = -1;
  friend class MemoryFileWriter;
};

// One folder; an existing one is a failure.
Result<void> create_directory(const std::string& path);
// The folder and every missing parent; an existing folder is no failure.
Result<void> create_directories(const std::string& path);
// Entries in the order the system gives them, without "." and ".."; entries whose type cannot
// be read are left out.
Result<std::vector<DirectoryEntry>> list_directory(const std::string& path);
bool path_exists(const std::string& path);

// Replaces the file's content so that a crash at any moment leaves either the old or the new
// content: the bytes go to a new file in the same folder, which is then renamed over the old one.
// The folder must exist.
Result<void> replace_file_contents(const std::string& path, std::span<const std::uint8_t> bytes);

// The new file such a replacement writes first: ".<name>.<process id>.<count>.tmp" beside `path`,
// a name no other write of this process uses.
std::string temporary_sibling(const std::string& path);

// Removes the temporary files of replacements in `folder` (not below it) whose process no longer
// runs: what a run that was killed while it saved left behind. Nothing else is touched, and a
// file that cannot be removed is left.
void remove_abandoned_temporary_files(const std::string& folder);

}  // namespace qb::platform
