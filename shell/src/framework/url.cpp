/*
 * Parses absolute URL text into stored parts and writes it back out. `Url::parse` strips blanks,
 * takes the scheme, cuts off the fragment and query, then splits any authority into user info,
 * host and port before parsing the path. `parse_host` sends bracketed text to `parse_ipv6`, and
 * numeric-looking special domains to `parse_ipv4`; other special domains go through
 * percent-decoding and conversion of non-ASCII names to ASCII. `parse_path` resolves dot segments
 * and escapes the rest. Parts are stored already escaped, so `href` only joins them. Text with no
 * scheme is refused, since no base URL is taken.
 */
#include "framework/url.hpp"

#include <array>
#include <cstdio>
#include <vector>

#include "base/text.hpp"
#include "framework/percent_encoding.hpp"
#include "platform/idna.hpp"

namespace qb::framework {

namespace {

// Which characters a component percent-encodes, beyond controls and non-ASCII bytes.
enum class EncodeSet { c0_control, fragment, query, special_query, path, userinfo };

// Controls and bytes outside 0x20..0x7E are escaped in every set. `query` escapes five more
// characters and `special_query` adds the apostrophe to those. `path` adds '?', '^', '`', '{' and
// '}' to the query's, and `userinfo` adds separators such as '/', ':', '@' and '|' to the path's.
// So '?' stays as it is in a query but becomes "%3F" in a path.
bool in_encode_set(unsigned char c, EncodeSet set) {
  if (c < 0x20 || c > 0x7E) return true;
  if (set == EncodeSet::c0_control) return false;
  if (set == EncodeSet::fragment) return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
  const bool query = c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
  if (set == EncodeSet::query) return query;
  if (set == EncodeSet::special_query) return query || c == '\'';
  const bool path = query || c == '?' || c == '^' || c == '`' || c == '{' || c == '}';
  if (set == EncodeSet::path) return path;
  return path || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' || c == '[' ||
         c == '\\' || c == ']' || c == '^' || c == '|';
}

// An escaped byte becomes '%' and two upper-case hex digits, from its high and low four bits. The
// byte 0xC3 gives "%C3". Bytes are taken unsigned, so UTF-8 bytes index `kHex` within range.
void percent_encode_into(std::string& out, std::string_view text, EncodeSet set) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (in_encode_set(c, set)) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    } else {
      out += ch;
    }
  }
}

std::string percent_encode(std::string_view text, EncodeSet set) {
  std::string out;
  percent_encode_into(out, text, set);
  return out;
}

bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// Characters refused in any host. '%' is allowed here because a non-special host keeps its escapes
// as written.
bool is_forbidden_host_char(unsigned char c) {
  switch (c) {
    case 0x00: case '\t': case '\n': case '\r': case ' ': case '#': case '/': case ':':
    case '<': case '>': case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
      return true;
    default:
      return false;
  }
}

// Special hosts also refuse controls, DEL and '%'. They are checked after percent-decoding, so a
// '%' still present then (from "%25", or a stray '%') makes the host invalid.
bool is_forbidden_domain_char(unsigned char c) {
  return is_forbidden_host_char(c) || c < 0x20 || c == '%' || c == 0x7F;
}

