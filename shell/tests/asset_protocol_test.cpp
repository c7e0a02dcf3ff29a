// The asset protocol: which file an address yields, with which type and policy.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/asset_protocol.hpp"
#include "support/test_asset_table.hpp"

using qb::framework::asset_content_type;
using qb::framework::rewrite_content_security_policy;
using qb::framework::serve_asset;
using qb::testing::TestAssetTable;
using Files = std::vector<TestAssetTable::File>;

namespace {

// Every answer must echo this in Access-Control-Allow-Origin; it is also the scheme and host the
// protocol serves paths for.
constexpr const char* kOrigin = "quillbrace://localhost";
// The configured policy has no script-src, so a served page gains a whole script-src directive at
// its end.
constexpr const char* kPolicy =
    "default-src 'self' ipc: asset:; "
    "connect-src 'self' ipc: http://localhost:3000 https://api.quillbrace.example; "
    "style-src 'self' 'unsafe-inline' https://fonts.example.com; "
    "font-src 'self' https://fonts-files.example.com; "
    "img-src 'self' data: blob:";
// The table's script digests, which appear in this order in the policy of every page answer.
constexpr const char* kMainDigest = "'sha256-MAINmainMAINmainMAINmainMAINmainMAINmain1234='";
constexpr const char* kLazyDigest = "'sha256-LAZYlazyLAZYlazyLAZYlazyLAZYlazyLAZYlazy1234='";

// The main page, index.html, answers every route that names no file.
const std::string kPage =
    "<!doctype html><html><head><title>quillBrace Desktop</title>"
    "<script type=\"module\" crossorigin src=\"/assets/index-dD-vHIY-.js\"></script>"
    "<link rel=\"stylesheet\" href=\"/assets/index-CEpp0OgJ.css\"></head>"
    "<body><div id=\"root\"></div></body></html>";
const std::string kMain = "import('./index-DLBcv-51.js');";
const std::string kLazy = "export const shell = 1;";
const std::string kCss = "body{margin:0}";
// The length is given because the bytes contain NULs. The file is stored under a .data name, so
// the logo.data case shows that its leading bytes, not the extension, give image/png.
const std::string kPng = std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);
const std::string kDocs = "<p>docs</p>";
const std::string kGuide = "<p>guide</p>";
// /about is served by its exact key, so /about.html, although listed as a page, never answers
// /about.
const std::string kAbout = "about without extension";
const std::string kPercent = "percent";
// Table keys holding one replacement character, two replacement characters, and the two-byte UTF-8
// character that %C3%A9 decodes to; they are the targets of the percent-decoding cases.
const std::string kReplaced = "one replacement";
const std::string kTwoReplaced = "two replacements";
const std::string kAccented = "accented";

// Arguments are the files, the table-wide script digests, then the pages with their own digests
// (none here). Only a listed page answers with the policy header.
class AssetProtocol : public ::testing::Test {
 protected:
  TestAssetTable table{{
                           {"/index.html", kPage},
                           {"/assets/index-dD-vHIY-.js", kMain},
                           {"/assets/index-DLBcv-51.js", kLazy},
                           {"/assets/index-CEpp0OgJ.css", kCss},
                           {"/assets/logo.data", kPng},
                           {"/docs.html", kDocs},
                           {"/guide/index.html", kGuide},
                           {"/both.html", kDocs},
                           {"/both/index.html", kGuide},
                           {"/about", kAbout},
                           {"/about.html", "shadowed by /about"},
                           {"/assets/100%.txt", kPercent},
                           {"/assets/\xEF\xBF\xBD.txt", kReplaced},
                           {"/assets/\xEF\xBF\xBD\xEF\xBF\xBD.txt", kTwoReplaced},
                           {"/assets/\xC3\xA9.txt", kAccented},
                       },
                       {kMainDigest, kLazyDigest},
                       {{"/index.html", {}}, {"/docs.html", {}}, {"/guide/index.html", {}}, {"/about.html", {}},
                        {"/both.html", {}}, {"/both/index.html", {}}}};
  qb::framework::EmbeddedAssets assets = table.assets();

  qb::framework::AssetResponse get(const std::string& uri) const { return serve_asset(assets, uri, kPolicy, kOrigin); }
};

// What a page answer must carry: the configured policy, then "; script-src 'self'" and both
// digests.
const std::string kServedPolicy = std::string(kPolicy) + "; script-src 'self' " + kMainDigest + " " + kLazyDigest;

}  // namespace

