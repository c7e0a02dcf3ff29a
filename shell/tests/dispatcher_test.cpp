// The three gates of every call: invoke key, permission set, service registry.
#include <gtest/gtest.h>

#include "framework/dispatcher.hpp"
#include "support/permission_set.hpp"

using namespace qb;
using namespace qb::framework;

namespace {

// A twenty-character key; the tests send it with one letter in another case, without the header,
// and cut to its first ten characters.
constexpr const char* kKey = "0123456789abcdefghij";

// Returns false for `unimplemented`, so the dispatcher produces the answer itself. It records
// every other request, answers `values` with 9 MiB of bytes, and echoes everything else as JSON
// holding the args and the raw body size.
class RecordingService : public Service {
 public:
  explicit RecordingService(std::string name) : name_(std::move(name)) {}
  std::string_view name() const override { return name_; }
  bool handle(InvokeCall& call) override {
    if (call.request.name == "unimplemented") return false;
    calls.push_back(call.request);
    if (call.request.name == "values") return call.responder->bytes(Bytes(9 * 1024 * 1024, 7)), true;
    call.responder->ok(Json{{"echo", call.request.args}, {"raw", call.request.raw.size()}});
    return true;
  }
  std::string name_;
  std::vector<InvokeRequest> calls;
};

// Collects the return value of `dispatch` and every reply that arrives through the reply function.
struct Outcome {
  bool accepted = false;
  int replies = 0;
  IpcReply reply;
  std::string text() const { return std::string(reply.body.begin(), reply.body.end()); }
};

class DispatcherTest : public ::testing::Test {
 protected:
  // The post function runs each task at once, so with this fixture every reply has arrived before
  // `dispatch` returns.
  DispatcherTest()
      : authority_(test::compiled_in_authority()) {
    registry_.add(store_);
    dispatcher_ = std::make_unique<Dispatcher>(kKey, registry_, authority_, [](Task task) { task(); });
  }

  // Each request takes two fresh numbers from `callback_` (the first gets 101 and 102, the next
  // 103 and 104). Copying a request keeps its numbers, and the dispatcher treats such a copy as
  // the same call sent again.
  IpcRequest request(std::string command, std::string body = "{}") {
    IpcRequest r;
    r.command = std::move(command);
    r.headers = {{"x-qb-invoke-key", kKey}, {"x-qb-callback", std::to_string(++callback_)},
                 {"x-qb-error", std::to_string(++callback_)}, {"content-type", "application/json"}};
    r.body = Bytes(body.begin(), body.end());
    r.window_label = "main";
    r.webview_label = "main";
    return r;
  }

  // The reply function holds a shared pointer, so it can write to the outcome whenever it runs;
  // because tasks run inline, the copy returned here already holds every reply.
  Outcome send(IpcRequest r) {
    auto outcome = std::make_shared<Outcome>();
    outcome->accepted = dispatcher_->dispatch(std::move(r), [outcome](const IpcReply& reply) {
      outcome->replies++;
      outcome->reply = reply;
    });
    return *outcome;
  }

  RuntimeAuthority authority_;
  ServiceRegistry registry_;
  std::shared_ptr<RecordingService> store_ = std::make_shared<RecordingService>("store");
  std::unique_ptr<Dispatcher> dispatcher_;
  int callback_ = 100;
};

}  // namespace

// A wrong, missing or shortened key makes `dispatch` return false and never call the reply
// function, and the service is never reached.
TEST_F(DispatcherTest, DropsCallsWithoutThisRunsKey) {
  auto wrong = request("plugin:store|get");
  wrong.headers["x-qb-invoke-key"] = "0123456789abcdefghiJ";
  auto missing = request("plugin:store|get");
  missing.headers.erase("x-qb-invoke-key");
  auto shorter = request("plugin:store|get");
  shorter.headers["x-qb-invoke-key"] = "0123456789";
  for (auto* r : {&wrong, &missing, &shorter}) {
    auto outcome = send(*r);
    EXPECT_FALSE(outcome.accepted);
    EXPECT_EQ(outcome.replies, 0);
  }
  EXPECT_TRUE(store_->calls.empty());
}