// IPv6 address text between the brackets, to its canonical compressed form.
Result<std::string> parse_ipv6(std::string_view input) {
  const auto failure = [] { return make_error("invalid IPv6 address"); };
  // `pieces` holds the eight 16-bit groups, all zero to start. `compress` is the group index where
  // "::" stood, or -1 until one is seen.
  std::array<std::uint16_t, 8> pieces{};
  int piece = 0;
  int compress = -1;
  std::size_t p = 0;
  const std::size_t n = input.size();
  // A leading ':' must begin "::". For "::1", `piece` and `compress` both become 1 and group 0
  // stays zero.
  if (p < n && input[p] == ':') {
    if (p + 1 >= n || input[p + 1] != ':') return failure();
    p += 2;
    compress = ++piece;
  }
  while (p < n) {
    if (piece == 8) return failure();
    // A ':' here follows the ':' already consumed after a group, so it completes a "::". A second
    // "::" in one address fails.
    if (input[p] == ':') {
      if (compress != -1) return failure();
      ++p;
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    int length = 0;
    // At most four hex digits make a group. A fifth digit is left unread and then fails, because
    // it is neither ':' nor '.'.
    while (length < 4 && p < n && hex_value(input[p]) >= 0) {
      value = value * 16 + static_cast<unsigned>(hex_value(input[p]));
      ++p;
      ++length;
    }
    // A '.' after digits means those digits start a dotted IPv4 tail. `p` steps back over them so
    // they are read again in decimal, and the tail needs two free groups, so `piece` may be at
    // most 6.
    if (p < n && input[p] == '.') {
      // Trailing dotted IPv4 part.
      if (length == 0) return failure();
      p -= static_cast<std::size_t>(length);
      if (piece > 6) return failure();
      int numbers_seen = 0;
      while (p < n) {
        int ipv4_piece = -1;
        if (numbers_seen > 0) {
          if (input[p] == '.' && numbers_seen < 4) {
            ++p;
          } else {
            return failure();
          }
        }
        // Each dotted number must start with a digit, has no leading zero and is at most 255: "01"
        // and "256" both fail.
        if (p >= n || !is_ascii_digit(input[p])) return failure();
        while (p < n && is_ascii_digit(input[p])) {
          const int number = input[p] - '0';
          if (ipv4_piece == -1) {
            ipv4_piece = number;
          } else if (ipv4_piece == 0) {
            return failure();
          } else {
            ipv4_piece = ipv4_piece * 10 + number;
          }
          if (ipv4_piece > 255) return failure();
          ++p;
        }
        // Two numbers fill one group, high byte first. "192.168" gives 0xC0A8, and `piece` moves
        // on after the second and fourth number.
        pieces[static_cast<std::size_t>(piece)] =
            static_cast<std::uint16_t>(pieces[static_cast<std::size_t>(piece)] * 0x100 + ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return failure();
      // Leaving the outer loop here means nothing may follow the IPv4 tail.
      break;
    }
    // After a group comes either the end, or ':' with something after it. A trailing single ':' or
    // any other character fails.
    if (p < n && input[p] == ':') {
      ++p;
      if (p >= n) return failure();
    } else if (p < n) {
      return failure();
    }
    pieces[static_cast<std::size_t>(piece)] = static_cast<std::uint16_t>(value);
    ++piece;
  }
  // Groups written after "::" are moved to the end. In "1::2", `compress` is 2 and `piece` ends at
  // 3, so the 2 in `pieces[2]` swaps with `pieces[7]`, giving 1:0:0:0:0:0:0:2.
  if (compress != -1) {
    int swaps = piece - compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(pieces[static_cast<std::size_t>(piece)],
                pieces[static_cast<std::size_t>(compress + swaps - 1)]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return failure();
  }

  // Serialise: the first longest run of two or more zero pieces becomes "::".
  int best_start = -1, best_len = 1;
  for (int i = 0; i < 8;) {
    if (pieces[static_cast<std::size_t>(i)] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && pieces[static_cast<std::size_t>(j)] == 0) ++j;
    if (j - i > best_len) {
      best_start = i;
      best_len = j - i;
    }
    i = j;
  }
  std::string out = "[";
  bool ignore0 = false;
  // At `best_start`, "::" is written at index 0 and ":" elsewhere, since the previous group
  // already wrote its ':'. The zeros that follow are skipped. Groups 1,0,0,0,0,0,0,2 give
  // "[1::2]".
  for (int i = 0; i < 8; ++i) {
    if (ignore0 && pieces[static_cast<std::size_t>(i)] == 0) continue;
    ignore0 = false;
    if (i == best_start) {
      out += i == 0 ? "::" : ":";
      ignore0 = true;
      continue;
    }
    char buffer[8];
    // Groups are written in lower-case hex without leading zeros: 0x00AB prints "ab".
    std::snprintf(buffer, sizeof buffer, "%x", pieces[static_cast<std::size_t>(i)]);
    out += buffer;
    if (i != 7) out += ':';
  }
  out += ']';
  return out;
}

// One dotted part of an IPv4 address in decimal, octal ("0" prefix) or hex ("0x" prefix).
std::optional<std::uint64_t> parse_ipv4_number(std::string_view text) {
  // The octal prefix needs a second character, so a lone "0" stays decimal. "0x" alone leaves
  // nothing to read and gives 0. "08" fails, since 8 is not an octal digit.
  if (text.empty()) return std::nullopt;
  int radix = 10;
  if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    text.remove_prefix(2);
    radix = 16;
  } else if (text.size() >= 2 && text[0] == '0') {
    text.remove_prefix(1);
    radix = 8;
  }
  if (text.empty()) return 0;
  std::uint64_t value = 0;
  for (char c : text) {
    int digit = hex_value(c);
    if (digit < 0 || digit >= radix) return std::nullopt;
    value = value * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(digit);
    if (value > 0xFFFFFFFFull * 256) return std::nullopt;  // far past any valid address
  }
  return value;
}

// The parts between dots, empty ones included: "a..b." gives "a", "", "b", "".
std::vector<std::string_view> dotted_parts(std::string_view domain) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= domain.size(); ++i) {
    if (i == domain.size() || domain[i] == '.') {
      parts.push_back(domain.substr(start, i - start));
      start = i + 1;
    }
  }
  return parts;
}

// Decides whether a special host is read as IPv4. It does so when its last label, after dropping
// one trailing empty label, is all decimal digits or "0x" followed by hex digits. "a.0x" counts
// (and then fails in `parse_ipv4`), while "1.2.3.a" is a domain.
bool ends_in_number(std::string_view domain) {
  std::vector<std::string_view> parts = dotted_parts(domain);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  std::string_view last = parts.back();
  if (!last.empty()) {
    bool digits = true;
    for (char c : last) digits = digits && is_ascii_digit(c);
    if (digits) return true;
  }
  // "0x" and hex digits counts too, however large the number.
  if (last.size() < 2 || last[0] != '0' || (last[1] != 'x' && last[1] != 'X')) return false;
  for (char c : last.substr(2)) {
    if (hex_value(c) < 0) return false;
  }
  return true;
}

Result<std::string> parse_ipv4(std::string_view domain) {
  const auto failure = [] { return make_error("invalid IPv4 address"); };
  std::vector<std::string_view> parts = dotted_parts(domain);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return failure();
  std::vector<std::uint64_t> numbers;
  for (auto part : parts) {
    auto number = parse_ipv4_number(part);
    if (!number) return failure();
    numbers.push_back(*number);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return failure();
  }
  const std::uint64_t limit = 1ull << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return failure();
  std::uint64_t address = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    address += numbers[i] << (8 * (3 - i));
  }
  return std::to_string((address >> 24) & 0xFF) + "." + std::to_string((address >> 16) & 0xFF) +
         "." + std::to_string((address >> 8) & 0xFF) + "." + std::to_string(address & 0xFF);
}

