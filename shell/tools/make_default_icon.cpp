// qb_default_icon <icon.ico> <output.cpp>
// The window icon is the icon file's first (48 by 48) image, turned top-down and into RGBA.

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "generated_source.hpp"
#include "ico_image.hpp"

// Exit code 2 means wrong usage; 1 means any failure reading, decoding, rendering or writing.
int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: qb_default_icon <icon.ico> <output.cpp>\n");
    return 2;
  }
  // Binary mode, so the icon bytes reach the decoder unchanged.
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "qb_default_icon: cannot read %s\n", argv[1]);
    return 1;
  }
  // The whole file is read at once; ico_first_image checks sizes and offsets itself.
  const std::string ico((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto image = qb::tools::ico_first_image(ico);
  if (!image) {
    std::fprintf(stderr, "qb_default_icon: %s: %s\n", argv[1], image.error().c_str());
    return 1;
  }
  // Rendering fails unless the first image is 48 by 48.
  auto source = qb::tools::render_default_icon_source(*image);
  if (!source) {
    std::fprintf(stderr, "qb_default_icon: %s: %s\n", argv[1], source.error().c_str());
    return 1;
  }

  // The source is written beside the output and renamed into place, so a failure leaves no partial
  // output file.
  if (auto written = qb::tools::write_generated_source(argv[2], *source); !written) {
    std::fprintf(stderr, "qb_default_icon: %s\n", written.error().c_str());
    return 1;
  }
  return 0;
}
