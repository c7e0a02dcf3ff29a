/*
 * Turns URL-pattern constructor strings into per-component pattern text, compiles each component
 * into fixed, ":name" and "*" parts, and matches a parsed Url against all of them.
 * parse_constructor_string splits the string at unescaped delimiters into a UrlPatternInit; create
 * compiles each of its components, using "*" for an absent one and dropping an explicit default
 * port; matches then runs each component's automaton over the corresponding field of the Url.
 * Fixed text is rewritten as a parsed URL would write it (lower case in protocol and host,
 * percent-encoding elsewhere), so it compares byte for byte with Url's output.
 */
#include "framework/url_pattern.hpp"

#include "base/text.hpp"

#include <algorithm>

namespace qb::framework {

namespace {

// A ":" counts as the start of a named part only when one of these follows it; otherwise it is
// fixed text.
bool is_ident_start(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '$';
}
bool is_ident_part(char c) { return is_ident_start(c) || (c >= '0' && c <= '9'); }

// Letters of a protocol before its ":", with "*" included so a wildcard protocol such as "*://..."
// still splits.
bool is_protocol_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '-' || c == '.' || c == '*';
}

// Index of the first character of `stops` in `text` at or after `from` that is not escaped and,
// for "?", that starts a search rather than modifying the wildcard or ":name" before it.
// Characters inside "[...]" are skipped when `brackets` is set (IPv6 hosts).
std::size_t find_stop(std::string_view text, std::size_t from, std::string_view stops,
                      bool brackets = false) {
  // Set right after a "*", ")", "}" or ":name", where a "?" is a modifier: in "/:id?" the "?" does
  // not start a search.
  bool after_part = false;
  bool in_brackets = false;
  std::size_t i = from;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '\\') {
      // Skips the backslash and the character it escapes, so "\?" never ends a component.
      i += 2;
      after_part = false;
      continue;
    }
    // Brackets are tracked before the stop test, so the colons of "[::1]" and anything between the
    // brackets never end the authority.
    if (brackets && c == '[') in_brackets = true;
    if (brackets && c == ']') in_brackets = false;
    const bool is_stop = stops.find(c) != std::string_view::npos && !in_brackets;
    if (is_stop && !(c == '?' && after_part)) return i;
    // A whole ":name" is stepped over, so its letters are never taken for stops.
    if (c == ':' && i + 1 < text.size() && is_ident_start(text[i + 1])) {
      ++i;
      while (i < text.size() && is_ident_part(text[i])) ++i;
      after_part = true;
      continue;
    }
    after_part = c == '*' || c == ')' || c == '}';
    ++i;
  }
  return text.size();
}

// The ":" that starts the port: outside brackets, not escaped, not the start of a ":name".
std::size_t find_port_colon(std::string_view authority) {
  // Example: "[::1]:8080" skips the bracketed colons and answers 5; "localhost:3000" answers 9,
  // but in "localhost:p" the ":p" is a named part of the host and there is no port.
  bool in_brackets = false;
  for (std::size_t i = 0; i < authority.size(); ++i) {
    const char c = authority[i];
    if (c == '\\') {
      ++i;
      continue;
    }
    if (c == '[') in_brackets = true;
    if (c == ']') in_brackets = false;
    if (c != ':' || in_brackets) continue;
    if (i + 1 < authority.size() && is_ident_start(authority[i + 1])) {
      while (i + 1 < authority.size() && is_ident_part(authority[i + 1])) ++i;
      continue;
    }
    return i;
  }
  return std::string_view::npos;
}

// First unescaped `wanted`, or with `last` the last one; npos when there is none.
std::size_t find_unescaped(std::string_view text, char wanted, bool last) {
  std::size_t found = std::string_view::npos;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\') {
      ++i;
      continue;
    }
    if (text[i] == wanted) {
      found = i;
      if (!last) break;
    }
  }
  return found;
}

// Fixed pattern text the way the same text would stand in a parsed URL.
std::string canonical_fixed(std::string_view text, std::string_view extra) {
  // Control bytes, bytes above 0x7E, space and the `extra` characters become "%XX" in upper-case
  // hex (space gives "%20", byte 0xC3 gives "%C3"); "%" itself is kept, so existing escapes stay.
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c > 0x7E || c == ' ' ||
        extra.find(ch) != std::string_view::npos) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    } else {
      out += ch;
    }
  }
  return out;
}

}  // namespace

