/*
 * Runs HTTP requests as libcurl easy handles inside one multi handle, which is driven by a pump
 * job on the worker pool. send builds a Transfer and queues a start command. Cancel and resume
 * commands arrive the same way through submit, which spawns the pump when none is scheduled or
 * wakes the one that is. Each round, the pump applies the queued commands, performs the transfers
 * and completes finished handles; it parks once nothing is queued and every transfer is paused.
 * Redirects are followed here rather than by libcurl: each hop's head is parsed and checked, then
 * the same easy handle is reconfigured for the next URL.
 */
#include "services/http/http_client.hpp"

#include <curl/curl.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <deque>
#include <map>
#include <mutex>

#include "platform/memory.hpp"
#include "services/http/ca_bundle.hpp"
#include "services/http/cookie_jar.hpp"
#include "services/http/curl_global.hpp"
#include "services/http/header_rules.hpp"
#include "services/http/status_text.hpp"

namespace qb::services::http {

namespace {

// Given to CURLOPT_BUFFERSIZE as the size of libcurl's receive buffer for each handle.
constexpr long kReceiveBufferSize = 256 * 1024;
// How long release_memory_soon waits before freed memory is handed back, so one release covers a
// burst of ended transfers.
constexpr std::chrono::milliseconds kReleaseDelay{1000};

std::string sending_failed_text(const framework::Url& url) {
  return "error sending request for url (" + url.href() + ")";
}

// Only these codes are followed; 300, 304 and any other status go to the page as ordinary answers.
bool is_redirect_status(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Each name is lowercased before the comparison, so lower_name must already be lower case for a
// match.
bool has_header(const std::vector<HeaderPair>& headers, std::string_view lower_name) {
  for (const auto& [name, value] : headers)
    if (ascii_lower(name) == lower_name) return true;
  return false;
}

// Drops every header whose lowercased name is among names and keeps the rest in order; names must
// be given in lower case.
void remove_headers(std::vector<HeaderPair>& headers, std::initializer_list<std::string_view> names) {
  std::erase_if(headers, [&](const HeaderPair& header) {
    std::string lower = ascii_lower(header.first);
    for (auto name : names)
      if (lower == name) return true;
    return false;
  });
}

// Scheme, host and port must all match, so http and https on one host count as different origins.
bool same_origin(const framework::Url& a, const framework::Url& b) {
  return a.scheme() == b.scheme() && a.host() == b.host() && a.port() == b.port();
}

// The redirect target as libcurl would resolve it against the URL that answered.
std::optional<framework::Url> resolve_location(const framework::Url& base, const std::string& location) {
  // One CURLU handle resolves both strings: the base is set first so that a relative location
  // resolves against it. A failed step, or a result that framework::Url cannot parse, leaves the
  // answer empty, and end_of_head then treats the answer as no redirect.
  CURLU* url = curl_url();
  std::optional<framework::Url> resolved;
  if (curl_url_set(url, CURLUPART_URL, base.href().c_str(), 0) == CURLUE_OK &&
      curl_url_set(url, CURLUPART_URL, location.c_str(),
                   CURLU_NON_SUPPORT_SCHEME | CURLU_URLENCODE | CURLU_ALLOW_SPACE) == CURLUE_OK) {
    char* text = nullptr;
    // The text from curl_url_get is libcurl's to free, so curl_free releases it once it has been
    // parsed.
    if (curl_url_get(url, CURLUPART_URL, &text, 0) == CURLUE_OK) {
      auto parsed = framework::Url::parse(text);
      if (parsed) resolved = std::move(parsed).value();
      curl_free(text);
    }
  }
  curl_url_cleanup(url);
  return resolved;
}

}  // namespace

// One request from its send to the end of its body. The pump alone touches it, except through
// its body stream.
struct Transfer {
  PreparedRequest request;  // of the current hop
  ProxyChoice proxy;
  // Called at most once: deliver_head and fail_send each move it out and clear it before calling
  // it.
  HttpClient::HeadHandler on_head;
  // Created in send and shared with the page's reads; on_body feeds it only in the body phase.
  std::shared_ptr<BodyStream> body;

