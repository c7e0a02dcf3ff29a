#include "embed_dist_core.hpp"

#include <brotli/encode.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <system_error>

#include "base/base64.hpp"
#include "base/text.hpp"

namespace qb::tools {

namespace fs = std::filesystem;

namespace {

bool ends_with_ci(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && equals_ignoring_ascii_case(text.substr(text.size() - suffix.size()), suffix);
}

BrotliEncoderMode mode_for(std::string_view key) {
  for (std::string_view text : {".html", ".js", ".mjs", ".css", ".json", ".map", ".svg", ".txt", ".xml"})
    if (ends_with_ci(key, text)) return BROTLI_MODE_TEXT;
  for (std::string_view font : {".ttf", ".otf", ".woff"})
    if (ends_with_ci(key, font)) return BROTLI_MODE_FONT;
  return BROTLI_MODE_GENERIC;
}

// A C++ string literal; octal escapes cannot swallow the characters that follow them.
std::string cpp_literal(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\' || c == '?' || c < 0x20 || c >= 0x7F) {
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\%03o", c);
      out += escaped;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

Result<std::string> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return make_error("cannot read " + path.string());
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return make_error("cannot read " + path.string());
  return bytes;
}

}  // namespace

std::string csp_hash_source(std::string_view bytes) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  return "'sha256-" + base64_encode(digest) + "'";
}

std::vector<std::string> inline_scripts(std::string_view html) {
  const std::string folded = ascii_lower(html);
  std::vector<std::string> scripts;
  std::size_t pos = 0;
  while ((pos = folded.find('<', pos)) != std::string::npos) {
    if (folded.compare(pos, 4, "<!--") == 0) {
      const auto end = folded.find("-->", pos + 4);
      if (end == std::string::npos) break;
      pos = end + 3;
      continue;
    }
    const auto after_name = pos + 7;
    if (folded.compare(pos, 7, "<script") != 0 || after_name >= folded.size() ||
        !(is_ascii_whitespace(folded[after_name]) || folded[after_name] == '>' || folded[after_name] == '/')) {
      ++pos;
      continue;
    }

    // Attributes up to the end of the start tag; only whether one is named src matters.
    bool has_src = false;
    std::size_t i = after_name;
    while (i < folded.size() && folded[i] != '>') {
      if (is_ascii_whitespace(folded[i]) || folded[i] == '/') {
        ++i;
        continue;
      }
      const auto name_start = i;
      while (i < folded.size() && !is_ascii_whitespace(folded[i]) && folded[i] != '=' && folded[i] != '>' && folded[i] != '/')
        ++i;
      if (folded.compare(name_start, i - name_start, "src") == 0 && i - name_start == 3) has_src = true;
      while (i < folded.size() && is_ascii_whitespace(folded[i])) ++i;
      if (i < folded.size() && folded[i] == '=') {
        ++i;
        while (i < folded.size() && is_ascii_whitespace(folded[i])) ++i;
        if (i < folded.size() && (folded[i] == '"' || folded[i] == '\'')) {
          const auto close = folded.find(folded[i], i + 1);
          i = close == std::string::npos ? folded.size() : close + 1;
        } else {
          while (i < folded.size() && !is_ascii_whitespace(folded[i]) && folded[i] != '>') ++i;
        }
      }
    }
    if (i >= folded.size()) break;
    const auto body_start = i + 1;
    auto body_end = folded.find("</script", body_start);
    if (body_end == std::string::npos) body_end = folded.size();
    if (!has_src && body_end > body_start)
      scripts.emplace_back(html.substr(body_start, body_end - body_start));
    pos = body_end;
  }
  return scripts;
}

Result<std::string> brotli_compress(std::string_view bytes, std::string_view key) {
  int window = BROTLI_MIN_WINDOW_BITS;
  // A window larger than the file gains nothing; the format caps it at 16 MiB.
  while (window < BROTLI_MAX_WINDOW_BITS && (std::size_t{1} << window) - 16 < bytes.size()) ++window;

  std::size_t capacity = BrotliEncoderMaxCompressedSize(bytes.size());
  if (capacity == 0) capacity = bytes.size() + 1024;
  std::string out(capacity, '\0');
  std::size_t written = out.size();
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, window, mode_for(key), bytes.size(),
                             reinterpret_cast<const std::uint8_t*>(bytes.data()), &written,
                             reinterpret_cast<std::uint8_t*>(out.data())))
    return make_error("brotli failed to compress " + std::string(key));
  out.resize(written);
  return out;
}