Result<UrlPatternInit> UrlPatternInit::parse_constructor_string(std::string_view text) {
  UrlPatternInit init;
  std::size_t colon = 0;
  while (colon < text.size() && is_protocol_char(text[colon])) ++colon;
  if (colon == 0 || colon >= text.size() || text[colon] != ':') {
    return make_error("relative URL pattern `" + std::string(text) + "` without a base URL");
  }
  init.protocol = std::string(text.substr(0, colon));
  // Lower-cased only to decide special schemes; init.protocol keeps its case and compile lowers it
  // later.
  const std::string protocol = ascii_lower(*init.protocol);
  std::size_t pos = colon + 1;

  const bool slashes = text.substr(pos, 2) == "//";
  // A special scheme reads an authority even without "//", so "https:a.com" has host "a.com".
  if (slashes || Url::is_special_scheme(protocol)) {
    if (slashes) pos += 2;
    const std::size_t end = find_stop(text, pos, "/?#", true);
    std::string_view authority = text.substr(pos, end - pos);
    pos = end;
    // The last unescaped "@" ends the identity, so an "@" inside the password stays there; the
    // first ":" splits username from password.
    if (const auto at = find_unescaped(authority, '@', true); at != std::string_view::npos) {
      const std::string_view identity = authority.substr(0, at);
      authority = authority.substr(at + 1);
      const auto split = find_unescaped(identity, ':', false);
      init.username = std::string(identity.substr(0, split));
      if (split != std::string_view::npos) init.password = std::string(identity.substr(split + 1));
    }
    const auto port_colon = find_port_colon(authority);
    init.hostname = std::string(authority.substr(0, port_colon));
    if (port_colon != std::string_view::npos) init.port = std::string(authority.substr(port_colon + 1));
  } else {
    // An empty host rather than an absent one, so it matches only a URL with no host.
    init.hostname = std::string();  // "data:*" and the like have no host
  }

  // A pathname is read only when something other than "?" or "#" follows the authority.
  if (pos < text.size() && text[pos] != '?' && text[pos] != '#') {
    const std::size_t end = find_stop(text, pos, "?#");
    init.pathname = std::string(text.substr(pos, end - pos));
    pos = end;
  }
  if (pos < text.size() && text[pos] == '?') {
    const std::size_t end = find_stop(text, pos + 1, "#");
    init.search = std::string(text.substr(pos + 1, end - pos - 1));
    pos = end;
  }
  if (pos < text.size() && text[pos] == '#') init.hash = std::string(text.substr(pos + 1));

  // Components left out before a given one are empty rather than wildcards.
  if ((init.search || init.hash) && !init.pathname) {
    init.pathname = Url::is_special_scheme(protocol) ? "/" : "";
  }
  if (init.hash && !init.search) init.search = std::string();
  // A host given without a port allows only an empty port, which Url gives when the port is absent
  // or the default.
  if (init.hostname && !init.port) init.port = std::string();
  return init;
}

Result<UrlPattern::Component> UrlPattern::compile(std::string_view pattern, Which which,
                                                  bool special) {
  Component component;
  // ":name" stops at "." in a host and at "/" in a path; elsewhere it has no delimiter.
  if (which == Which::hostname) component.delimiter = '.';
  if (which == Which::pathname) component.delimiter = '/';
  const auto unsupported = [&](char c) {
    return make_error("unsupported URL pattern syntax `" + std::string(1, c) + "` in `" +
                      std::string(pattern) + "`");
  };
  std::string fixed;
  // Turns the collected literal text into one fixed part, written as a parsed URL would write it;
  // the port is left as written.
  const auto flush = [&] {
    if (fixed.empty()) return;
    std::string text;
    switch (which) {
      case Which::protocol:
      case Which::hostname:
        text = ascii_lower(fixed);
        break;
      case Which::username:
      case Which::password:
        text = canonical_fixed(fixed, "\"#<>?`{}/:;=@[\\]^|");
        break;
      case Which::pathname:
        text = canonical_fixed(fixed, "\"#<>?^`{}");
        break;
      case Which::search:
        text = canonical_fixed(fixed, special ? "\"#<>'" : "\"#<>");
        break;
      case Which::hash:
        text = canonical_fixed(fixed, "\"<>`");
        break;
      case Which::port:
        text = fixed;
        break;
    }
    component.parts.push_back(Part{Part::Kind::fixed, std::move(text)});
    fixed.clear();
  };
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    const char c = pattern[i];
    if (c == '\\') {
      // A trailing backslash has nothing to escape and fails the whole pattern.
      if (i + 1 >= pattern.size()) {
        return make_error("URL pattern `" + std::string(pattern) + "` ends in an escape");
      }
      fixed += pattern[++i];
      continue;
    }
    if (c == '*') {
      flush();
      // "*" matches any text, empty included; "**" gives two such parts and matches the same
      // texts.
      component.parts.push_back(Part{Part::Kind::full, {}});
      continue;
    }
    if (c == ':' && i + 1 < pattern.size() && is_ident_start(pattern[i + 1])) {
      flush();
      while (i + 1 < pattern.size() && is_ident_part(pattern[i + 1])) ++i;
      component.parts.push_back(Part{Part::Kind::segment, {}});
      continue;
    }
    if (c == '(' || c == ')' || c == '{' || c == '}') return unsupported(c);
    // Modifiers, and the bare "?" and "+" the standard refuses outside them.
    if (c == '?' || c == '+') return unsupported(c);
    // Anything else, "%" included, is literal text.
    fixed += c;
  }
  flush();
  return component;
}

