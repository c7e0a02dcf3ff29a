/*
 * Drives the HTTP service's fetch commands against local test servers: fetch checks a request and
 * answers a resource id, fetch_send performs it and answers the head with a separate body id,
 * fetch_read_body hands out chunks until an end marker, and fetch_cancel and fetch_cancel_body
 * drop pending work. HttpServiceTest clears proxy variables, points the local data directory into
 * a temporary folder, admits the test server's origin and creates the service lazily, so a test
 * can change ClientOptions before first use; on_exit runs when the fixture ends. The tests cover
 * what the server receives, what is refused before any connection, data URLs, answers, redirects,
 * cancelling, streamed bodies, concurrency, cookies, proxies and TLS trust.
 */
#include "services/http_service.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>

#include "framework/authority.hpp"
#include "framework/url.hpp"
#include "platform/linux/sealed_memfd.hpp"
#include "services/http/fetch_resources.hpp"
#include "support/page_encoding.hpp"
#include "support/permission_set.hpp"
#include "support/fake_app.hpp"
#include "support/manual_timer.hpp"
#include "support/temp_dir.hpp"
#include "support/test_http_server.hpp"

namespace qb::services {
namespace {

using framework::InvokeReply;
using test::ReceivedRequest;
using test::TestConnection;
using test::TestHttpServer;
using Headers = std::vector<std::pair<std::string, std::string>>;

// Opens when told to; handlers of the test server wait on it.
class Gate {
 public:
  // Opens are counted, so an open that happens before anyone waits is not lost.
  void open() {
    std::lock_guard lock(mutex_);
    ++opened_;
    changed_.notify_all();
  }
  // Returns once the gate has been opened at least times times, so wait(2) needs a second open.
  void wait(int times = 1) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return opened_ >= times; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int opened_ = 0;
};

// Proxy variables of the machine running the tests must not steer them.
class ProxyEnvironment {
 public:
  // Both spellings are listed because environment variable names are case-sensitive on Linux.
  static constexpr const char* kNames[] = {"HTTP_PROXY", "http_proxy", "HTTPS_PROXY", "https_proxy",
                                           "ALL_PROXY",  "all_proxy",  "NO_PROXY",    "no_proxy"};
  // Only the variables set at construction are saved; the destructor removes any that a test set
  // and then restores the saved ones.
  ProxyEnvironment() {
    for (const char* name : kNames) {
      if (const char* value = std::getenv(name)) saved_.emplace_back(name, value);
      ::unsetenv(name);
    }
  }
  ~ProxyEnvironment() {
    for (const char* name : kNames) ::unsetenv(name);
    for (const auto& [name, value] : saved_) ::setenv(name.c_str(), value.c_str(), 1);
  }

 private:
  std::vector<std::pair<std::string, std::string>> saved_;
};

// The outcome of one request as the page would see it: error is empty on success.
struct Answer {
  std::string error;  // empty on success
  long status = 0;
  std::string status_text;
  std::string url;
  Headers headers;
  std::string body;

  // Returns the first header whose name is exactly name, or an empty string; answers carry
  // lower-case names, so callers pass lower case.
  std::string header(std::string_view name) const {
    for (const auto& [key, value] : headers)
      if (key == name) return value;
    return {};
  }
};

// Headers travel as a list of [name, value] pairs so their order and any duplicates are kept; data
// null means no body.
Json config(std::string method, std::string url, Headers headers = {}, Json data = nullptr) {
  Json list = Json::array();
  for (auto& [name, value] : headers) list.push_back(Json::array({name, value}));
  return Json{{"method", method}, {"url", url}, {"headers", list}, {"data", data}};
}

// The body as a JSON array of byte values, so "a=" becomes [97, 61].
Json bytes_of(std::string_view text) {
  Json list = Json::array();
  for (unsigned char c : text) list.push_back(c);
  return list;
}

std::string text_of(std::span<const std::uint8_t> bytes) { return {bytes.begin(), bytes.end()}; }

class HttpServiceTest : public ::testing::Test {
 protected:
  // The directory must be set before the service exists because setup reads it, and it is where
  // the cookie file is kept.
  HttpServiceTest() {
    app_.directories[framework::BaseDirectory::app_local_data] = dir_ / "local";
    admit_origins({server_.origin()});
  }
  // Runs in the destructor body, while server_ and the other members are still alive.
  ~HttpServiceTest() override {
    if (service_) service_->on_exit();
  }

  // The fetch scope admits exactly these origins, any path.
  void admit_origins(const std::vector<std::string>& origins) {
    framework::ResolvedPermissions permissions;
    framework::Grant grant;
    grant.windows = {"main"};
    grant.scope_id = 1;
    permissions.allowed_commands["plugin:http|fetch"] = {grant};
    framework::Scope scope;
    for (const auto& origin : origins) scope.allow.push_back(Json{{"url", origin + "/**"}});
    permissions.command_scopes[1] = scope;
    app_.use_authority(framework::RuntimeAuthority(framework::Catalogue{}, std::move(permissions),
                                                   test::no_folder));
  }

  // The service is created on first use with the options as they are then, so options_ changes
  // after that point have no effect until end_run.
  framework::Service& service() {
    if (!service_) {
      service_ = make_http_service(options_);
      auto setup = service_->setup(app_);
      EXPECT_TRUE(setup.ok());
    }
    return *service_;
  }

  // Ends the run as the shell does at exit.
  void end_run() {
    if (!service_) return;
    service_->on_exit();
    service_.reset();
  }

  // Attaches the grants the authority gives to window "main"; when it gives none, the call goes
  // out without grants and the service must refuse it.
  framework::InvokeCall make(std::string_view command) {
    auto call = test::make_call(service(), command);
    auto grants = app_.authority().authorize(call.request.command, "main", "main", framework::CallerOrigin{});
    if (grants) call.request.grants = *grants;
    return call;
  }

  // Starts the command without waiting, for tests that act while it is still pending.
  test::PendingCall start(std::string_view command, Json args) {
    auto call = make(command);
    call.request.args = std::move(args);
    return test::start_call(service(), std::move(call));
  }

  InvokeReply call(std::string_view command, Json args) {
    auto pending = start(command, std::move(args));
    EXPECT_TRUE(pending.handled) << command;
    return test::await_reply(pending);
  }

  InvokeReply fetch(Json client_config) { return call("fetch", Json{{"clientConfig", std::move(client_config)}}); }

  // Reads the body to its end; a failed read ends it with the failure's text in `error`.
  void read_body(std::uint64_t rid, Answer& answer) {
    for (;;) {
      auto chunk = call("fetch_read_body", Json{{"rid", rid}});
      if (chunk.kind == InvokeReply::Kind::error) {
        answer.error = chunk.error;
        return;
      }
      ASSERT_EQ(chunk.kind, InvokeReply::Kind::raw);
      ASSERT_FALSE(chunk.raw.empty());
      if (chunk.raw.bytes().back() == 1) {
        EXPECT_EQ(chunk.raw.size(), 1u) << "the end chunk carries no data";
        return;
      }
      ASSERT_EQ(chunk.raw.bytes().back(), 0);
      // Handed to the page as the sealed memory file it was buffered in.
      auto sealed = qb::platform::check_sealed_memfd(chunk.raw.memory_file(), chunk.raw.size());
      EXPECT_TRUE(sealed.ok()) << sealed.error();
      answer.body.append(chunk.raw.begin(), chunk.raw.end() - 1);
    }
  }

