#pragma once
// Build-time side of the embedded front end: reads the build output, compresses every file as
// one Brotli stream and computes the policy hash sources, then renders the constant table as
// C++ source for the shell library.

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.hpp"

namespace qb::tools {

struct EmbedEntry {
  std::string key;         // "/index.html", "/assets/..."
  std::string compressed;  // one Brotli stream
  std::size_t original_size = 0;
};

struct EmbedTable {
  std::vector<EmbedEntry> files;                  // sorted by key
  std::vector<std::string> script_digests;        // one per ".js" file, in table order
  std::vector<std::pair<std::string, std::vector<std::string>>> page_digests;  // per ".html" file
};

// "'sha256-<base64>'" of the bytes: a hash source of a content-security policy.
std::string csp_hash_source(std::string_view bytes);

// Texts of the page's inline scripts: non-empty script elements without a src attribute.
std::vector<std::string> inline_scripts(std::string_view html);

// Brotli at quality 11 with the smallest window that holds the whole file.
Result<std::string> brotli_compress(std::string_view bytes, std::string_view key);

// Every regular file under `dist`, at any depth. Fails when the folder is missing or has no
// index.html, since the asset protocol falls back to that page for every route.
Result<EmbedTable> build_embed_table(const std::filesystem::path& dist);

// C++ source defining qb::framework::embedded_assets() over the table.
std::string render_embed_source(const EmbedTable& table);

}  // namespace qb::tools
