/*
 * Moves an answer's body from network pieces to page reads under one mutex. `offer`, `finish` and
 * `fail` come from the network side, while `read` and `cancel` come from the page side. Each
 * method decides under the lock which waiting readers get which result and collects them as
 * deliveries. The readers, `on_resume` and `on_cancel` run only after the lock is released. Once
 * the stream is cancelled, failed or finished, later offers are dropped and later `finish` or
 * `fail` calls return at once.
 */
#include "services/http/body_stream.hpp"

#include <memory>
#include <utility>

namespace qb::services::http {

std::shared_ptr<BodyStream> BodyStream::complete(Bytes bytes) {
  auto stream = std::make_shared<BodyStream>();
  std::vector<Delivery> none;
  // Empty bytes never create a buffer, so a read of an empty complete body gets `end` at once; a
  // failed append leaves the stream failed rather than finished.
  if (!bytes.empty()) stream->buffer_up(reinterpret_cast<const char*>(bytes.data()), bytes.size(), none);
  if (!stream->failed_) stream->finished_ = true;
  return stream;
}

void BodyStream::run(std::vector<Delivery>& deliveries) {
  // Each reader gets its own result moved out, and it runs without the lock, so a reader may call
  // `read` again.
  for (auto& delivery : deliveries) delivery.reader(std::move(delivery.result));
}

void BodyStream::fail_readers(std::vector<Delivery>& deliveries) {
  while (!readers_.empty()) {
    // Waiting readers, oldest first, each get a failure that carries the current `error_`.
    deliveries.push_back({std::move(readers_.front()), {BodyRead::Kind::failed, std::nullopt, error_}});
    readers_.pop_front();
  }
}

bool BodyStream::buffer_up(const char* data, std::size_t size, std::vector<Delivery>& deliveries) {
  Result<void> appended;
  if (!buffer_) {
    auto created = platform::MemoryFileWriter::create();
    if (created) buffer_ = std::move(created).value();
    else appended = std::move(created).take_error();
  }
  // When creating the memory file failed, `appended` already holds that error and the append is
  // skipped.
  if (appended) appended = buffer_->append({reinterpret_cast<const std::uint8_t*>(data), size});
  if (appended) return true;
  failed_ = true;
  error_ = "the answer's body could not be held: " + appended.error();
  // Dropping the buffer discards what had arrived, so later reads see `failed` rather than data.
  buffer_.reset();
  fail_readers(deliveries);
  return false;
}

bool BodyStream::offer(const char* data, std::size_t size) {
  std::vector<Delivery> deliveries;
  bool held = true;
  {
    std::lock_guard lock(mutex_);
    // Answering true reports the piece as taken, so the network side does not pause a transfer
    // whose body is no longer wanted.
    if (cancelled_ || finished_ || failed_) return true;  // nobody wants it any more
    if (!readers_.empty()) {
      // A read is waiting: hand it what there is at once.
      held = buffer_up(data, size, deliveries);
      if (held) {
        // The waiting reader takes the buffer whole, which leaves it empty for the next offer.
        deliveries.push_back({std::move(readers_.front()), {BodyRead::Kind::data, std::move(buffer_), {}}});
        buffer_.reset();
        readers_.pop_front();
      }
    } else if (buffered() >= buffer_limit_) {
      paused_ = true;
      return false;
    } else {
      held = buffer_up(data, size, deliveries);
    }
  }
  // The transfer stops when its body cannot be held.
  if (!held && on_cancel) on_cancel();
  run(deliveries);
  return true;
}

void BodyStream::finish() {
  std::vector<Delivery> deliveries;
  {
    std::lock_guard lock(mutex_);
    if (cancelled_ || failed_ || finished_) return;
    finished_ = true;
    // If bytes remain, readers get `end` only after a later read has drained them.
    if (buffered() == 0)
      while (!readers_.empty()) {
        deliveries.push_back({std::move(readers_.front()), {BodyRead::Kind::end, std::nullopt, {}}});
        readers_.pop_front();
      }
  }
  run(deliveries);
}

void BodyStream::fail(std::string text) {
  std::vector<Delivery> deliveries;
  {
    std::lock_guard lock(mutex_);
    if (cancelled_ || failed_ || finished_) return;
    failed_ = true;
    error_ = std::move(text);
    // What arrived before the failure is still delivered first.
    if (buffered() == 0) fail_readers(deliveries);
  }
  run(deliveries);
}

void BodyStream::read(Reader reader) {
  BodyRead result;
  bool resume = false;
  {
    std::lock_guard lock(mutex_);
    // Buffered data comes before any end or failure, so a reader sees everything that arrived
    // before `finish` or `fail`.
    if (buffered() > 0) {
      result = {BodyRead::Kind::data, std::move(buffer_), {}};
      buffer_.reset();
      // Draining a paused stream resumes the transfer through `on_resume`, outside the lock.
      resume = paused_;
      paused_ = false;
    } else if (cancelled_ || failed_) {
      result = {BodyRead::Kind::failed, std::nullopt, error_};
    } else if (finished_) {
      result = {BodyRead::Kind::end, std::nullopt, {}};
    } else {
      readers_.push_back(std::move(reader));
      resume = paused_;
      paused_ = false;
      // Clearing `reader` marks it as queued, so nothing is delivered below.
      reader = nullptr;
    }
  }
  if (resume && on_resume) on_resume();
  if (reader) reader(std::move(result));
}

void BodyStream::cancel(const std::string& text) {
  std::vector<Delivery> deliveries;
  {
    std::lock_guard lock(mutex_);
    // Cancel is checked only against an earlier cancel, so it still drops unread data after
    // `finish` or `fail`, and `on_cancel` runs on the first cancel only.
    if (cancelled_) return;
    cancelled_ = true;
    error_ = text;
    buffer_.reset();
    fail_readers(deliveries);
  }
  if (on_cancel) on_cancel();
  run(deliveries);
}

}  // namespace qb::services::http
