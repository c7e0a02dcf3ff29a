#pragma once
// A small embedded table built inside a test: each file compressed with Brotli here, so the
// tests need no generated source and can hold whatever files a case needs.

#include <brotli/encode.h>

#include <cstdint>
#include <deque>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "framework/embedded_assets.hpp"

namespace qb::testing {

inline std::string brotli(std::string_view bytes) {
  std::string out(BrotliEncoderMaxCompressedSize(bytes.size()) + 16, '\0');
  std::size_t size = out.size();
  if (!BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, bytes.size(),
                             reinterpret_cast<const std::uint8_t*>(bytes.data()), &size,
                             reinterpret_cast<std::uint8_t*>(out.data())))
    throw std::runtime_error("brotli failed");
  out.resize(size);
  return out;
}

class TestAssetTable {
 public:
  struct File {
    std::string key;
    std::string bytes;  // uncompressed
  };
  struct Page {
    std::string key;
    std::vector<std::string> digests;
  };

  TestAssetTable(std::vector<File> files, std::vector<std::string> script_digests = {},
                 std::vector<Page> pages = {}) {
    for (auto& file : files) add_compressed(std::move(file.key), brotli(file.bytes));
    for (auto& digest : script_digests) script_digests_.push_back(keep(std::move(digest)));
    for (auto& page : pages) {
      auto& views = page_digest_views_.emplace_back();
      for (auto& digest : page.digests) views.push_back(keep(std::move(digest)));
      pages_.push_back({keep(std::move(page.key)), views});
    }
  }

  TestAssetTable(const TestAssetTable&) = delete;
  TestAssetTable& operator=(const TestAssetTable&) = delete;

  // An entry whose stored bytes are given as they are (for damaged streams).
  void add_compressed(std::string key, std::string compressed) {
    const auto& data = storage_.emplace_back(std::move(compressed));
    files_.push_back({keep(std::move(key)), reinterpret_cast<const unsigned char*>(data.data()), data.size()});
  }

  framework::EmbeddedAssets assets() const { return {files_, script_digests_, pages_}; }

 private:
  std::string_view keep(std::string text) { return storage_.emplace_back(std::move(text)); }

  std::deque<std::string> storage_;  // stable addresses for the views below
  std::vector<framework::EmbeddedFile> files_;
  std::vector<std::string_view> script_digests_;
  std::deque<std::vector<std::string_view>> page_digest_views_;
  std::vector<framework::EmbeddedPageDigests> pages_;
};

}  // namespace qb::testing
