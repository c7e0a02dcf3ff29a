/*
 * Serves embedded files for the web view's own origin. serve_asset drops the query and fragment,
 * keeps only the path under the origin, decodes it, and tries a fixed list of candidate keys that
 * ends at the page. An HTML hit is made valid UTF-8 and gets a policy rebuilt with the table's
 * script digests, while any other hit is sent as raw bytes. The type is sniffed from the leading
 * bytes, then taken from the path's extension, then defaults to text/html.
 */
#include "framework/asset_protocol.hpp"

#include "base/text.hpp"
#include "framework/percent_encoding.hpp"

#include <algorithm>
#include <array>
#include <cstdint>

namespace qb::framework {

namespace {

// The part of the address after `origin`; empty for any other scheme, host or port.
std::string_view path_after_origin(std::string_view address, std::string_view origin) {
  const auto scheme_end = address.find("://");
  if (scheme_end == std::string_view::npos) return {};
  const auto path_start = address.find('/', scheme_end + 3);
  const auto own_origin = address.substr(0, path_start);
  if (!equals_ignoring_ascii_case(own_origin, origin)) return {};
  return path_start == std::string_view::npos ? std::string_view{} : address.substr(path_start);
}

struct Signature {
  std::size_t offset;
  std::string_view bytes;
  std::string_view type;
};

using namespace std::string_view_literals;

// Entries are tried in order, so ftypavif must come before the bare ftyp entry, or AVIF data would
// be labelled video/mp4.
constexpr std::array signatures{
    Signature{0, "\x89PNG\r\n\x1a\n"sv, "image/png"},
    Signature{0, "\xFF\xD8\xFF"sv, "image/jpeg"},
    Signature{0, "GIF87a"sv, "image/gif"},
    Signature{0, "GIF89a"sv, "image/gif"},
    Signature{8, "WEBP"sv, "image/webp"},  // after "RIFF" and the length, checked below
    Signature{4, "ftypavif"sv, "image/avif"},
    Signature{0, "\x00\x00\x01\x00"sv, "image/vnd.microsoft.icon"},
    Signature{0, "%PDF-"sv, "application/pdf"},
    Signature{0, "wOFF"sv, "font/woff"},
    Signature{0, "wOF2"sv, "font/woff2"},
    Signature{0, "OTTO"sv, "font/otf"},
    Signature{0, "\x00\x01\x00\x00\x00"sv, "font/ttf"},
    Signature{0, "\x00" "asm"sv, "application/wasm"},
    Signature{0, "\x1F\x8B\x08"sv, "application/gzip"},
    Signature{0, "PK\x03\x04"sv, "application/zip"},
    Signature{0, "\x1A\x45\xDF\xA3"sv, "video/webm"},
    Signature{4, "ftyp"sv, "video/mp4"},
    Signature{0, "ID3"sv, "audio/mpeg"},
    Signature{0, "OggS"sv, "audio/ogg"},
    Signature{8, "WAVE"sv, "audio/wav"},  // RIFF container as well
};

std::optional<std::string_view> type_from_leading_bytes(std::string_view bytes) {
  for (const auto& signature : signatures) {
    // Data too short to reach the signature's end cannot match, so empty bytes match nothing and
    // fall back to the extension.
    if (bytes.size() < signature.offset + signature.bytes.size()) continue;
    if (bytes.substr(signature.offset, signature.bytes.size()) != signature.bytes) continue;
    // Both offset-8 entries live inside a RIFF container, so they count only when the data starts
    // with RIFF.
    if (signature.offset == 8 && !bytes.starts_with("RIFF")) continue;
    // An icon directory names at least one image.
    if (signature.type == "image/vnd.microsoft.icon" && (bytes.size() < 6 || (bytes[4] == 0 && bytes[5] == 0)))
      continue;
    return signature.type;
  }
  return std::nullopt;
}

constexpr std::array<std::pair<std::string_view, std::string_view>, 27> extension_types{{
    {"js", "text/javascript"},
    {"mjs", "text/javascript"},
    {"css", "text/css"},
    {"html", "text/html"},
    {"htm", "text/html"},
    {"json", "application/json"},
    {"map", "application/json"},
    {"webmanifest", "application/manifest+json"},
    {"svg", "image/svg+xml"},
    {"ico", "image/vnd.microsoft.icon"},
    {"png", "image/png"},
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"gif", "image/gif"},
    {"webp", "image/webp"},
    {"avif", "image/avif"},
    {"woff", "font/woff"},
    {"woff2", "font/woff2"},
    {"ttf", "font/ttf"},
    {"otf", "font/otf"},
    {"wasm", "application/wasm"},
    {"pdf", "application/pdf"},
    {"txt", "text/plain"},
    {"xml", "application/xml"},
    {"mp4", "video/mp4"},
    {"webm", "video/webm"},
    {"mp3", "audio/mpeg"},
}};

std::optional<std::string_view> type_from_extension(std::string_view path) {
  // Only the last segment is searched, so a dot in a folder name is ignored: a.b/c yields none.
  // file. gives an empty extension that matches no entry. Case is ignored, so LOGO.PNG is
  // image/png.
  const auto segment_start = path.rfind('/');
  const auto segment = segment_start == std::string_view::npos ? path : path.substr(segment_start + 1);
  const auto dot = segment.rfind('.');
  if (dot == std::string_view::npos) return std::nullopt;
  const auto extension = segment.substr(dot + 1);
  for (const auto& [name, type] : extension_types)
    if (equals_ignoring_ascii_case(name, extension)) return type;
  return std::nullopt;
}

// Runs of whitespace separate the words and never yield empty ones, so leading, trailing or
// repeated blanks vanish.
std::vector<std::string_view> split_blanks(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && is_ascii_whitespace(text[i])) ++i;
    const auto start = i;
    while (i < text.size() && !is_ascii_whitespace(text[i])) ++i;
    if (i > start) words.push_back(text.substr(start, i - start));
  }
  return words;
}

}  // namespace

