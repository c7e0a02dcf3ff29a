#pragma once
// What the fuzz targets share: the input as text, split where a target wants two texts, and
// a file to hand to readers that take a path.

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>

namespace qb::fuzz {

inline std::string_view text(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// Up to the first line break, and the rest.
inline std::pair<std::string_view, std::string_view> split_line(std::string_view input) {
  auto cut = input.find('\n');
  if (cut == std::string_view::npos) return {input, {}};
  return {input.substr(0, cut), input.substr(cut + 1)};
}

// One file per process, rewritten for every input.
inline const std::string& scratch_file(std::string_view bytes) {
  static const std::string path = [] {
    std::string pattern = "/tmp/qb-fuzz-XXXXXX";
    int fd = mkstemp(pattern.data());
    if (fd < 0) std::abort();
    close(fd);
    return pattern;
  }();
  FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) std::abort();
  std::fwrite(bytes.data(), 1, bytes.size(), file);
  std::fclose(file);
  return path;
}

}  // namespace qb::fuzz
