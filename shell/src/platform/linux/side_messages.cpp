/*
 * Connects WebKit to the side handler. load_web_extension points the web context at the extension
 * folder beside the executable; on_user_message turns each invoke user message into a SideRequest
 * and a responder that encodes the reply through the window's Peer and sends it as the message's
 * reply. Every responder and body reader keeps the message referenced, so the reply can be sent
 * after the handler returns.
 */
#include "platform/linux/side_messages.hpp"

#include <iostream>
#include <memory>

#include "platform/known_folders.hpp"
#include "platform/linux/side_channel.hpp"
#include "platform/linux/side_channel_protocol.hpp"

namespace qb::platform {

namespace sc = side_channel;

void load_web_extension(WebKitWebContext* context, const std::string& page_origin) {
  auto exe = executable_path();
  // /opt/app/bin/qb gives /opt/app/bin/web-extensions; a path without '/' makes rfind's npos + 1
  // wrap to 0, leaving the relative folder name.
  std::string folder = exe ? exe->substr(0, exe->rfind('/') + 1) + sc::kExtensionFolder : std::string();
  std::string file = folder + "/" + sc::kExtensionFile;
  if (!exe || !g_file_test(file.c_str(), G_FILE_TEST_IS_REGULAR)) {
    std::cerr << "the web-process extension " << file << " is missing; invoke calls use the IPC scheme" << std::endl;
    return;
  }
  webkit_web_context_set_web_extensions_directory(context, folder.c_str());
  // The page origin reaches the extension as its initialization data, a floating string variant.
  webkit_web_context_set_web_extensions_initialization_user_data(context, g_variant_new_string(page_origin.c_str()));
}

void SideMessages::watch(const WebWindow& window) {
  g_signal_connect(window.view, "user-message-received", G_CALLBACK(on_user_message), this);
}

gboolean SideMessages::on_user_message(WebKitWebView* view, WebKitUserMessage* message, gpointer self) {
  auto* side = static_cast<SideMessages*>(self);
  if (!side->handler_ || g_strcmp0(webkit_user_message_get_name(message), sc::kInvokeMessage) != 0)
    return FALSE;  // not ours: WebKit answers the sender that nobody handled it
  // The message is released when the last copy of its responder goes, answered or not.
  std::shared_ptr<WebKitUserMessage> kept = add_ref(message);
  const WebWindow* window = side->windows_.find(view);
  // A view not among the windows gets a Peer of its own, whose unread pieces go back when the last
  // responder copy goes.
  auto peer = window ? window->peer : std::make_shared<sc::Peer>();
  auto responder = [kept, peer](bool holds_region) -> SideResponder {
    return [kept, peer, holds_region](const SideReply& reply) {
      auto encoded = peer->encode(reply, holds_region);
      webkit_user_message_send_reply(
          kept.get(), webkit_user_message_new_with_fd_list(sc::kReplyMessage, encoded.params, encoded.fds.get()));
    };
  };
  auto decoded = sc::decode_invoke(webkit_user_message_get_parameters(message));
  if (!decoded) {
    // Answered with holds_region true, so no region descriptor goes with this reply.
    side->handler_(make_error("the message has another shape"), responder(true));
    return TRUE;
  }
  const sc::Invoke& invoke = decoded->fields;
  // Pieces the web process has read are freed before this call's reply is placed, so the region
  // has their room again.
  peer->read(invoke.read_tokens);
  SideRequest request;
  request.frame_origin = invoke.origin;
  request.command.assign(invoke.command.begin(), invoke.command.end());
  request.headers_json = invoke.headers_json;
  // The message holds the body (and its memfd) until the call is let through or let go.
  auto held = std::make_shared<sc::Decoded<sc::Invoke>>(std::move(*decoded));
  // take_descriptor empties the kept message's list, so a second read of a memfd body finds no
  // descriptor and fails as announced but not sent.
  request.body = [kept, held](std::size_t limit) {
    return sc::request_body(held->fields, webkit_user_message_get_fd_list(kept.get()), limit);
  };
  if (window) {
    request.window_label = window->label;
    request.committed_uri = window->committed.address();
  }
  side->handler_(std::move(request), responder(held->fields.holds_region));
  return TRUE;
}

}  // namespace qb::platform
