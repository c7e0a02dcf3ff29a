// qb_embed_dist <dist folder> <output.cpp>
// Compiles the front end's build output into the shell as a constant table of Brotli streams
// with the script digests of its content-security policy.

#include <cstdio>
#include <filesystem>

#include "embed_dist_core.hpp"
#include "generated_source.hpp"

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

  if (auto written = qb::tools::write_generated_source(output, source); !written) {
    std::fprintf(stderr, "qb_embed_dist: %s\n", written.error().c_str());
    return 1;
  }

  std::size_t raw = 0, packed = 0;
  for (const auto& file : table->files) raw += file.original_size, packed += file.compressed.size();
  std::printf("qb_embed_dist: %zu files, %zu bytes, %zu compressed\n", table->files.size(), raw, packed);
  return 0;
}
