// The embedded front-end table: lookups, digests, and the build-time generator that fills it.

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "../tools/embed_dist_core.hpp"
#include "framework/asset_protocol.hpp"
#include "framework/embedded_assets.hpp"
#include "support/temp_dir.hpp"
#include "support/test_asset_table.hpp"

namespace fs = std::filesystem;
using qb::framework::EmbeddedAssets;
using qb::framework::EmbeddedFile;
using qb::testing::TestAssetTable;

namespace {

// Gives the same bytes for the same seed: each byte is the low eight bits of one Mersenne Twister
// output.
std::string random_bytes(std::size_t size, unsigned seed) {
  std::mt19937 engine(seed);
  std::string bytes(size, '\0');
  for (auto& b : bytes) b = static_cast<char>(engine() & 0xFF);
  return bytes;
}

// Computed here with OpenSSL's EVP interface, independently of the generator's code path.
std::string openssl_hash_source(std::string_view bytes) {
  // Large enough for any digest EVP supports; `length` receives the real size, which is 32 for
  // SHA-256.
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  // Base64 takes four characters for every three input bytes, rounded up, plus one byte for the
  // terminating zero that `EVP_EncodeBlock` writes. For 32 bytes that is 44 plus 1, and the resize
  // to the returned length drops the zero.
  std::string base64(4 * ((length + 2) / 3) + 1, '\0');
  base64.resize(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(base64.data()), digest, static_cast<int>(length)));
  // Wrapped in single quotes in the `sha256-` form that a Content-Security-Policy source list
  // takes.
  return "'sha256-" + base64 + "'";
}

using qb::test::TempDir;
using qb::test::write_text;

}  // namespace