  // Null until start succeeds and again after release; cancel and finish check it to tell whether
  // libcurl still holds the transfer.
  CURL* easy = nullptr;
  curl_slist* header_list = nullptr;
  // libcurl writes its failure detail here, and complete prefers it over the code's generic text.
  char error[CURL_ERROR_SIZE] = {};
  // Hops already followed, compared against max_redirections in end_of_head and raised by
  // next_hop.
  unsigned redirects = 0;

  // head while an answer's head is read, redirect while a redirect answer is drained, body once
  // the head has gone to the page.
  enum class Phase { head, redirect, body } phase = Phase::head;
  // Parsed from the status line; reset to 0 at each new status line and at each hop.
  long status = 0;
  std::vector<HeaderPair> headers;
  // Only the first location header of an answer is kept.
  std::optional<std::string> location;
  std::optional<framework::Url> next_url;
  // next_hop never resets it, so it stays true once any answer along the redirect chain sets a
  // cookie.
  bool set_cookies = false;
  // Once true, later failures go to the body stream instead of on_head.
  bool head_sent = false;
  bool cancelled = false;
  // Set when on_body pauses libcurl and cleared by the resume command; the pump parks only when
  // every active transfer has it set.
  bool curl_paused = false;
  Result<void> stopped;  // failed: a callback stopped the transfer for this reason

  // The phase switches to body before the handler runs, so later header lines count as trailers
  // and body bytes reach the stream.
  void deliver_head() {
    head_sent = true;
    phase = Phase::body;
    ResponseHead head{status, std::string(status_reason(status)), request.url.href(), headers, set_cookies};
    auto handler = std::move(on_head);
    on_head = nullptr;
    if (handler) handler(std::move(head), body);
  }

  // Before the head, the failure goes to on_head with no body stream; after the head, the body
  // stream carries it instead.
  void fail_send(std::string text) {
    if (head_sent) {
      body->fail(std::move(text));
      return;
    }
    head_sent = true;
    auto handler = std::move(on_head);
    on_head = nullptr;
    if (handler) handler(make_error(std::move(text)), nullptr);
  }

  // End of one answer's head: follow a redirect, or hand the head over.
  bool end_of_head() {
    // A 1xx answer other than 101 comes before the real one. Returning true keeps reading, and the
    // next status line resets the head.
    if (status >= 100 && status < 200 && status != 101) return true;  // interim answer
    // A max_redirections of 0 turns following off, so the redirect answer itself goes to the page.
    if (is_redirect_status(status) && location && request.max_redirections > 0) {
      auto target = resolve_location(request.url, *location);
      if (target) {
        // The limit counts hops already made. With 10, the tenth redirect is followed (redirects
        // is 9), and the eleventh fails (redirects is 10).
        if (redirects >= request.max_redirections) {
          stopped = make_error("error following redirect for url (" + request.url.href() + ")");
          // Returning false makes on_header return 0, which libcurl treats as a write error;
          // complete then reports the reason in stopped.
          return false;
        }
        // check_redirect sees the resolved target before anything is sent to it, and its refusal
        // becomes the failure of the send.
        if (request.check_redirect) {
          auto allowed = request.check_redirect(*target);
          if (!allowed) {
            stopped = std::move(allowed);
            return false;
          }
        }
        next_url = std::move(target);
        // libcurl still drains the redirect answer's body. on_body discards that body in this
        // phase, and complete starts the next hop once the handle is done.
        phase = Phase::redirect;
        return true;
      }
      // A target that does not parse is no redirect: the answer is the page's.
    }
    // The head travels to the page as JSON text, which holds UTF-8 only.
    for (const auto& [name, value] : headers) {
      // Only the head handed to the page is checked; a redirect's headers are never delivered, so
      // they never reach this loop.
      if (!is_valid_utf8(name)) {
        stopped = make_error("header name is not valid UTF-8");
        return false;
      }
      if (!is_valid_utf8(value)) {
        stopped = make_error("header value of `" + name + "` is not valid UTF-8");
        return false;
      }
    }
    deliver_head();
    return true;
  }