  // Turns the head of a fetch_send reply into an Answer, or carries over its error.
  Answer read_head(const InvokeReply& head) {
    Answer answer;
    if (head.kind == InvokeReply::Kind::error) {
      answer.error = head.error;
      return answer;
    }
    answer.status = head.json["status"];
    answer.status_text = head.json["statusText"];
    answer.url = head.json["url"];
    for (const auto& pair : head.json["headers"]) answer.headers.emplace_back(pair[0], pair[1]);
    return answer;
  }

  // fetch, fetch_send and every body read.
  Answer request(Json client_config) {
    auto rid = fetch(std::move(client_config));
    if (rid.kind == InvokeReply::Kind::error) {
      Answer failed;
      failed.error = rid.error;
      return failed;
    }
    auto head = call("fetch_send", Json{{"rid", rid.json}});
    Answer answer = read_head(head);
    if (answer.error.empty()) read_body(head.json["rid"], answer);
    return answer;
  }

  // Declared first, so proxy variables are cleared before the servers and the service exist and
  // restored only after they are gone.
  ProxyEnvironment environment_;
  test::TempDir dir_;
  test::FakeApp app_;
  TestHttpServer server_;
  http::ClientOptions options_;
  framework::ServicePtr service_;
};

// ---- what reaches the server ----

struct MethodCase {
  // One row: the method, its body, and the content-length the server must see.
  const char* method;
  const char* body;  // nullptr: no body
  const char* content_length;  // "" when the server must see none
};

class Methods : public HttpServiceTest, public ::testing::WithParamInterface<MethodCase> {};

// The server echoes the body back; POST and PUT without a body still send a length of 0, while
// GET, DELETE and HEAD send none, and a HEAD answer has no body to compare.
TEST_P(Methods, ReachTheServerWithBodyAndContentLength) {
  const auto& c = GetParam();
  server_.on("/echo", [](const ReceivedRequest& r, TestConnection& out) { out.respond(200, {}, r.body); });
  auto answer = request(config(c.method, server_.url("/echo"), {{"content-type", "text/plain"}},
                               c.body ? bytes_of(c.body) : Json(nullptr)));
  ASSERT_EQ(answer.error, "");
  auto seen = server_.last_request();
  EXPECT_EQ(seen.method, c.method);
  EXPECT_EQ(seen.body, c.body ? c.body : "");
  EXPECT_EQ(seen.header("content-length"), c.content_length);
  EXPECT_EQ(seen.has("content-length"), std::string(c.content_length) != "");
  if (std::string(c.method) != "HEAD") {
    EXPECT_EQ(answer.body, c.body ? c.body : "");
  }
}

INSTANTIATE_TEST_SUITE_P(HttpService, Methods,
                         ::testing::Values(MethodCase{"GET", nullptr, ""}, MethodCase{"POST", nullptr, "0"},
                                           MethodCase{"PUT", nullptr, "0"}, MethodCase{"DELETE", nullptr, ""},
                                           MethodCase{"POST", "a=1&b=2", "7"}, MethodCase{"PATCH", "{}", "2"},
                                           MethodCase{"PUT", "", "0"}, MethodCase{"HEAD", nullptr, ""}));

// The page's headers come first, in their order and with lower-case names, followed by
// content-length, a fixed user agent and a fixed origin.
TEST_F(HttpServiceTest, AddsItsHeadersAfterThePagesInOrder) {
  server_.on("/", [](const ReceivedRequest&, TestConnection& out) { out.respond(200); });
  ASSERT_EQ(request(config("POST", server_.url("/"), {{"X-First", "1"}, {"x-second", ""}})).error, "");
  auto seen = server_.last_request();
  std::vector<std::string> ours;
  for (const auto& name : seen.names())
    if (name == "x-first" || name == "x-second" || name == "content-length" || name == "user-agent" ||
        name == "origin")
      ours.push_back(name);
  EXPECT_EQ(ours, (std::vector<std::string>{"x-first", "x-second", "content-length", "user-agent", "origin"}));
  EXPECT_EQ(seen.header("x-second"), "");  // an empty value is still sent
  EXPECT_EQ(seen.header("user-agent"), "quillbrace-desktop/0.1.0");
  EXPECT_EQ(seen.header("origin"), "quillbrace://localhost");
  // The client library's default headers are not added.
  EXPECT_FALSE(seen.has("accept")) << "no default accept of the client library";
  EXPECT_FALSE(seen.has("accept-encoding"));
}

// Each listed header is dropped or replaced: origin and host are set by the service, the page's
// user agent replaces the service's own instead of being sent beside it, and authorization passes
// unchanged.
TEST_F(HttpServiceTest, DropsForbiddenHeadersAndKeepsThePagesUserAgent) {
  server_.on("/", [](const ReceivedRequest&, TestConnection& out) { out.respond(200); });
  Headers page = {{"Cookie", "evil=1"},        {"origin", "https://evil.example"}, {"host", "evil.example"},
                  {"sec-fetch-mode", "cors"},  {"Proxy-Authorization", "x"},      {"accept-encoding", "gzip"},
                  {"connection", "close"},     {"referer", "https://evil.example"}, {"content-length", "99"},
                  {"expect", "100-continue"},  {"te", "trailers"},                {"user-agent", "mine/1"},
                  {"authorization", "Bearer t"}};
  ASSERT_EQ(request(config("GET", server_.url("/"), page)).error, "");
  auto seen = server_.last_request();
  EXPECT_FALSE(seen.has("cookie"));
  EXPECT_EQ(seen.header("origin"), "quillbrace://localhost");
  EXPECT_EQ(seen.header("host"), "127.0.0.1:" + std::to_string(server_.port()));
  for (const char* name : {"sec-fetch-mode", "proxy-authorization", "accept-encoding", "connection", "referer",
                           "content-length", "expect", "te"})
    EXPECT_FALSE(seen.has(name)) << name;
  EXPECT_EQ(seen.header("user-agent"), "mine/1");
  EXPECT_EQ(seen.header("authorization"), "Bearer t");
  int user_agents = 0;
  for (const auto& name : seen.names()) user_agents += name == "user-agent";
  EXPECT_EQ(user_agents, 1);
}

// A page that asks for a byte range gets an identity encoding request, so the ranges refer to the
// bytes as stored.
TEST_F(HttpServiceTest, RangeRequestsAskForIdentityEncoding) {
  server_.on("/", [](const ReceivedRequest&, TestConnection& out) { out.respond(206, {}, "ab"); });
  ASSERT_EQ(request(config("GET", server_.url("/"), {{"range", "bytes=0-1"}})).error, "");
  EXPECT_EQ(server_.last_request().header("accept-encoding"), "identity");
}

// With raw_body the payload is sent as bytes, embedded NUL, 0xff and CR LF included, and the rest
// of the config travels percent-encoded in the clientconfig header; the explicit length 13 keeps
// the NUL in the string.
TEST_F(HttpServiceTest, RawBodyTravelsWithItsConfigInAHeader) {
  server_.on("/up", [](const ReceivedRequest& r, TestConnection& out) { out.respond(200, {}, r.body); });
  std::string payload("\x00\x01\xff binary \r\n", 13);
  Json rest = config("POST", server_.url("/up"), {{"content-type", "application/octet-stream"}});
  rest.erase("data");
  std::string encoded = test::encode_uri_component(rest.dump());
  auto raw_call = make("fetch");
  raw_call.request.raw_body = true;
  raw_call.request.raw = qb::Bytes(payload.begin(), payload.end());
  raw_call.request.headers = {{"clientconfig", encoded}};
  auto pending = test::start_call(service(), std::move(raw_call));
  auto rid = test::await_reply(pending);
  ASSERT_EQ(rid.kind, InvokeReply::Kind::json) << rid.error;
  auto head = read_head(call("fetch_send", Json{{"rid", rid.json}}));
  ASSERT_EQ(head.error, "");
  EXPECT_EQ(server_.last_request().body, payload);
  EXPECT_EQ(server_.last_request().header("content-length"), "13");
  EXPECT_EQ(server_.last_request().header("content-type"), "application/octet-stream");

  // A raw call without that header fails as if the key were missing from JSON arguments.
  auto missing = make("fetch");
  missing.request.raw_body = true;
  missing.request.raw = {1, 2};
  auto failed = test::start_call(service(), std::move(missing));
  EXPECT_EQ(test::await_reply(failed).error,
            "invalid args `clientConfig` for command `fetch`: command fetch missing required key clientConfig");
}

// ---- what fetch refuses ----

struct RefusalCase {
  Json config;
  std::string error;
};

class Refusals : public HttpServiceTest {};

// Every case is refused by fetch itself, so the server never sees a connection.
TEST_F(Refusals, BadInputFailsFetchAndNothingIsSent) {
  std::string url = server_.url("/");
  std::vector<RefusalCase> cases = {
      {config("GET", url, {{"bad name", "x"}}), "invalid HTTP header name"},
      {config("GET", url, {{"", "x"}}), "invalid HTTP header name"},
      {config("GET", url, {{"x-a", "line\nbreak"}}), "failed to parse header value"},
      {config("GET", url, {{"x-a", std::string("nul\0", 4)}}), "failed to parse header value"},
      {config("GE T", url), "invalid HTTP method"},
      {config("", url), "invalid HTTP method"},
      {config("GET", "ftp://127.0.0.1/file"), "scheme ftp not supported"},
      {config("GET", "file:///etc/passwd"), "scheme file not supported"},
      {Json{{"method", "GET"}, {"headers", Json::array()}},
       "invalid args `clientConfig` for command `fetch`: missing field `url`"},
      {config("POST", url, {}, Json::array({1, 256})),
       "invalid args `clientConfig` for command `fetch`: invalid value: integer `256`, expected u8"},
  };
  Json danger = config("GET", url);
  // Dangerous TLS settings are refused even with one of the two flags false.
  danger["danger"] = {{"acceptInvalidCerts", true}, {"acceptInvalidHostnames", false}};
  cases.push_back({danger, "dangerous settings used but are not enabled"});
  for (const auto& c : cases) {
    auto reply = fetch(c.config);
    EXPECT_EQ(reply.kind, InvokeReply::Kind::error) << c.config.dump();
    EXPECT_EQ(reply.error, c.error) << c.config.dump();
  }
  // Only that some error arises is checked, not its text.
  auto unparsable = fetch(config("GET", "not a url"));
  EXPECT_EQ(unparsable.kind, InvokeReply::Kind::error);
  EXPECT_FALSE(unparsable.error.empty());
  EXPECT_EQ(server_.connections(), 0);
}

TEST_F(Refusals, ValuesWithTabsAndNonAsciiAreFine) {
  server_.on("/", [](const ReceivedRequest&, TestConnection& out) { out.respond(200); });
  ASSERT_EQ(request(config("GET", server_.url("/"), {{"x-a", "tab\there"}, {"x-b", "gr\u00fc\u00df"}})).error, "");
  EXPECT_EQ(server_.last_request().header("x-a"), "tab\there");
  EXPECT_EQ(server_.last_request().header("x-b"), "gr\u00fc\u00df");
}

TEST_F(Refusals, ScopeOfThePermissionSetNamesTheNormalisedUrl) {
  app_.use_authority(test::compiled_in_authority());
  // The cases are those of the shipped settings: the default server on https's own port, the
  // development server on port 3000.
  const std::string host = framework::Url::parse(QB_DEFAULT_API_BASE_URL)->host();
  const std::string dev = framework::Url::parse(QB_DEV_SERVER_ORIGIN)->host();
  struct Case {
    std::string url;
    std::string refused_as;  // "" when admitted
  };
  std::vector<Case> cases = {
      {"https://" + host + "/api/trpc?batch=1&input=x#top", ""},
      {"https://" + host + ":443/api", ""},
      {"HTTPS://" + host, ""},
      {"http://" + dev + ":3000/api/trpc", ""},
      {"http://" + host + "/api", "http://" + host + "/api"},
      {"https://" + host + ":8443", "https://" + host + ":8443/"},
      {"https://" + dev + ":3000/", "https://" + dev + ":3000/"},
      {"http://" + dev + ":3001", "http://" + dev + ":3001/"},
      {"https://other.example", "https://other.example/"},
      {server_.url("/x"), server_.url("/x")},
  };
  for (const auto& c : cases) {
    auto reply = fetch(config("GET", c.url));
    if (c.refused_as.empty()) {
      EXPECT_EQ(reply.kind, InvokeReply::Kind::json) << c.url << ": " << reply.error;
    } else {
      EXPECT_EQ(reply.error, "url not allowed on the configured scope: " + c.refused_as) << c.url;
    }
  }
  EXPECT_EQ(server_.connections(), 0);
}

// The scope names scheme, host and port, so the same address on a second server's port is refused
// without a connection.
TEST_F(Refusals, AnotherPortOfTheSameHostIsOutside) {
  TestHttpServer other;
  auto reply = fetch(config("GET", other.url("/")));
  EXPECT_EQ(reply.error, "url not allowed on the configured scope: " + other.url("/"));
  EXPECT_EQ(other.connections(), 0);
}

// ---- data URLs ----

TEST_F(HttpServiceTest, DataUrlsAnswerWithoutNetworkOrScope) {
  admit_origins({});
  struct Case {
    std::string url;
    std::string mime;
    std::string body;
  };
  std::vector<Case> cases = {
      {"data:,Hello%2C%20World", "text/plain;charset=US-ASCII", "Hello, World"},
      {"data:text/html;base64,PGI+aGk8L2I+", "text/html", "<b>hi</b>"},
      {"data:TEXT/Plain;Charset=UTF-8,%C3%BC#frag", "text/plain;charset=UTF-8", "\xc3\xbc"},
      {"data:;base64,SGk=", "text/plain;charset=US-ASCII", "Hi"},
      {"data:application/json;base64,  e30 =", "application/json", "{}"},
      {"data:image/png;base64,", "image/png", ""},
  };
  for (const auto& c : cases) {
    auto answer = request(config("GET", c.url));
    ASSERT_EQ(answer.error, "") << c.url;
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.status_text, "OK");
    EXPECT_EQ(answer.headers, (Headers{{"content-type", c.mime}})) << c.url;
    EXPECT_EQ(answer.body, c.body) << c.url;
  }
  // A data URL without a comma fails; missing base64 padding is accepted, while a lone character
  // or a foreign character fails to decode.
  EXPECT_EQ(fetch(config("GET", "data:text/plain")).error, "failed to process data url");
  EXPECT_EQ(fetch(config("GET", "data:;base64,SGk")).kind, InvokeReply::Kind::json);
  EXPECT_EQ(fetch(config("GET", "data:;base64,S")).error, "failed to decode data url into bytes");
  EXPECT_EQ(fetch(config("GET", "data:;base64,S*Gk=")).error, "failed to decode data url into bytes");
}

// ---- answers ----

TEST_F(HttpServiceTest, ErrorStatusesAreAnswersAnd204HasNoBody) {
  server_.on("/boom", [](const ReceivedRequest&, TestConnection& out) { out.respond(500, {}, "boom"); });
  server_.on("/empty", [](const ReceivedRequest&, TestConnection& out) {
    out.send("HTTP/1.1 204 No Content\r\n\r\n");
  });
  auto boom = request(config("GET", server_.url("/boom")));
  EXPECT_EQ(boom.error, "");
  EXPECT_EQ(boom.status, 500);
  EXPECT_EQ(boom.status_text, "Internal Server Error");
  EXPECT_EQ(boom.body, "boom");
  auto empty = request(config("GET", server_.url("/empty")));
  EXPECT_EQ(empty.error, "");
  EXPECT_EQ(empty.status, 204);
  EXPECT_EQ(empty.body, "");
  EXPECT_EQ(empty.url, server_.url("/empty"));
}

// Names are lower-cased, order and repeated names are kept, blanks around values are trimmed, and
// the status text is the standard phrase for the code.
TEST_F(HttpServiceTest, AnswerHeadersAreLowerCaseInTheirOrder) {
  server_.on("/", [](const ReceivedRequest&, TestConnection& out) {
    out.send("HTTP/1.1 200 Whatever\r\nX-Zeta: 1\r\nX-Alpha:  two  \r\nX-Zeta: 3\r\nX-Utf8: gr\xc3\xbc\xc3\x9f\r\n"
             "Content-Length: 0\r\n\r\n");
  });
  auto answer = request(config("GET", server_.url("/")));
  ASSERT_EQ(answer.error, "");
  EXPECT_EQ(answer.status_text, "OK") << "the standard reason phrase, not the server's";
  Headers expected = {{"x-zeta", "1"}, {"x-alpha", "two"}, {"x-zeta", "3"}, {"x-utf8", "gr\xc3\xbc\xc3\x9f"},
                      {"content-length", "0"}};
  EXPECT_EQ(answer.headers, expected);
}

// Both failures arise at fetch_send, when the head is turned into the reply.
TEST_F(HttpServiceTest, HeaderThatIsNotUtf8FailsTheSend) {
  server_.on("/value", [](const ReceivedRequest&, TestConnection& out) {
    out.send("HTTP/1.1 200 OK\r\nX-Latin1: gr\xfc\xdf\r\nContent-Length: 0\r\n\r\n");
  });
  server_.on("/name", [](const ReceivedRequest&, TestConnection& out) {
    out.send("HTTP/1.1 200 OK\r\nX-Gr\xfc\xdf: 1\r\nContent-Length: 0\r\n\r\n");
  });
  EXPECT_EQ(request(config("GET", server_.url("/value"))).error, "header value of `x-latin1` is not valid UTF-8");
  EXPECT_EQ(request(config("GET", server_.url("/name"))).error, "header name is not valid UTF-8");
}

// The body arrives exactly as the server sent it, with its content-encoding header kept.
TEST_F(HttpServiceTest, BodiesAreNeverDecompressed) {
  // "hi" gzip-compressed.
  const std::string gzip("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03\xcb\xc8\x04\x00\xac\x2a\x93\xd8\x02\x00\x00\x00", 22);
  server_.on("/", [gzip](const ReceivedRequest&, TestConnection& out) {
    out.respond(200, {{"Content-Encoding", "gzip"}}, gzip);
  });
  auto answer = request(config("GET", server_.url("/")));
  ASSERT_EQ(answer.error, "");
  EXPECT_EQ(answer.body, gzip);
  EXPECT_EQ(answer.header("content-encoding"), "gzip");
}

// ---- redirects ----

class Redirects : public HttpServiceTest {
 protected:
  // Every other target falls to this handler, so each test can add fixed routes beside the hops.
  Redirects() {
    // /hop/N answers 302 to /hop/N-1; /hop/0 answers 200.
    server_.otherwise([](const ReceivedRequest& r, TestConnection& out) {
      if (r.target.starts_with("/hop/")) {
        int n = std::stoi(r.target.substr(5));
        if (n == 0) return out.respond(200, {}, "arrived");
        return out.respond(302, {{"Location", "/hop/" + std::to_string(n - 1)}});
      }
      out.respond(404);
    });
  }
};

// Ten redirects are followed: /hop/10 lands on /hop/0. From /hop/11 the eleventh redirect would
// leave /hop/1, so the error names that URL.
TEST_F(Redirects, FollowsTenAndFailsOnTheEleventh) {
  auto ten = request(config("GET", server_.url("/hop/10")));
  EXPECT_EQ(ten.error, "");
  EXPECT_EQ(ten.body, "arrived");
  EXPECT_EQ(ten.url, server_.url("/hop/0"));

  auto eleven = request(config("GET", server_.url("/hop/11")));
  EXPECT_EQ(eleven.error, "error following redirect for url (" + server_.url("/hop/1") + ")");
}

// With a limit of 0 the redirect itself is the answer; with 1, /hop/2 reaches /hop/1 and the next
// redirect fails.
TEST_F(Redirects, MaxRedirectionsZeroAnswersTheRedirect) {
  Json c = config("GET", server_.url("/hop/2"));
  c["maxRedirections"] = 0;
  auto answer = request(c);
  EXPECT_EQ(answer.status, 302);
  EXPECT_EQ(answer.header("location"), "/hop/1");
  c["maxRedirections"] = 1;
  EXPECT_EQ(request(c).error, "error following redirect for url (" + server_.url("/hop/1") + ")");
}

// A 303 is followed as a GET without body or content-type, while a 307 keeps the method and the
// body.
TEST_F(Redirects, SeeOtherTurnsIntoGetAndTemporaryKeepsTheBody) {
  server_.on("/see-other", [](const ReceivedRequest&, TestConnection& out) {
    out.respond(303, {{"Location", "/landing"}});
  });
  server_.on("/temporary", [](const ReceivedRequest&, TestConnection& out) {
    out.respond(307, {{"Location", "/landing"}});
  });
  server_.on("/landing", [](const ReceivedRequest& r, TestConnection& out) { out.respond(200, {}, r.method + ":" + r.body); });
  Headers typed = {{"content-type", "text/plain"}};
  EXPECT_EQ(request(config("POST", server_.url("/see-other"), typed, bytes_of("data"))).body, "GET:");
  EXPECT_FALSE(server_.last_request().has("content-type"));
  EXPECT_EQ(request(config("POST", server_.url("/temporary"), typed, bytes_of("data"))).body, "POST:data");
}

// The Location is checked against the scope before it is followed, so the outside server never
// sees a connection; the refusal names the normalised URL, lower-case, without port 80 and with
// dot segments resolved.
TEST_F(Redirects, HopOutsideTheScopeIsRefusedBeforeItIsFollowed) {
  TestHttpServer outside;
  outside.otherwise([](const ReceivedRequest&, TestConnection& out) { out.respond(200, {}, "leaked"); });
  server_.on("/away", [&](const ReceivedRequest&, TestConnection& out) {
    out.respond(302, {{"Location", outside.url("/steal?x=1")}});
  });
  server_.on("/elsewhere", [&](const ReceivedRequest&, TestConnection& out) {
    out.respond(301, {{"Location", "HTTP://Example.COM:80/a/../b"}});
  });
  auto answer = request(config("GET", server_.url("/away")));
  EXPECT_EQ(answer.error, "url not allowed on the configured scope: " + outside.url("/steal?x=1"));
  EXPECT_EQ(outside.connections(), 0);
  EXPECT_EQ(request(config("GET", server_.url("/elsewhere"))).error,
            "url not allowed on the configured scope: http://example.com/b");
}

// One redirect case: the locations answered with 307 before the landing, and whether authorization
// must arrive there.
struct AuthorizationHop {
  const char* name;
  std::vector<std::string> locations;  // the hops before the landing, each answered with a 307
  bool kept;
};

// Authorization survives only while every hop keeps the scheme, host and port it was given for;
// another name for the same address counts as another origin, and once dropped it is not restored
// on returning.
TEST_F(Redirects, AuthorizationGoesOnlyToTheOriginItWasGivenFor) {
  TestHttpServer other;
  const std::string same_host_other_name = "http://localhost:" + std::to_string(server_.port());
  admit_origins({server_.origin(), other.origin(), same_host_other_name});
  auto landing = [](const ReceivedRequest& r, TestConnection& out) { out.respond(200, {}, r.header("authorization")); };
  server_.on("/landing", landing);
  other.on("/landing", landing);
  other.on("/back", [&](const ReceivedRequest&, TestConnection& out) {
    out.respond(307, {{"Location", server_.url("/landing")}});
  });
  const std::vector<AuthorizationHop> cases = {
      {"relative, same origin", {"/landing"}, true},
      {"absolute, same origin", {server_.url("/landing")}, true},
      {"same origin with the port written out", {"HTTP://127.0.0.1:" + std::to_string(server_.port()) + "/landing"}, true},
      {"another port", {other.url("/landing")}, false},
      {"another name for the same host", {same_host_other_name + "/landing"}, false},
      {"away and back again", {other.url("/back")}, false},
  };
  for (const auto& c : cases) {
    // The route is registered anew for each case, and the handler uses c by reference, which stays
    // valid because the request finishes before the loop moves on.
    server_.on("/start", [&](const ReceivedRequest&, TestConnection& out) {
      out.respond(307, {{"Location", c.locations.front()}});
    });
    auto answer = request(config("GET", server_.url("/start"), {{"Authorization", "Bearer t"}, {"x-kept", "1"}}));
    ASSERT_EQ(answer.error, "") << c.name;
    EXPECT_EQ(answer.body, c.kept ? "Bearer t" : "") << c.name;
  }
}

// ---- cancelling ----

TEST_F(HttpServiceTest, CancelBeforeSendFailsTheSend) {
  auto rid = fetch(config("GET", server_.url("/")));
  ASSERT_EQ(rid.kind, InvokeReply::Kind::json);
  EXPECT_EQ(call("fetch_cancel", Json{{"rid", rid.json}}).kind, InvokeReply::Kind::json);
  EXPECT_EQ(call("fetch_send", Json{{"rid", rid.json}}).error, "Request canceled");
  EXPECT_EQ(call("fetch_send", Json{{"rid", rid.json}}).error,
            "The resource id " + rid.json.dump() + " is invalid.");
  EXPECT_EQ(server_.connections(), 0);
}

// The page fails at once when it cancels before sending and never sends that handle.
TEST(FetchRequest, CancelBeforeSendLetsGoOfTheRequestsBody) {
  http::PreparedRequest prepared;
  prepared.body = std::make_shared<const qb::Bytes>(1u << 20, 'x');
  std::weak_ptr<const qb::Bytes> body = prepared.body;
  http::FetchRequest request(std::move(prepared));
  request.cancel();
  EXPECT_TRUE(body.expired());
  EXPECT_EQ(request.begin_send(), http::FetchRequest::Start::canceled);

  http::FetchRequest data("data:,x", http::DataUrlBody{});
  data.cancel();
  EXPECT_FALSE(data.is_data());
}

// arrived proves the request reached the server before the cancel; release is opened only
// afterwards so the handler can finish.
TEST_F(HttpServiceTest, CancelDuringSendFailsThePendingSend) {
  auto arrived = std::make_shared<Gate>(), release = std::make_shared<Gate>();
  server_.on("/slow", [arrived, release](const ReceivedRequest&, TestConnection& out) {
    arrived->open();
    release->wait();
    out.respond(200);
  });
  auto rid = fetch(config("GET", server_.url("/slow")));
  auto send = start("fetch_send", Json{{"rid", rid.json}});
  arrived->wait();
  EXPECT_EQ(call("fetch_cancel", Json{{"rid", rid.json}}).kind, InvokeReply::Kind::json);
  EXPECT_EQ(test::await_reply(send).error, "Request canceled");
  release->open();
}

// ---- bodies ----

TEST_F(HttpServiceTest, SlowChunkedBodyIsReadPieceByPiece) {
  auto next = std::make_shared<Gate>();
  server_.on("/stream", [next](const ReceivedRequest&, TestConnection& out) {
    out.send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nfirst\r\n");
    next->wait(1);
    out.send("6\r\nsecond\r\n");
    next->wait(2);
    out.send("0\r\n\r\n");
  });
  auto rid = fetch(config("GET", server_.url("/stream")));
  auto head = call("fetch_send", Json{{"rid", rid.json}});
  ASSERT_EQ(head.kind, InvokeReply::Kind::json) << head.error;
  Json body{{"rid", head.json["rid"]}};

  auto first = call("fetch_read_body", body);
  EXPECT_EQ(text_of(first.raw), std::string("first\0", 6));
  auto pending = start("fetch_read_body", body);  // waits for the network
  next->open();
  EXPECT_EQ(text_of(test::await_reply(pending).raw), std::string("second\0", 7));
  next->open();
  EXPECT_EQ(text_of(call("fetch_read_body", body).raw), std::string("\1"));
  // After the end marker the body id has been released.
  EXPECT_EQ(call("fetch_read_body", body).error, "The resource id " + head.json["rid"].dump() + " is invalid.");
}

// A buffer limit far below the body's size forces the transfer to pause and resume; a marker
// letter every 4096 bytes, cycling through 26, shows whether any piece arrived out of place.
TEST_F(HttpServiceTest, LargeBodyArrivesWholeThroughAPausedTransfer) {
  options_.body_buffer_limit = 64 * 1024;  // the page reads slower than the network delivers
  std::string big(3 * 1024 * 1024, 'x');
  for (std::size_t i = 0; i < big.size(); i += 4096) big[i] = static_cast<char>('a' + (i / 4096) % 26);
  server_.on("/big", [big](const ReceivedRequest&, TestConnection& out) { out.respond(200, {}, big); });
  auto answer = request(config("GET", server_.url("/big")));
  ASSERT_EQ(answer.error, "");
  EXPECT_EQ(answer.body.size(), big.size());
  EXPECT_TRUE(answer.body == big);
}

// The head promises 100 bytes but only 10 arrive before the connection closes; the failed read
// must also free the body id.
TEST_F(HttpServiceTest, BodyBrokenMidStreamFailsTheReadAndReleasesTheHandle) {
  server_.on("/broken", [](const ReceivedRequest&, TestConnection& out) {
    out.send("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nonly ten..");
    out.close_after();
  });
  auto rid = fetch(config("GET", server_.url("/broken")));
  auto head = call("fetch_send", Json{{"rid", rid.json}});
  ASSERT_EQ(head.kind, InvokeReply::Kind::json) << head.error;
  Answer answer;
  read_body(head.json["rid"], answer);
  EXPECT_TRUE(answer.error.starts_with("request or response body error")) << answer.error;
  EXPECT_EQ(call("fetch_read_body", Json{{"rid", head.json["rid"]}}).error,
            "The resource id " + head.json["rid"].dump() + " is invalid.");
}

// The server sends until a send fails, and done opens only then, so the wait shows that cancelling
// closed the connection.
TEST_F(HttpServiceTest, CancelBodyDropsTheRest) {
  auto done = std::make_shared<Gate>();
  server_.on("/endless", [done](const ReceivedRequest&, TestConnection& out) {
    out.send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n");
    std::string chunk = "4000\r\n" + std::string(0x4000, 'z') + "\r\n";
    while (out.send(chunk)) {
    }
    done->open();
  });
  auto rid = fetch(config("GET", server_.url("/endless")));
  auto head = call("fetch_send", Json{{"rid", rid.json}});
  Json body{{"rid", head.json["rid"]}};
  EXPECT_EQ(call("fetch_read_body", body).kind, InvokeReply::Kind::raw);
  EXPECT_EQ(call("fetch_cancel_body", body).kind, InvokeReply::Kind::json);
  done->wait();  // the server saw the connection go
  EXPECT_EQ(call("fetch_read_body", body).error, "The resource id " + body["rid"].dump() + " is invalid.");
}

// Every handle command refuses an unknown id and a missing rid with fixed texts; a data request's
// id is no body id, and an unknown command is not handled.
TEST_F(HttpServiceTest, UnknownHandlesAreRefused) {
  for (const char* command : {"fetch_send", "fetch_read_body", "fetch_cancel", "fetch_cancel_body"}) {
    EXPECT_EQ(call(command, Json{{"rid", 4242}}).error, "The resource id 4242 is invalid.") << command;
    EXPECT_EQ(call(command, Json::object()).error,
              std::string("invalid args `rid` for command `") + command + "`: command " + command +
                  " missing required key rid");
  }
  // A request handle is no body handle.
  auto rid = fetch(config("GET", "data:,x"));
  EXPECT_EQ(call("fetch_read_body", Json{{"rid", rid.json}}).error,
            "The resource id " + rid.json.dump() + " is invalid.");
  EXPECT_FALSE(test::start_call(service(), "fetch_everything", Json::object()).handled);
}

// ---- many at once ----

// Waits for the pump to have parked after the requests it served.
bool eventually(const std::function<bool()>& done) {
  for (int i = 0; i < 500 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return done();
}

// The first request starts one release timer after its transfer; three more before it fires start
// no other, and after it fires the next request starts a second one.
TEST_F(HttpServiceTest, FreedMemoryIsHandedBackOnceAfterTheLastTransfer) {
  auto timer = std::make_shared<test::ManualTimer>();
  options_.release_timer = timer;
  server_.on("/", [](const ReceivedRequest&, TestConnection& out) { out.respond(200, {}, "x"); });
  ASSERT_EQ(request(config("GET", server_.url("/"))).error, "");
  ASSERT_TRUE(eventually([&] { return timer->started() == 1; }));
  for (int i = 0; i < 3; ++i) ASSERT_EQ(request(config("GET", server_.url("/"))).error, "");
  EXPECT_EQ(timer->started(), 1u) << "one release for a burst, not one per request";

  timer->fire(timer->live().front());
  ASSERT_EQ(request(config("GET", server_.url("/"))).error, "");
  EXPECT_TRUE(eventually([&] { return timer->started() == 2; }));
}

// Every handler waits until all 24 requests have arrived, so the test ends only if all of them are
// in flight together.
TEST_F(HttpServiceTest, ManyRequestsInFlightAtOnce) {
  constexpr int kRequests = 24;  // more than the worker pool has threads
  auto all_arrived = std::make_shared<Gate>();
  auto arrived = std::make_shared<std::atomic<int>>(0);
  server_.on("/wait", [all_arrived, arrived](const ReceivedRequest&, TestConnection& out) {
    if (++*arrived == kRequests) all_arrived->open();
    all_arrived->wait();  // nobody is answered before every request has reached the server
    out.respond(200, {}, "ok");
  });
  std::vector<test::PendingCall> sends;
  for (int i = 0; i < kRequests; ++i) {
    auto rid = fetch(config("GET", server_.url("/wait")));
    sends.push_back(start("fetch_send", Json{{"rid", rid.json}}));
  }
  for (auto& send : sends) EXPECT_EQ(test::await_reply(send).json["status"], 200);
}

// Three requests share one connection; with sharing off each one opens its own, and end_run is
// needed because options are read when the service is created.
TEST_F(HttpServiceTest, ConnectionsAreReusedOnlyWhenShared) {
  server_.on("/", [](const ReceivedRequest&, TestConnection& out) { out.respond(200, {}, "x"); });
  for (int i = 0; i < 3; ++i) ASSERT_EQ(request(config("GET", server_.url("/"))).error, "");
  EXPECT_EQ(server_.connections(), 1);

  end_run();
  options_.share_connections = false;
  TestHttpServer fresh;
  admit_origins({fresh.origin()});
  fresh.on("/", [](const ReceivedRequest&, TestConnection& out) { out.respond(200, {}, "x"); });
  for (int i = 0; i < 3; ++i) ASSERT_EQ(request(config("GET", fresh.url("/"))).error, "");
  EXPECT_EQ(fresh.connections(), 3);
}

// ---- cookies ----

TEST_F(HttpServiceTest, PersistentCookieOfOneRunIsSentInTheNext) {
  server_.on("/login", [](const ReceivedRequest&, TestConnection& out) {
    out.respond(200, {{"Set-Cookie", "session=abc; Max-Age=3600; Path=/; HttpOnly"},
                      {"Set-Cookie", "temporary=1; Path=/"}});
  });
  server_.on("/check", [](const ReceivedRequest&, TestConnection& out) { out.respond(200); });
  std::string file = dir_ / "local/.cookies";

  ASSERT_EQ(request(config("GET", server_.url("/login"))).error, "");
  // Written once the answer that set it is in, before the run ends.
  std::string saved = test::read_text(file);
  EXPECT_NE(saved.find("session\tabc"), std::string::npos) << saved;
  EXPECT_EQ(saved.find("temporary"), std::string::npos) << "session cookies end with the run";
  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  // The page's own cookie header is replaced by the jar's cookies, whose order is not fixed.
  ASSERT_EQ(request(config("GET", server_.url("/check"), {{"cookie", "evil=1"}})).error, "");
  std::string both = server_.last_request().header("cookie");
  EXPECT_TRUE(both == "session=abc; temporary=1" || both == "temporary=1; session=abc") << both;

  // After the run ends only the persistent cookie is left.
  end_run();
  ASSERT_EQ(request(config("GET", server_.url("/check"))).error, "");
  EXPECT_EQ(server_.last_request().header("cookie"), "session=abc");
}

// A file that cannot be read as a jar yields no cookies and does not fail the request, and its
// mode is set back to owner-only.
TEST_F(HttpServiceTest, UnreadableCookieFileLeavesTheJarEmpty) {
  test::write_text(dir_.path() / "local/.cookies", "\x01\x02 not a jar\n127.0.0.1\tbroken\n");
  ::chmod((dir_ / "local/.cookies").c_str(), 0644);
  server_.on("/", [](const ReceivedRequest&, TestConnection& out) { out.respond(200); });
  ASSERT_EQ(request(config("GET", server_.url("/"))).error, "");
  EXPECT_FALSE(server_.last_request().has("cookie"));
  struct stat info {};
  ASSERT_EQ(::stat((dir_ / "local/.cookies").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

// Setup alone creates the cookie file.
TEST_F(HttpServiceTest, MissingCookieFileIsCreated) {
  service();
  EXPECT_TRUE(std::filesystem::exists(dir_.path() / "local/.cookies"));
}

// Putting a file where the folder was makes every save fail; the failure is printed once until a
// save succeeds, after which the next failure is printed once again, the one at exit included.
TEST_F(HttpServiceTest, CookieSavesThatFailAreToldOnceUntilOneSucceeds) {
  int n = 0;
  server_.on("/login", [&](const ReceivedRequest&, TestConnection& out) {
    out.respond(200, {{"Set-Cookie", "sid=" + std::to_string(++n) + "; Max-Age=3600; Path=/"}});
  });
  const std::string folder = dir_ / "local";
  auto block = [&] {
    std::filesystem::remove_all(folder);
    test::write_text(folder, "in the way");
  };
  const std::string line = "could not save " + folder + "/.cookies: Not a directory (os error 20)\n";
  // The service is created before the folder is blocked, so its setup still finds the folder.
  service();
  block();
  ::testing::internal::CaptureStderr();
  ASSERT_EQ(request(config("GET", server_.url("/login"))).error, "") << "the answer does not wait on the disk";
  ASSERT_EQ(request(config("GET", server_.url("/login"))).error, "");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), line);

  std::filesystem::remove(folder);
  std::filesystem::create_directory(folder);
  ::testing::internal::CaptureStderr();
  ASSERT_EQ(request(config("GET", server_.url("/login"))).error, "");
  EXPECT_NE(test::read_text(folder + "/.cookies").find("sid\t3"), std::string::npos);
  block();
  ASSERT_EQ(request(config("GET", server_.url("/login"))).error, "");
  end_run();  // the exit write fails as well, and has been told
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), line);
}

TEST_F(HttpServiceTest, StartRemovesTheTemporaryFilesOfEndedRunsBesideTheJar) {
  // Temporary files carry the writer's process id: one of an ended process is removed at setup,
  // one of a running process is kept.
  const std::string ended = "..cookies." + std::to_string(test::ended_process_id()) + ".0.tmp";
  const std::string running = "..cookies." + std::to_string(::getppid()) + ".0.tmp";
  test::write_text(dir_ / ("local/" + ended), "# Netscape HTTP Cookie File\n");
  test::write_text(dir_ / ("local/" + running), "# Netscape HTTP Cookie File\n");
  service();
  EXPECT_FALSE(std::filesystem::exists(dir_ / ("local/" + ended)));
  EXPECT_TRUE(std::filesystem::exists(dir_ / ("local/" + running)));
}

// ---- proxies ----

class Proxies : public HttpServiceTest {
 protected:
  // The proxy answers every target with its own body, so the reply shows which way the request
  // went.
  Proxies() {
    proxy_.otherwise([](const ReceivedRequest&, TestConnection& out) { out.respond(200, {}, "via proxy"); });
    server_.on("/", [](const ReceivedRequest&, TestConnection& out) { out.respond(200, {}, "direct"); });
  }
  TestHttpServer proxy_;
};

// Each case sets its variables inside a fresh ProxyEnvironment, which undoes them afterwards; a
// proxy for https does not carry http requests, and no_proxy entries go direct.
TEST_F(Proxies, VariablesAreHonoured) {
  struct Case {
    std::vector<std::pair<const char*, std::string>> variables;
    const char* body;
  };
  std::string proxy = proxy_.origin();
  std::vector<Case> cases = {
      {{{"HTTP_PROXY", proxy}}, "via proxy"},
      {{{"http_proxy", proxy}}, "via proxy"},
      {{{"ALL_PROXY", proxy}}, "via proxy"},
      {{{"all_proxy", proxy}}, "via proxy"},
      {{{"HTTPS_PROXY", proxy}}, "direct"},
      {{{"HTTP_PROXY", proxy}, {"NO_PROXY", "127.0.0.1"}}, "direct"},
      {{{"http_proxy", proxy}, {"no_proxy", "localhost,127.0.0.1"}}, "direct"},
      {{}, "direct"},
  };
  for (const auto& c : cases) {
    ProxyEnvironment scoped;
    for (const auto& [name, value] : c.variables) ::setenv(name, value.c_str(), 1);
    auto answer = request(config("GET", server_.url("/")));
    EXPECT_EQ(answer.body, c.body) << (c.variables.empty() ? "none" : c.variables[0].first);
  }
  // Through the proxy the request names the whole target.
  EXPECT_EQ(proxy_.last_request().target, server_.url("/"));
}

// The page's proxy is used instead of HTTP_PROXY, and its basicAuth is sent as
// proxy-authorization.
TEST_F(Proxies, ExplicitProxyOptionReplacesTheSystems) {
  admit_origins({server_.origin(), proxy_.origin()});
  ::setenv("HTTP_PROXY", "http://127.0.0.1:1", 1);
  Json c = config("GET", server_.url("/"));
  c["proxy"] = {{"http", {{"url", proxy_.origin()}, {"basicAuth", {{"username", "u"}, {"password", "p"}}}}}};
  EXPECT_EQ(request(c).body, "via proxy");
  EXPECT_EQ(proxy_.last_request().header("proxy-authorization"), "Basic dTpw");
}

// The proxies the page names are checked against the scope in fetch, so refused ones cause no
// connection to the proxy or the server; a URL with another scheme or without one is named as
// given.
TEST_F(Proxies, PageProxyOutsideTheScopeIsRefusedBeforeAnyConnection) {
  server_.on("/login", [](const ReceivedRequest&, TestConnection& out) {
    out.respond(200, {{"Set-Cookie", "sid=secret; Max-Age=3600; Path=/"}});
  });
  ASSERT_EQ(request(config("GET", server_.url("/login"))).error, "");
  const int server_connections = server_.connections();
  const std::string port = std::to_string(proxy_.port());
  const std::string refused = "url not allowed on the configured scope: ";
  struct Case {
    Json proxy;
    std::string error;
  };
  const std::vector<Case> cases = {
      {{{"all", proxy_.origin()}}, refused + proxy_.origin() + "/"},
      {{{"http", proxy_.origin()}}, refused + proxy_.origin() + "/"},
      {{{"http", {{"url", proxy_.origin()}}}}, refused + proxy_.origin() + "/"},
      {{{"all", {{"url", proxy_.origin()}, {"basicAuth", {{"username", "u"}, {"password", "p"}}}}}},
       refused + proxy_.origin() + "/"},
      // One for https requests is refused on an http request too: the page set it.
      {{{"https", {{"url", proxy_.origin()}}}}, refused + proxy_.origin() + "/"},
      // The first of those the page set that the scope refuses is named.
      {{{"all", server_.origin()}, {"http", "HTTP://127.0.0.1:" + port + "/a/../"}}, refused + proxy_.origin() + "/"},
      {{{"all", "socks5://127.0.0.1:" + port}}, refused + "socks5://127.0.0.1:" + port},
      {{{"all", "127.0.0.1:" + port}}, refused + "127.0.0.1:" + port},
  };
  for (const auto& c : cases) {
    Json with_proxy = config("GET", server_.url("/through-proxy"), {{"authorization", "Bearer t"}});
    with_proxy["proxy"] = c.proxy;
    EXPECT_EQ(fetch(with_proxy).error, c.error) << c.proxy.dump();
  }
  EXPECT_EQ(proxy_.connections(), 0);
  EXPECT_EQ(server_.connections(), server_connections);

  // One inside the scope is used (the system's own are not held to it: VariablesAreHonoured).
  admit_origins({server_.origin(), proxy_.origin()});
  Json inside = config("GET", server_.url("/through-proxy"));
  inside["proxy"] = {{"all", "HTTP://127.0.0.1:" + port}};
  EXPECT_EQ(request(inside).body, "via proxy");
  EXPECT_EQ(proxy_.last_request().target, server_.url("/through-proxy"));
}

// ---- TLS ----

// An HTTPS server with a certificate made for this test alone (python3's http.server).
class TlsServer {
 public:
  explicit TlsServer(const test::TempDir& dir) {
    cert_ = dir / "cert.pem";
    std::string key = dir / "key.pem";
    std::string script = dir / "tls_server.py";
    test::write_text(script, R"(import http.server, ssl, sys
class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    def do_GET(self):
        body = b"secure"
        self.send_response(200)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
    def log_message(self, *args):
        pass
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(sys.argv[1], sys.argv[2])
server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
server.socket = context.wrap_socket(server.socket, server_side=True)
print(server.server_address[1], flush=True)
server.serve_forever()
)");
    std::string make_cert = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 "
                            "-subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -keyout " + key +
                            " -out " + cert_ + " >/dev/null 2>&1";
    // Without a certificate the server cannot start, so the constructor returns with no child
    // process.
    if (std::system(make_cert.c_str()) != 0) return;
    int out[2];
    if (::pipe(out) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(out[1], STDOUT_FILENO);
      ::close(out[0]);
      ::close(out[1]);
      ::execlp("python3", "python3", script.c_str(), cert_.c_str(), key.c_str(), nullptr);
      ::_exit(127);
    }
    ::close(out[1]);
    char line[32] = {};
    std::size_t used = 0;
    // Reads one byte at a time up to the newline, at most 31, leaving the rest of the child's
    // output in the pipe.
    while (used < sizeof line - 1) {
      ssize_t n = ::read(out[0], line + used, 1);
      if (n <= 0 || line[used] == '\n') break;
      ++used;
    }
    ::close(out[0]);
    port_ = std::atoi(line);
  }
  // Stops the child and waits for it so no process is left behind.
  ~TlsServer() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  bool running() const { return port_ > 0; }
  std::string origin(const std::string& host = "127.0.0.1") const { return "https://" + host + ":" + std::to_string(port_); }
  std::string certificate() const { return test::read_text(cert_); }
  const std::string& certificate_path() const { return cert_; }