// Each row gives the address, expected body, Content-Type and whether the policy header is
// present. The status is 200 for all rows, fallbacks to the page included.
TEST_F(AssetProtocol, AddressYieldsFileTypeAndPolicy) {
  struct Case {
    std::string uri;
    const std::string& body;
    std::string type;
    bool policy;
  } cases[] = {
      // The page and its routes.
      {"quillbrace://localhost", kPage, "text/html", true},
      {"quillbrace://localhost/", kPage, "text/html", true},
      {"quillbrace://localhost/index.html", kPage, "text/html", true},
      {"quillbrace://localhost/index.html/", kPage, "text/html", true},
      {"quillbrace://localhost/index", kPage, "text/html", true},
      {"quillbrace://localhost/dashboard?x=1#y", kPage, "text/html", true},
      {"quillbrace://localhost/dashboard#y?x", kPage, "text/html", true},
      {"quillbrace://localhost/machines/3f1c2a9e-0000-4000-8000-000000000001", kPage, "text/html", true},
      {"quillbrace://localhost/commits/abc/compare", kPage, "text/html", true},
      {"quillbrace://localhost/commits/v1.2/history", kPage, "text/html", true},
      {"quillbrace://localhost/?next=/assets/index-dD-vHIY-.js", kPage, "text/html", true},
      // Files of the table, by exact key.
      {"quillbrace://localhost/assets/index-dD-vHIY-.js", kMain, "text/javascript", false},
      {"quillbrace://localhost/assets/index-dD-vHIY-.js?v=2", kMain, "text/javascript", false},
      {"quillbrace://localhost/assets/index-dD-vHIY-.js/", kMain, "text/javascript", false},
      {"quillbrace://localhost/assets/index-%64D-vHIY-.js", kMain, "text/javascript", false},
      {"quillbrace://localhost/assets/index-%64%44-vHIY-.js", kMain, "text/javascript", false},
      {"quillbrace://localhost/assets/index-DLBcv-51.js", kLazy, "text/javascript", false},
      {"quillbrace://localhost/assets/index-CEpp0OgJ.css", kCss, "text/css", false},
      // Leading bytes decide before the extension.
      {"quillbrace://localhost/assets/logo.data", kPng, "image/png", false},
      // Candidate order: the path, then ".html", then "/index.html", then the page.
      {"quillbrace://localhost/docs", kDocs, "text/html", true},
      {"quillbrace://localhost/guide", kGuide, "text/html", true},
      {"quillbrace://localhost/guide/", kGuide, "text/html", true},
      {"quillbrace://localhost/both", kDocs, "text/html", true},
      {"quillbrace://localhost/about", kAbout, "text/html", false},
      // A missing file falls back to the page; the requested extension still names the type.
      {"quillbrace://localhost/assets/missing.js", kPage, "text/javascript", true},
      {"quillbrace://localhost/Assets/index-dD-vHIY-.js", kPage, "text/javascript", true},
      // Another host, port, scheme or user of the protocol has no path at all.
      {"quillbrace://otherhost/assets/index-dD-vHIY-.js", kPage, "text/html", true},
      {"quillbrace://localhost:8080/assets/index-dD-vHIY-.js", kPage, "text/html", true},
      {"quillbrace://localhost.example/assets/index-dD-vHIY-.js", kPage, "text/html", true},
      {"quillbrace://user@localhost/assets/index-dD-vHIY-.js", kPage, "text/html", true},
      {"http://localhost/assets/index-dD-vHIY-.js", kPage, "text/html", true},
      {"/assets/index-dD-vHIY-.js", kPage, "text/html", true},
      {"", kPage, "text/html", true},
      // Percent-decoding: bad escapes stay literal, bad UTF-8 becomes U+FFFD.
      {"quillbrace://localhost/assets/100%25.txt", kPercent, "text/plain", false},
      {"quillbrace://localhost/assets/100%.txt", kPercent, "text/plain", false},
      {"quillbrace://localhost/assets/%C3%A9.txt", kAccented, "text/plain", false},
      {"quillbrace://localhost/assets/%c3%a9.txt", kAccented, "text/plain", false},
      {"quillbrace://localhost/assets/%FF.txt", kReplaced, "text/plain", false},
      {"quillbrace://localhost/assets/%E2%82.txt", kReplaced, "text/plain", false},
      {"quillbrace://localhost/assets/%C0%AF.txt", kTwoReplaced, "text/plain", false},
      {"quillbrace://localhost/assets/%zz.txt", kPage, "text/plain", true},
      {"quillbrace://localhost/assets/%4", kPage, "text/html", true},
  };
  // SCOPED_TRACE names the failing address in each expectation below.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.uri);
    const auto answer = get(c.uri);
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body, c.body);
    EXPECT_EQ(answer.content_type, c.type);
    // The answer's content_type field and its Content-Type header must agree.
    EXPECT_EQ(answer.header("Content-Type"), c.type);
    EXPECT_EQ(answer.header("Access-Control-Allow-Origin"), kOrigin);
    // The policy header follows the served file: /about and asset files lack it, while every
    // fallback to the page carries it, even with a script type as for /assets/missing.js.
    if (c.policy) EXPECT_EQ(answer.header("Content-Security-Policy"), kServedPolicy);
    else EXPECT_EQ(answer.header("Content-Security-Policy"), std::nullopt);
  }

  // A UTF-16 surrogate encoded in UTF-8 is three bad bytes: one U+FFFD for each.
  TestAssetTable three(Files{{"/index.html", "page"}, {"/\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD", "three"}});
  // This uses an empty policy and a table made only for this check; the body "three" shows that
  // %ED%A0%80 reached the three-replacement key and not the page.
  EXPECT_EQ(serve_asset(three.assets(), "quillbrace://localhost/%ED%A0%80", "", kOrigin).body, "three");
}