TEST_F(DispatcherTest, CallsWithAnotherKeyAreLetGoAtOnceWithTheirBodiesUnread) {
  // Letting the reply function go ends the transport's request; nothing of the call is kept, and
  // its body (which may be a gigabyte in a memory file) is never read.
  std::vector<std::weak_ptr<int>> tokens;
  int bodies_read = 0;
  for (int i = 0; i < 40; ++i) {
    auto token = std::make_shared<int>(0);
    tokens.push_back(token);
    auto r = request("plugin:store|get");
    r.headers["x-qb-invoke-key"] = "another key of twenty";
    // Counts every attempt to read the body; a dropped call must leave the count at zero.
    r.body = platform::BodyReader([&bodies_read](std::size_t) {
      ++bodies_read;
      return platform::BodyRead::of({});
    });
    bool answered = false;
    // Each call is refused, and its reply function, which holds `token`, is never called; the
    // expired tokens afterwards show that the dispatcher kept none of them.
    EXPECT_FALSE(dispatcher_->dispatch(std::move(r), [token, &answered](const IpcReply&) { answered = true; }));
    EXPECT_FALSE(answered);
  }
  for (std::size_t i = 0; i < tokens.size(); ++i) EXPECT_TRUE(tokens[i].expired()) << "call " << i;
  EXPECT_EQ(bodies_read, 0);
  EXPECT_TRUE(store_->calls.empty());
}

// The replayed copies reuse the first call's callback numbers. The remembered answer is given only
// to a caller that the authority admits at this moment, so a remote origin and another window both
// get the ACL refusal, and the service still runs only once.
TEST_F(DispatcherTest, ARememberedAnswerGoesOnlyToACallerTheAuthorityAdmitsNow) {
  auto first = request("plugin:store|set", R"({"rid":0,"key":"k","value":1})");
  auto replayed = first;  // the same callback numbers, from a page of another origin
  replayed.origin = CallerOrigin{false, "https://elsewhere.example/"};
  auto replayed_elsewhere = first;
  replayed_elsewhere.window_label = replayed_elsewhere.webview_label = "other";
  ASSERT_TRUE(send(first).reply.ok);
  for (auto* r : {&replayed, &replayed_elsewhere}) {
    auto outcome = send(*r);
    ASSERT_EQ(outcome.replies, 1);
    EXPECT_FALSE(outcome.reply.ok);
    EXPECT_EQ(outcome.text(), "Command plugin:store|set not allowed by ACL");
  }
  EXPECT_EQ(store_->calls.size(), 1u);
}

// The body is read only after the call is admitted, and always with `kMaxInvokeBodyBytes` as the
// limit. An ungranted command or a remote origin is refused without reading it, and a declared
// size one byte over the limit gets `kBodyTooLargeText`, so only the first case reaches the
// service.
TEST_F(DispatcherTest, BodiesAreReadOnlyForAdmittedCallsAndNeverPastTheBound) {
  struct Case { std::string command; bool remote; std::size_t declared; bool read; std::string text; };
  const Case cases[] = {
      {"plugin:store|set", false, 2, true, ""},
      {"plugin:store|set", true, 2, false, "Command plugin:store|set not allowed by ACL"},
      {"plugin:fs|remove", false, 2, false, "Command plugin:fs|remove not allowed by ACL"},
      {"plugin:store|set", false, kMaxInvokeBodyBytes + 1, true, std::string(kBodyTooLargeText)},
  };
  for (const auto& c : cases) {
    auto r = request(c.command);
    if (c.remote) r.origin = CallerOrigin{false, "https://elsewhere.example/"};
    std::size_t asked_limit = 0;
    bool read = false;
    r.body = platform::BodyReader([&, declared = c.declared](std::size_t limit) {
      read = true;
      asked_limit = limit;
      // A body bigger than the limit the dispatcher asks for is reported as larger, without any
      // bytes.
      if (declared > limit) return platform::BodyRead::larger();
      return platform::BodyRead::of(Bytes{'{', '}'});
    });
    auto outcome = send(std::move(r));
    EXPECT_EQ(read, c.read) << c.command;
    if (read) {
      EXPECT_EQ(asked_limit, kMaxInvokeBodyBytes);
    }
    EXPECT_EQ(outcome.reply.ok, c.text.empty()) << c.command;
    if (!c.text.empty()) {
      EXPECT_EQ(outcome.text(), c.text);
    }
  }
  EXPECT_EQ(store_->calls.size(), 1u);
}

// A command without the plugin prefix is answered "not found". An ungranted command, a plugin name
// with no method, a method in the wrong case, another window or a remote origin are all refused by
// the ACL. A granted command whose service is not registered names only the method in its "not
// found" text.
TEST_F(DispatcherTest, RefusalTexts) {
  struct Case { std::string command; std::string window; bool remote; std::string text; };
  const Case cases[] = {
      {"greet", "main", false, "Command greet not found"},
      {"plugin:fs|remove", "main", false, "Command plugin:fs|remove not allowed by ACL"},
      {"plugin:store", "main", false, "Command plugin:store not allowed by ACL"},
      {"plugin:store|GET", "main", false, "Command plugin:store|GET not allowed by ACL"},
      {"plugin:store|get", "other", false, "Command plugin:store|get not allowed by ACL"},
      {"plugin:store|get", "main", true, "Command plugin:store|get not allowed by ACL"},
      // Granted, but no service of that name is registered here.
      {"plugin:menu|new", "main", false, "Command new not found"},
  };
  for (const auto& c : cases) {
    auto r = request(c.command);
    r.window_label = c.window;
    r.webview_label = c.window;
    if (c.remote) r.origin = CallerOrigin{false, "https://elsewhere.example/"};
    auto outcome = send(r);
    EXPECT_TRUE(outcome.accepted) << c.command;
    ASSERT_EQ(outcome.replies, 1) << c.command;
    EXPECT_FALSE(outcome.reply.ok) << c.command;
    EXPECT_EQ(outcome.text(), c.text);
  }
  EXPECT_TRUE(store_->calls.empty());
}

