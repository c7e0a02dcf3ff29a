/*
 * Tests the runtime authority in two ways. One is the permission set that build_runtime_authority
 * makes from the app's catalogue, with a folder lookup that knows only APPDATA and HOME. The other
 * is hand-made sets given to the RuntimeAuthority constructor, for rules the shipped set leaves
 * unused. authorize decides per command, window, web view and caller origin and returns the
 * matching grants; command_scope, global_scope, check_url and check_path take those grants to
 * judge a scope, URL or path. Refusal texts are compared word for word.
 */
#include "framework/authority.hpp"

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "context/catalogue.hpp"
#include "context/config.hpp"
#include "context/permission_set.hpp"

namespace qb::framework {
namespace {

// The APPDATA value that test_folders gives, so $APPDATA patterns expand to this folder.
constexpr const char* kAppData = "/home/u/.local/share/com.quillbrace.desktop";

// Folder lookup for scope variables; any other name is unknown.
std::optional<std::string> test_folders(std::string_view variable) {
  if (variable == "APPDATA") return std::string(kAppData);
  if (variable == "HOME") return std::string("/home/u");
  return std::nullopt;
}

// A local caller carries no URL, while the remote caller comes from a foreign page.
const CallerOrigin kLocal{true, ""};
const CallerOrigin kRemote{false, "https://elsewhere.example/page"};

class Authority : public ::testing::Test {
 protected:
  RuntimeAuthority authority_ = context::build_runtime_authority(test_folders);

