#pragma once
// A small HTTP/1.1 server on 127.0.0.1 for tests: each connection on its own thread, keep-alive,
// handlers chosen by path, every request recorded as received.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace qb::test {

struct ReceivedRequest {
  std::string method;
  std::string target;  // as on the request line ("/a?b", or absolute through a proxy)
  std::vector<std::pair<std::string, std::string>> headers;  // names in lower case, in order
  std::string body;

  // The value of the first header of that (lower-case) name, or "" when absent.
  std::string header(std::string_view name) const;
  bool has(std::string_view name) const;
  std::vector<std::string> names() const;
};

class TestConnection {
 public:
  explicit TestConnection(int fd) : fd_(fd) {}
  // Writes raw bytes; false once the peer has gone.
  bool send(std::string_view bytes);
  // A whole answer with a content-length.
  void respond(int status, const std::vector<std::pair<std::string, std::string>>& headers = {},
               std::string_view body = {});
  // Ends the connection after the handler returns.
  void close_after() { close_ = true; }
  bool closing() const { return close_; }

 private:
  int fd_;
  bool close_ = false;
};

class TestHttpServer {
 public:
  using Handler = std::function<void(const ReceivedRequest&, TestConnection&)>;

  TestHttpServer();
  ~TestHttpServer();
  TestHttpServer(const TestHttpServer&) = delete;
  TestHttpServer& operator=(const TestHttpServer&) = delete;

  std::uint16_t port() const { return port_; }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::string url(std::string_view path) const { return origin() + std::string(path); }

  // Handles requests whose path (query aside) is exactly `path`.
  void on(const std::string& path, Handler handler);
  // Handles every request no path matched (404 without it).
  void otherwise(Handler handler);

  std::vector<ReceivedRequest> requests() const;
  ReceivedRequest last_request() const;
  int connections() const { return connections_.load(); }

 private:
  void accept_loop();
  void serve(int fd);

  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> connections_{0};
  std::thread acceptor_;
  mutable std::mutex mutex_;
  std::map<std::string, Handler> handlers_;
  Handler fallback_;
  std::vector<ReceivedRequest> requests_;
  std::vector<std::thread> workers_;
  std::vector<int> open_fds_;
};

}  // namespace qb::test