// The compiled-in authority gives this call exactly one grant, and the service receives it
// together with the split service and method names.
TEST_F(DispatcherTest, AdmittedCallReachesItsServiceWithArgumentsAndGrants) {
  auto outcome = send(request("plugin:store|get", R"({"rid":3,"key":"token"})"));
  ASSERT_EQ(outcome.replies, 1);
  EXPECT_TRUE(outcome.reply.ok);
  EXPECT_EQ(outcome.reply.content_type, "application/json");
  EXPECT_EQ(Json::parse(outcome.text())["echo"], Json::parse(R"({"rid":3,"key":"token"})"));
  ASSERT_EQ(store_->calls.size(), 1u);
  EXPECT_EQ(store_->calls[0].service, "store");
  EXPECT_EQ(store_->calls[0].name, "get");
  EXPECT_EQ(store_->calls[0].grants.size(), 1u);
}

// A non-JSON content type keeps the body as raw bytes, including the zero byte and 0xff. The
// call's own headers reach the service, but the invoke key is removed first.
TEST_F(DispatcherTest, RawBodiesKeepTheirBytesAndCallHeaders) {
  auto r = request("plugin:store|set", std::string("\x00\xff{", 3));
  r.headers["content-type"] = "application/octet-stream";
  r.headers["path"] = "a%20b.txt";
  auto outcome = send(r);
  ASSERT_TRUE(outcome.reply.ok) << outcome.text();
  ASSERT_EQ(store_->calls.size(), 1u);
  EXPECT_TRUE(store_->calls[0].raw_body);
  EXPECT_EQ(store_->calls[0].raw, (Bytes{0x00, 0xff, '{'}));
  EXPECT_EQ(store_->calls[0].headers.at("path"), "a%20b.txt");
  EXPECT_EQ(store_->calls[0].headers.count("x-qb-invoke-key"), 0u);
}

// The body's parse error names `args`. A granted method that the service refuses to handle gets
// the same ACL text as an ungranted command.
TEST_F(DispatcherTest, MalformedJsonAndUnknownCommandsFailClearly) {
  auto bad = send(request("plugin:store|get", "{not json"));
  EXPECT_FALSE(bad.reply.ok);
  EXPECT_EQ(bad.text(), "invalid args `args` for command `get`: the body is not JSON");
  // A granted name that the service does not implement.
  auto missing = send(request("plugin:store|unimplemented"));
  EXPECT_EQ(missing.text(), "Command plugin:store|unimplemented not allowed by ACL");
}

// Arrays nested `depth` deep around a number, as text.
std::string nested_array(int depth) { return std::string(depth, '[') + "1" + std::string(depth, ']'); }

// The object counts as one level, so a member nested `kMaxJsonDepth - 1` deep reaches the limit
// and is accepted. At `kMaxJsonDepth` levels the total is one over and the call is refused, and
// 76000 levels get the same text. The refusal names the member that held the nesting.
TEST_F(DispatcherTest, ArgumentsNestedPastTheLimitAreRefusedBeforeTheServiceSeesThem) {
  // The argument object is the first level, so its members may hold one level less.
  auto under = send(request("plugin:store|set",
                            R"({"rid":0,"key":"k","value":)" + nested_array(kMaxJsonDepth - 1) + "}"));
  EXPECT_TRUE(under.reply.ok) << under.text();
  ASSERT_EQ(store_->calls.size(), 1u);

  const std::string too_deep = "invalid args `value` for command `set`: nested deeper than " +
                               std::to_string(kMaxJsonDepth) + " levels";
  for (int depth : {kMaxJsonDepth, 76000}) {
    auto over = send(request("plugin:store|set",
                             R"({"rid":0,"key":"k","value":)" + nested_array(depth) + "}"));
    EXPECT_FALSE(over.reply.ok) << depth;
    EXPECT_EQ(over.text(), too_deep);
  }
  // A body that is itself a deep array names no member; brackets inside strings do not count.
  auto bare = send(request("plugin:store|set", nested_array(kMaxJsonDepth + 1)));
  EXPECT_EQ(bare.text(), "invalid args `args` for command `set`: nested deeper than " +
                             std::to_string(kMaxJsonDepth) + " levels");
  // Brackets inside string values, and an escaped quote before them, add no depth: 1000 `[`
  // characters in a string still pass.
  auto quoted = send(request("plugin:store|set",
                             R"({"key":"k\"[","value":")" + std::string(1000, '[') + R"("})"));
  EXPECT_TRUE(quoted.reply.ok) << quoted.text();
  EXPECT_EQ(store_->calls.size(), 2u);
}