// One table holds a short page, 300000 random bytes and an empty file. Each lookup must return
// exactly the stored bytes, and the empty file must give an empty string, not none.
TEST(EmbeddedAssets, LookupDecompressesExactBytesAndKeysAreExact) {
  // The binary file does not compress: the decoder must grow its output past its first guess.
  const std::string page = "<!doctype html><title>x</title>";
  const std::string noise = random_bytes(300'000, 7);
  TestAssetTable table({{"/index.html", page}, {"/assets/blob.bin", noise}, {"/empty.txt", ""}});
  const auto assets = table.assets();

  EXPECT_EQ(assets.lookup("/index.html"), page);
  EXPECT_EQ(assets.lookup("/assets/blob.bin"), noise);
  EXPECT_EQ(assets.lookup("/empty.txt"), std::string());
  // Every lookup decodes afresh and hands out its own copy.
  auto first = assets.lookup("/index.html");
  first->assign("changed");
  EXPECT_EQ(assets.lookup("/index.html"), page);

  // Keys match only byte for byte: a missing leading slash, another case, a trailing slash, a
  // folder prefix and the empty key all give none.
  for (const char* missing : {"index.html", "/Index.html", "/index.html/", "/assets", ""})
    EXPECT_EQ(assets.lookup(missing), std::nullopt) << missing;
  EXPECT_TRUE(assets.contains("/assets/blob.bin"));
  EXPECT_FALSE(assets.contains("/ASSETS/blob.bin"));
}

// A stream cut in half, a complete stream with bytes after it, and bytes that are no stream at all
// each stay listed by `contains`, but their lookup gives none.
TEST(EmbeddedAssets, DamagedStreamsGiveNone) {
  const auto good = qb::testing::brotli("some text that is long enough to be worth a stream");
  TestAssetTable table({});
  table.add_compressed("/truncated", good.substr(0, good.size() / 2));
  table.add_compressed("/trailing", good + "junk");
  table.add_compressed("/garbage", "\xff\xff\xff\xff\xff\xff");
  const auto assets = table.assets();
  for (const char* key : {"/truncated", "/trailing", "/garbage"}) {
    EXPECT_TRUE(assets.contains(key)) << key;
    EXPECT_EQ(assets.lookup(key), std::nullopt) << key;
  }
}

// The second constructor argument holds the digests of the scripts, the third holds each page's
// own digests. A page's list is the script digests followed by its own, and a page the table
// doesn't know gets only the script digests.
TEST(EmbeddedAssets, DigestsForAPageAreScriptDigestsThenItsOwn) {
  TestAssetTable table({{"/index.html", ""}, {"/other.html", ""}}, {"'sha256-a'", "'sha256-b'"},
                       {{"/index.html", {}}, {"/other.html", {"'sha256-inline'"}}});
  const auto assets = table.assets();
  using Digests = std::vector<std::string>;
  EXPECT_EQ(assets.digests_for("/index.html"), (Digests{"'sha256-a'", "'sha256-b'"}));
  EXPECT_EQ(assets.digests_for("/other.html"), (Digests{"'sha256-a'", "'sha256-b'", "'sha256-inline'"}));
  EXPECT_EQ(assets.digests_for("/unknown.html"), (Digests{"'sha256-a'", "'sha256-b'"}));
}

// The expected strings are standard SHA-256 digests in padded Base64, so they check the
// generator's hashing and encoding against fixed results.
TEST(EmbedGenerator, HashSourceMatchesKnownVectors) {
  // sha256("") and sha256("alert(1)") in standard Base64, padding kept.
  EXPECT_EQ(qb::tools::csp_hash_source(""), "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='");
  EXPECT_EQ(qb::tools::csp_hash_source("alert(1)"), "'sha256-bhHHL3z2vDgxUt0W3dWQOrprscmda2Y5pLsLg4GF+pI='");
}

// A `src` attribute in any case, quoted or not, drops the element even when it has content, while
// `data-src` does not. The tag name matches in any case, an empty script gives nothing but
// whitespace is kept, scripts inside comments and tags such as `scripts` or `noscript` are
// skipped, a `>` inside a quoted attribute value does not end the tag, and an unterminated script
// runs to the end of the text.
TEST(EmbedGenerator, FindsInlineScriptsOnly) {
  using Scripts = std::vector<std::string>;
  struct Case {
    const char* html;
    Scripts expected;
  } cases[] = {
      {"<script>a()</script>", {"a()"}},
      {"<script type=\"module\" crossorigin src=\"/assets/index.js\"></script>", {}},
      {"<script src=/x.js>ignored()</script>", {}},
      {"<script SRC='x.js'></script>", {}},
      {"<script data-src=\"x.js\">b()</script>", {"b()"}},
      {"<SCRIPT type=\"text/javascript\">c()</SCRIPT>", {"c()"}},
      {"<script></script>", {}},
      {"<script> </script>", {" "}},
      {"<!-- <script>hidden()</script> --><script>d()</script>", {"d()"}},
      {"<scripts>no()</scripts><noscript>no()</noscript>", {}},
      {"<script data-x=\"a>b\">e()</script>", {"e()"}},
      {"<script>f()</script>\n<p>text</p>\n<script>\n  g();\n</script>", {"f()", "\n  g();\n"}},
      {"<script>unterminated()", {"unterminated()"}},
  };
  for (const auto& c : cases) EXPECT_EQ(qb::tools::inline_scripts(c.html), c.expected) << c.html;
}

TEST(EmbedGenerator, RoundTripOverAFolder) {
  TempDir dist;
  const std::string page =
      "<!doctype html><html><head><script type=\"module\" src=\"/assets/app.js\"></script>"
      "<script>window.boot = 1;</script></head><body><div id=\"root\"></div></body></html>";
  const std::string app = "import('./lazy.js').then(m => m.run());";
  const std::string lazy = "export function run() { console.log('lazy'); }";
  const std::string css = "body { margin: 0 }";
  const std::string docs = "<html><script>alert(1)</script><script src=\"/assets/app.js\"></script></html>";
  const std::string image = random_bytes(5000, 3);
  write_text(dist.path() / "index.html", page);
  write_text(dist.path() / "assets/app.js", app);
  write_text(dist.path() / "assets/lazy.js", lazy);
  write_text(dist.path() / "assets/style.css", css);
  write_text(dist.path() / "assets/img/logo.png", image);
  write_text(dist.path() / "docs/about.html", docs);

  auto built = qb::tools::build_embed_table(dist.path());
  ASSERT_TRUE(built.ok()) << built.error();
  const auto& table = *built;

  // Keys carry a leading slash and come out sorted by path, whatever order the folder listing
  // gives.
  std::vector<std::string> keys;
  for (const auto& file : table.files) keys.push_back(file.key);
  EXPECT_EQ(keys, (std::vector<std::string>{"/assets/app.js", "/assets/img/logo.png", "/assets/lazy.js",
                                            "/assets/style.css", "/docs/about.html", "/index.html"}));

  // The stored streams, served through the run-time table, give back every file exactly.
  std::vector<EmbeddedFile> files;
  // The files point into the strings held by `table`, so `table` must outlive `assets`.
  for (const auto& file : table.files)
    files.push_back({file.key, reinterpret_cast<const unsigned char*>(file.compressed.data()), file.compressed.size()});
  const EmbeddedAssets assets(files, {}, {});
  const std::pair<const char*, const std::string*> expected[] = {
      {"/index.html", &page}, {"/assets/app.js", &app},      {"/assets/lazy.js", &lazy},
      {"/assets/style.css", &css}, {"/assets/img/logo.png", &image}, {"/docs/about.html", &docs}};
  for (const auto& [key, bytes] : expected) {
    EXPECT_EQ(assets.lookup(key), *bytes) << key;
    // Every expected key was checked above to be in the table, so `entry` is a real element here.
    const auto entry = std::find_if(table.files.begin(), table.files.end(), [&](auto& f) { return f.key == key; });
    EXPECT_EQ(entry->original_size, bytes->size()) << key;
  }

  // Script digests: every ".js" file in table order; page digests: inline scripts only.
  EXPECT_EQ(table.script_digests, (std::vector<std::string>{openssl_hash_source(app), openssl_hash_source(lazy)}));
  // Page digests come only from inline scripts, one list for each page, in key order; the `src`
  // scripts in both pages add nothing to them.
  ASSERT_EQ(table.page_digests.size(), 2u);
  EXPECT_EQ(table.page_digests[0].first, "/docs/about.html");
  EXPECT_EQ(table.page_digests[0].second, (std::vector<std::string>{openssl_hash_source("alert(1)")}));
  EXPECT_EQ(table.page_digests[1].first, "/index.html");
  EXPECT_EQ(table.page_digests[1].second, (std::vector<std::string>{openssl_hash_source("window.boot = 1;")}));

  // The rendered source names every key and digest once and defines the accessor.
  const auto source = qb::tools::render_embed_source(table);
  // Each file appears in the rendered source as an entry that pairs its key with a `file_` array.
  for (const auto& key : keys) EXPECT_NE(source.find("{\"" + key + "\", file_"), std::string::npos) << key;
  for (const auto& digest : table.script_digests) EXPECT_NE(source.find("\"" + digest + "\""), std::string::npos);
  EXPECT_NE(source.find("const EmbeddedAssets& embedded_assets()"), std::string::npos);
}

// The same names are written in opposite orders; the rendered sources must match byte for byte.
TEST(EmbedGenerator, OutputDoesNotDependOnTheOrderFilesWereWritten) {
  TempDir first, second;
  for (const char* name : {"index.html", "b.js", "a/c.css", "a.js"}) write_text(first.path() / name, name);
  for (const char* name : {"a.js", "a/c.css", "b.js", "index.html"}) write_text(second.path() / name, name);
  auto one = qb::tools::build_embed_table(first.path());
  auto two = qb::tools::build_embed_table(second.path());
  ASSERT_TRUE(one.ok() && two.ok());
  EXPECT_EQ(qb::tools::render_embed_source(*one), qb::tools::render_embed_source(*two));
}

// A folder without `index.html` is refused, and a folder that does not exist gets an error that
// mentions `make build`.
TEST(EmbedGenerator, RefusesAFolderWithoutThePage) {
  TempDir dist;
  write_text(dist.path() / "assets/app.js", "x");
  auto without_page = qb::tools::build_embed_table(dist.path());
  ASSERT_FALSE(without_page.ok());
  EXPECT_NE(without_page.error().find("no index.html"), std::string::npos) << without_page.error();

  auto missing = qb::tools::build_embed_table(dist.path() / "nothing-here");
  ASSERT_FALSE(missing.ok());
  EXPECT_NE(missing.error().find("make build"), std::string::npos) << missing.error();
}

// Every file of this build must decode, and every `.js` file adds its digest in table order; the
// page's digests must equal that list exactly.
TEST(EmbeddedAssetsOfThisBuild, HoldThePageAndTheDigestsOfTheirScripts) {
  const auto& assets = qb::framework::embedded_assets();
  ASSERT_TRUE(assets.contains("/index.html"));

  std::vector<std::string> expected;
  for (const auto& file : assets.files()) {
    EXPECT_TRUE(file.key.starts_with("/")) << file.key;
    const auto bytes = assets.lookup(file.key);
    ASSERT_TRUE(bytes.has_value()) << file.key;
    if (file.key.ends_with(".js")) expected.push_back(openssl_hash_source(*bytes));
  }
  EXPECT_FALSE(expected.empty());
  // The page has no inline script of its own: its digests are exactly the scripts'.
  EXPECT_EQ(assets.digests_for("/index.html"), expected);

  // The root URL is answered with the page, and the policy gets a `script-src 'self'` followed by
  // each script digest, appended after the given policy.
  const auto answer = qb::framework::serve_asset(assets, "quillbrace://localhost/", "default-src 'self'",
                                                 "quillbrace://localhost");
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.content_type, "text/html");
  std::string policy = "default-src 'self'; script-src 'self'";
  for (const auto& digest : expected) policy += " " + digest;
  EXPECT_EQ(answer.header("Content-Security-Policy"), policy);
}
