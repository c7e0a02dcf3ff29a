// Replies of the side channel without a descriptor each: their bytes lie in the reply region, which
// a web process gets once; a piece is used again only after the web process has read it; and
// when descriptors run out, the call fails with a text saying what failed and the next one works.
#include <dirent.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <optional>
#include <set>
#include <future>
#include <unistd.h>

#include <gtest/gtest.h>

#include "app/context/permission_set.hpp"
#include "framework/dispatcher.hpp"
#include "platform/linux/reply_region.hpp"
#include "platform/linux/sealed_memfd.hpp"
#include "platform/linux/side_channel.hpp"
#include "platform/linux/side_channel_protocol.hpp"
#include "services/fs_service.hpp"
#include "support/fake_app.hpp"
#include "support/temp_dir.hpp"

using namespace qb;
using platform::ReplyRegion;
using platform::SharedBytes;
using platform::SideReply;
using platform::side_channel::Peer;

namespace {

std::string pattern(std::size_t size) {
  std::string text(size, '\0');
  for (std::size_t i = 0; i < size; ++i) text[i] = static_cast<char>((i * 131 + size) & 255);
  return text;
}
std::string text_of(std::span<const std::uint8_t> bytes) { return {bytes.begin(), bytes.end()}; }

ReplyRegion& region() {
  auto made = ReplyRegion::shared();
  EXPECT_TRUE(made.ok()) << made.error();
  return **made;
}

int open_descriptors() {
  int count = 0;
  DIR* dir = opendir("/proc/self/fd");
  while (dirent* entry = readdir(dir))
    if (entry->d_name[0] != '.') ++count;
  closedir(dir);
  return count - 1;  // the listing's own
}

// What one encoded reply says, read back as the web process reads it.
struct Decoded {
  bool ok = false;
  std::string content_type;
  std::string inline_body;
  bool region_attached = false;
  std::uint64_t memfd_size = 0, token = 0, offset = 0, length = 0;
  int descriptors = 0;
  std::string bytes;  // wherever they lie
};

Decoded decode(Peer::Message message) {
  Decoded out;
  g_variant_ref_sink(message.params);
  EXPECT_TRUE(g_variant_is_of_type(message.params, G_VARIANT_TYPE(platform::side_channel::kReplySignature)));
  gboolean ok = FALSE, attached = FALSE;
  const char* type = nullptr;
  GVariant* body = nullptr;
  g_variant_get(message.params, "(b&s@aybtttt)", &ok, &type, &body, &attached, &out.memfd_size, &out.token,
                &out.offset, &out.length);
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_variant_get_fixed_array(body, &size, 1));
  out.ok = ok;
  out.content_type = type;
  out.inline_body.assign(data, size);
  out.region_attached = attached;
  out.descriptors = message.fds ? g_unix_fd_list_get_length(message.fds.get()) : 0;
  if (out.token) {
    out.bytes.assign(reinterpret_cast<const char*>(region().bytes_at(out.offset)), out.length);
  } else if (out.memfd_size) {
    int fd = g_unix_fd_list_get(message.fds.get(), 0, nullptr);
    auto read = platform::read_sealed_memfd(fd, out.memfd_size);
    EXPECT_TRUE(read.ok()) << read.error();
    if (read.ok()) out.bytes = text_of(*read);
    close(fd);
  } else {
    out.bytes = out.inline_body;
  }
  if (attached) {
    int fd = g_unix_fd_list_get(message.fds.get(), 0, nullptr);
    auto size = platform::check_reply_region(fd);
    EXPECT_TRUE(size.ok() && *size == ReplyRegion::kBytes) << (size.ok() ? std::to_string(*size) : size.error());
    // The web process can read the region and never write it.
    EXPECT_EQ(mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0), MAP_FAILED);
    EXPECT_EQ(write(fd, "x", 1), -1);
    close(fd);
  }
  g_variant_unref(body);
  g_variant_unref(message.params);
  return out;
}

SharedBytes in_memory(std::size_t size) {
  auto text = pattern(size);
  return SharedBytes(std::vector<std::uint8_t>(text.begin(), text.end()));
}

