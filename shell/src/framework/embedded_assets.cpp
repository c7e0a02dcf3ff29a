/*
 * Serves the front-end files compiled into the executable. `find` walks the file table in order
 * and returns the first entry whose key matches, `lookup` decodes that entry's Brotli stream into
 * a new string on every call, and `digests_for` joins the hash sources shared by the whole table
 * with those listed for one page. Nothing is cached between calls, so each lookup pays for the
 * full decode.
 */
#include "framework/embedded_assets.hpp"

#include <brotli/decode.h>

#include <cstdint>
#include <memory>

namespace qb::framework {

namespace {

std::optional<std::string> decompress(const unsigned char* data, std::size_t size) {
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> decoder(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!decoder) return std::nullopt;

  std::string out;
  const std::uint8_t* next_in = data;
  std::size_t available_in = size;
  // Front-end files compress about four to one; start there and grow as needed.
  std::size_t chunk = size * 4 + 256;
  for (;;) {
    const std::size_t used = out.size();
    out.resize(used + chunk);
    auto* next_out = reinterpret_cast<std::uint8_t*>(out.data() + used);
    std::size_t available_out = chunk;
    const auto result = BrotliDecoderDecompressStream(decoder.get(), &available_in, &next_in,
                                                      &available_out, &next_out, nullptr);
    // Shrinks the string back to the bytes the decoder actually wrote, so the unused part of the
    // chunk never reaches the result.
    out.resize(used + chunk - available_out);
    if (result == BROTLI_DECODER_RESULT_SUCCESS) {
      // Bytes after the end of the stream mean the entry is not what the generator wrote.
      if (available_in != 0) return std::nullopt;
      return out;
    }
    if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
      // The next chunk is the total output so far plus 256, so the buffer about doubles each
      // round: a 100-byte stream first gets 656 bytes, then 912 more, for 1568 in all.
      chunk = out.size() + 256;
      continue;
    }
    return std::nullopt;  // error, or the stream ends early
  }
}

}  // namespace

const EmbeddedFile* EmbeddedAssets::find(std::string_view key) const {
  for (const auto& file : files_)
    if (file.key == key) return &file;
  return nullptr;
}

std::optional<std::string> EmbeddedAssets::lookup(std::string_view key) const {
  const auto* file = find(key);
  if (!file) return std::nullopt;
  return decompress(file->data, file->size);
}

bool EmbeddedAssets::contains(std::string_view key) const { return find(key) != nullptr; }

std::vector<std::string> EmbeddedAssets::digests_for(std::string_view page_key) const {
  std::vector<std::string> digests(script_digests_.begin(), script_digests_.end());
  // An unknown page key adds nothing, so the table-wide script digests are returned alone.
  for (const auto& page : page_digests_)
    if (page.page_key == page_key) digests.insert(digests.end(), page.digests.begin(), page.digests.end());
  return digests;
}

}  // namespace qb::framework