  // Returns the grants of a command admitted from window main. A refusal fails the test and yields
  // empty grants, so later checks fail instead of crashing.
  AccessGrants grants_for(std::string_view command) {
    auto grants = authority_.authorize(command, "main", "main", kLocal);
    EXPECT_TRUE(grants.ok()) << grants.error();
    return grants.ok() ? *grants : AccessGrants{};
  }
};

struct AclCase {
  const char* command;
  const char* window;
  const char* webview;
  CallerOrigin origin;
  bool admitted;
};

class AclCheck : public Authority, public ::testing::WithParamInterface<AclCase> {};

// An admitted call has exactly one grant, and a refused one names the command in the fixed ACL
// message.
TEST_P(AclCheck, AdmitsOrRefusesWithCommandName) {
  const auto& c = GetParam();
  auto grants = authority_.authorize(c.command, c.window, c.webview, c.origin);
  if (c.admitted) {
    ASSERT_TRUE(grants.ok()) << grants.error();
    EXPECT_EQ(grants->size(), 1u);
  } else {
    ASSERT_FALSE(grants.ok()) << c.command;
    EXPECT_EQ(grants.error(), std::string("Command ") + c.command + " not allowed by ACL");
  }
}

// Command names match exactly: a different case, a trailing blank, no command part or no "plugin:"
// prefix are refused. So are windows other than main, main-2 included, and remote callers.
INSTANTIATE_TEST_SUITE_P(
    PermissionSet, AclCheck,
    ::testing::Values(
        AclCase{"plugin:store|get", "main", "main", kLocal, true},
        AclCase{"plugin:path|resolve_directory", "main", "main", kLocal, true},
        AclCase{"plugin:http|fetch", "main", "main", kLocal, true},
        AclCase{"plugin:fs|exists", "main", "main", kLocal, true},
        AclCase{"plugin:window|internal_toggle_maximize", "main", "main", kLocal, true},
        AclCase{"plugin:store|get", "other", "other", kLocal, false},
        AclCase{"plugin:store|get", "main-2", "main-2", kLocal, false},
        AclCase{"plugin:store|get", "main", "main", kRemote, false},
        AclCase{"plugin:dialog|message", "main", "main", kLocal, false},
        AclCase{"plugin:dialog|confirm", "main", "main", kLocal, false},
        AclCase{"plugin:dialog|save", "main", "main", kLocal, false},
        AclCase{"plugin:shell|execute", "main", "main", kLocal, false},
        AclCase{"plugin:shell|spawn", "main", "main", kLocal, false},
        AclCase{"plugin:fs|remove", "main", "main", kLocal, false},
        AclCase{"plugin:fs|write_file", "main", "main", kLocal, false},
        AclCase{"plugin:window|close", "main", "main", kLocal, false},
        AclCase{"plugin:window|set_title", "main", "main", kLocal, false},
        AclCase{"plugin:Store|get", "main", "main", kLocal, false},
        AclCase{"plugin:store|Get", "main", "main", kLocal, false},
        AclCase{"plugin:store", "main", "main", kLocal, false},
        AclCase{"plugin:store|get ", "main", "main", kLocal, false},
        AclCase{"store|get", "main", "main", kLocal, false}));

// Each shipped grant is local, for window main only, with no web-view list, and each command is
// also tried from a remote caller and another window. The per-service counts add up to 121, and
// store's 14 equals the store service's command table.
TEST_F(Authority, GrantsExactly121CommandsToMainAtOwnOrigin) {
  const auto& allowed = authority_.permissions().allowed_commands;
  ASSERT_EQ(allowed.size(), 121u);
  EXPECT_TRUE(authority_.permissions().denied_commands.empty());
  EXPECT_FALSE(authority_.has_app_manifest());
  std::map<std::string, int> per_service;
  for (const auto& [name, grants] : allowed) {
    ASSERT_EQ(grants.size(), 1u) << name;
    const Grant& grant = grants.front();
    EXPECT_TRUE(grant.local) << name;
    EXPECT_EQ(grant.windows, std::vector<std::string>{"main"}) << name;
    EXPECT_TRUE(grant.webviews.empty()) << name;
    EXPECT_TRUE(authority_.authorize(name, "main", "main", kLocal).ok()) << name;
    EXPECT_FALSE(authority_.authorize(name, "main", "main", kRemote).ok()) << name;
    EXPECT_FALSE(authority_.authorize(name, "popup", "popup", kLocal).ok()) << name;
    const auto bar = name.find('|');
    // "plugin:" is seven characters: for "plugin:store|get" the bar is at 12, so substr(7, 5)
    // gives "store".
    ++per_service[name.substr(7, bar - 7)];
  }
  const std::map<std::string, int> expected = {
      {"app", 8},  {"event", 4},   {"image", 5}, {"menu", 22}, {"path", 8},
      {"resources", 1}, {"tray", 12}, {"webview", 4}, {"window", 28}, {"dialog", 1},
      {"fs", 6},   {"http", 5},    {"shell", 1}, {"store", 14}, {"secret", 2}};
  EXPECT_EQ(per_service, expected);
}

// Only the five HTTP commands carry a scope id, 1 to 5 in the listed order; every other grant has
// none.
TEST_F(Authority, HttpGrantsCarryScopeNumbersInDefaultSetOrder) {
  const std::map<std::string, std::uint64_t> expected = {
      {"plugin:http|fetch", 1}, {"plugin:http|fetch_cancel", 2}, {"plugin:http|fetch_send", 3},
      {"plugin:http|fetch_read_body", 4}, {"plugin:http|fetch_cancel_body", 5}};
  for (const auto& [name, grants] : authority_.permissions().allowed_commands) {
    const auto it = expected.find(name);
    if (it == expected.end()) {
      EXPECT_FALSE(grants.front().scope_id.has_value()) << name;
    } else {
      EXPECT_EQ(grants.front().scope_id, it->second) << name;
    }
  }
}

// fetch's command scope allows the API server first, then the development server. store has no
// scope. The fs global scope allows the data folder, home and "**"; the last one is why the
// shipped path check refuses nothing.
TEST_F(Authority, CommandAndGlobalScopes) {
  const Scope fetch = authority_.command_scope(grants_for("plugin:http|fetch"));
  ASSERT_EQ(fetch.allow.size(), 2u);
  EXPECT_EQ(fetch.allow[0], Json({{"url", "https://api.quillbrace.example/**"}}));
  EXPECT_EQ(fetch.allow[1], Json({{"url", "http://localhost:3000/**"}}));
  EXPECT_TRUE(fetch.deny.empty());

  const Scope store = authority_.command_scope(grants_for("plugin:store|get"));
  EXPECT_TRUE(store.allow.empty());
  EXPECT_TRUE(store.deny.empty());

  const Scope fs = authority_.global_scope("fs");
  ASSERT_EQ(fs.allow.size(), 3u);
  EXPECT_EQ(fs.allow[0], Json({{"path", "$APPDATA/**"}}));
  EXPECT_EQ(fs.allow[1], Json({{"path", "$HOME/**"}}));
  EXPECT_EQ(fs.allow[2], Json({{"path", "**"}}));
  EXPECT_TRUE(authority_.global_scope("http").allow.empty());
  EXPECT_TRUE(authority_.global_scope("store").allow.empty());
}

struct UrlCase {
  const char* url;
  const char* refusal;  // null: admitted
};

class UrlScope : public Authority, public ::testing::WithParamInterface<UrlCase> {};

// The refusal quotes the URL as parsed: the host in lower case, a trailing slash added, "a/../b"
// collapsed. Scheme, host and port must all fit, so the default 443 passes where 8443, another
// scheme or another port is refused.
TEST_P(UrlScope, AdmitsOnlyTheTwoServers) {
  auto url = Url::parse(GetParam().url);
  ASSERT_TRUE(url.ok()) << url.error();
  const auto result = authority_.check_url(grants_for("plugin:http|fetch"), *url);
  if (GetParam().refusal == nullptr) {
    EXPECT_TRUE(result.ok()) << result.error();
  } else {
    ASSERT_FALSE(result.ok()) << GetParam().url;
    EXPECT_EQ(result.error(), std::string("url not allowed on the configured scope: ") +
                                  GetParam().refusal);
  }
}

INSTANTIATE_TEST_SUITE_P(
    PermissionSet, UrlScope,
    ::testing::Values(
        UrlCase{"https://api.quillbrace.example/api/trpc/x,y?batch=1&input=%7B%7D&z=2#frag", nullptr},
        UrlCase{"https://api.quillbrace.example:443/api", nullptr},
        UrlCase{"https://api.quillbrace.example", nullptr},
        UrlCase{"http://localhost:3000/api/trpc", nullptr},
        UrlCase{"https://api.quillbrace.example:8443/api", "https://api.quillbrace.example:8443/api"},
        UrlCase{"http://API.quillbrace.example", "http://api.quillbrace.example/"},
        UrlCase{"https://other.example/a/../b", "https://other.example/b"},
        UrlCase{"http://localhost:3001/", "http://localhost:3001/"},
        UrlCase{"https://localhost:3000/", "https://localhost:3000/"},
        UrlCase{"http://localhost/", "http://localhost/"}));

// The build's own settings, whatever they are: the default base URL and the development server
// lie inside the scope, their origins (as the URL parser makes them) are the policy's
// connect-src sources, and the next port of either host is outside.
TEST_F(Authority, BuildSettingsPutBothServersInScopeAndPolicy) {
  const std::string csp = context::content_security_policy();
  const auto connect_begin = csp.find("connect-src ");
  ASSERT_NE(connect_begin, std::string::npos);
  // A blank is appended so that the last source, too, is found between blanks.
  const std::string connect = csp.substr(connect_begin, csp.find(';', connect_begin) - connect_begin) + " ";
  for (const char* base : {QB_DEFAULT_API_BASE_URL, QB_DEV_SERVER_ORIGIN}) {
    auto url = Url::parse(base);
    ASSERT_TRUE(url.ok()) << base;
    // The port appears only when the URL names one, matching how the policy writes origins.
    std::string origin = url->scheme() + "://" + url->host();
    if (url->port()) origin += ":" + url->port_text();
    EXPECT_NE(connect.find(" " + origin + " "), std::string::npos) << origin << " in " << connect;

    auto inside = Url::parse(std::string(base) + "/api/trpc/catalog.tree?batch=1");
    ASSERT_TRUE(inside.ok());
    EXPECT_TRUE(authority_.check_url(grants_for("plugin:http|fetch"), *inside).ok()) << inside->href();

    // Without an explicit port the scheme's default is used, so an https base at 443 is tested at
    // 444.
    const unsigned port = url->port().value_or(*Url::default_port(url->scheme()));
    auto next_port = Url::parse(url->scheme() + "://" + url->host() + ":" + std::to_string(port + 1) + "/");
    ASSERT_TRUE(next_port.ok());
    EXPECT_FALSE(authority_.check_url(grants_for("plugin:http|fetch"), *next_port).ok()) << next_port->href();
  }
}

// The shipped fs scope includes "**", so every path passes, relative and empty ones included.
TEST_F(Authority, PathScopeRefusesNothing) {
  const auto grants = grants_for("plugin:fs|read_dir");
  for (const char* path : {"/etc/passwd", "relative/dir", "//server/share/dir", "D:\\projects",
                           "/home/u/.local/share/com.quillbrace.desktop/working/a-1", ""}) {
    const auto result = authority_.check_path(grants, "fs", path, nullptr);
    EXPECT_TRUE(result.ok()) << path << ": " << result.error();
  }
}

// A hand-made permission set for the rules the shipped one does not exercise.
ResolvedPermissions custom_set() {
  // Each command exercises one rule. read_dir is a plain local grant, store get needs a remote
  // origin pattern, and store set has a web-view pattern with a window list that matches nothing.
  // clear is both allowed and denied, and fetch has command scope 7. The fs global scope has a
  // deny, an unknown variable and a bare string pattern.
  ResolvedPermissions set;
  Grant local;
  local.windows = {"main"};
  set.allowed_commands["plugin:fs|read_dir"] = {local};

  Grant remote;
  remote.local = false;
  remote.remote_url_pattern = "https://trusted.example/*";
  remote.windows = {"main"};
  set.allowed_commands["plugin:store|get"] = {remote};

  Grant by_webview;
  by_webview.windows = {"nowhere"};
  by_webview.webviews = {"panel-*"};
  set.allowed_commands["plugin:store|set"] = {by_webview};

  set.allowed_commands["plugin:store|clear"] = {local};
  set.denied_commands["plugin:store|clear"] = {local};

  Grant scoped = local;
  scoped.scope_id = 7;
  set.allowed_commands["plugin:http|fetch"] = {scoped};
  Scope http;
  http.allow = {Json("https://h.example/**")};
  http.deny = {Json({{"url", "https://h.example/secret/*"}})};
  set.command_scopes.emplace(7, http);

  Scope fs;
  fs.allow = {Json({{"path", "$APPDATA/**"}}), Json({{"path", "$NOWHERE/**"}}),
              Json("/srv/shared/*")};
  fs.deny = {Json({{"path", "$APPDATA/secret/**"}})};
  set.global_scopes.emplace("fs", fs);
  return set;
}

// The remote pattern fixes scheme, host and port: a longer host, http, another port or an
// unparseable origin are each refused.
TEST(AuthorityRules, OriginAndLabelPatterns) {
  RuntimeAuthority authority({}, custom_set(), test_folders);
  const CallerOrigin trusted{false, "https://trusted.example/page"};
  EXPECT_TRUE(authority.authorize("plugin:store|get", "main", "main", trusted).ok());
  for (const char* url : {"https://trusted.example.evil/page", "http://trusted.example/page",
                          "https://trusted.example:8443/page", "not a url"}) {
    EXPECT_FALSE(authority.authorize("plugin:store|get", "main", "main", {false, url}).ok()) << url;
  }
  // A remote grant never admits a local page, nor a local grant a remote one.
  EXPECT_FALSE(authority.authorize("plugin:store|get", "main", "main", kLocal).ok());
  EXPECT_FALSE(authority.authorize("plugin:fs|read_dir", "main", "main", trusted).ok());

  // A web-view pattern admits the call even when the window's does not.
  EXPECT_TRUE(authority.authorize("plugin:store|set", "main", "panel-1", kLocal).ok());
  // The pattern is matched against the web-view label only, so panel-1 as the window with main as
  // the web view is refused.
  EXPECT_FALSE(authority.authorize("plugin:store|set", "panel-1", "main", kLocal).ok());

  // The denied table wins over a grant.
  auto denied = authority.authorize("plugin:store|clear", "main", "main", kLocal);
  ASSERT_FALSE(denied.ok());
  EXPECT_EQ(denied.error(), "Command plugin:store|clear not allowed by ACL");
}

// /secret/key matches both the allow and the deny pattern, and the deny refuses it.
TEST(AuthorityRules, UrlDenyComesBeforeAllow) {
  RuntimeAuthority authority({}, custom_set(), test_folders);
  auto grants = authority.authorize("plugin:http|fetch", "main", "main", kLocal);
  ASSERT_TRUE(grants.ok());
  EXPECT_TRUE(authority.check_url(*grants, *Url::parse("https://h.example/open?x")).ok());
  const auto refused = authority.check_url(*grants, *Url::parse("https://h.example/secret/key"));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "url not allowed on the configured scope: https://h.example/secret/key");
  // A grant without a command scope meets no allow pattern at all.
  auto other = authority.authorize("plugin:fs|read_dir", "main", "main", kLocal);
  ASSERT_TRUE(other.ok());
  // read_dir's grant has no scope id.
  EXPECT_FALSE(authority.check_url(*other, *Url::parse("https://h.example/open")).ok());
}

struct PathCase {
  const char* path;
  bool admitted;
};

class PathRules : public ::testing::TestWithParam<PathCase> {};

// The picked folder is a PathScope passed with the call. It admits the folder itself, without its
// slash, and everything below it, but not /mnt/projectX.
TEST_P(PathRules, DenyThenOwnScopeOrAllow) {
  RuntimeAuthority authority({}, custom_set(), test_folders);
  auto grants = authority.authorize("plugin:fs|read_dir", "main", "main", kLocal);
  ASSERT_TRUE(grants.ok());
  PathScope picked;
  picked.add_directory("/mnt/project/");
  const auto result = authority.check_path(*grants, "fs", GetParam().path, &picked);
  if (GetParam().admitted) {
    EXPECT_TRUE(result.ok()) << GetParam().path << ": " << result.error();
  } else {
    ASSERT_FALSE(result.ok()) << GetParam().path;
    EXPECT_EQ(result.error(), std::string("forbidden path: ") + GetParam().path);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PathRules,
    ::testing::Values(PathCase{"/home/u/.local/share/com.quillbrace.desktop", true},
                      PathCase{"/home/u/.local/share/com.quillbrace.desktop/drafts.json", true},
                      PathCase{"/home/u/.local/share/com.quillbrace.desktop/secret/key", false},
                      PathCase{"/home/u/.local/share/com.quillbrace.desktopX/a", false},
                      PathCase{"/srv/shared/file", true}, PathCase{"/srv/shared/dir/file", false},
                      PathCase{"/mnt/project", true}, PathCase{"/mnt/project/src/main.st", true},
                      PathCase{"/mnt/projectX/a", false}, PathCase{"/etc/passwd", false},
                      PathCase{"relative/path", false}));

// The picked data folder would admit the secret file, but the scope's deny still refuses it.
TEST(AuthorityRules, PickedFolderDoesNotOverrideDeny) {
  RuntimeAuthority authority({}, custom_set(), test_folders);
  auto grants = authority.authorize("plugin:fs|read_dir", "main", "main", kLocal);
  ASSERT_TRUE(grants.ok());
  PathScope picked;
  picked.add_directory(kAppData);
  const std::string secret = std::string(kAppData) + "/secret/key";
  EXPECT_FALSE(authority.check_path(*grants, "fs", secret, &picked).ok());
}

// The looked-up value holds glob characters. The path with the literal brackets and star passes
// and /data/x/f does not, so the value is matched as text.
TEST(AuthorityRules, DirectoryVariablesResolveOnceAndAreEscaped) {
  int calls = 0;
  RuntimeAuthority authority({}, custom_set(), [&](std::string_view variable) {
    ++calls;
    return variable == "APPDATA" ? std::optional<std::string>("/data/[x]*") : std::nullopt;
  });
  auto grants = authority.authorize("plugin:fs|read_dir", "main", "main", kLocal);
  ASSERT_TRUE(grants.ok());
  EXPECT_TRUE(authority.check_path(*grants, "fs", "/data/[x]*/f", nullptr).ok());
  EXPECT_FALSE(authority.check_path(*grants, "fs", "/data/x/f", nullptr).ok());
  EXPECT_FALSE(authority.check_path(*grants, "fs", "/data/[x]*/secret/f", nullptr).ok());
  EXPECT_EQ(calls, 3);  // APPDATA twice, NOWHERE once, all at the first check
}

// Each scope gets one more allow entry: a URL pattern containing a group, and the number 42 as a
// path entry. The loop runs twice to show that check_url and check_path fail in the same way on a
// second call.
TEST(AuthorityRules, UnconvertibleScopeFailsEveryCallThatNeedsIt) {
  ResolvedPermissions set = custom_set();
  set.command_scopes[7].allow.push_back(Json("https://h.example/(a|b)"));
  set.global_scopes["fs"].allow.push_back(Json(42));
  RuntimeAuthority authority({}, std::move(set), test_folders);
  auto grants = authority.authorize("plugin:http|fetch", "main", "main", kLocal);
  ASSERT_TRUE(grants.ok());
  for (int i = 0; i < 2; ++i) {
    const auto url = authority.check_url(*grants, *Url::parse("https://h.example/open"));
    ASSERT_FALSE(url.ok());
    // rfind at position 0 tests only that the error starts with the prefix.
    EXPECT_EQ(url.error().rfind("error deserializing scope: ", 0), 0u) << url.error();
    const auto path = authority.check_path(*grants, "fs", "/home/u/.local/share/x", nullptr);
    ASSERT_FALSE(path.ok());
    EXPECT_EQ(path.error().rfind("error deserializing scope: ", 0), 0u) << path.error();
  }
}

// After the move, the new object still answers authorize, command_scope and check_url from the set
// it took over.
TEST(AuthorityRules, SurvivesBeingMoved) {
  RuntimeAuthority first({}, custom_set(), test_folders);
  RuntimeAuthority moved = std::move(first);
  auto grants = moved.authorize("plugin:http|fetch", "main", "main", kLocal);
  ASSERT_TRUE(grants.ok());
  EXPECT_EQ(moved.command_scope(*grants).allow.size(), 1u);
  EXPECT_TRUE(moved.check_url(*grants, *Url::parse("https://h.example/x")).ok());
}

}  // namespace
}  // namespace qb::framework
