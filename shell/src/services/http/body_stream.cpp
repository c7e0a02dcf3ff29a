#include "services/http/body_stream.hpp"

#include <algorithm>
#include <memory>

namespace qb::services::http {

namespace {

// Appends with room for one more byte, so that the page's chunk gets its flag without a copy.
// A fresh buffer is as large as its first piece: most answers are a few kilobytes, and a
// larger floor multiplied by the requests in flight only spreads the worker threads' arenas.
void append(Bytes& buffer, const char* data, std::size_t size) {
  std::size_t used = buffer.size();
  if (buffer.capacity() < used + size + 1) buffer.reserve(std::max(buffer.capacity() * 2, used + size + 1));
  auto bytes = reinterpret_cast<const std::uint8_t*>(data);
  buffer.insert(buffer.end(), bytes, bytes + size);  // one memmove, no zero-filling first
}

}  // namespace

std::shared_ptr<BodyStream> BodyStream::complete(Bytes bytes) {
  auto stream = std::make_shared<BodyStream>();
  stream->buffer_ = std::move(bytes);
  stream->finished_ = true;
  return stream;
}

void BodyStream::run(std::vector<Delivery>& deliveries) {
  for (auto& delivery : deliveries) delivery.reader(std::move(delivery.result));
}

bool BodyStream::offer(const char* data, std::size_t size) {
  std::vector<Delivery> deliveries;
  {
    std::lock_guard lock(mutex_);
    if (cancelled_ || finished_ || failed_) return true;  // nobody wants it any more
    if (!readers_.empty()) {
      // A read is waiting: hand it what there is at once.
      Bytes piece = std::move(buffer_);
      buffer_ = Bytes();
      append(piece, data, size);
      deliveries.push_back({std::move(readers_.front()), {BodyRead::Kind::data, std::move(piece), {}}});
      readers_.pop_front();
    } else if (buffer_.size() >= buffer_limit_) {
      paused_ = true;
      return false;
    } else {
      append(buffer_, data, size);
    }
  }
  run(deliveries);
  return true;
}

void BodyStream::finish() {
  std::vector<Delivery> deliveries;
  {
    std::lock_guard lock(mutex_);
    if (cancelled_ || failed_ || finished_) return;
    finished_ = true;
    if (buffer_.empty())
      while (!readers_.empty()) {
        deliveries.push_back({std::move(readers_.front()), {BodyRead::Kind::end, {}, {}}});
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
    if (buffer_.empty())
      while (!readers_.empty()) {
        deliveries.push_back({std::move(readers_.front()), {BodyRead::Kind::failed, {}, error_}});
        readers_.pop_front();
      }
  }
  run(deliveries);
}

void BodyStream::read(Reader reader) {
  BodyRead result;
  bool resume = false;
  {
    std::lock_guard lock(mutex_);
    if (!buffer_.empty()) {
      result = {BodyRead::Kind::data, std::move(buffer_), {}};
      buffer_ = Bytes();
      resume = paused_;
      paused_ = false;
    } else if (cancelled_ || failed_) {
      result = {BodyRead::Kind::failed, {}, error_};
    } else if (finished_) {
      result = {BodyRead::Kind::end, {}, {}};
    } else {
      readers_.push_back(std::move(reader));
      resume = paused_;
      paused_ = false;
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
    if (cancelled_) return;
    cancelled_ = true;
    error_ = text;
    buffer_.clear();
    buffer_.shrink_to_fit();
    while (!readers_.empty()) {
      deliveries.push_back({std::move(readers_.front()), {BodyRead::Kind::failed, {}, text}});
      readers_.pop_front();
    }
  }
  if (on_cancel) on_cancel();
  run(deliveries);
}

}  // namespace qb::services::http
