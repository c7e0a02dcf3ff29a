#pragma once
// An answer's body on its way from the network to the page's reads. The network side offers
// pieces as they arrive; the page side takes everything that has arrived so far in one read.
// A full buffer refuses further pieces until a read drains it, which pauses the transfer.
// The buffer is a memory file: a read takes it whole, ready to be sealed and handed to the page.

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/bytes.hpp"
#include "platform/shared_bytes.hpp"

namespace qb::services::http {

struct BodyRead {
  enum class Kind { data, end, failed };
  Kind kind = Kind::end;
  std::optional<platform::MemoryFileWriter> bytes;  // data: everything that had arrived, not yet sealed
  std::string error;
};

class BodyStream {
 public:
  using Reader = std::function<void(BodyRead)>;

  explicit BodyStream(std::size_t buffer_limit = 2u << 20) : buffer_limit_(buffer_limit) {}
  // A body known whole (a data URL).
  static std::shared_ptr<BodyStream> complete(Bytes bytes);

  // Network side. `offer` answers false when the buffer is full: the piece was not taken, the
  // stream counts as paused, and `on_resume` runs once a read has drained it.
  bool offer(const char* data, std::size_t size);
  void finish();
  void fail(std::string text);

  // Page side. Readers run in order, each with one result; callable from any thread.
  void read(Reader reader);
  // Drops the rest of the body; waiting readers fail with `text`, `on_cancel` runs.
  void cancel(const std::string& text);

  // Set before the stream is shared; run outside the stream's lock.
  std::function<void()> on_resume;
  std::function<void()> on_cancel;

 private:
  struct Delivery {
    Reader reader;
    BodyRead result;
  };
  void run(std::vector<Delivery>& deliveries);
  std::size_t buffered() const { return buffer_ ? buffer_->size() : 0; }
  // Appends to the buffer; when that fails the stream fails (with the lock held).
  bool buffer_up(const char* data, std::size_t size, std::vector<Delivery>& deliveries);
  void fail_readers(std::vector<Delivery>& deliveries);

  const std::size_t buffer_limit_;
  std::mutex mutex_;
  std::optional<platform::MemoryFileWriter> buffer_;
  std::deque<Reader> readers_;
  bool finished_ = false;
  bool failed_ = false;
  bool cancelled_ = false;
  bool paused_ = false;
  std::string error_;
};

}  // namespace qb::services::http
