#pragma once
// The front end's build output compiled into the executable: one Brotli stream per file,
// plus the content-security-policy hash sources computed over the uncompressed bytes.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qb::framework {

struct EmbeddedFile {
  std::string_view key;        // "/index.html", "/assets/..."
  const unsigned char* data;   // one Brotli stream
  std::size_t size;
};

// Hash sources of one HTML page's inline scripts.
struct EmbeddedPageDigests {
  std::string_view page_key;
  std::span<const std::string_view> digests;
};

class EmbeddedAssets {
 public:
  constexpr EmbeddedAssets(std::span<const EmbeddedFile> files,
                           std::span<const std::string_view> script_digests,
                           std::span<const EmbeddedPageDigests> page_digests)
      : files_(files), script_digests_(script_digests), page_digests_(page_digests) {}

  // The file's uncompressed bytes, decompressed anew on every call; none for an unknown key
  // (or a stream that does not decode).
  std::optional<std::string> lookup(std::string_view key) const;
  bool contains(std::string_view key) const;

  // "'sha256-...'" of every script of the table, then those of the page's inline scripts.
  std::vector<std::string> digests_for(std::string_view page_key) const;

  std::span<const EmbeddedFile> files() const { return files_; }

 private:
  const EmbeddedFile* find(std::string_view key) const;

  std::span<const EmbeddedFile> files_;
  std::span<const std::string_view> script_digests_;
  std::span<const EmbeddedPageDigests> page_digests_;
};

// The table of this build, defined by the generated source.
const EmbeddedAssets& embedded_assets();

}  // namespace qb::framework