  // libcurl calls this once for each line of a head, including the status line and the blank line,
  // so a chunk never holds two lines.
  static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto& self = *static_cast<Transfer*>(user);
    std::size_t length = size * count;
    std::string_view line(data, length);
    // Lines that arrive after deliver_head are trailers and are dropped.
    if (self.phase == Phase::body) return length;  // trailers
    // A status line opens a new answer, such as the real one after a 100 or the answer of a new
    // hop, so the previous head is discarded.
    if (line.starts_with("HTTP/")) {
      self.status = 0;
      self.headers.clear();
      self.location.reset();
      // The status is the run of digits right after the first space. "HTTP/1.1 404 Not Found"
      // gives 404 and "HTTP/2 200" gives 200; a line with no digits there leaves 0.
      std::size_t space = line.find(' ');
      if (space != std::string_view::npos)
        for (std::size_t i = space + 1; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i)
          self.status = self.status * 10 + (line[i] - '0');
      return length;
    }
    // The blank line ends the head. Returning 0 instead of length aborts the transfer with stopped
    // set.
    if (trim_http_blanks(line).empty()) return self.end_of_head() ? length : 0;
    // A folded line with no header before it falls through and is parsed as a header line of its
    // own.
    if ((line.front() == ' ' || line.front() == '\t') && !self.headers.empty()) {
      // An obsolete folded line continues the header before it.
      auto& value = self.headers.back().second;
      value += ' ';
      value += trim_http_blanks(line);
      return length;
    }
    std::size_t colon = line.find(':');
    // A line without a colon is skipped.
    if (colon == std::string_view::npos) return length;
    // Names are stored in lower case, and values are trimmed of blanks at both ends.
    std::string name = ascii_lower(trim_http_blanks(line.substr(0, colon)));
    std::string value(trim_http_blanks(line.substr(colon + 1)));
    if (name == "set-cookie") self.set_cookies = true;
    if (name == "location" && !self.location) self.location = value;
    self.headers.emplace_back(std::move(name), std::move(value));
    return length;
  }

  static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto& self = *static_cast<Transfer*>(user);
    std::size_t length = size * count;
    // Bytes before the body phase belong to a redirect answer and are consumed without being read.
    if (self.phase != Phase::body) return length;  // a redirect's own body
    // offer refuses when the stream is full. After a pause, libcurl keeps this chunk and delivers
    // it again once CURLPAUSE_CONT is given.
    if (!self.body->offer(data, length)) {
      self.curl_paused = true;
      return CURL_WRITEFUNC_PAUSE;
    }
    return length;
  }
};

// Holds the multi handle, the command queue with its flags under mutex, and the map of transfers
// that libcurl currently holds. Apart from the queue and its flags, handle and transfer state is
// changed by the running pump or by shutdown's inline cleanup.
struct HttpClient::Core : std::enable_shared_from_this<HttpClient::Core> {
  enum class Op { start, cancel, resume };
  struct Command {
    Op op;
    std::shared_ptr<Transfer> transfer;
  };

  Core(framework::AsyncRuntime& runtime, std::shared_ptr<CookieJar> jar, ClientOptions options)
      : runtime(runtime), jar(std::move(jar)), options(std::move(options)) {
    // libcurl's global setup must come before curl_multi_init.
    ensure_curl_global();
    roots = std::string(builtin_ca_bundle());
    if (!this->options.extra_roots_pem.empty()) roots += "\n" + this->options.extra_roots_pem;
    multi = curl_multi_init();
  }

  // Any easy handle still in active is cleaned up before the multi handle itself.
  ~Core() {
    for (auto& [easy, transfer] : active) release(*transfer);
    active.clear();
    curl_multi_cleanup(multi);
  }

  // A command is queued under the lock unless shutdown has begun. Clearing command.transfer marks
  // the command as queued, so a transfer that is still set after the lock means the command was
  // refused.
  void submit(Command command) {
    bool spawn = false;
    {
      std::lock_guard lock(mutex);
      if (!stopping) {
        commands.push_back(command);
        // Only the first submit after the pump parks spawns a new pump; later submits only wake
        // its poll.
        if (!scheduled) scheduled = spawn = true;
        command.transfer = nullptr;
      }
    }
    if (command.transfer) {  // stopped: the request never starts
      // A refused start fails its send with the canceled text; a refused cancel or resume needs
      // nothing more.
      if (command.op == Op::start) command.transfer->fail_send(std::string(kCanceledText));
      return;
    }
    if (spawn)
      runtime.spawn([self = shared_from_this()] { self->pump(); });
    else
      curl_multi_wakeup(multi);
  }

