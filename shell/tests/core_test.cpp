// The builder's pieces: invoke key, service list, configuration values.
#include <gtest/gtest.h>

#include <set>

#include "app/context/config.hpp"
#include "framework/service_registry.hpp"
#include "framework/z85.hpp"
#include "app/lib.hpp"

using namespace qb;

// Z85 turns each 4 bytes into 5 characters, so 8 bytes give 10; four zero bytes encode as "00000".
TEST(Z85, EncodesTheReferenceVector) {
  const std::vector<std::uint8_t> bytes = {0x86, 0x4F, 0xD2, 0x6F, 0xB5, 0x59, 0xF7, 0x5B};
  EXPECT_EQ(framework::z85_encode(bytes), "HelloWorld");
  EXPECT_EQ(framework::z85_encode(std::vector<std::uint8_t>{0, 0, 0, 0}), "00000");
  EXPECT_EQ(framework::z85_encode(std::vector<std::uint8_t>{0xFF, 0xFF, 0xFF, 0xFF}), "%nSc0");
  // Three bytes are not a multiple of four, so encoding fails with nullopt instead of padding.
  EXPECT_EQ(framework::z85_encode(std::vector<std::uint8_t>{1, 2, 3}), std::nullopt);
}

// 20 Z85 characters encode 16 random bytes. Fifty draws must all differ and use only the Z85
// alphabet below.
TEST(InvokeKey, IsTwentyZ85CharactersAndNewEachTime) {
  const std::string alphabet = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.-:+=^!/*?&<>()[]{}@%$#";
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    auto key = draw_invoke_key();
    ASSERT_TRUE(key.ok()) << key.error();
    EXPECT_EQ(key->size(), 20u);
    EXPECT_EQ(key->find_first_not_of(alphabet), std::string::npos) << *key;
    seen.insert(*key);
  }
  EXPECT_EQ(seen.size(), 50u);
}

namespace {
// A minimal service whose tag tells apart two registrations under the same name. handle() accepts
// no call.
class NamedService : public framework::Service {
 public:
  NamedService(std::string name, int tag) : name_(std::move(name)), tag(tag) {}
  std::string_view name() const override { return name_; }
  bool handle(framework::InvokeCall&) override { return false; }
  std::string name_;
  int tag;
};
}  // namespace

// Adding "shell" again drops the first entry and appends the new one, so the order becomes fs,
// store, shell, and find returns the instance tagged 4.
TEST(ServiceRegistry, ALaterRegistrationReplacesTheEarlierAndMovesToTheEnd) {
  framework::ServiceRegistry registry;
  registry.add(std::make_shared<NamedService>("shell", 1));
  registry.add(std::make_shared<NamedService>("fs", 2));
  registry.add(std::make_shared<NamedService>("store", 3));
  registry.add(std::make_shared<NamedService>("shell", 4));

  std::vector<std::string> names;
  for (auto& s : registry.services()) names.emplace_back(s->name());
  EXPECT_EQ(names, (std::vector<std::string>{"fs", "store", "shell"}));
  EXPECT_EQ(static_cast<NamedService*>(registry.find("shell"))->tag, 4);
  // find returns a null pointer for a name never registered.
  EXPECT_EQ(registry.find("http"), nullptr);
}

TEST(Configuration, PolicyHasFiveDirectivesAndNoScriptSrc) {
  auto csp = context::content_security_policy();
  EXPECT_EQ(csp.find("script-src"), std::string::npos);
  // The two origins are macros, joined to the neighbouring literals at compile time, so the
  // expected text follows the build configuration.
  EXPECT_EQ(csp,
            "default-src 'self' ipc: asset:; "
            "connect-src 'self' ipc: " QB_DEV_SERVER_ORIGIN " " QB_DEFAULT_API_ORIGIN "; "
            "style-src 'self' 'unsafe-inline' https://fonts.googleapis.com; "
            "font-src 'self' https://fonts.gstatic.com; img-src 'self' data: blob:");
}

TEST(Configuration, SemanticVersions) {
  // expected is compared only when parsing succeeds. Two parts, a leading zero, a non-numeric part
  // and an empty prerelease after "-" are all rejected.
  struct Case { const char* text; bool ok; context::SemVer expected; };
  const Case cases[] = {
      {"0.1.0", true, {0, 1, 0, "", ""}},
      {"1.22.333-beta.1+build.5", true, {1, 22, 333, "beta.1", "build.5"}},
      {"0.1", false, {}},
      {"01.1.0", false, {}},
      {"0.1.x", false, {}},
      {"0.1.0-", false, {}},
  };
  for (const auto& c : cases) {
    auto parsed = context::parse_semver(c.text);
    EXPECT_EQ(parsed.has_value(), c.ok) << c.text;
    if (parsed && c.ok) {
      EXPECT_EQ(*parsed, c.expected) << c.text;
    }
  }
}

// The configured relative path is joined to the executable's folder, so
// "/opt/qb/quillbrace-desktop" with "runtime/fixed" gives "/opt/qb/runtime/fixed". No setting, no
// executable path or a bare file name without a folder all give nullopt.
TEST(Configuration, FixedRuntimeFolderOnlyWhenConfigured) {
  context::AppConfig config;
  EXPECT_EQ(context::fixed_runtime_folder(config, "/opt/qb/quillbrace-desktop"), std::nullopt);
  config.bundle.webview_fixed_runtime_path = "runtime/fixed";
  EXPECT_EQ(context::fixed_runtime_folder(config, "/opt/qb/quillbrace-desktop"), "/opt/qb/runtime/fixed");
  EXPECT_EQ(context::fixed_runtime_folder(config, std::nullopt), std::nullopt);
  EXPECT_EQ(context::fixed_runtime_folder(config, "quillbrace-desktop"), std::nullopt);
}