SharedBytes in_own_memory_file(std::size_t size) {
  auto writer = platform::MemoryFileWriter::create();
  EXPECT_TRUE(writer.ok());
  auto text = pattern(size);
  EXPECT_TRUE(writer->append({reinterpret_cast<const std::uint8_t*>(text.data()), size}).ok());
  auto sealed = std::move(*writer).seal();
  EXPECT_TRUE(sealed.ok()) << sealed.error();
  return *sealed;
}

// The soft limit on descriptors lowered for the scope so that `spare` more can be opened and no
// further one: a new descriptor takes the lowest free number, and none at or above the limit.
struct FewDescriptors {
  rlimit before{};
  explicit FewDescriptors(int spare) {
    std::set<int> used;
    DIR* dir = opendir("/proc/self/fd");
    while (dirent* entry = readdir(dir))
      if (entry->d_name[0] != '.') used.insert(std::atoi(entry->d_name));
    used.erase(dirfd(dir));
    closedir(dir);
    int number = 0;
    for (int skipped = 0;; ++number)
      if (!used.contains(number) && skipped++ == spare) break;
    getrlimit(RLIMIT_NOFILE, &before);
    rlimit lowered = before;
    lowered.rlim_cur = static_cast<rlim_t>(number);
    EXPECT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
  }
  ~FewDescriptors() { setrlimit(RLIMIT_NOFILE, &before); }
};

}  // namespace

TEST(ReplyRegion, GivesTheLowestRoomAndTakesPiecesBackWhole) {
  auto& r = region();
  const std::size_t free_before = r.free_bytes();
  auto a = r.take(1);
  auto b = r.take(ReplyRegion::kGrain + 1);
  auto c = r.take(ReplyRegion::kGrain);
  ASSERT_TRUE(a && b && c);
  EXPECT_EQ(a->capacity, ReplyRegion::kGrain);
  EXPECT_EQ(b->capacity, 2 * ReplyRegion::kGrain);
  EXPECT_EQ(b->offset, a->offset + a->capacity);
  EXPECT_EQ(c->offset, b->offset + b->capacity);
  // Room given back between two pieces is used again first, joined with its free neighbours.
  r.give_back(*a);
  r.give_back(*b);
  auto joined = r.take(3 * ReplyRegion::kGrain);
  ASSERT_TRUE(joined);
  EXPECT_EQ(joined->offset, a->offset);
  r.give_back(*joined);
  r.give_back(*c);
  EXPECT_EQ(r.free_bytes(), free_before);

  EXPECT_FALSE(r.take(0));
  EXPECT_FALSE(r.take(ReplyRegion::kLargestPiece + 1));
  // A full region has no room; the room comes back with the pieces.
  std::vector<ReplyRegion::Piece> all;
  while (auto piece = r.take(ReplyRegion::kLargestPiece)) all.push_back(*piece);
  EXPECT_FALSE(r.take(r.free_bytes() + ReplyRegion::kGrain));
  for (auto piece : all) r.give_back(piece);
  EXPECT_EQ(r.free_bytes(), free_before);
}

