// Figures for the native HTTP service next to curl's, on the same URLs of one local server:
// a 50 MB download, a 20 MB upload (raw body and the list-of-numbers form), and a run of small
// requests with and without the shared connection cache. The service is driven through its
// commands, as the page's calls reach it, without the web view's part of the trip.
//
//   qb_http_bench                 runs everything and prints the table
//   qb_http_bench --client ...    one measurement in a fresh process (its peak memory is its own)

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "services/http_service.hpp"
#include "support/fake_app.hpp"
#include "support/test_http_server.hpp"

namespace {

using namespace qb;
using Clock = std::chrono::steady_clock;

// Both sizes are binary: 50u << 20 is 52,428,800 bytes and 20u << 20 is 20,971,520. The download
// mode checks the received size against this exact count.
constexpr std::size_t kDownloadBytes = 50u << 20;
constexpr std::size_t kUploadBytes = 20u << 20;
constexpr int kSmallRequests = 300;

// Measures on the steady clock, so a change of the wall clock during a run cannot skew the figure.
double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// On Linux ru_maxrss is the highest resident set of the process so far, in KiB. It never falls, so
// any later reading includes every earlier peak.
long peak_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

std::string origin_of(const std::string& url) {
  auto scheme_end = url.find("://") + 3;
  return url.substr(0, url.find('/', scheme_end));
}

// A service whose fetch scope admits the one origin of the bench server.
struct Client {
  Client(const std::string& origin, services::http::ClientOptions options) {
    framework::ResolvedPermissions permissions;
    framework::Grant grant;
    grant.windows = {"main"};
    grant.scope_id = 1;
    permissions.allowed_commands["plugin:http|fetch"] = {grant};
    permissions.command_scopes[1].allow.push_back(Json{{"url", origin + "/**"}});
    app.use_authority(framework::RuntimeAuthority(framework::Catalogue{}, std::move(permissions),
                                                  [](std::string_view) { return std::optional<std::string>{}; }));
    service = services::make_http_service(std::move(options));
    (void)service->setup(app);
  }
  // The destructor body runs before the members are destroyed, so on_exit reaches the service
  // while app still exists.
  ~Client() { service->on_exit(); }

  // Sends one command and waits for its reply. A non-empty headers map selects the raw-body form,
  // which sends raw and headers and ignores args. Otherwise only args is sent and raw is dropped.
  framework::InvokeReply call(std::string_view command, Json args, qb::Bytes raw = {},
                              std::map<std::string, std::string> headers = {}) {
    auto invoke = test::make_call(*service, command);
    // Authorizes with both labels "main". When authorize yields nothing, the request goes out with
    // no grants.
    auto grants = app.authority().authorize(invoke.request.command, "main", "main", framework::CallerOrigin{});
    if (grants) invoke.request.grants = *grants;
    if (!headers.empty()) {
      invoke.request.raw_body = true;
      invoke.request.raw = std::move(raw);
      invoke.request.headers = std::move(headers);
    } else {
      invoke.request.args = std::move(args);
    }
    auto pending = test::start_call(*service, std::move(invoke));
    return test::await_reply(pending);
  }

  // Sends and reads the whole body; answers the body's size, or -1 on failure.
  long long finish(const framework::InvokeReply& rid) {
    if (rid.kind == framework::InvokeReply::Kind::error) {
      std::fprintf(stderr, "fetch: %s\n", rid.error.c_str());
      return -1;
    }
    // fetch answers a request id. fetch_send takes it and answers JSON whose "rid" is the id that
    // fetch_read_body is called with.
    auto head = call("fetch_send", Json{{"rid", rid.json}});
    if (head.kind == framework::InvokeReply::Kind::error) {
      std::fprintf(stderr, "send: %s\n", head.error.c_str());
      return -1;
    }
    long long size = 0;
    // Reads chunks until the final one. The last byte of each chunk is a flag and is not counted:
    // 1 ends the loop without adding that chunk; otherwise the size grows by the chunk's length
    // minus one, so a 65,537-byte chunk adds 65,536. Any reply that is not raw, including an
    // error, gives -1.
    for (;;) {
      auto chunk = call("fetch_read_body", Json{{"rid", head.json["rid"]}});
      if (chunk.kind != framework::InvokeReply::Kind::raw) return -1;
      if (chunk.raw.bytes().back() == 1) return size;
      size += static_cast<long long>(chunk.raw.size()) - 1;
    }
  }

  test::FakeApp app;
  framework::ServicePtr service;
};

// Every request declares octet-stream as its content type. data defaults to JSON null, which the
// GETs use.
Json client_config(const std::string& method, const std::string& url, Json data = nullptr) {
  return Json{{"method", method},
              {"url", url},
              {"headers", Json::array({Json::array({"content-type", "application/octet-stream"})})},
              {"data", std::move(data)}};
}

// Keeps ASCII letters, digits and -_.!~*'() and writes every other byte as %XX in upper-case hex,
// so the JSON config can travel in a header: "{" becomes "%7B". hex holds three characters plus
// the terminator.
std::string percent_encode(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || std::string_view("-_.!~*'()").find(static_cast<char>(c)) != std::string_view::npos) {
      out += static_cast<char>(c);
    } else {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      out += hex;
    }
  }
  return out;
}