// A resend with the same callback numbers gets the first run's answer text without running the
// service again, while fresh numbers run it again.
TEST_F(DispatcherTest, ACallSentAgainIsAnsweredFromItsFirstRun) {
  auto first = request("plugin:store|set", R"({"rid":0,"key":"k","value":1})");
  auto again = first;  // same callback numbers, as the message-channel fallback resends it
  auto a = send(first);
  auto b = send(again);
  EXPECT_EQ(store_->calls.size(), 1u);
  ASSERT_EQ(b.replies, 1);
  EXPECT_EQ(a.text(), b.text());
  // Other callback numbers are another call.
  send(request("plugin:store|set", R"({"rid":0,"key":"k","value":1})"));
  EXPECT_EQ(store_->calls.size(), 2u);
}

// The 9 MiB answer is delivered but not kept for resends. A resend is then told the answer is gone
// instead of running the service a second time.
TEST_F(DispatcherTest, LargeAnswersAreNotKeptButTheCallStillDoesNotRunTwice) {
  auto first = request("plugin:store|values");
  auto a = send(first);
  ASSERT_TRUE(a.reply.ok);
  EXPECT_EQ(a.reply.body.size(), 9u * 1024 * 1024);
  auto b = send(first);
  EXPECT_EQ(store_->calls.size(), 1u);
  EXPECT_FALSE(b.reply.ok);
  EXPECT_EQ(b.text(), "the answer to this call is no longer available");
}

// The dispatcher here gets a post function for the loop and a spawn function for the worker pool,
// and both only queue their tasks, so the test decides when each part runs. A small body is parsed
// where it arrives; the two 200 KiB bodies are parsed only when the spawned tasks run, and the
// service sees the good one only after the loop's tasks run.
TEST(DispatcherThreads, LargeArgumentObjectsAreParsedOnTheWorkerPoolAndHandledOnTheLoop) {
  auto authority = test::compiled_in_authority();
  ServiceRegistry registry;
  auto store = std::make_shared<RecordingService>("store");
  registry.add(store);
  std::vector<Task> spawned, posted;
  Dispatcher dispatcher(kKey, registry, authority, [&](Task task) { posted.push_back(std::move(task)); },
                        [&](Task task) { spawned.push_back(std::move(task)); });
  auto call = [&](std::string body, std::string callback) {
    IpcRequest r;
    r.command = "plugin:store|set";
    r.headers = {{"x-qb-invoke-key", kKey}, {"x-qb-callback", callback}, {"x-qb-error", "0"},
                 {"content-type", "application/json"}};
    r.body = Bytes(body.begin(), body.end());
    r.window_label = r.webview_label = "main";
    auto replies = std::make_shared<std::vector<IpcReply>>();
    dispatcher.dispatch(std::move(r), [replies](const IpcReply& reply) { replies->push_back(reply); });
    return replies;
  };
  // Takes the current tasks out before running them, so tasks queued while they run wait for the
  // next drain; this is why `posted` is drained twice.
  auto drain = [](std::vector<Task>& tasks) {
    auto now = std::move(tasks);
    tasks.clear();
    for (auto& task : now) task();
  };

  // Small ones are read where they arrive.
  call(R"({"rid":0,"key":"small","value":1})", "1");
  EXPECT_TRUE(spawned.empty());
  ASSERT_EQ(store->calls.size(), 1u);

  std::string big = R"({"rid":0,"key":"big","value":")" + std::string(200 * 1024, 'x') + R"("})";
  auto good = call(big, "2");
  // Bodies of this size are spawned to the worker even when they are malformed, and the parse
  // error still comes back as a single reply.
  auto bad = call("[" + std::string(200 * 1024, ' ') + "oops", "3");
  ASSERT_EQ(spawned.size(), 2u);
  EXPECT_EQ(store->calls.size(), 1u);  // nothing handled before the worker has parsed it
  drain(spawned);                       // the worker pool
  EXPECT_EQ(store->calls.size(), 1u);  // the service still waits for the loop
  drain(posted);                        // the loop: the service's call, then the replies
  drain(posted);
  ASSERT_EQ(store->calls.size(), 2u);
  EXPECT_EQ(store->calls[1].args["value"].get<std::string>().size(), 200u * 1024);
  ASSERT_EQ(bad->size(), 1u);
  EXPECT_EQ(std::string((*bad)[0].body.begin(), (*bad)[0].body.end()),
            "invalid args `args` for command `set`: the body is not JSON");
  EXPECT_EQ(good->size(), 1u);
}