  // Sets stopping once; any later call returns at once.
  void shutdown() {
    bool inline_cleanup = false;
    {
      std::lock_guard lock(mutex);
      if (stopping) return;
      stopping = true;
      // With no pump about, this thread is the only one touching the handles.
      if (!scheduled) scheduled = inline_cleanup = true;
    }
    // Setting scheduled keeps any later pump from being spawned. When a pump is running instead,
    // waking it makes it see stopping and run abort_all itself.
    if (inline_cleanup)
      abort_all();
    else
      curl_multi_wakeup(multi);
  }

  // Each round takes the queued commands, lets libcurl make progress, completes finished
  // transfers, and then either parks or polls.
  void pump() {
    for (;;) {
      std::deque<Command> batch;
      {
        std::lock_guard lock(mutex);
        if (stopping) break;
        // Swapping under the lock lets the commands be applied unlocked while other threads keep
        // submitting.
        batch.swap(commands);
      }
      for (auto& command : batch) apply(command);

      int running = 0;
      curl_multi_perform(multi, &running);
      int left = 0;
      // A done message for a handle that is no longer in active is skipped.
      while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
        if (message->msg != CURLMSG_DONE) continue;
        auto found = active.find(message->easy_handle);
        if (found == active.end()) continue;
        // This copy keeps the transfer alive while complete erases it from active.
        std::shared_ptr<Transfer> transfer = found->second;
        complete(*transfer, message->data.result);
      }

      bool park = false;
      bool emptied = false;
      {
        std::lock_guard lock(mutex);
        if (stopping) break;
        // Paused transfers wait for the page's reads, which bring the pump back.
        if (commands.empty() && all_paused()) {
          scheduled = false;
          park = true;
          emptied = active.empty();
        }
      }
      if (park) {
        // Freed memory is handed back only once the last transfer has gone.
        if (emptied) release_memory_soon();
        return;
      }
      // Waits up to a second for socket activity or for a wakeup from submit or shutdown.
      curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
    }
    abort_all();  // stopping: `scheduled` stays set, so no pump starts again
  }

  // The ended transfers' buffers are free now but stay resident, spread over the arenas of
  // whichever workers ran the pump. One release a moment later serves a whole burst.
  void release_memory_soon() {
    // Without a timer nothing is released. The exchange lets only the first caller arm the timer
    // until it has fired.
    if (!options.release_timer || release_armed.exchange(true)) return;
    // The timer holds only a weak pointer, so it does not keep the core alive; if the core is
    // already gone, the callback does nothing.
    options.release_timer->start(kReleaseDelay, [weak = weak_from_this()] {
      auto core = weak.lock();
      if (!core) return;
      core->release_armed = false;
      core->runtime.spawn([] { platform::release_free_memory(); });  // it takes milliseconds
    });
  }

  bool all_paused() const {
    for (const auto& [easy, transfer] : active)
      if (!transfer->curl_paused) return false;
    return true;
  }

  // A cancel can be applied before its start: it only marks the transfer, and the start then fails
  // the send instead of opening a handle.
  void apply(Command& command) {
    Transfer& transfer = *command.transfer;
    switch (command.op) {
      case Op::start:
        if (transfer.cancelled) {
          transfer.fail_send(std::string(kCanceledText));
          return;
        }
        start(command.transfer);
        return;
      case Op::cancel:
        transfer.cancelled = true;
        // A transfer that libcurl does not hold, because it was never started or has already
        // finished, needs nothing more.
        if (!transfer.easy) return;
        transfer.fail_send(std::string(kCanceledText));
        finish(transfer);
        return;
      case Op::resume:
        // A resume for a transfer that is not paused, or that has ended, is ignored.
        if (transfer.easy && transfer.curl_paused) {
          transfer.curl_paused = false;
          curl_easy_pause(transfer.easy, CURLPAUSE_CONT);
        }
        return;
    }
  }

  // If the handle cannot be created or added, the send fails with the generic sending text; only a
  // handle that was added enters active.
  void start(const std::shared_ptr<Transfer>& transfer) {
    CURL* easy = curl_easy_init();
    if (!easy) {
      transfer->fail_send(sending_failed_text(transfer->request.url));
      return;
    }
    transfer->easy = easy;
    configure_common(*transfer);
    configure_hop(*transfer);
    if (curl_multi_add_handle(multi, easy) != CURLM_OK) {
      transfer->fail_send(sending_failed_text(transfer->request.url));
      release(*transfer);
      return;
    }
    active[easy] = transfer;
  }

  void configure_common(Transfer& transfer) {
    CURL* easy = transfer.easy;
    // The private pointer and the callback data point at the Transfer itself, which active keeps
    // alive while libcurl holds the handle.
    curl_easy_setopt(easy, CURLOPT_PRIVATE, &transfer);
    // Keeps libcurl from using signals, which are process-wide, on the worker threads.
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, transfer.error);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Transfer::on_header);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Transfer::on_body);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, kReceiveBufferSize);

    curl_easy_setopt(easy, CURLOPT_SHARE, jar->share());
    curl_easy_setopt(easy, CURLOPT_COOKIEFILE, "");  // the engine on; the jar is the share's

    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);  // each hop is checked here first
    // Bodies reach the page still encoded as the server sent them.
    curl_easy_setopt(easy, CURLOPT_HTTP_CONTENT_DECODING, 0L);
    curl_easy_setopt(easy, CURLOPT_PATH_AS_IS, 1L);  // the URL is normalised already
    // The proxy's CONNECT answer is kept out of on_header, so only the server's heads are parsed.
    curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    // HTTP/2 is offered over TLS only; plain http stays on HTTP/1.1.
    curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));

    // Only the built-in roots: no file or folder of the system's store, for servers or proxies.
    curl_blob blob{roots.data(), roots.size(), CURL_BLOB_NOCOPY};
    curl_easy_setopt(easy, CURLOPT_CAINFO, nullptr);
    curl_easy_setopt(easy, CURLOPT_CAPATH, nullptr);
    // CURL_BLOB_NOCOPY points libcurl at roots itself, so that string must stay unchanged for as
    // long as any easy handle exists.
    curl_easy_setopt(easy, CURLOPT_CAINFO_BLOB, &blob);
    curl_easy_setopt(easy, CURLOPT_PROXY_CAINFO, nullptr);
    curl_easy_setopt(easy, CURLOPT_PROXY_CAPATH, nullptr);
    curl_easy_setopt(easy, CURLOPT_PROXY_CAINFO_BLOB, &blob);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(easy, CURLOPT_PROXY_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_PROXY_SSL_VERIFYHOST, 2L);
    // One value carries a minimum of TLS 1.2 and a maximum of TLS 1.3, used for the server and the
    // proxy alike.
    long tls = static_cast<long>(CURL_SSLVERSION_TLSv1_2) | static_cast<long>(CURL_SSLVERSION_MAX_TLSv1_3);
    curl_easy_setopt(easy, CURLOPT_SSLVERSION, tls);
    curl_easy_setopt(easy, CURLOPT_PROXY_SSLVERSION, tls);

    // No time-out unless the request names one (libcurl's own default is 300 s).
    long connect_ms = transfer.request.connect_timeout_ms.value_or(INT_MAX);
    // A timeout of 0 or less becomes 1 ms, because 0 would select libcurl's default. For example,
    // -5 gives 1, 2500 gives 2500, and no value gives INT_MAX.
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, connect_ms > 0 ? connect_ms : 1L);

    // With sharing off, each request opens a new connection and closes it afterwards.
    if (!options.share_connections) {
      curl_easy_setopt(easy, CURLOPT_FRESH_CONNECT, 1L);
      curl_easy_setopt(easy, CURLOPT_FORBID_REUSE, 1L);
    }
    // Proxy credentials are set only when a user name is given, and the password is set along with
    // it even when empty.
    if (!transfer.proxy.username.empty()) {
      curl_easy_setopt(easy, CURLOPT_PROXYUSERNAME, transfer.proxy.username.c_str());
      curl_easy_setopt(easy, CURLOPT_PROXYPASSWORD, transfer.proxy.password.c_str());
    }
  }

  // Sets everything that changes from hop to hop. next_hop calls it again on the same handle, so
  // each option set here must also undo what the previous hop set.
  void configure_hop(Transfer& transfer) {
    CURL* easy = transfer.easy;
    const PreparedRequest& request = transfer.request;
    std::string href = request.url.href();
    curl_easy_setopt(easy, CURLOPT_URL, href.c_str());

    // HTTPGET and a null CUSTOMREQUEST come first, undoing the previous hop's method and body
    // settings.
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, nullptr);
    if (request.method == "HEAD") {
      curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
    } else if (request.body) {
      static const char empty = 0;
      // An empty body still gets a non-null pointer, so libcurl sends zero bytes instead of
      // falling back to its read callback.
      const char* data = request.body->empty() ? &empty : reinterpret_cast<const char*>(request.body->data());
      // An explicit size makes bodies containing zero bytes go out whole.
      curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
      curl_easy_setopt(easy, CURLOPT_POSTFIELDS, data);
      // POSTFIELDS implies POST, so any other method with a body, such as PUT, is named through
      // CUSTOMREQUEST.
      if (request.method != "POST") curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    } else if (request.method != "GET") {
      curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }

    // libcurl keeps only a pointer to the list, so the previous hop's list is freed here and the
    // new one lives in the Transfer until release.
    curl_slist_free_all(transfer.header_list);
    transfer.header_list = nullptr;
    auto add = [&](const std::string& line) { transfer.header_list = curl_slist_append(transfer.header_list, line.c_str()); };
    for (const auto& [name, value] : request.headers)
      add(value.empty() ? name + ";" : name + ": " + value);  // "name:" alone would remove it
    // libcurl's own defaults that the request did not ask for.
    if (!has_header(request.headers, "accept")) add("Accept:");
    if (request.body && !has_header(request.headers, "content-type")) add("Content-Type:");
    // An empty Expect header keeps libcurl from waiting for 100-continue before it sends a body.
    add("Expect:");
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, transfer.header_list);

    const auto& proxies = transfer.proxy.settings;
    // An https URL takes the https proxy and any other URL takes the http one, with all as the
    // fallback when that is empty. The choice is made per hop, so a redirect across schemes can
    // switch proxies.
    std::string proxy = request.url.scheme() == "https" ? proxies.https : proxies.http;
    if (proxy.empty()) proxy = proxies.all;
    curl_easy_setopt(easy, CURLOPT_PROXY, proxy.c_str());  // "" also keeps libcurl off the environment
    curl_easy_setopt(easy, CURLOPT_NOPROXY, proxies.no_proxy.c_str());
  }

  // The handle leaves the multi handle before it is reconfigured and rejoins for the new URL,
  // keeping the options from configure_common.
  void next_hop(Transfer& transfer) {
    curl_multi_remove_handle(multi, transfer.easy);
    PreparedRequest& request = transfer.request;
    // A 303 turns any method but GET and HEAD into GET, while 301 and 302 do so only for POST. A
    // PUT answered with 302 keeps its method and its body.
    bool to_get = (transfer.status == 303 && request.method != "GET" && request.method != "HEAD") ||
                  ((transfer.status == 301 || transfer.status == 302) && request.method == "POST");
    if (to_get) {
      request.method = "GET";
      request.body = nullptr;
      remove_headers(request.headers, {"content-type", "content-length", "content-encoding",
                                       "content-language", "content-location", "transfer-encoding"});
    }
    // The authorization header is kept only when the next URL has the same origin.
    if (!same_origin(request.url, *transfer.next_url)) remove_headers(request.headers, {"authorization"});
    request.url = std::move(*transfer.next_url);
    ++transfer.redirects;
    transfer.next_url.reset();
    // The head state is reset as a new status line would reset it, but set_cookies is kept for the
    // final ResponseHead.
    transfer.status = 0;
    transfer.headers.clear();
    transfer.location.reset();
    transfer.phase = Transfer::Phase::head;
    configure_hop(transfer);
    // If the handle cannot be added again, the send fails and the transfer is taken out of the
    // pump.
    if (curl_multi_add_handle(multi, transfer.easy) != CURLM_OK) {
      transfer.fail_send(sending_failed_text(request.url));
      finish(transfer);
    }
  }

  // Called for each handle that libcurl reports done. A redirect that finished draining goes on to
  // the next hop. A success delivers any head not yet delivered and ends the body. A failure
  // reports the stop reason a callback recorded; failing that, the generic sending text before the
  // head, or libcurl's detail on the body after it.
  void complete(Transfer& transfer, CURLcode code) {
    if (code == CURLE_OK && transfer.phase == Transfer::Phase::redirect) {
      next_hop(transfer);
      return;
    }
    if (code == CURLE_OK) {
      if (!transfer.head_sent) transfer.deliver_head();
      transfer.body->finish();
    } else if (!transfer.stopped) {
      transfer.fail_send(transfer.stopped.error());
    } else if (!transfer.head_sent) {
      transfer.fail_send(sending_failed_text(transfer.request.url));
    } else {
      // The error buffer holds libcurl's specific message when it wrote one; otherwise the code's
      // general text is used.
      std::string detail = transfer.error[0] ? transfer.error : curl_easy_strerror(code);
      transfer.body->fail("request or response body error: " + detail);
    }
    finish(transfer);
  }

  // Takes the transfer out of the pump; its body stream lives on with the page.
  void finish(Transfer& transfer) {
    CURL* easy = transfer.easy;
    // A transfer that never started or has already finished needs nothing, so a second finish does
    // no harm.
    if (!easy) return;
    curl_multi_remove_handle(multi, easy);
    release(transfer);
    active.erase(easy);  // may end the transfer itself: nothing after this
  }

  // Static so that the destructor can use it. It leaves the Transfer without handles, which finish
  // and cancel read as ended.
  static void release(Transfer& transfer) {
    if (transfer.easy) curl_easy_cleanup(transfer.easy);
    transfer.easy = nullptr;
    curl_slist_free_all(transfer.header_list);
    transfer.header_list = nullptr;
  }

  // Fails every queued start and every active transfer with the canceled text; queued cancels and
  // resumes are dropped.
  void abort_all() {
    std::deque<Command> pending;
    {
      std::lock_guard lock(mutex);
      pending.swap(commands);
    }
    for (auto& command : pending)
      if (command.op == Op::start) command.transfer->fail_send(std::string(kCanceledText));
    // Iterates over a copy because finish erases entries from active.
    auto transfers = active;
    for (auto& [easy, transfer] : transfers) {
      transfer->fail_send(std::string(kCanceledText));
      finish(*transfer);
    }
  }

  framework::AsyncRuntime& runtime;
  std::shared_ptr<CookieJar> jar;
  ClientOptions options;
  std::string roots;
  CURLM* multi = nullptr;

  std::mutex mutex;
  std::deque<Command> commands;
  bool scheduled = false;  // a pump is queued or running
  // Set once by shutdown; from then on submit refuses commands and the pump exits.
  bool stopping = false;
  // True while a release timer is pending.
  std::atomic<bool> release_armed = false;

  std::map<CURL*, std::shared_ptr<Transfer>> active;  // the pump's alone
};