// One measurement; prints "<seconds> <peak KiB> <baseline KiB>".
int client_main(int argc, char** argv) {
  // The arguments after --client are the mode, the URL, optionally "fresh" to turn off connection
  // sharing, and optionally a PEM file of extra roots. argv[5] is only read when argv[4] is
  // present.
  std::string mode = argv[2], url = argv[3];
  services::http::ClientOptions options;
  if (argc > 4 && std::string(argv[4]) == "fresh") options.share_connections = false;
  if (argc > 5) {
    std::ifstream roots(argv[5]);
    options.extra_roots_pem.assign(std::istreambuf_iterator<char>(roots), {});
  }
  Client client(origin_of(url), options);
  // Start the worker pool and read the proxy settings before the clock runs, as curl's own
  // start-up is outside its time_total.
  client.finish(client.call("fetch", Json{{"clientConfig", client_config("GET", origin_of(url) + "/small")}}));
  // The baseline is taken after the warm-up request, so it already includes start-up and one full
  // fetch.
  long baseline = peak_kib();
  double elapsed = 0;
  // Each mode times only its own requests. A failure returns 1 before anything is printed, which
  // the parent reads as no measurement.
  if (mode == "download") {
    auto start = Clock::now();
    long long size = client.finish(client.call("fetch", Json{{"clientConfig", client_config("GET", url)}}));
    elapsed = seconds_since(start);
    // A short download or a failed one (-1) fails the run.
    if (size != static_cast<long long>(kDownloadBytes)) return 1;
  } else if (mode == "upload") {
    qb::Bytes body(kUploadBytes, 'u');
    auto start = Clock::now();
    Json rest = client_config("POST", url);
    // The config goes without "data" because the body travels raw. It is carried percent-encoded
    // in the header "clientconfig".
    rest.erase("data");
    auto rid = client.call("fetch", nullptr, std::move(body), {{"clientconfig", percent_encode(rest.dump())}});
    if (client.finish(rid) < 0) return 1;
    elapsed = seconds_since(start);
  } else if (mode == "upload-numbers") {
    // The page's JSON text as the shell receives it: parse, convert, send.
    std::string text;
    // Every element after the first is ",117", four characters, so four bytes per body byte cover
    // the array. 117 is the code of 'u', the same bytes as the raw upload.
    text.reserve(kUploadBytes * 4);
    text += R"({"clientConfig":{"method":"POST","url":")" + url + R"(","headers":[],"data":[)";
    for (std::size_t i = 0; i < kUploadBytes; ++i) text += i ? ",117" : "117";
    text += "]}}";
    // The clock starts before parsing, so the JSON parse and the conversion of the numbers are
    // part of the figure.
    auto start = Clock::now();
    Json args = Json::parse(text);
    // clear alone keeps the capacity. shrink_to_fit then asks to give back the roughly 80 MiB of
    // text before the parsed arguments are sent.
    text.clear();
    text.shrink_to_fit();
    if (client.finish(client.call("fetch", std::move(args))) < 0) return 1;
    elapsed = seconds_since(start);
  } else if (mode == "small") {
    auto start = Clock::now();
    // Each request is sent and read to the end before the next starts, so connection reuse is the
    // only difference between the shared and fresh runs.
    for (int i = 0; i < kSmallRequests; ++i)
      if (client.finish(client.call("fetch", Json{{"clientConfig", client_config("GET", url)}})) < 0) return 1;
    elapsed = seconds_since(start);
  }
  std::printf("%.6f %ld %ld\n", elapsed, peak_kib(), baseline);
  return 0;
}

// seconds stays -1 when a run failed or printed nothing usable.
struct Measure {
  double seconds = -1;
  long peak_kib = 0;
  long baseline_kib = 0;
};

// Starts this same executable again with "--client" and each argument in single quotes, then reads
// the one line it prints. readlink writes no terminator; the zeroed buffer and the size minus one
// leave one.
Measure run_client(const std::vector<std::string>& args) {
  char self[4096] = {};
  if (readlink("/proc/self/exe", self, sizeof self - 1) < 0) return {};
  std::string command = std::string(self) + " --client";
  for (const auto& arg : args) command += " '" + arg + "'";
  Measure m;
  if (FILE* out = popen(command.c_str(), "r")) {
    // A client that returned 1 prints nothing, so fewer than three fields match and seconds
    // becomes -1.
    if (std::fscanf(out, "%lf %ld %ld", &m.seconds, &m.peak_kib, &m.baseline_kib) != 3) m.seconds = -1;
    pclose(out);
  }
  return m;
}

// curl writes the body to /dev/null and prints only its total time in seconds.
double run_curl(const std::string& arguments) {
  std::string command = "curl -s -o /dev/null -w '%{time_total}' " + arguments;
  double seconds = -1;
  if (FILE* out = popen(command.c_str(), "r")) {
    if (std::fscanf(out, "%lf", &seconds) != 1) seconds = -1;
    pclose(out);
  }
  return seconds;
}