Result<std::string> parse_host(std::string_view input, bool special) {
  // The brackets are stripped before `parse_ipv6`. A lone "[" fails because its last character is
  // not ']'.
  if (!input.empty() && input.front() == '[') {
    if (input.back() != ']') return make_error("invalid IPv6 address");
    return parse_ipv6(input.substr(1, input.size() - 2));
  }
  // Hosts of non-special schemes are opaque. They are checked and escaped, but never decoded,
  // lowered or read as IP addresses.
  if (!special) {
    for (char c : input) {
      if (is_forbidden_host_char(static_cast<unsigned char>(c))) {
        return make_error("invalid domain character");
      }
    }
    return percent_encode(input, EncodeSet::c0_control);
  }
  const std::string decoded = percent_decode(input);
  for (char c : decoded) {
    if (is_forbidden_domain_char(static_cast<unsigned char>(c))) {
      return make_error("invalid domain character");
    }
  }
  if (!is_valid_utf8(decoded)) {
    return make_error("invalid international domain name");
  }
  std::string ascii;
  bool non_ascii = false;
  for (char c : decoded) non_ascii = non_ascii || static_cast<unsigned char>(c) >= 0x80;
  if (non_ascii) {
    // Only a host with non-ASCII bytes goes through `platform::hostname_to_ascii`. Both paths are
    // lowered, and the result is checked again because that output, not the input, becomes the
    // host.
    auto converted = platform::hostname_to_ascii(decoded);
    if (!converted) return make_error("invalid international domain name");
    ascii = ascii_lower(*converted);
  } else {
    ascii = ascii_lower(decoded);
  }
  if (ascii.empty()) return make_error("empty host");
  for (char c : ascii) {
    if (is_forbidden_domain_char(static_cast<unsigned char>(c))) {
      return make_error("invalid domain character");
    }
  }
  if (ends_in_number(ascii)) return parse_ipv4(ascii);
  return ascii;
}

