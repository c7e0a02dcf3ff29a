#include "platform/linux/scheme_transport.hpp"

#include <libsoup/soup.h>

#include <algorithm>
#include <memory>
#include <utility>

#include "base/text.hpp"
#include "platform/linux/glib_ownership.hpp"

namespace qb::platform {

namespace {

struct SchemeEntry {
  const WebWindows* windows;
  SchemeHandler handler;
  bool fail_outright;
};

// `expected` is the declared length, when there is one: reading straight into a buffer of that
// size spares the copies of a growing one (request bodies can be tens of megabytes). A body of
// more than `limit` bytes is given up as soon as that is known.
BodyRead read_stream(GInputStream* stream, std::size_t expected, std::size_t limit) {
  Bytes out;
  constexpr std::size_t kStep = 256 * 1024;
  constexpr std::size_t kMostSetAside = std::size_t{64} << 20;  // the length is a hint, not a promise
  if (expected > limit) return BodyRead::larger();
  out.resize(expected > 0 ? std::min(expected, kMostSetAside) : std::min(kStep, limit + 1));
  std::size_t filled = 0;
  for (;;) {
    if (filled == out.size()) {
      if (filled > limit) return BodyRead::larger();
      out.resize(std::min(out.size() + std::max(kStep, out.size() / 2), limit + 1));
    }
    gsize got = 0;
    if (!g_input_stream_read_all(stream, out.data() + filled, out.size() - filled, &got, nullptr, nullptr)) break;
    filled += got;
    if (got == 0 || filled < out.size()) break;
  }
  if (filled > limit) return BodyRead::larger();
  out.resize(filled);
  return BodyRead::of(std::move(out));
}

void finish_with_error(WebKitURISchemeRequest* request, GQuark domain, int code, const char* text) {
  GError* error = g_error_new_literal(domain, code, text);
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

// A request that its handler drops without answering is ended with an error on the main loop,
// instead of staying open in the web view until the page goes.
struct PendingSchemeRequest {
  GRef<WebKitURISchemeRequest> request;
  explicit PendingSchemeRequest(WebKitURISchemeRequest* r) : request(add_ref(r)) {}
  PendingSchemeRequest(const PendingSchemeRequest&) = delete;
  ~PendingSchemeRequest() {
    if (!request) return;
    post_to_main_loop([request = std::shared_ptr(std::move(request))] {
      finish_with_error(request.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED, "ended without an answer");
    });
  }
};

void answer(WebKitURISchemeRequest* request, const SchemeResponse& response) {
  // The bytes stay where they are: the stream refers to them for as long as it reads.
  auto kept = hand_over(std::make_unique<SharedBytes>(response.body));
  BytesRef bytes(g_bytes_new_with_free_func(response.body.data(), response.body.size(), kept.notify, kept.data));
  auto stream = adopt(g_memory_input_stream_new_from_bytes(bytes.get()));
  auto reply = adopt(webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(response.body.size())));
  webkit_uri_scheme_response_set_status(reply.get(), static_cast<guint>(response.status), nullptr);
  webkit_uri_scheme_response_set_content_type(reply.get(), response.content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : response.headers) soup_message_headers_append(headers, name.c_str(), value.c_str());
  webkit_uri_scheme_response_set_http_headers(reply.get(), headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, reply.get());
}

void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* entry = static_cast<SchemeEntry*>(data);
  if (entry->fail_outright) {
    finish_with_error(request, G_IO_ERROR, G_IO_ERROR_FAILED, "scheme disabled for this test host");
    return;
  }
  SchemeRequest out;
  out.uri = webkit_uri_scheme_request_get_uri(request);
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  out.method = method ? method : "GET";
  if (auto* headers = webkit_uri_scheme_request_get_http_headers(request)) {
    soup_message_headers_foreach(headers, [](const char* name, const char* value, gpointer map) {
      (*static_cast<std::map<std::string, std::string>*>(map))[ascii_lower(name)] = value;
    }, &out.headers);
  }
  if (GInputStream* body = webkit_uri_scheme_request_get_http_body(request)) {
    std::size_t expected = 0;
    if (auto length = out.headers.find("content-length"); length != out.headers.end())
      expected = static_cast<std::size_t>(g_ascii_strtoull(length->second.c_str(), nullptr, 10));
    // Read only when the call was let through; the stream keeps the request's body until then.
    std::shared_ptr<GInputStream> stream = adopt(body);
    out.body = [stream, expected](std::size_t limit) { return read_stream(stream.get(), expected, limit); };
  }
  if (WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request)) {
    if (auto* window = entry->windows->find(view)) {
      out.window_label = window->label;
      out.committed_uri = window->committed.address();
    }
  }
  auto pending = std::make_shared<PendingSchemeRequest>(request);
  entry->handler(std::move(out), [pending](SchemeResponse response) {
    auto request = std::move(pending->request);
    if (request) answer(request.get(), response);
  });
}

}  // namespace

void register_scheme(WebKitWebContext* context, const std::string& scheme, SchemeHandler handler, bool fail_outright,
                     const WebWindows& windows) {
  auto entry = hand_over(std::make_unique<SchemeEntry>(SchemeEntry{&windows, std::move(handler), fail_outright}));
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), on_scheme_request, entry.data, entry.notify);
  auto* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

}  // namespace qb::platform