 private:
  std::string cert_;
  pid_t pid_ = -1;
  int port_ = 0;
};

class Tls : public HttpServiceTest {
 protected:
  // Both names are admitted, so a refusal on localhost comes from the certificate check and not
  // from the scope.
  Tls() : tls_(dir_) { admit_origins({tls_.origin(), tls_.origin("localhost")}); }
  TlsServer tls_;
};

// Pointing these variables at the certificate must not make the server trusted.
TEST_F(Tls, UnknownRootFailsClosedWhateverTheEnvironmentSays) {
  ASSERT_TRUE(tls_.running());
  // The system's usual ways of naming extra roots are not consulted.
  for (const char* name : {"SSL_CERT_FILE", "CURL_CA_BUNDLE", "SSL_CERT_DIR"})
    ::setenv(name, tls_.certificate_path().c_str(), 1);
  auto answer = request(config("GET", tls_.origin() + "/"));
  for (const char* name : {"SSL_CERT_FILE", "CURL_CA_BUNDLE", "SSL_CERT_DIR"}) ::unsetenv(name);
  EXPECT_EQ(answer.error, "error sending request for url (" + tls_.origin() + "/)");
}

// extra_roots_pem makes the certificate trusted, but only for the address written in it.
TEST_F(Tls, TrustedRootAdmitsTheServerForItsOwnNameOnly) {
  ASSERT_TRUE(tls_.running());
  options_.extra_roots_pem = tls_.certificate();
  auto answer = request(config("GET", tls_.origin() + "/"));
  EXPECT_EQ(answer.error, "");
  EXPECT_EQ(answer.body, "secure");
  // The certificate names 127.0.0.1, not localhost.
  EXPECT_EQ(request(config("GET", tls_.origin("localhost") + "/")).error,
            "error sending request for url (" + tls_.origin("localhost") + "/)");
}

}  // namespace
}  // namespace qb::services