HttpClient::HttpClient(framework::AsyncRuntime& runtime, std::shared_ptr<CookieJar> jar, ClientOptions options)
    : core_(std::make_shared<Core>(runtime, std::move(jar), std::move(options))) {}

// Destroying the client shuts it down, so transfers still pending fail with the canceled text.
HttpClient::~HttpClient() { shutdown(); }

void HttpClient::shutdown() { core_->shutdown(); }

// Builds the transfer here and hands it to the pump with a start command; only the pump changes it
// after that.
std::function<void()> HttpClient::send(PreparedRequest request, HeadHandler on_head) {
  auto transfer = std::make_shared<Transfer>();
  // A request without a proxy of its own uses the system's settings with no proxy credentials.
  transfer->proxy = request.proxy ? *request.proxy : ProxyChoice{platform::system_proxy_settings(), {}, {}};
  transfer->request = std::move(request);
  transfer->on_head = std::move(on_head);
  // Each transfer gets its own stream, which holds at most body_buffer_limit bytes before on_body
  // pauses the transfer.
  transfer->body = std::make_shared<BodyStream>(core_->options.body_buffer_limit);

  std::weak_ptr<Core> weak_core = core_;
  std::weak_ptr<Transfer> weak_transfer = transfer;
  // Commands hold the core and the transfer weakly, so once either is gone, resume and cancel do
  // nothing. The transfer owns the body stream, so strong pointers here would tie that stream back
  // to its own transfer.
  auto command = [weak_core, weak_transfer](Core::Op op) {
    return [weak_core, weak_transfer, op] {
      auto core = weak_core.lock();
      auto transfer = weak_transfer.lock();
      if (core && transfer) core->submit({op, transfer});
    };
  };
  transfer->body->on_resume = command(Core::Op::resume);
  transfer->body->on_cancel = command(Core::Op::cancel);
  core_->submit({Core::Op::start, transfer});
  // The returned cancel switch is the same command that the body stream's on_cancel uses.
  return command(Core::Op::cancel);
}

}  // namespace qb::services::http
