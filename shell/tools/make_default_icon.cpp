// qb_default_icon <icon.ico> <output.cpp>
// The window icon is the icon file's first (48 by 48) image, turned top-down and into RGBA.

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>

#include "ico_image.hpp"

namespace fs = std::filesystem;

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: qb_default_icon <icon.ico> <output.cpp>\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "qb_default_icon: cannot read %s\n", argv[1]);
    return 1;
  }
  const std::string ico((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto image = qb::tools::ico_first_image(ico);
  if (!image) {
    std::fprintf(stderr, "qb_default_icon: %s: %s\n", argv[1], image.error().c_str());
    return 1;
  }
  auto source = qb::tools::render_default_icon_source(*image);
  if (!source) {
    std::fprintf(stderr, "qb_default_icon: %s: %s\n", argv[1], source.error().c_str());
    return 1;
  }

  const fs::path output = argv[2], partial = output.string() + ".partial";
  std::error_code error;
  fs::create_directories(output.parent_path(), error);
  {
    std::ofstream out(partial, std::ios::binary | std::ios::trunc);
    out << *source;
    out.close();
    if (!out) {
      std::fprintf(stderr, "qb_default_icon: cannot write %s\n", partial.c_str());
      fs::remove(partial, error);
      return 1;
    }
  }
  fs::rename(partial, output, error);
  if (error) {
    std::fprintf(stderr, "qb_default_icon: cannot write %s: %s\n", output.c_str(), error.message().c_str());
    return 1;
  }
  return 0;
}
