// qb_embed_dist <dist folder> <output.cpp>
// Compiles the front end's build output into the shell as a constant table of Brotli streams
// with the script digests of its content-security policy.

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "embed_dist_core.hpp"

namespace fs = std::filesystem;

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: qb_embed_dist <dist folder> <output.cpp>\n");
    return 2;
  }
  const fs::path dist = argv[1], output = argv[2];

  auto table = qb::tools::build_embed_table(dist);
  if (!table) {
    std::fprintf(stderr, "qb_embed_dist: %s\n", table.error().c_str());
    return 1;
  }
  const auto source = qb::tools::render_embed_source(*table);

  // Written beside the target and renamed, so a failed run never leaves half a table behind.
  std::error_code error;
  fs::create_directories(output.parent_path(), error);
  const fs::path partial = output.string() + ".partial";
  {
    std::ofstream out(partial, std::ios::binary | std::ios::trunc);
    out << source;
    out.close();
    if (!out) {
      std::fprintf(stderr, "qb_embed_dist: cannot write %s\n", partial.c_str());
      fs::remove(partial, error);
      return 1;
    }
  }
  fs::rename(partial, output, error);
  if (error) {
    std::fprintf(stderr, "qb_embed_dist: cannot write %s: %s\n", output.c_str(), error.message().c_str());
    return 1;
  }

  std::size_t raw = 0, packed = 0;
  for (const auto& file : table->files) raw += file.original_size, packed += file.compressed.size();
  std::printf("qb_embed_dist: %zu files, %zu bytes, %zu compressed\n", table->files.size(), raw, packed);
  return 0;
}