Result<UrlPattern> UrlPattern::create(const UrlPatternInit& init) {
  UrlPattern pattern;
  // With no protocol given, "*" is used to decide special-scheme encoding, which counts as
  // non-special.
  const std::string protocol = init.protocol ? ascii_lower(*init.protocol) : std::string("*");
  const bool special = Url::is_special_scheme(protocol);
  // An explicit default port is the same as none, as in a parsed URL.
  std::optional<std::string> port = init.port;
  if (port && init.protocol) {
    const auto default_port = Url::default_port(protocol);
    if (default_port && *port == std::to_string(*default_port)) port = std::string();
  }
  // Pairs each component's text with its target, using the local port in place of init.port.
  const std::pair<const std::optional<std::string>*, std::pair<Which, Component*>> components[] = {
      {&init.protocol, {Which::protocol, &pattern.protocol_}},
      {&init.username, {Which::username, &pattern.username_}},
      {&init.password, {Which::password, &pattern.password_}},
      {&init.hostname, {Which::hostname, &pattern.hostname_}},
      {&port, {Which::port, &pattern.port_}},
      {&init.pathname, {Which::pathname, &pattern.pathname_}},
      {&init.search, {Which::search, &pattern.search_}},
      {&init.hash, {Which::hash, &pattern.hash_}},
  };
  for (const auto& [text, target] : components) {
    // An absent component compiles as "*"; the first component that fails to compile makes create
    // fail with its error.
    QB_TRY_ASSIGN(*target.second,
                  compile(*text ? std::string_view(**text) : std::string_view("*"), target.first, special));
  }
  return pattern;
}

Result<UrlPattern> UrlPattern::parse_scope_entry(std::string_view text) {
  QB_TRY_ASSIGN(auto init, UrlPatternInit::parse_constructor_string(text));
  if (!init.search || init.search->empty()) init.search = "*";
  if (!init.hash || init.hash->empty()) init.hash = "*";
  if (!init.pathname || init.pathname->empty() || *init.pathname == "/") init.pathname = "*";
  return create(init);
}

bool UrlPattern::matches(const Url& url) const {
  // Each component must match in full; the host keeps its IPv6 brackets and the port is compared
  // as text, "" when none.
  return protocol_.matches(url.scheme()) && username_.matches(url.username()) &&
         password_.matches(url.password()) && hostname_.matches(url.host()) &&
         port_.matches(url.port_text()) && pathname_.matches(url.pathname()) &&
         search_.matches(url.search()) && hash_.matches(url.hash());
}

// One pass over the text with the set of places in the pattern it may have reached (a
// position automaton), so any number of wildcards runs in time linear in the text.
bool UrlPattern::Component::matches(std::string_view text) const {
  // A fixed part has one state per character, "*" one, ":name" two (before and after its first
  // character); the last state is the end of the pattern.
  std::vector<std::size_t> first(parts.size());
  // Example: parts fixed "ab", "*", ":name" give first = 0, 2, 3 and count = 5, with state 5 the
  // end.
  std::size_t count = 0;
  for (std::size_t p = 0; p < parts.size(); ++p) {
    first[p] = count;
    count += parts[p].kind == Part::Kind::fixed ? parts[p].text.size()
             : parts[p].kind == Part::Kind::full ? 1 : 2;
  }
  // One flag per state for the current character and one for the next, swapped after each
  // character.
  std::vector<char> now(count + 1, 0), next(count + 1, 0);
  // Marks the start of part p and whatever can follow it without taking a character.
  const auto enter = [&](std::vector<char>& states, std::size_t p) {
    for (; p < parts.size(); ++p) {
      const Part& part = parts[p];
      if (part.kind == Part::Kind::fixed && part.text.empty()) continue;
      states[first[p]] = 1;
      if (part.kind != Part::Kind::full) return;
    }
    states[count] = 1;
  };
  // With empty text the loop never runs, so "*" matches "" but ":name" does not.
  enter(now, 0);
  for (const char c : text) {
    std::fill(next.begin(), next.end(), 0);
    bool alive = false;
    for (std::size_t p = 0; p < parts.size(); ++p) {
      const Part& part = parts[p];
      const std::size_t base = first[p];
      switch (part.kind) {
        case Part::Kind::fixed:
          for (std::size_t k = 0; k < part.text.size(); ++k) {
            // State base + k waits for the k-th character of the fixed text; its last character
            // enters the next part.
            if (!now[base + k] || part.text[k] != c) continue;
            alive = true;
            if (k + 1 < part.text.size()) next[base + k + 1] = 1;
            else enter(next, p + 1);
          }
          break;
        case Part::Kind::full:
          if (now[base]) {
            alive = true;
            // "*" takes any character and stays, still able to step on to what follows.
            enter(next, p);
          }
          break;
        case Part::Kind::segment:
          // A segment takes any character but its delimiter; state base + 1 means at least one
          // character was taken, so it can step on only after that.
          if ((now[base] || now[base + 1]) && (delimiter == 0 || c != delimiter)) {
            alive = true;
            next[base + 1] = 1;
            enter(next, p + 1);
          }
          break;
      }
    }
    // When no state took the character, no later one can revive the match.
    if (!alive) return false;
    now.swap(next);
  }
  // A match must have ended exactly at the end of the pattern after the last character.
  return now[count] != 0;
}

}  // namespace qb::framework