Result<EmbedTable> build_embed_table(const fs::path& dist) {
  std::error_code error;
  if (!fs::is_directory(dist, error))
    return make_error(dist.string() + " is not a folder; build the front end first (make build)");

  // Digests are taken from the same bytes that are compressed, so the two cannot disagree.
  struct Pending {
    EmbedEntry entry;
    std::optional<std::string> script_digest;
    std::optional<std::vector<std::string>> page_digests;
  };
  std::vector<Pending> pending;
  fs::recursive_directory_iterator it(dist, error), end;
  if (error) return make_error("cannot list " + dist.string() + ": " + error.message());
  for (; it != end; it.increment(error)) {
    if (error) return make_error("cannot list " + dist.string() + ": " + error.message());
    if (!it->is_regular_file(error)) continue;
    const auto relative = fs::relative(it->path(), dist, error);
    if (error) return make_error("cannot name " + it->path().string() + ": " + error.message());
    Pending file;
    file.entry.key = "/" + relative.generic_string();
    QB_TRY_ASSIGN(const auto bytes, read_file(it->path()));
    file.entry.original_size = bytes.size();
    QB_TRY_ASSIGN(file.entry.compressed, brotli_compress(bytes, file.entry.key));
    if (file.entry.key.ends_with(".js")) file.script_digest = csp_hash_source(bytes);
    if (file.entry.key.ends_with(".html")) {
      file.page_digests.emplace();
      for (const auto& body : inline_scripts(bytes)) file.page_digests->push_back(csp_hash_source(body));
    }
    pending.push_back(std::move(file));
  }
  std::sort(pending.begin(), pending.end(),
            [](const Pending& a, const Pending& b) { return a.entry.key < b.entry.key; });

  EmbedTable table;
  for (auto& file : pending) {
    if (file.script_digest) table.script_digests.push_back(std::move(*file.script_digest));
    if (file.page_digests) table.page_digests.emplace_back(file.entry.key, std::move(*file.page_digests));
    table.files.push_back(std::move(file.entry));
  }
  if (std::none_of(table.files.begin(), table.files.end(),
                   [](const EmbedEntry& e) { return e.key == "/index.html"; }))
    return make_error(dist.string() + " has no index.html; build the front end first (make build)");
  return table;
}

std::string render_embed_source(const EmbedTable& table) {
  std::ostringstream out;
  out << "// Generated from the front end's build output by qb_embed_dist. Do not edit.\n"
         "#include \"framework/embedded_assets.hpp\"\n\n"
         "namespace qb::framework {\nnamespace {\n\n";

  for (std::size_t i = 0; i < table.files.size(); ++i) {
    const auto& file = table.files[i];
    out << "// " << cpp_literal(file.key) << ": " << file.original_size << " bytes, " << file.compressed.size()
        << " compressed\n";
    out << "constexpr unsigned char file_" << i << "[] = {";
    for (std::size_t b = 0; b < file.compressed.size(); ++b) {
      if (b % 24 == 0) out << "\n ";
      out << ' ' << static_cast<unsigned>(static_cast<unsigned char>(file.compressed[b])) << ',';
    }
    out << "\n};\n\n";
  }

  out << "constexpr EmbeddedFile files[] = {\n";
  for (std::size_t i = 0; i < table.files.size(); ++i)
    out << "    {" << cpp_literal(table.files[i].key) << ", file_" << i << ", sizeof file_" << i << "},\n";
  out << "};\n\n";

  if (!table.script_digests.empty()) {
    out << "constexpr std::string_view script_digests[] = {\n";
    for (const auto& digest : table.script_digests) out << "    " << cpp_literal(digest) << ",\n";
    out << "};\n\n";
  }

  for (std::size_t i = 0; i < table.page_digests.size(); ++i) {
    const auto& digests = table.page_digests[i].second;
    if (digests.empty()) continue;
    out << "constexpr std::string_view page_" << i << "_digests[] = {\n";
    for (const auto& digest : digests) out << "    " << cpp_literal(digest) << ",\n";
    out << "};\n\n";
  }
  out << "constexpr EmbeddedPageDigests page_digests[] = {\n";
  for (std::size_t i = 0; i < table.page_digests.size(); ++i) {
    out << "    {" << cpp_literal(table.page_digests[i].first) << ", ";
    if (table.page_digests[i].second.empty()) out << "{}";
    else out << "page_" << i << "_digests";
    out << "},\n";
  }
  out << "};\n\n";

  out << "constexpr EmbeddedAssets assets{files, "
      << (table.script_digests.empty() ? "{}" : "script_digests") << ", page_digests};\n\n"
      << "}  // namespace\n\n"
         "const EmbeddedAssets& embedded_assets() { return assets; }\n\n"
         "}  // namespace qb::framework\n";
  return out.str();
}

}  // namespace qb::tools