bool is_single_dot(std::string_view s) { return s == "." || s == "%2e" || s == "%2E"; }

// Any mix of '.' and "%2e" in either case counts, as ".%2E" does.
bool is_double_dot(std::string_view s) {
  if (s == "..") return true;
  const std::string lower = ascii_lower(s);
  return lower == ".%2e" || lower == "%2e." || lower == "%2e%2e";
}

// "C:" or "C|": a file URL's path may begin with a Windows drive, whatever the platform.
bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_ascii_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}

// Path of a hierarchical URL, from its first character (after the authority) to "?" or "#".
// In a file URL a leading drive letter is written "C:" and ".." never climbs above it; `drive`
// tells whether the path has one.
std::string parse_path(std::string_view input, bool special, bool file = false, bool* drive = nullptr) {
  const auto is_separator = [special](char c) { return c == '/' || (special && c == '\\'); };
  // One leading separator is dropped because each kept segment is written back with its own '/'.
  // An empty non-special path stays empty instead of becoming "/".
  if (!input.empty() && is_separator(input.front())) input.remove_prefix(1);
  else if (!special && input.empty()) return {};
  std::vector<std::string> segments;
  std::size_t start = 0;
  // The loop runs one past the end so the last segment is handled even when empty. "a/b/" yields
  // "a", "b" and "", and so "/a/b/".
  for (std::size_t i = 0; i <= input.size(); ++i) {
    if (i < input.size() && !is_separator(input[i])) continue;
    const std::string_view segment = input.substr(start, i - start);
    const bool last = i == input.size();
    // ".." drops the previous segment, but never a file path's drive. At the end it leaves an
    // empty segment: "/a/b/.." gives "/a/", and "/C:/.." in a file URL gives "/C:/".
    if (is_double_dot(segment)) {
      const bool at_drive = file && segments.size() == 1 && is_windows_drive_letter(segments[0]) &&
                            segments[0][1] == ':';
      if (!segments.empty() && !at_drive) segments.pop_back();
      if (last) segments.emplace_back();
    } else if (is_single_dot(segment)) {
      if (last) segments.emplace_back();
    } else if (file && segments.empty() && is_windows_drive_letter(segment)) {
      segments.push_back(std::string{segment[0], ':'});
      if (drive) *drive = true;
    } else {
      segments.push_back(percent_encode(segment, EncodeSet::path));
    }
    start = i + 1;
  }
  std::string out;
  for (const auto& segment : segments) {
    out += '/';
    out += segment;
  }
  return out;
}

}  // namespace

bool Url::is_special_scheme(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" ||
         scheme == "ftp" || scheme == "file";
}

std::optional<std::uint16_t> Url::default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

