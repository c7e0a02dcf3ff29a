#pragma once
// What the page's request and body handles stand for in the resource table.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <variant>

#include "framework/resource_table.hpp"
#include "services/http/body_stream.hpp"
#include "services/http/data_url.hpp"
#include "services/http/http_client.hpp"

namespace qb::services::http {

// A prepared request with its cancel switch; used up by its send.
class FetchRequest : public framework::Resource {
 public:
  struct DataAnswer {
    std::string url;
    DataUrlBody body;
  };

  explicit FetchRequest(PreparedRequest request) : request_(std::move(request)) {}
  FetchRequest(std::string url, DataUrlBody body) : data_(DataAnswer{std::move(url), std::move(body)}) {}

  enum class Start { ready, used, canceled };
  // Marks the request as sent; answers what stands in the way.
  Start begin_send() {
    std::lock_guard lock(mutex_);
    if (sent_) return Start::used;
    sent_ = true;
    return cancelled_ ? Start::canceled : Start::ready;
  }
  bool is_data() const { return data_.has_value(); }
  DataAnswer take_data() { return std::move(*data_); }
  PreparedRequest take_request() { return std::move(request_); }

  // The switch of a running send; runs it at once when the switch was thrown meanwhile.
  void set_abort(std::function<void()> abort) {
    bool run = false;
    {
      std::lock_guard lock(mutex_);
      abort_ = abort;
      run = cancelled_;
    }
    if (run && abort) abort();
  }
  void cancel() {
    std::function<void()> abort;
    {
      std::lock_guard lock(mutex_);
      cancelled_ = true;
      abort = abort_;
      // It will never be sent, and the page that cancels before sending drops the handle
      // without a send: what the request carries (an upload body) goes now.
      if (!sent_) {
        request_ = PreparedRequest();
        data_.reset();
      }
    }
    if (abort) abort();
  }
  void close() override { cancel(); }

 private:
  std::mutex mutex_;
  PreparedRequest request_;
  std::optional<DataAnswer> data_;
  bool sent_ = false;
  bool cancelled_ = false;
  std::function<void()> abort_;
};

class FetchBody : public framework::Resource {
 public:
  explicit FetchBody(std::shared_ptr<BodyStream> stream) : stream(std::move(stream)) {}
  void close() override { stream->cancel(std::string(kCanceledText)); }
  std::shared_ptr<BodyStream> stream;
};

}  // namespace qb::services::http
