/*
 * Checks request header names, header values and methods against the HTTP token rules, and names
 * against a fixed list of headers a page may not set.
 */
#include "services/http/header_rules.hpp"

#include <algorithm>
#include <array>

namespace qb::services::http {

namespace {

// Names are compared exactly as given, so callers pass them lowercased; the `proxy-` and `sec-`
// prefixes forbid whole families of names.
constexpr std::array<std::string_view, 19> kForbidden = {
    "accept-charset", "accept-encoding", "access-control-request-headers",
    "access-control-request-method", "connection", "content-length", "cookie", "date", "dnt",
    "expect", "host", "origin", "referer", "set-cookie", "te", "trailer", "transfer-encoding",
    "upgrade", "via"};

bool is_token_char(unsigned char c) {
  if (c >= '0' && c <= '9') return true;
  // OR-ing with 0x20 folds uppercase letters into lowercase, so one range test covers both cases.
  if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

bool is_token(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return is_token_char(static_cast<unsigned char>(c)); });
}

}  // namespace

bool is_forbidden_request_header(std::string_view lower_name) {
  if (lower_name.starts_with("proxy-") || lower_name.starts_with("sec-")) return true;
  return std::find(kForbidden.begin(), kForbidden.end(), lower_name) != kForbidden.end();
}

bool is_valid_header_name(std::string_view name) { return is_token(name); }

bool is_valid_method(std::string_view method) { return is_token(method); }

bool is_valid_header_value(std::string_view value) {
  return std::all_of(value.begin(), value.end(), [](char ch) {
    auto c = static_cast<unsigned char>(ch);
    // Tab and every byte from 0x20 up except DEL pass, so CR, LF and NUL are refused; an empty
    // value passes.
    return c == '\t' || (c >= 0x20 && c != 0x7f);
  });
}

}  // namespace qb::services::http