TEST(SideChannelReplies, BytesGoInlineInTheRegionOrInAMemoryFileAndTheRegionTravelsOnce) {
  const std::size_t small = platform::side_channel::kInlineBytes;
  const std::size_t largest = ReplyRegion::kLargestPiece;
  struct Case {
    const char* name;
    SharedBytes bytes;
    bool in_region;
    bool own_memory_file;
  };
  const Case cases[] = {
      {"empty", SharedBytes(), false, false},
      {"small", in_memory(small - 1), false, false},
      {"from memory", in_memory(small), true, false},
      {"a small memory file", in_own_memory_file(64 * 1024), true, false},
      {"a larger memory file", in_own_memory_file(64 * 1024 + 1), false, true},
      {"larger than the region takes", in_memory(largest + 1), false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Peer peer;
    const std::string expected = text_of(c.bytes);
    for (bool holds : {false, true}) {
      auto d = decode(peer.encode(SideReply{true, "application/octet-stream", c.bytes}, holds));
      EXPECT_TRUE(d.ok);
      EXPECT_EQ(d.content_type, "application/octet-stream");
      EXPECT_TRUE(d.bytes == expected);
      EXPECT_EQ(d.token != 0, c.in_region);
      EXPECT_EQ(d.memfd_size != 0, c.own_memory_file);
      // The region goes only to a web process that does not hold it, with a reply that needs it.
      EXPECT_EQ(d.region_attached, c.in_region && !holds);
      EXPECT_EQ(d.descriptors, (c.in_region && !holds) || c.own_memory_file ? 1 : 0);
      EXPECT_EQ(d.inline_body.empty(), c.in_region || c.own_memory_file || expected.empty());
    }
  }
}

TEST(SideChannelReplies, APieceIsUsedAgainOnlyOnceTheWebProcessHasReadIt) {
  auto& r = region();
  const std::size_t free_before = r.free_bytes();
  Peer peer;
  auto first = decode(peer.encode(SideReply{true, "application/octet-stream", in_memory(10000)}, true));
  auto second = decode(peer.encode(SideReply{true, "application/octet-stream", in_memory(10000)}, true));
  ASSERT_TRUE(first.token && second.token);
  EXPECT_NE(first.token, second.token);
  EXPECT_NE(first.offset, second.offset);  // the first is not read yet
  EXPECT_EQ(peer.unread(), 2u);
  EXPECT_LT(r.free_bytes(), free_before);

  const std::uint64_t read[] = {first.token, 999999};  // an unknown token changes nothing
  peer.read(read);
  EXPECT_EQ(peer.unread(), 1u);
  auto third = decode(peer.encode(SideReply{true, "application/octet-stream", in_memory(10000)}, true));
  EXPECT_EQ(third.offset, first.offset);
  EXPECT_TRUE(third.bytes == pattern(10000));
  EXPECT_TRUE(second.bytes == pattern(10000));  // the unread one kept its bytes

  // A web process that ends needs none of them any more.
  peer.forget();
  EXPECT_EQ(peer.unread(), 0u);
  EXPECT_EQ(r.free_bytes(), free_before);
}

// The page's file reads with the descriptors used up, through the file service and the side
// channel's reply: each failure is a text naming what failed, and the same call works again once
// a descriptor is free.
TEST(SideChannelReplies, RunningOutOfDescriptorsFailsTheCallWithATextAndTheNextCallWorks) {
  test::TempDir temp;
  test::FakeApp app(1);
  app.use_authority(context::build_runtime_authority([&](std::string_view variable) -> std::optional<std::string> {
    if (variable == "HOME") return temp.path().string();
    return std::nullopt;
  }));
  auto service = services::make_fs_service(std::make_shared<framework::PathScope>());
  ASSERT_TRUE(service->setup(app).ok());
  const std::size_t sizes[] = {4096, ReplyRegion::kLargestPiece + 1};
  for (auto size : sizes) test::write_text(temp / ("file-" + std::to_string(size)), pattern(size));
  auto path_of = [&](std::size_t size) { return temp / ("file-" + std::to_string(size)); };
  auto read = [&](std::size_t size) {
    auto reply = test::call_service(*service, "read_file", {{"path", path_of(size)}});
    EXPECT_TRUE(reply.has_value());
    return reply.value_or(framework::InvokeReply::fail("not handled"));
  };
  region();  // made before the limit, as the first reply makes it

  struct Case {
    const char* name;
    int spare_to_read, spare_to_reply;  // descriptors free beyond those open; -1: no limit
    std::size_t size;
    bool holds_region;
    std::string text;  // the failure, from the service or from the reply
  };
  const std::string too_many = "Too many open files";
  const std::string reply_failure = "text/plain; charset=utf-8 the reply could not be handed to the page: ";
  const Case cases[] = {
      {"no descriptor for the file", 0, -1, 4096, true,
       "failed to open file at path: " + path_of(4096) + " with error: " + too_many + " (os error 24)"},
      {"no memory file for a large one", 1, -1, sizes[1], true,
       "failed to read file as text at path: " + path_of(sizes[1]) + " with error: memfd_create: " + too_many},
      {"no descriptor to hand the region over", -1, 0, 4096, false,
       reply_failure + "duplicating the reply region's descriptor: " + too_many},
      {"no descriptor to hand a large reply over", -1, 0, sizes[1], true,
       reply_failure + "duplicating the memory file: " + too_many},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Peer peer;
    auto attempt = [&](int spare_to_read, int spare_to_reply) {
      framework::InvokeReply reply = framework::InvokeReply::fail("not read");
      {
        std::optional<FewDescriptors> few;
        if (spare_to_read >= 0) few.emplace(spare_to_read);
        reply = read(c.size);
      }
      if (reply.kind == framework::InvokeReply::Kind::error) return reply.error;
      std::optional<FewDescriptors> few;
      if (spare_to_reply >= 0) few.emplace(spare_to_reply);
      auto d = decode(peer.encode(SideReply{true, "application/octet-stream", reply.raw}, c.holds_region));
      if (!d.ok) return d.content_type + " " + d.bytes;
      return d.bytes == pattern(c.size) ? std::string("the file") : std::string("other bytes");
    };
    EXPECT_EQ(attempt(c.spare_to_read, c.spare_to_reply), c.text);
    EXPECT_EQ(attempt(-1, -1), "the file");
  }
}

// Remembered answers and read replies keep no descriptor and no room: many reads of files of every
// size through the dispatcher leave as many descriptors open as before, and the region as free.
TEST(SideChannelReplies, ManyReadsLeaveNoDescriptorsAndNoRoomBehind) {
  test::TempDir temp;
  test::FakeApp app(1);
  auto folders = [&](std::string_view variable) -> std::optional<std::string> {
    if (variable == "HOME") return temp.path().string();
    return std::nullopt;
  };
  auto authority = context::build_runtime_authority(folders);
  app.use_authority(context::build_runtime_authority(folders));
  auto service = services::make_fs_service(std::make_shared<framework::PathScope>());
  ASSERT_TRUE(service->setup(app).ok());
  framework::ServiceRegistry registry;
  registry.add(service);
  constexpr const char* kKey = "0123456789abcdefghij";
  framework::Dispatcher dispatcher(kKey, registry, authority, [](framework::Task task) { task(); });
  const std::size_t sizes[] = {4096, 64 * 1024, 1 << 20, ReplyRegion::kLargestPiece + 1};
  for (auto size : sizes) test::write_text(temp / ("file-" + std::to_string(size)), pattern(size));

  auto& r = region();
  const std::size_t free_before = r.free_bytes();
  const int open_before = open_descriptors();
  Peer peer;
  int answered = 0;
  for (int i = 0; i < 1500; ++i) {
    const std::size_t size = i % 100 == 99 ? sizes[3] : sizes[i % 3];
    framework::IpcRequest request;
    request.command = "plugin:fs|read_file";
    request.headers = {{"x-qb-invoke-key", kKey}, {"x-qb-callback", std::to_string(i)}, {"x-qb-error", "0"},
                       {"content-type", "application/json"}};
    std::string body = Json{{"path", temp / ("file-" + std::to_string(size))}}.dump();
    request.body = qb::Bytes(body.begin(), body.end());
    request.origin = framework::CallerOrigin{true, {}};
    request.window_label = request.webview_label = "main";
    std::promise<void> done;
    dispatcher.dispatch(std::move(request), [&](const framework::IpcReply& reply) {
      auto d = decode(peer.encode(SideReply{reply.ok, reply.content_type, reply.body}, i > 0));
      answered += d.ok && d.bytes.size() == size;
      const std::uint64_t token[] = {d.token};
      peer.read(token);  // as the next request says
      done.set_value();
    });
    done.get_future().wait();
  }
  EXPECT_EQ(answered, 1500);
  EXPECT_EQ(peer.unread(), 0u);
  EXPECT_LE(open_descriptors(), open_before + 2);  // the worker pool's own, if any
  EXPECT_EQ(r.free_bytes(), free_before);
}