// Header order is fixed: origin, then type, then the policy on pages only.
TEST_F(AssetProtocol, HeadersInOrderAndPolicyOnlyOnPages) {
  using Headers = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(get("quillbrace://localhost/").headers,
            (Headers{{"Access-Control-Allow-Origin", kOrigin},
                     {"Content-Type", "text/html"},
                     {"Content-Security-Policy", kServedPolicy}}));
  EXPECT_EQ(get("quillbrace://localhost/assets/index-dD-vHIY-.js").headers,
            (Headers{{"Access-Control-Allow-Origin", kOrigin}, {"Content-Type", "text/javascript"}}));
}

TEST_F(AssetProtocol, ServedPolicyKeepsEveryConfiguredDirective) {
  const auto header = std::string(*get("quillbrace://localhost/").header("Content-Security-Policy"));
  std::vector<std::string> directives;
  // Splits on "; ". After the last directive, end is the header size, so start moves 2 past it and
  // the loop stops.
  for (std::size_t start = 0, end; start < header.size(); start = end + 2) {
    end = header.find("; ", start);
    if (end == std::string::npos) end = header.size();
    directives.push_back(header.substr(start, end - start));
  }
  // The five configured directives stay verbatim and in order, and script-src is appended as the
  // sixth.
  EXPECT_EQ(directives, (std::vector<std::string>{
                            "default-src 'self' ipc: asset:",
                            "connect-src 'self' ipc: http://localhost:3000 https://api.quillbrace.example",
                            "style-src 'self' 'unsafe-inline' https://fonts.example.com",
                            "font-src 'self' https://fonts-files.example.com",
                            "img-src 'self' data: blob:",
                            std::string("script-src 'self' ") + kMainDigest + " " + kLazyDigest,
                        }));
}

// Page bodies are text: valid UTF-8 stays, while the lone 0xFF byte and the cut-off two-byte tail
// each become one U+FFFD. The PNG file comes back byte for byte, invalid bytes and NUL included.
TEST(AssetProtocolPages, BodyIsTextWithBadUtf8ReplacedButOtherFilesAreBytes) {
  const std::string bad_page = "<p>caf\xC3\xA9 \xFF end \xE2\x82</p>";
  const std::string binary = "\x89PNG\r\n\x1a\n\xFF\xFE\x00\x01";
  TestAssetTable table({{"/index.html", bad_page}, {"/img.png", binary}});
  const auto assets = table.assets();
  EXPECT_EQ(serve_asset(assets, "quillbrace://localhost/", "", kOrigin).body,
            "<p>caf\xC3\xA9 \xEF\xBF\xBD end \xEF\xBF\xBD</p>");
  EXPECT_EQ(serve_asset(assets, "quillbrace://localhost/img.png", "", kOrigin).body, binary);
}

// /inline resolves to /inline.html through the ".html" candidate. Its own digest comes after the
// table-wide one, both after 'self', appended to the configured policy.
TEST(AssetProtocolPages, PageDigestsFollowTheScriptDigests) {
  TestAssetTable table({{"/index.html", "page"}, {"/inline.html", "<script>x()</script>"}}, {"'sha256-js'"},
                       {{"/index.html", {}}, {"/inline.html", {"'sha256-inline'"}}});
  const auto answer = serve_asset(table.assets(), "quillbrace://localhost/inline", "img-src data:", kOrigin);
  EXPECT_EQ(answer.header("Content-Security-Policy"), "img-src data:; script-src 'self' 'sha256-js' 'sha256-inline'");
}

TEST(AssetProtocolPages, TableWithoutThePageAnswersNotFound) {
  // The generator refuses to build such a table; the protocol still answers rather than fail.
  TestAssetTable table(Files{{"/assets/app.js", "x"}});
  // Even a route that would fall back to the page answers 404 with an empty body, yet still with
  // the origin header.
  const auto answer = serve_asset(table.assets(), "quillbrace://localhost/dashboard", "", kOrigin);
  EXPECT_EQ(answer.status, 404);
  EXPECT_TRUE(answer.body.empty());
  EXPECT_EQ(answer.header("Access-Control-Allow-Origin"), kOrigin);
}

