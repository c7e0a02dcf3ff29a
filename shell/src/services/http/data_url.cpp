/*
 * Decodes a data URL into a MIME type and body bytes. `process_data_url` drops the fragment,
 * splits at the first comma and percent-decodes the body. When the type part ends in ";base64", it
 * strips that marker and base64-decodes the body. `parse_mime_type` then normalises the remaining
 * type, and `text/plain;charset=US-ASCII` is used when the type does not parse.
 */
#include "services/http/data_url.hpp"

#include "base/base64.hpp"
#include "base/text.hpp"
#include "framework/percent_encoding.hpp"

#include <map>
#include <optional>
#include <vector>

#include "services/http/header_rules.hpp"

namespace qb::services::http {

namespace {

std::string_view strip(std::string_view text, bool (*is_space)(char)) {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return text;
}

// The forgiving base64 decode of the Infra standard: blanks anywhere, padding optional.
std::optional<std::vector<std::uint8_t>> forgiving_base64(const std::vector<std::uint8_t>& input) {
  std::string text;
  for (std::uint8_t c : input)
    if (!is_ascii_whitespace(static_cast<char>(c))) text.push_back(static_cast<char>(c));
  // Up to two trailing '=' are removed, and only when the length is a multiple of four. Any '='
  // left elsewhere, or a length of 1 mod 4, fails. For example, "QQ==" becomes "QQ".
  if (text.size() % 4 == 0) {
    if (text.ends_with('=')) text.pop_back();
    if (text.ends_with('=')) text.pop_back();
  }
  if (text.size() % 4 == 1 || text.find('=') != std::string::npos) return std::nullopt;
  // The text is padded back to a multiple of four for the strict decoder, so "QQ" becomes "QQ=="
  // and "QUI" gets one '='.
  text.append((4 - text.size() % 4) % 4, '=');
  auto decoded = base64_decode(text);
  if (!decoded) return std::nullopt;
  return std::move(decoded).value();
}

bool is_token(std::string_view text) { return is_valid_header_name(text); }

// Tab and every byte from 0x20 up except DEL pass, bytes above 0x7f included.
bool is_quoted_string_char(unsigned char c) { return c == '\t' || (c >= 0x20 && c != 0x7f); }

// The MIME type parser and serialiser of the MIME Sniffing standard.
std::optional<std::string> parse_mime_type(std::string_view input) {
  // The type is everything before the first '/', and the subtype runs up to the first ';' with
  // trailing blanks trimmed; both must be tokens and are lowercased.
  input = trim_http_blanks(input);
  std::size_t slash = input.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  std::string_view type = input.substr(0, slash);
  std::size_t position = slash + 1;
  std::size_t semicolon = input.find(';', position);
  std::string_view subtype = input.substr(position, semicolon == std::string_view::npos
                                                        ? std::string_view::npos
                                                        : semicolon - position);
  while (!subtype.empty() && is_http_blank(subtype.back())) subtype.remove_suffix(1);
  if (!is_token(type) || !is_token(subtype)) return std::nullopt;
  std::string result = ascii_lower(type) + "/" + ascii_lower(subtype);

  std::vector<std::pair<std::string, std::string>> parameters;
  position = semicolon == std::string_view::npos ? input.size() : semicolon;
  // Each pass starts at a ';'. A name with no '=' is skipped, and a name that runs to the end
  // stops parsing.
  while (position < input.size()) {
    ++position;  // past ";"
    while (position < input.size() && is_http_blank(input[position])) ++position;
    std::size_t name_end = position;
    while (name_end < input.size() && input[name_end] != ';' && input[name_end] != '=') ++name_end;
    std::string name = ascii_lower(input.substr(position, name_end - position));
    position = name_end;
    if (position < input.size() && input[position] == ';') continue;
    if (position >= input.size()) break;
    ++position;  // past "="
    std::string value;
    // In a quoted value a backslash takes the next character literally, a lone backslash at the
    // end is kept, and anything after the closing quote up to the next ';' is discarded.
    if (position < input.size() && input[position] == '"') {
      ++position;
      while (position < input.size()) {
        char c = input[position];
        if (c == '"') {
          ++position;
          break;
        }
        if (c == '\\') {
          ++position;
          if (position >= input.size()) {
            value += '\\';
            break;
          }
        }
        value += input[position++];
      }
      while (position < input.size() && input[position] != ';') ++position;
    } else {
      std::size_t value_end = input.find(';', position);
      if (value_end == std::string_view::npos) value_end = input.size();
      std::string_view raw = input.substr(position, value_end - position);
      while (!raw.empty() && is_http_blank(raw.back())) raw.remove_suffix(1);
      position = value_end;
      // An empty unquoted value drops the parameter.
      if (raw.empty()) continue;
      value = raw;
    }
    bool value_ok = true;
    for (char c : value) value_ok = value_ok && is_quoted_string_char(static_cast<unsigned char>(c));
    bool known = false;
    for (const auto& [existing, _] : parameters) known = known || existing == name;
    // Only the first occurrence of a name is kept, and a name that is not a token or a value with
    // a control character drops the parameter.
    if (!name.empty() && is_token(name) && value_ok && !known) parameters.emplace_back(name, value);
  }

  for (const auto& [name, value] : parameters) {
    result += ";" + name + "=";
    // Token values are written bare and others are quoted, with '"' and '\' escaped:
    // "charset=utf-8" stays bare, while a value `a b` becomes "a b" in quotes.
    if (!value.empty() && is_token(value)) {
      result += value;
    } else {
      result += '"';
      for (char c : value) {
        if (c == '"' || c == '\\') result += '\\';
        result += c;
      }
      result += '"';
    }
  }
  return result;
}

bool ends_with_base64_marker(std::string_view mime, std::size_t& cut) {
  // ";" then any spaces then "base64" in any case.
  if (mime.size() < 7) return false;
  std::string tail = ascii_lower(mime.substr(mime.size() - 6));
  if (tail != "base64") return false;
  std::size_t i = mime.size() - 6;
  while (i > 0 && mime[i - 1] == ' ') --i;
  if (i == 0 || mime[i - 1] != ';') return false;
  cut = i - 1;
  return true;
}

}  // namespace

Result<DataUrlBody> process_data_url(std::string_view url) {
  std::size_t hash = url.find('#');
  if (hash != std::string_view::npos) url = url.substr(0, hash);
  // The scheme is matched in any case, so "DATA:,x" is accepted.
  if (url.size() < 5 || ascii_lower(url.substr(0, 5)) != "data:")
    return make_error(std::string(kDataUrlProcessText));
  std::string_view input = url.substr(5);
  std::size_t comma = input.find(',');
  if (comma == std::string_view::npos) return make_error(std::string(kDataUrlProcessText));
  // The type part is stripped of ASCII whitespace before the base64 check.
  std::string_view mime = strip(input.substr(0, comma), is_ascii_whitespace);
  const std::string decoded = framework::percent_decode(input.substr(comma + 1));
  std::vector<std::uint8_t> body(decoded.begin(), decoded.end());

  std::string mime_text(mime);
  std::size_t cut = 0;
  if (ends_with_base64_marker(mime, cut)) {
    mime_text = std::string(mime.substr(0, cut));
    auto decoded = forgiving_base64(body);
    if (!decoded) return make_error(std::string(kDataUrlDecodeText));
    body = std::move(*decoded);
  }
  // A type that starts with ';' gets "text/plain" in front, so "data:;charset=utf-8,x" keeps its
  // charset.
  if (mime_text.starts_with(";")) mime_text = "text/plain" + mime_text;
  auto parsed = parse_mime_type(mime_text);
  return DataUrlBody{parsed ? *parsed : "text/plain;charset=US-ASCII", std::move(body)};
}

}  // namespace qb::services::http