// Scans in sending order, so a repeated name yields its first value.
std::optional<std::string_view> AssetResponse::header(std::string_view name) const {
  for (const auto& [key, value] : headers)
    if (equals_ignoring_ascii_case(key, name)) return std::string_view(value);
  return std::nullopt;
}

std::string rewrite_content_security_policy(std::string_view csp,
                                            std::span<const std::string> digests) {
  std::vector<std::vector<std::string>> directives;
  std::size_t start = 0;
  // The <= gives the text after the last semicolon, and an empty policy, one pass each. Segments
  // with no words, as between ;;, are dropped.
  while (start <= csp.size()) {
    auto end = csp.find(';', start);
    if (end == std::string_view::npos) end = csp.size();
    auto words = split_blanks(csp.substr(start, end - start));
    if (!words.empty()) directives.emplace_back(words.begin(), words.end());
    start = end + 1;
  }

  // Only the first script-src is extended, matched without regard to case. front() is safe because
  // empty directives were never stored.
  auto script = std::find_if(directives.begin(), directives.end(),
                             [](const auto& d) { return equals_ignoring_ascii_case(d.front(), "script-src"); });
  if (script == directives.end()) {
    directives.push_back({"script-src"});
    script = std::prev(directives.end());
  }
  if (std::none_of(script->begin() + 1, script->end(),
                   [](const std::string& source) { return equals_ignoring_ascii_case(source, "'self'"); }))
    script->push_back("'self'");
  // default-src 'self';script-src  blob: with digest D becomes default-src 'self'; script-src
  // blob: 'self' D, with blanks normalised to single spaces. An empty policy becomes script-src
  // 'self' followed by the digests.
  script->insert(script->end(), digests.begin(), digests.end());

  std::string out;
  for (const auto& directive : directives) {
    if (!out.empty()) out += "; ";
    for (std::size_t i = 0; i < directive.size(); ++i) {
      if (i) out += ' ';
      out += directive[i];
    }
  }
  return out;
}

std::string asset_content_type(std::string_view path, std::string_view bytes) {
  // Sniffing wins over the name, so PNG data stored as logo.txt is served as image/png.
  if (auto type = type_from_leading_bytes(bytes)) return std::string(*type);
  if (auto type = type_from_extension(path)) return std::string(*type);
  return "text/html";
}

AssetResponse serve_asset(const EmbeddedAssets& assets, std::string_view request_uri,
                          std::string_view csp, std::string_view origin) {
  // 1. Query and fragment play no part.
  auto address = request_uri.substr(0, request_uri.find_first_of("?#"));
  // 2. Only our own origin has paths.
  std::string_view raw_path = path_after_origin(address, origin);
  // 3. One trailing "/" goes, then percent-decoding with U+FFFD for bad UTF-8.
  if (raw_path.ends_with('/')) raw_path.remove_suffix(1);
  std::string path = to_valid_utf8(percent_decode(raw_path));
  // 4. The page by default; otherwise without the leading "/".
  if (path.empty()) path = "index.html";
  else path.erase(0, 1);

  // 5. First candidate that exists; "/index.html" catches every route.
  const std::array candidates{path, path + ".html", path + "/index.html", std::string("index.html")};
  std::string key;
  std::optional<std::string> bytes;
  for (const auto& candidate : candidates) {
    key = "/" + candidate;
    if (!assets.contains(key)) continue;
    // 6. Decompressed anew for every request.
    bytes = assets.lookup(key);
    // A key that exists but yields no bytes still ends the search, giving 404 instead of trying
    // later candidates.
    break;
  }

  AssetResponse response;
  if (!bytes) {
    // Only a table without "/index.html" (or a damaged entry) gets here.
    response.status = 404;
    response.content_type = "text/html";
    response.headers = {{"Access-Control-Allow-Origin", std::string(origin)},
                        {"Content-Type", response.content_type}};
    return response;
  }

  // 7. Pages are text with the policy that admits our own scripts by digest.
  std::optional<std::string> policy;
  // The test uses the matched key, so a route served from /index.html is treated as a page. Its
  // type, though, is sniffed from the requested path: a route such as about has no extension and
  // gets text/html.
  if (key.ends_with(".html")) {
    response.body = to_valid_utf8(*bytes);
    const auto digests = assets.digests_for(key);
    policy = rewrite_content_security_policy(csp, digests);
  } else {
    response.body = std::move(*bytes);
  }

  // 8. Leading bytes first, then the requested path's extension.
  response.content_type = asset_content_type(path, response.body);

  // 9.
  response.status = 200;
  response.headers.emplace_back("Access-Control-Allow-Origin", std::string(origin));
  response.headers.emplace_back("Content-Type", response.content_type);
  // Only pages carry the policy header.
  if (policy) response.headers.emplace_back("Content-Security-Policy", std::move(*policy));
  return response;
}

}  // namespace qb::framework