// Rewriting keeps the other directives in place. An existing script-src gains 'self' when it lacks
// it, then the digests at its end; otherwise one script-src is appended. Directive names and
// 'self' match without regard to case, runs of blanks and empty directives collapse, and
// script-src-elem counts as a different directive.
TEST(ContentSecurityPolicy, RewritingAddsScriptSrcSelfAndDigests) {
  const std::vector<std::string> digests{"'sha256-A'", "'sha256-B'"};
  struct Case {
    const char* configured;
    const char* served;
  } cases[] = {
      {"", "script-src 'self' 'sha256-A' 'sha256-B'"},
      {"default-src 'self'", "default-src 'self'; script-src 'self' 'sha256-A' 'sha256-B'"},
      {"script-src https://cdn.example.com", "script-src https://cdn.example.com 'self' 'sha256-A' 'sha256-B'"},
      {"script-src 'self' 'wasm-unsafe-eval'; img-src data:",
       "script-src 'self' 'wasm-unsafe-eval' 'sha256-A' 'sha256-B'; img-src data:"},
      {"img-src data:; script-src 'self'; font-src 'self'",
       "img-src data:; script-src 'self' 'sha256-A' 'sha256-B'; font-src 'self'"},
      {"SCRIPT-SRC 'SELF'", "SCRIPT-SRC 'SELF' 'sha256-A' 'sha256-B'"},
      {"  default-src   'self'\tipc: ;; img-src data: ;",
       "default-src 'self' ipc:; img-src data:; script-src 'self' 'sha256-A' 'sha256-B'"},
      {"script-src-elem 'none'", "script-src-elem 'none'; script-src 'self' 'sha256-A' 'sha256-B'"},
      {"script-src", "script-src 'self' 'sha256-A' 'sha256-B'"},
  };
  for (const auto& c : cases) EXPECT_EQ(rewrite_content_security_policy(c.configured, digests), c.served) << c.configured;
  // With no digests the added directive holds 'self' alone.
  EXPECT_EQ(rewrite_content_security_policy("img-src data:", {}), "img-src data:; script-src 'self'");
}

// Leading bytes are checked first, so renamed.js with PNG bytes is image/png. Then the extension
// counts, without regard to case, so other.ico with text is still an icon. Anything else falls
// back to text/html, as routes and unknown extensions do. The no-images bytes differ from
// favicon.ico's in the fifth byte; they are not recognised, and with no extension they fall back
// to text/html.
TEST(ContentType, LeadingBytesThenExtensionThenHtml) {
  using namespace std::string_literals;
  struct Case {
    const char* path;
    std::string bytes;
    const char* type;
  } cases[] = {
      {"index.html", "<!doctype html>", "text/html"},
      {"assets/a.js", "import x from './y.js'", "text/javascript"},
      {"assets/a.mjs", "export {}", "text/javascript"},
      {"assets/A.JS", "x", "text/javascript"},
      {"assets/a.css", "body{}", "text/css"},
      {"data.json", "{}", "application/json"},
      {"logo.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\"/>", "image/svg+xml"},
      {"favicon.ico", "\0\0\1\0\1\0"s, "image/vnd.microsoft.icon"},
      {"other.ico", "not an icon", "image/vnd.microsoft.icon"},
      {"renamed.js", "\x89PNG\r\n\x1a\n rest", "image/png"},
      {"photo", "\xFF\xD8\xFF\xE0 JFIF", "image/jpeg"},
      {"anim", "GIF89a...", "image/gif"},
      {"pic", "RIFF\x10\0\0\0WEBPVP8 "s, "image/webp"},
      {"sound", "RIFF\x10\0\0\0WAVEfmt "s, "audio/wav"},
      {"pic.avif", "\0\0\0\x1C" "ftypavif"s, "image/avif"},
      {"doc", "%PDF-1.7", "application/pdf"},
      {"font", "wOF2\0\1\0\0"s, "font/woff2"},
      {"font.woff", "wOFF\0\1\0\0"s, "font/woff"},
      {"font.bin", "\0\1\0\0\0\x10"s, "font/ttf"},
      {"module", "\0asm\1\0\0\0"s, "application/wasm"},
      {"archive", "\x1F\x8B\x08\0"s, "application/gzip"},
      {"dashboard", "<!doctype html>", "text/html"},
      {"machines/abc", "", "text/html"},
      {"commits/v1.2/compare", "", "text/html"},
      {"notes.unknown", "text", "text/html"},
      {"too-short.ico", "\0\0\1\0"s, "image/vnd.microsoft.icon"},
      {"no-images", "\0\0\1\0\0\0"s, "text/html"},
  };
  for (const auto& c : cases) EXPECT_EQ(asset_content_type(c.path, c.bytes), c.type) << c.path;
}