bool Url::is_special() const { return is_special_scheme(scheme_); }

std::string Url::port_text() const { return port_ ? std::to_string(*port_) : std::string(); }

Result<Url> Url::parse(std::string_view raw) {
  // Leading and trailing controls and blanks go, and so do tabs and line breaks anywhere.
  while (!raw.empty() && static_cast<unsigned char>(raw.front()) <= 0x20) raw.remove_prefix(1);
  while (!raw.empty() && static_cast<unsigned char>(raw.back()) <= 0x20) raw.remove_suffix(1);
  std::string cleaned;
  cleaned.reserve(raw.size());
  for (char c : raw) {
    if (c != '\t' && c != '\n' && c != '\r') cleaned += c;
  }
  std::string_view input = cleaned;

  Url url;
  std::size_t colon = 0;
  // A scheme is a letter followed by letters, digits, '+', '-' or '.', then ':'. Other text is
  // read as relative and refused, as no base is given.
  if (input.empty() || !is_ascii_alpha(input[0])) return make_error("relative URL without a base");
  while (colon < input.size() && (is_ascii_alpha(input[colon]) || is_ascii_digit(input[colon]) ||
                                  input[colon] == '+' || input[colon] == '-' ||
                                  input[colon] == '.')) {
    ++colon;
  }
  if (colon >= input.size() || input[colon] != ':') return make_error("relative URL without a base");
  url.scheme_ = ascii_lower(input.substr(0, colon));
  std::string_view rest = input.substr(colon + 1);

  // Fragment and query come off the end first; neither can hold the other's marker in front.
  if (const auto hash = rest.find('#'); hash != std::string_view::npos) {
    // `has_fragment_` separates an empty fragment from none, so "x:#" writes its '#' back. The
    // same holds for `has_query_` and '?'.
    url.has_fragment_ = true;
    url.fragment_ = percent_encode(rest.substr(hash + 1), EncodeSet::fragment);
    rest = rest.substr(0, hash);
  }
  const bool special = url.is_special();
  // The query's escaping depends on the scheme: only special schemes escape the apostrophe.
  if (const auto question = rest.find('?'); question != std::string_view::npos) {
    url.has_query_ = true;
    url.query_ = percent_encode(rest.substr(question + 1),
                                special ? EncodeSet::special_query : EncodeSet::query);
    rest = rest.substr(0, question);
  }

  // Backslash separates like '/' only in special schemes, so "http:\\h\p" reads as host h and path
  // "/p".
  const auto is_separator = [special](char c) { return c == '/' || (special && c == '\\'); };
  bool has_authority = false;
  if (url.scheme_ == "file") {
    if (rest.size() >= 2 && is_separator(rest[0]) && is_separator(rest[1])) {
      rest.remove_prefix(2);
      has_authority = true;
    }
    url.has_host_ = true;
  } else if (special) {
    while (!rest.empty() && is_separator(rest.front())) rest.remove_prefix(1);
    has_authority = true;
  } else if (rest.size() >= 2 && rest[0] == '/' && rest[1] == '/') {
    rest.remove_prefix(2);
    has_authority = true;
  }

  if (has_authority) {
    std::size_t end = 0;
    while (end < rest.size() && !is_separator(rest[end])) ++end;
    std::string_view authority = rest.substr(0, end);
    rest = rest.substr(end);
    if (url.scheme_ == "file") {
      // A file URL's host has no user or port; "file://C:/x" names a drive, not a host.
      url.has_host_ = true;
      if (is_windows_drive_letter(authority)) {
        rest = std::string_view(authority.data(), authority.size() + rest.size());
      } else if (!authority.empty()) {
        QB_TRY_ASSIGN(auto host, parse_host(authority, true));
        url.host_ = host == "localhost" ? std::string() : std::move(host);
      }
      bool drive = false;
      url.path_ = parse_path(rest, true, true, &drive);
      if (drive) url.host_.clear();
      if (url.path_.empty()) url.path_ = "/";
      return url;
    }
    // The last '@' splits user info from host. "a@b@h" has user "a%40b" and host h, because '@' is
    // escaped in user info.
    const bool has_userinfo = authority.rfind('@') != std::string_view::npos;
    if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
      const std::string_view userinfo = authority.substr(0, at);
      authority = authority.substr(at + 1);
      // The first ':' splits user from password. Any later ':' stays in the password, escaped as
      // "%3A".
      const auto split = userinfo.find(':');
      url.username_ = percent_encode(userinfo.substr(0, split), EncodeSet::userinfo);
      if (split != std::string_view::npos) {
        url.password_ = percent_encode(userinfo.substr(split + 1), EncodeSet::userinfo);
      }
    }
    // The port starts at the first ":" outside an IPv6 address's brackets.
    std::size_t port_start = std::string_view::npos;
    bool in_brackets = false;
    // "[::1]:8080" gives host text "[::1]" and port text "8080".
    for (std::size_t i = 0; i < authority.size(); ++i) {
      if (authority[i] == '[') in_brackets = true;
      if (authority[i] == ']') in_brackets = false;
      if (authority[i] == ':' && !in_brackets) {
        port_start = i;
        break;
      }
    }
    std::string_view host_text = authority.substr(0, port_start);
    if (port_start != std::string_view::npos) {
      const std::string_view port_text = authority.substr(port_start + 1);
      if (!port_text.empty()) {
        std::uint32_t value = 0;
        for (char c : port_text) {
          if (!is_ascii_digit(c)) return make_error("invalid port number");
          value = value * 10 + static_cast<std::uint32_t>(c - '0');
          // Checking after each digit stops a long digit run before it can overflow: "65536" fails
          // at once.
          if (value > 65535) return make_error("invalid port number");
        }
        if (default_port(url.scheme_) != value) url.port_ = static_cast<std::uint16_t>(value);
      }
    }
    if (special && host_text.empty()) {
      return make_error("empty host");
    } else {
      // "sc://@/" and "sc://:1/" name a user or a port but no host.
      if (host_text.empty() && (port_start != std::string_view::npos || has_userinfo)) {
        return make_error("empty host");
      }
      QB_TRY_ASSIGN(url.host_, parse_host(host_text, special));
    }
    url.has_host_ = true;
    url.path_ = parse_path(rest, special);
    if (special && url.path_.empty()) url.path_ = "/";
  } else if (special || (!rest.empty() && rest.front() == '/')) {
    url.path_ = parse_path(rest, special, url.scheme_ == "file");
    if (url.path_.empty()) url.path_ = "/";
  } else {
    // "data:text/plain,hi", "mailto:a@b": the path is one opaque text. A blank right before
    // the query or fragment is escaped, so the blank cannot be lost when the URL is read again.
    url.opaque_path_ = true;
    url.path_ = percent_encode(rest, EncodeSet::c0_control);
    if ((url.has_query_ || url.has_fragment_) && !url.path_.empty() && url.path_.back() == ' ') {
      url.path_.pop_back();
      url.path_ += "%20";
    }
  }
  return url;
}

std::string Url::href() const {
  std::string out = scheme_;
  out += ':';
  if (has_host_) {
    out += "//";
    // User info is written only when a user or a password is present. A password alone gives
    // "//:pw@h".
    if (!username_.empty() || !password_.empty()) {
      out += username_;
      if (!password_.empty()) {
        out += ':';
        out += password_;
      }
      out += '@';
    }
    out += host_;
    if (port_) {
      out += ':';
      out += std::to_string(*port_);
    }
  } else if (!opaque_path_ && path_.size() > 1 && path_[0] == '/' && path_[1] == '/') {
    out += "/.";
  }
  out += path_;
  if (has_query_) {
    out += '?';
    out += query_;
  }
  if (has_fragment_) {
    out += '#';
    out += fragment_;
  }
  return out;
}

}  // namespace qb::framework
