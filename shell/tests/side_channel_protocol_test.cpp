// The side channel's two messages as the other process reads them: every field comes back as it
// was written, from the bytes that cross (not the values that were built), and parameters of
// another shape are refused.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/linux/side_channel_protocol.hpp"

namespace sc = qb::platform::side_channel;
using qb::platform::VariantRef;

namespace {

std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}
std::string text_of(std::span<const std::uint8_t> bytes) { return {bytes.begin(), bytes.end()}; }

// The parameters as the receiving process has them: rebuilt from their serialised bytes alone.
VariantRef crossed(GVariant* floating) {
  VariantRef built(g_variant_ref_sink(floating));
  GBytes* bytes = g_variant_get_data_as_bytes(built.get());
  VariantRef received(g_variant_ref_sink(g_variant_new_from_bytes(g_variant_get_type(built.get()), bytes, FALSE)));
  g_bytes_unref(bytes);
  return received;
}

}  // namespace

TEST(SideChannelProtocol, AnInvokeReadsBackAsWritten) {
  const std::string command("fs|read\0tail", 12);  // a NUL in the command reaches the shell
  const std::string body = "the body's bytes";
  const std::vector<std::uint64_t> tokens = {3, 9, 1ull << 40};
  for (bool inline_body : {true, false}) {
    SCOPED_TRACE(inline_body ? "inline body" : "body in a memory file");
    sc::Invoke sent;
    sent.origin = "quillbrace://localhost";
    sent.command = bytes_of(command);
    sent.headers_json = R"({"x-qb-invoke-key":"k"})";
    if (inline_body) sent.inline_body = bytes_of(body);
    else sent.memfd_size = 5u << 20;
    sent.holds_region = !inline_body;
    sent.read_tokens = tokens;
    VariantRef params = crossed(sc::encode(sent));
    EXPECT_STREQ(g_variant_get_type_string(params.get()), sc::kInvokeSignature);

    auto decoded = sc::decode_invoke(params.get());
    params.reset();  // what was read holds what it points into
    ASSERT_TRUE(decoded);
    const sc::Invoke& got = decoded->fields;
    EXPECT_EQ(got.origin, "quillbrace://localhost");
    EXPECT_EQ(text_of(got.command), command);
    EXPECT_EQ(got.headers_json, R"({"x-qb-invoke-key":"k"})");
    EXPECT_EQ(text_of(got.inline_body), inline_body ? body : "");
    EXPECT_EQ(got.memfd_size, inline_body ? 0u : 5u << 20);
    EXPECT_EQ(got.holds_region, !inline_body);
    EXPECT_EQ(std::vector<std::uint64_t>(got.read_tokens.begin(), got.read_tokens.end()), tokens);
  }
}

TEST(SideChannelProtocol, AReplyReadsBackAsWritten) {
  const std::string failure = "the reply could not be handed to the page: x";
  sc::Reply in_region;
  in_region.content_type = "application/octet-stream";
  in_region.region_attached = true;
  in_region.token = 7;
  in_region.offset = 8192;
  in_region.length = 4097;
  sc::Reply failed;
  failed.ok = false;
  failed.content_type = "text/plain; charset=utf-8";
  failed.inline_body = bytes_of(failure);
  sc::Reply in_memfd;
  in_memfd.content_type = "application/json";
  in_memfd.memfd_size = 9u << 20;
  for (const sc::Reply& sent : {in_region, failed, in_memfd}) {
    VariantRef params = crossed(sc::encode(sent));
    EXPECT_STREQ(g_variant_get_type_string(params.get()), sc::kReplySignature);
    auto decoded = sc::decode_reply(params.get());
    params.reset();
    ASSERT_TRUE(decoded);
    const sc::Reply& got = decoded->fields;
    SCOPED_TRACE(std::string(sent.content_type));
    EXPECT_EQ(got.ok, sent.ok);
    EXPECT_EQ(got.content_type, sent.content_type);
    EXPECT_EQ(text_of(got.inline_body), text_of(sent.inline_body));
    EXPECT_EQ(got.region_attached, sent.region_attached);
    EXPECT_EQ(got.memfd_size, sent.memfd_size);
    EXPECT_EQ(got.token, sent.token);
    EXPECT_EQ(got.offset, sent.offset);
    EXPECT_EQ(got.length, sent.length);
  }
}

TEST(SideChannelProtocol, ParametersOfAnotherShapeAreRefused) {
  VariantRef invoke(g_variant_ref_sink(sc::encode(sc::Invoke{})));
  VariantRef reply(g_variant_ref_sink(sc::encode(sc::Reply{})));
  // An invoke one field short: no read tokens.
  auto no_bytes = [] { return g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, nullptr, 0, 1); };
  VariantRef shorter(
      g_variant_ref_sink(g_variant_new("(s@ays@aytb)", "o", no_bytes(), "{}", no_bytes(), guint64{0}, FALSE)));
  EXPECT_TRUE(sc::decode_invoke(invoke.get()));
  EXPECT_TRUE(sc::decode_reply(reply.get()));
  EXPECT_FALSE(sc::decode_invoke(reply.get()));
  EXPECT_FALSE(sc::decode_reply(invoke.get()));
  EXPECT_FALSE(sc::decode_invoke(shorter.get()));
  EXPECT_FALSE(sc::decode_invoke(nullptr));
  EXPECT_FALSE(sc::decode_reply(nullptr));
}

// The one descriptor leaves the list, so that it closes when its reader is done with it.
TEST(SideChannelProtocol, TheDescriptorIsTakenOutOfItsList) {
  EXPECT_FALSE(sc::take_descriptor(nullptr));
  qb::platform::GRef<GUnixFDList> empty(g_unix_fd_list_new());
  EXPECT_FALSE(sc::take_descriptor(empty.get()));

  int pipes[2];
  ASSERT_EQ(pipe(pipes), 0);
  qb::platform::GRef<GUnixFDList> one(g_unix_fd_list_new_from_array(&pipes[0], 1));  // takes the reader
  qb::platform::UniqueFd writer(pipes[1]);
  qb::platform::UniqueFd taken = sc::take_descriptor(one.get());
  ASSERT_TRUE(taken);
  EXPECT_EQ(g_unix_fd_list_get_length(one.get()), 0);
  ASSERT_EQ(write(writer.get(), "x", 1), 1);
  char got = 0;
  EXPECT_EQ(read(taken.get(), &got, 1), 1);
  EXPECT_EQ(got, 'x');
  const int number = taken.get();
  taken.reset();
  EXPECT_EQ(fcntl(number, F_GETFD), -1);  // closed with its owner, not left open in the list
}
