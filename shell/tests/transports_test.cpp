// One answer per call, whichever transport carried it: the IPC scheme, the message channel and the
// side channel each turn the same call into the same dispatcher call, judged by the calling
// document's origin and the view's committed address.
#include <gtest/gtest.h>

#include "base/base64.hpp"
#include "framework/transports.hpp"
#include "framework/origin.hpp"
#include "platform/committed_address.hpp"
#include "support/page_encoding.hpp"
#include "support/permission_set.hpp"

using namespace qb;
using namespace qb::framework;

namespace {

// The dispatcher's invoke key; the "another key" case differs from it only in the case of its last
// letter.
constexpr const char* kKey = "0123456789abcdefghij";
const std::string kApp = std::string(kPageOrigin);
const std::string kAppPage = kApp + "/machines/1";

class RecordingService : public Service {
 public:
  std::string_view name() const override { return "store"; }
  // Records each request it is handed and answers with its args and headers, so a test sees both
  // what reached the service and that one reply went back.
  bool handle(InvokeCall& call) override {
    calls.push_back(call.request);
    call.responder->ok(Json{{"args", call.request.args}, {"headers", call.request.headers}});
    return true;
  }
  std::vector<InvokeRequest> calls;
};

// One page call as every transport hands it over.
struct Call {
  std::string command = "plugin:store|get";
  std::map<std::string, std::string> headers;  // the call's own, besides the bridge's
  std::string body = R"({"rid":0,"key":"k"})";
  // When non-zero, the reader behaves as if the transport had announced a body this large, while
  // the bytes handed over stay those of body.
  std::size_t declared = 0;  // a body this large instead, as a transport announces it
  std::string key = kKey;
  std::string caller = kApp;      // Origin header, or what the extension or relay saw commit
  std::string committed = kAppPage;
};

struct Outcome {
  bool answered = false;
  bool ok = false;
  std::string text;
  bool body_read = false;
  bool released = false;  // the transport's request was let go (answered or ended)
  std::vector<std::pair<std::map<std::string, std::string>, Json>> seen;  // what the service got
  // Defaulted equality compares every field, seen included, which is how the transports are held
  // to one answer.
  bool operator==(const Outcome&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Outcome& o) {
  return out << "answered=" << o.answered << " ok=" << o.ok << " text=" << o.text << " read=" << o.body_read
             << " released=" << o.released << " seen=" << o.seen.size();
}

std::string base64(std::string_view bytes) {
  return base64_encode({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
}
// A decode failure is reported as a test failure and gives empty text rather than stopping the
// test.
std::string unbase64(const std::string& text) {
  auto bytes = base64_decode(text);
  EXPECT_TRUE(bytes.ok()) << bytes.error();
  return bytes.ok() ? std::string(bytes->begin(), bytes->end()) : std::string();
}

class TransportsTest : public ::testing::Test {
 protected:
  TransportsTest()
      : authority_(test::compiled_in_authority()) {
    registry_.add(service_);
    // The executor runs each task at once on the calling thread, so a reply arrives before the
    // transport call returns and each via_ helper can read the outcome straight after.
    dispatcher_ = std::make_unique<Dispatcher>(kKey, registry_, authority_, [](Task task) { task(); });
    transports_ = std::make_unique<InvokeTransports>(kApp, *dispatcher_);
  }

  std::map<std::string, std::string> headers_of(const Call& call) {
    auto headers = call.headers;
    headers["content-type"] = "application/json";
    // Each call draws two new numbers, so the callback and error ids differ from each other and
    // from those of every earlier call in the test.
    headers["x-qb-callback"] = std::to_string(++callback_);
    headers["x-qb-error"] = std::to_string(++callback_);
    headers["x-qb-invoke-key"] = call.key;
    return headers;
  }

  // A reader as the transports' own: it refuses by the announced size before anything is copied.
  platform::BodyReader reader(const std::string& bytes, std::size_t declared, std::shared_ptr<Outcome> outcome) {
    // Only the reader owns the token; its weak_ptr in tokens_ expires once the transport destroys
    // the reader, which finish takes as the request having been let go.
    auto token = std::make_shared<int>(0);
    tokens_.push_back(token);
    return [bytes, declared, outcome, token](std::size_t limit) {
      outcome->body_read = true;
      // The larger of the announced and actual sizes is checked: with declared 0, a 20-byte body
      // counts as 20, and with kMaxInvokeBodyBytes + 16 announced, the read is refused whenever
      // the limit is below that.
      if (std::max(declared, bytes.size()) > limit) return platform::BodyRead::larger();
      return platform::BodyRead::of(Bytes(bytes.begin(), bytes.end()));
    };
  }

  Outcome finish(std::shared_ptr<Outcome> outcome) {
    // Moves the service's recorded calls into the outcome and clears them, so the next transport
    // run for the same case starts from none.
    for (auto& call : service_->calls) outcome->seen.emplace_back(call.headers, call.args);
    service_->calls.clear();
    // released holds only if every reader made since the last finish is gone.
    outcome->released = std::all_of(tokens_.begin(), tokens_.end(), [](auto& t) { return t.expired(); });
    tokens_.clear();
    return *outcome;
  }

  Outcome via_scheme(const Call& call) {
    auto outcome = std::make_shared<Outcome>();
    platform::SchemeRequest request;
    // The command is percent-encoded and appended to kIpcBase to form the request's URI.
    request.uri = std::string(kIpcBase) + test::encode_uri_component(call.command);
    request.method = "POST";
    request.headers = headers_of(call);
    // What the web view adds to every request of the page's.
    if (!call.caller.empty()) request.headers["origin"] = call.caller;
    request.headers["referer"] = call.committed;
    request.headers["accept"] = "*/*";
    request.headers["user-agent"] = "Mozilla/5.0";
    request.headers["sec-fetch-mode"] = "cors";
    // content-length always states the real body size; an oversized announcement reaches the
    // reader only through declared.
    request.headers["content-length"] = std::to_string(call.body.size());
    request.body = reader(call.body, call.declared, outcome);
    request.window_label = "main";
    request.committed_uri = call.committed;
    transports_->scheme(std::move(request), [outcome](platform::SchemeResponse response) {
      outcome->answered = true;
      // Success is read from the status header alone, and the body is kept as text either way.
      for (auto& [name, value] : response.headers)
        if (name == kHeaderStatus) outcome->ok = value == "ok";
      outcome->text.assign(response.body.begin(), response.body.end());
    });
    return finish(outcome);
  }

  Outcome via_channel(const Call& call) {
    auto outcome = std::make_shared<Outcome>();
    platform::ScriptMessage message;
    // The channel carries the body as base64 text, so the head names that encoding and the
    // announced size is scaled to the encoded length: declared 10 gives (10+2)/3*4 = 16, the
    // base64 length of 10 bytes.
    Json head{{"command", call.command}, {"headers", headers_of(call)}, {"bodyEncoding", "base64"}};
    if (!call.caller.empty()) head["origin"] = call.caller;
    message.head_json = head.dump();
    message.body = reader(base64(call.body), (call.declared + 2) / 3 * 4, outcome);
    message.window_label = "main";
    message.committed_uri = call.committed;
    transports_->channel(std::move(message), [outcome](std::string json) {
      outcome->answered = true;
      auto reply = Json::parse(json);
      outcome->ok = reply["status"] == "ok";
      // The reply body is base64 as well and is decoded, so its text compares with that of the
      // other transports.
      outcome->text = unbase64(reply["body"].get<std::string>());
    });
    return finish(outcome);
  }

  Outcome via_side(const Call& call) {
    auto outcome = std::make_shared<Outcome>();
    platform::SideRequest request;
    // The side channel takes the origin as a field and is given it even when it is empty, where
    // the other transports leave it out.
    request.frame_origin = call.caller;
    request.command = call.command;
    request.headers_json = Json(headers_of(call)).dump();
    request.body = reader(call.body, call.declared, outcome);
    request.window_label = "main";
    request.committed_uri = call.committed;
    transports_->side(std::move(request), [outcome](const platform::SideReply& reply) {
      outcome->answered = true;
      outcome->ok = reply.ok;
      outcome->text.assign(reply.body.begin(), reply.body.end());
    });
    return finish(outcome);
  }

  RuntimeAuthority authority_;
  ServiceRegistry registry_;
  std::shared_ptr<RecordingService> service_ = std::make_shared<RecordingService>();
  std::unique_ptr<Dispatcher> dispatcher_;
  std::unique_ptr<InvokeTransports> transports_;
  std::vector<std::weak_ptr<int>> tokens_;
  int callback_ = 0;
};

}  // namespace

// Each case runs through the scheme first, and that outcome then serves as the reference that the
// channel and the side channel must equal field for field.
TEST_F(TransportsTest, EveryTransportGivesOneCallTheSameAnswerAndTheSameEffect) {
  const std::string acl = "Command plugin:store|get not allowed by ACL";
  struct Case {
    std::string name;
    Call call;
    bool answered;
    bool ok;
    std::string text;        // the failure text, when it fails
    bool reaches_service;
  };
  // Builds a default Call with one change applied.
  auto with = [](auto change) { Call c; change(c); return c; };
  const Case cases[] = {
      {"an admitted call", Call{}, true, true, "", true},
      {"a NUL in the command", with([](Call& c) { c.command = std::string("plugin:store|get\0x", 18); }), true, false,
       "Command " + std::string("plugin:store|get\0x", 18) + " not allowed by ACL", false},
      {"a header of 5", with([](Call& c) { c.headers["path"] = "5"; }), true, true, "", true},
      {"blanks around a header", with([](Call& c) { c.headers["path"] = " \tx y \r\n"; }), true, true, "", true},
      {"a newline in a header", with([](Call& c) { c.headers["path"] = "a\nb"; }), true, false,
       "invalid header value for `path`", false},
      {"a NUL in a header", with([](Call& c) { c.headers["path"] = std::string("a\0b", 3); }), true, false,
       "invalid header value for `path`", false},
      {"a body over the bound", with([](Call& c) { c.declared = kMaxInvokeBodyBytes + 16; }), true, false,
       std::string(kBodyTooLargeText), false},
      {"another key", with([](Call& c) { c.key = "0123456789abcdefghiJ"; }), false, false, "", false},
      {"another origin", with([](Call& c) { c.caller = "https://elsewhere.example"; }), true, false, acl, false},
      {"an opaque origin", with([](Call& c) { c.caller = "null"; }), true, false, acl, false},
      {"no origin named", with([](Call& c) { c.caller = ""; }), true, false, acl, false},
      // A redirect back to the app is under way: the caller still shows the page it came from.
      {"a view that committed another origin", with([](Call& c) { c.committed = "https://elsewhere.example/r"; }),
       true, false, acl, false},
      {"a view with nothing committed", with([](Call& c) { c.committed = ""; }), true, false, acl, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome scheme = via_scheme(c.call);
    EXPECT_EQ(scheme.answered, c.answered);
    // Every call, answered or not, must let its request go.
    EXPECT_TRUE(scheme.released);
    // A call refused by key is never answered, so ok is compared only for answered cases, and the
    // failure text only when the call fails.
    if (c.answered) {
      EXPECT_EQ(scheme.ok, c.ok) << scheme.text;
      if (!c.ok) {
        EXPECT_EQ(scheme.text, c.text);
      }
    }
    // An admitted call reaches the service exactly once, and a refused one not at all.
    EXPECT_EQ(scheme.seen.size(), c.reaches_service ? 1u : 0u);
    // Nothing of a body is read for a call that the key or the caller refuses.
    if (!c.answered || c.text == acl) {
      EXPECT_FALSE(scheme.body_read);
    }
    EXPECT_EQ(via_channel(c.call), scheme) << "the channel";
    EXPECT_EQ(via_side(c.call), scheme) << "the side channel";
  }
}

TEST_F(TransportsTest, HeadersReachTheServiceInOneForm) {
  Call call;
  // Blanks around the path are trimmed but its percent escape is kept, and the JSON text of
  // options passes through unchanged.
  call.headers = {{"path", "  a%20b\t"}, {"options", R"({"baseDir":14})"}};
  const auto outcome = via_side(call);
  ASSERT_EQ(outcome.seen.size(), 1u);
  const auto& headers = outcome.seen[0].first;
  EXPECT_EQ(headers.at("path"), "a%20b");
  EXPECT_EQ(headers.at("options"), R"({"baseDir":14})");
  EXPECT_EQ(headers.count("x-qb-invoke-key"), 0u);  // the bridge's own headers stay the dispatcher's
  // The scheme and the channel must give the same outcome, including the service's view of the
  // headers.
  EXPECT_EQ(via_scheme(call), outcome);
  EXPECT_EQ(via_channel(call), outcome);
}

// Only committed and process_ended move the address; a start, a redirect or a finished load, even
// at another path, leaves the last committed one, and before any commit the address is empty.
TEST(CommittedAddress, ARedirectCountsOnlyOnceItCommits) {
  using Event = platform::CommittedAddress::Event;
  platform::CommittedAddress address;
  EXPECT_EQ(address.address(), "");
  address.on(Event::started, "quillbrace://localhost/");
  EXPECT_EQ(address.address(), "") << "nothing committed yet";
  address.on(Event::committed, "quillbrace://localhost/");
  address.on(Event::finished, "quillbrace://localhost/dashboard");
  EXPECT_EQ(address.address(), "quillbrace://localhost/");
  // Another page starts loading and is redirected back to the app: the view's address names the
  // app long before that document is the one on screen.
  address.on(Event::started, "https://elsewhere.example/slow");
  address.on(Event::redirected, "quillbrace://localhost/");
  EXPECT_EQ(address.address(), "quillbrace://localhost/");
  address.on(Event::committed, "https://elsewhere.example/landing");
  EXPECT_EQ(address.address(), "https://elsewhere.example/landing");
  address.on(Event::started, "https://elsewhere.example/slow-redirect");
  address.on(Event::redirected, "quillbrace://localhost/");
  EXPECT_EQ(address.address(), "https://elsewhere.example/landing") << "the redirect has not committed";
  address.on(Event::committed, "quillbrace://localhost/");
  EXPECT_EQ(address.address(), "quillbrace://localhost/");
  address.on(Event::process_ended, "quillbrace://localhost/");
  EXPECT_EQ(address.address(), "") << "no document is left";
}

// The blob: prefix is read in any case and after leading blanks; scheme and host are lower-cased
// and a default port is dropped; nested blobs, opaque addresses and a host-less address give no
// origin.
TEST(CommittedAddress, OriginIsReadFromTheParsedAddress) {
  const std::pair<const char*, const char*> cases[] = {
      {"quillbrace://localhost/commits/7?x#y", "quillbrace://localhost"},
      {"  quillbrace://localhost/", "quillbrace://localhost"},
      {"blob:quillbrace://localhost/5f0c", "quillbrace://localhost"},
      {"BLOB:quillbrace://localhost/5f0c", "quillbrace://localhost"},
      {" blob:quillbrace://localhost/5f0c", "quillbrace://localhost"},
      {"Blob:HTTPS://Elsewhere.example:443/5f0c", "https://elsewhere.example"},
      {"blob:https://elsewhere.example:8443/5f0c", "https://elsewhere.example:8443"},
      {"blob:blob:quillbrace://localhost/5f0c", ""},
      {"blob:", ""},
      {"blob:about:blank", ""},
      {"blobx:quillbrace://localhost/", ""},
      {"about:blank", ""},
      {"data:text/html,<p>x", ""},
      {"quillbrace:///no-host", ""},
      {"not a url", ""},
  };
  for (const auto& [address, origin] : cases) {
    EXPECT_EQ(framework::origin_of(address), origin) << address;
    // Applying origin_of to its own result must give that result again, empty included.
    EXPECT_EQ(framework::origin_of(framework::origin_of(address)), origin) << "applied twice to " << address;
  }
}

// Only the app's exact origin, blob addresses inside it, about:blank and about:srcdoc pass; other
// ports, hosts, user info, schemes and about pages are refused, as is empty text.
TEST(Navigation, TheViewStaysOnTheAppsOrigin) {
  const std::string app = std::string(kPageOrigin);
  const std::pair<const char*, bool> cases[] = {
      {"quillbrace://localhost/", true},
      {"quillbrace://localhost/commits/7/compare?to=3#x", true},
      {"quillbrace://LOCALHOST/dashboard", false},  // an opaque host keeps its case: another origin
      {"about:blank", true},
      {"about:srcdoc", true},
      {"blob:quillbrace://localhost/5f0c", true},
      {"quillbrace://localhost.elsewhere.example/", false},
      {"quillbrace://localhost:8080/", false},
      {"quillbrace://user@elsewhere.example/", false},
      {"http://127.0.0.1:3000/", false},
      {"https://api.quillbrace.example/", false},
      {"ipc://localhost/plugin:fs|mkdir", false},
      {"file:///etc/passwd", false},
      {"data:text/html,<p>x", false},
      {"blob:https://elsewhere.example/5f0c", false},
      {"javascript:alert(1)", false},
      {"about:config", false},
      {"", false},
  };
  for (const auto& [target, allowed] : cases) EXPECT_EQ(framework::navigation_allowed(target, app), allowed) << target;
}

// A body reader that fails is answered at once with kMalformedMessage and the service is never
// called; the answer can be checked after side returns because the inline executor has already
// delivered it.
TEST_F(TransportsTest, ASideBodyThatCannotBeReadIsAMalformedMessage) {
  platform::SideRequest request;
  request.frame_origin = kApp;
  request.command = "plugin:store|get";
  request.headers_json = Json(headers_of(Call{})).dump();
  request.body = [](std::size_t) { return platform::BodyRead::failed("the memory file is not sealed"); };
  request.window_label = "main";
  request.committed_uri = kAppPage;
  std::string text;
  transports_->side(std::move(request), [&text](const platform::SideReply& reply) {
    EXPECT_FALSE(reply.ok);
    text.assign(reply.body.begin(), reply.body.end());
  });
  EXPECT_EQ(text, kMalformedMessage);
  EXPECT_TRUE(service_->calls.empty());
}
