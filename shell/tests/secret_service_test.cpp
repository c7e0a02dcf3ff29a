// Runs against the session's real Secret Service: start it with shell/tests/with-keyring.sh.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "services/secret_cipher.hpp"
#include "services/secret_service.hpp"
#include "support/fake_app.hpp"

namespace qb::services {
namespace {

using framework::InvokeReply;

// Every test files its key under an application name of its own, so runs in parallel and
// earlier runs in the same keyring cannot meet.
std::string own_application() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  return std::string("com.quillbrace.desktop.test.") + info->test_suite_name() + "." +
         info->name() + "." + std::to_string(getpid());
}

std::string run(const std::string& command) {
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
    pclose(pipe);
  }
  return out;
}

struct Instance {
  explicit Instance(const std::string& application)
      : service(make_secret_service(std::make_shared<const platform::SecretStore>(application))) {
    EXPECT_TRUE(service->setup(app).ok());
  }

  InvokeReply call(std::string_view command, Json args) {
    auto reply = test::call_service(*service, command, std::move(args));
    EXPECT_TRUE(reply.has_value()) << command;
    return reply.value_or(InvokeReply::fail("unknown command"));
  }
  InvokeReply protect(const std::string& text) { return call("protect", {{"text", text}}); }
  InvokeReply unprotect(const std::string& text) { return call("unprotect", {{"text", text}}); }

  test::FakeApp app;
  framework::ServicePtr service;
};

std::string ok_text(const InvokeReply& reply) {
  EXPECT_EQ(reply.kind, InvokeReply::Kind::json) << reply.error;
  return reply.json.is_string() ? reply.json.get<std::string>() : std::string();
}

TEST(SecretService, ProtectedTextsReadBackAndHideTheirContent) {
  Instance secrets(own_application());
  const std::string token =
      "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiJ1LTEiLCJleHAiOjE3MDAwMDAwMDB9.c2lnbmF0dXJl";
  for (const std::string& text : {token, std::string(), std::string("Grüße — 😀"),
                                  std::string(4096, 'x')}) {
    auto sealed = ok_text(secrets.protect(text));
    ASSERT_TRUE(sealed.starts_with("qbp1:")) << sealed;
    if (!text.empty()) {
      EXPECT_EQ(sealed.find(text), std::string::npos);
    }
    EXPECT_EQ(ok_text(secrets.unprotect(sealed)), text);
  }
  // A fresh nonce each time: the same text never gives the same protected text twice.
  EXPECT_NE(ok_text(secrets.protect(token)), ok_text(secrets.protect(token)));
}

TEST(SecretService, KeyLivesInTheSecretServiceAcrossRuns) {
  const std::string application = own_application();
  std::string sealed;
  {
    Instance first_run(application);
    sealed = ok_text(first_run.protect("a.b.c"));
  }
  // The key itself sits in the keyring as text, filed under the application and its name.
  auto stored = run("secret-tool lookup application '" + application + "' name protection-key");
  EXPECT_EQ(stored.size(), 44u) << stored;  // base64 of 32 bytes

  Instance second_run(application);
  EXPECT_EQ(ok_text(second_run.unprotect(sealed)), "a.b.c");
}

TEST(SecretService, RefusesTextsItCannotRead) {
  Instance secrets(own_application());
  auto sealed = ok_text(secrets.protect("header.payload.signature"));
  std::string flipped = sealed;
  flipped[10] = flipped[10] == 'A' ? 'B' : 'A';

  struct Case {
    std::string text;
    std::string_view error;
  };
  const Case cases[] = {
      {"header.payload.signature", not_protected_text},
      {"", not_protected_text},
      {"qbp2:" + sealed.substr(5), not_protected_text},
      {"qbp1:", damaged_protected_text},
      {"qbp1:not base64!", damaged_protected_text},
      {"qbp1:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA", damaged_protected_text},  // 24 bytes: no room
      {flipped, wrong_key_text},
      {sealed.substr(0, sealed.size() - 4), wrong_key_text},
  };
  for (const auto& c : cases) {
    auto reply = secrets.unprotect(c.text);
    EXPECT_EQ(reply.kind, InvokeReply::Kind::error) << c.text;
    EXPECT_EQ(reply.error, c.error) << c.text;
  }
}

TEST(SecretService, TextsOfAnEarlierKeyFailAfterTheKeyIsReplaced) {
  const std::string application = own_application();
  std::string old_sealed;
  {
    Instance before(application);
    old_sealed = ok_text(before.protect("token"));
  }
  run("secret-tool clear application '" + application + "' name protection-key");

  Instance after(application);
  auto without_key = after.unprotect(old_sealed);
  EXPECT_EQ(without_key.error,
            "the protected text cannot be read: no key is stored for this account");
  // Reading must not have created a key; protecting does.
  EXPECT_EQ(run("secret-tool lookup application '" + application + "' name protection-key"), "");
  auto fresh = ok_text(after.protect("token"));
  EXPECT_EQ(ok_text(after.unprotect(fresh)), "token");
  EXPECT_EQ(after.unprotect(old_sealed).error, wrong_key_text);
}

TEST(SecretService, DamagedStoredKeyIsReportedNotReplaced) {
  const std::string application = own_application();
  run("printf 'not-a-key' | secret-tool store --label=test xdg:schema com.quillbrace.desktop.Secret"
      " application '" + application + "' name protection-key");
  Instance secrets(application);
  EXPECT_EQ(secrets.protect("token").error, "the key in the secret store is damaged");
  EXPECT_EQ(run("secret-tool lookup application '" + application + "' name protection-key"),
            "not-a-key");
}

TEST(SecretService, ArgumentsAndCommandNames) {
  Instance secrets(own_application());
  EXPECT_EQ(secrets.call("protect", Json::object()).error,
            "invalid args `text` for command `protect`: command protect missing required key text");
  EXPECT_EQ(secrets.call("unprotect", {{"text", 5}}).error,
            "invalid args `text` for command `unprotect`: invalid type: integer `5`, expected a string");
  EXPECT_FALSE(test::call_service(*secrets.service, "seal", {{"text", "x"}}).has_value());
}

// The child re-runs this test alone with a session bus that does not exist: protecting fails
// with a clear text and no key or fallback comes into being.
TEST(SecretServiceDeathTest, NoReachableSecretStoreFailsClearly) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string application = own_application();
  EXPECT_EXIT(
      {
        setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/qb-test-bus", 1);
        unsetenv("DISPLAY");
        Instance secrets(application);
        auto protect = secrets.protect("token");
        auto unprotect = secrets.unprotect("qbp1:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA");
        std::fprintf(stderr, "protect: %s\nunprotect: %s\n", protect.error.c_str(),
                     unprotect.error.c_str());
        std::exit(protect.kind == InvokeReply::Kind::error &&
                          unprotect.kind == InvokeReply::Kind::error
                      ? 0
                      : 1);
      },
      ::testing::ExitedWithCode(0),
      "protect: secret store unavailable: .+\nunprotect: secret store unavailable: .+");
}

}  // namespace
}  // namespace qb::services