// Returns the smallest non-negative result of the runs. Failed runs, which are negative, are
// skipped, and -1 comes back when every run failed.
template <typename F>
double best_of(int times, F f) {
  double best = -1;
  for (int i = 0; i < times; ++i) {
    double s = f();
    if (s >= 0 && (best < 0 || s < best)) best = s;
  }
  return best;
}

// With a size, throughput is size_mb / seconds: 50 in 0.25 s prints 200.0 MB/s. The ratio is
// native time over curl time, so a value below 1 means the service was faster.
void row(const char* what, double native, double curl, const char* unit, double size_mb) {
  if (size_mb > 0)
    std::printf("%-34s %9.3f s %9.1f MB/s | curl %9.3f s %9.1f MB/s | ratio %.2f %s\n", what, native,
                size_mb / native, curl, size_mb / curl, native / curl, unit);
  else
    std::printf("%-34s %9.3f s | curl %9.3f s | ratio %.2f %s\n", what, native, curl, native / curl, unit);
}

}  // namespace

int main(int argc, char** argv) {
  // Client mode needs at least a mode and a URL after the flag.
  if (argc > 3 && std::string(argv[1]) == "--client") return client_main(argc, argv);

  test::TestHttpServer server;
  std::string download(kDownloadBytes, 'd');
  server.on("/download", [&](const test::ReceivedRequest&, test::TestConnection& out) { out.respond(200, {}, download); });
  // Answers with the received body's length as text.
  server.on("/upload", [](const test::ReceivedRequest& r, test::TestConnection& out) {
    out.respond(200, {}, std::to_string(r.body.size()));
  });
  server.on("/small", [](const test::ReceivedRequest&, test::TestConnection& out) { out.respond(200, {}, "ok"); });

  // curl reads its upload body from this file, while the client process builds its own body in
  // memory.
  std::string upload_file = "/tmp/qb-http-bench-upload.bin";
  { std::ofstream(upload_file, std::ios::binary) << std::string(kUploadBytes, 'u'); }

  std::printf("HTTP service against curl, local server %s (best of 3)\n\n", server.origin().c_str());

  double curl_down = best_of(3, [&] { return run_curl("'" + server.url("/download") + "'"); });
  Measure down;
  // Keeps the whole Measure of the fastest successful run, so the memory figures belong to that
  // same run.
  for (int i = 0; i < 3; ++i) {
    auto m = run_client({"download", server.url("/download")});
    if (m.seconds >= 0 && (down.seconds < 0 || m.seconds < down.seconds)) down = m;
  }
  row("download 50 MB", down.seconds, curl_down, "(target: throughput >= 0.5x curl)", 50);

  double curl_up = best_of(3, [&] {
    // Without curl's "Expect: 100-continue" pause, which the service does not make either.
    return run_curl("--data-binary @" + upload_file + " -H 'Content-Type: application/octet-stream' -H 'Expect:' '" +
                    server.url("/upload") + "'");
  });
  Measure up;
  for (int i = 0; i < 3; ++i) {
    auto m = run_client({"upload", server.url("/upload")});
    if (m.seconds >= 0 && (up.seconds < 0 || m.seconds < up.seconds)) up = m;
  }
  row("upload 20 MB, raw body", up.seconds, curl_up, "(target: time <= 3x curl)", 20);
  // The peak is set against the 20 MiB body: peak_kib / 1024 gives MiB, so a peak of 61,440 KiB
  // prints 3.00x.
  std::printf("%-34s peak %ld KiB, %.2fx the body (target <= 4x); before the upload %ld KiB\n", "  memory of the client process",
              up.peak_kib, up.peak_kib / 1024.0 / 20, up.baseline_kib);

  // This runs once. curl's raw-upload time is the reference, since curl has no list-of-numbers
  // form.
  Measure numbers = run_client({"upload-numbers", server.url("/upload")});
  row("upload 20 MB, list of numbers", numbers.seconds, curl_up, "(native part only)", 20);
  std::printf("%-34s peak %ld KiB, %.2fx the body\n", "  memory of the client process", numbers.peak_kib,
              numbers.peak_kib / 1024.0 / 20);

  std::printf("\n%d small GETs, one after another:\n", kSmallRequests);
  auto shared = run_client({"small", server.url("/small"), "shared"});
  // Any fourth argument other than "fresh" leaves share_connections as ClientOptions sets it.
  auto fresh = run_client({"small", server.url("/small"), "fresh"});
  std::printf("%-34s %9.3f s  %7.0f req/s\n", "  shared connection cache", shared.seconds, kSmallRequests / shared.seconds);
  std::printf("%-34s %9.3f s  %7.0f req/s\n", "  a new connection each", fresh.seconds, kSmallRequests / fresh.seconds);
  std::printf("  connections the server saw: %d\n", server.connections());
  std::remove(upload_file.c_str());
  return 0;
}
