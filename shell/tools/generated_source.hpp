#pragma once
// How the build's generators put their C++ source in place.

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>

#include "base/result.hpp"

namespace qb::tools {

// Written beside `output` and renamed, so a failed run never leaves half a file behind.
inline Result<void> write_generated_source(const std::filesystem::path& output, std::string_view source) {
  std::error_code error;
  std::filesystem::create_directories(output.parent_path(), error);
  const std::filesystem::path partial = output.string() + ".partial";
  {
    std::ofstream out(partial, std::ios::binary | std::ios::trunc);
    out << source;
    out.close();
    if (!out) {
      std::filesystem::remove(partial, error);
      return make_error("cannot write " + partial.string());
    }
  }
  std::filesystem::rename(partial, output, error);
  if (error) return make_error("cannot write " + output.string() + ": " + error.message());
  return {};
}

}  // namespace qb::tools
