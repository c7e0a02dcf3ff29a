#include "support/test_http_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "base/text.hpp"

namespace qb::test {

namespace {

// Unknown codes get a generic phrase, so the status line stays well formed for any status a
// handler sends.
const char* reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 307: return "Temporary Redirect";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    default: return "Status";
  }
}

}  // namespace

// serve stores names lower-cased, so `name` must be lower-case to match. When names repeat, the
// first one wins. An absent header gives the same empty text as an empty value; has() tells the
// two apart.
std::string ReceivedRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers)
    if (key == name) return value;
  return {};
}

bool ReceivedRequest::has(std::string_view name) const {
  return std::any_of(headers.begin(), headers.end(), [&](const auto& h) { return h.first == name; });
}

std::vector<std::string> ReceivedRequest::names() const {
  std::vector<std::string> out;
  for (const auto& header : headers) out.push_back(header.first);
  return out;
}

// One ::send may write only part of the bytes, so the loop repeats until all are out. EINTR is
// retried, and an error or zero makes it answer false. MSG_NOSIGNAL turns a closed peer into an
// error instead of SIGPIPE.
bool TestConnection::send(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

void TestConnection::respond(int status, const std::vector<std::pair<std::string, std::string>>& headers,
                             std::string_view body) {
  std::string head = "HTTP/1.1 " + std::to_string(status) + " " + reason(status) + "\r\n";
  for (const auto& [name, value] : headers) head += name + ": " + value + "\r\n";
  // Content-Length is always added from the body size, so the client knows where the body ends
  // while the connection stays open. Send failures are ignored.
  head += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
  send(head);
  send(body);
}

TestHttpServer::TestHttpServer() {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel choose a free port, which getsockname reads back into port_.
  address.sin_port = 0;
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener_, 64) != 0)
    throw std::runtime_error("test server: cannot listen");
  socklen_t length = sizeof address;
  ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
  port_ = ntohs(address.sin_port);
  acceptor_ = std::thread([this] { accept_loop(); });
}

TestHttpServer::~TestHttpServer() {
  // Closing the listener ends accept_loop within one poll timeout. Shutting down the open sockets
  // then makes workers blocked in recv return, so the joins below finish.
  stopping_ = true;
  ::shutdown(listener_, SHUT_RDWR);
  ::close(listener_);
  acceptor_.join();
  {
    std::lock_guard lock(mutex_);
    for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
  }
  for (auto& worker : workers_) worker.join();
}

void TestHttpServer::on(const std::string& path, Handler handler) {
  std::lock_guard lock(mutex_);
  handlers_[path] = std::move(handler);
}

void TestHttpServer::otherwise(Handler handler) {
  std::lock_guard lock(mutex_);
  fallback_ = std::move(handler);
}

std::vector<ReceivedRequest> TestHttpServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

ReceivedRequest TestHttpServer::last_request() const {
  std::lock_guard lock(mutex_);
  return requests_.empty() ? ReceivedRequest{} : requests_.back();
}

void TestHttpServer::accept_loop() {
  while (!stopping_) {
    pollfd waiting{listener_, POLLIN, 0};
    // The timeout lets the loop notice stopping_ within 200 ms even when no client connects.
    if (::poll(&waiting, 1, 200) <= 0) continue;
    int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    ++connections_;
    std::lock_guard lock(mutex_);
    open_fds_.push_back(fd);
    workers_.emplace_back([this, fd] { serve(fd); });
  }
}

void TestHttpServer::serve(int fd) {
  std::string buffer;
  char chunk[65536];
  // Appends one recv's worth of bytes, answering false on end of stream or error.
  auto fill = [&]() {
    ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    buffer.append(chunk, static_cast<std::size_t>(n));
    return true;
  };
  for (;;) {
    std::size_t end;
    while ((end = buffer.find("\r\n\r\n")) == std::string::npos)
      if (!fill()) goto done;
    {
      ReceivedRequest request;
      std::string_view head(buffer.data(), end);
      std::size_t line_end = head.find("\r\n");
      std::string_view request_line = head.substr(0, line_end);
      std::size_t first = request_line.find(' ');
      std::size_t second = request_line.find(' ', first + 1);
      request.method = std::string(request_line.substr(0, first));
      request.target = std::string(request_line.substr(first + 1, second - first - 1));
      std::size_t content_length = 0;
      // Header lines start after the request line's CRLF. For a head with no CRLF there are none.
      std::size_t position = line_end == std::string_view::npos ? head.size() : line_end + 2;
      while (position < head.size()) {
        std::size_t next = head.find("\r\n", position);
        if (next == std::string_view::npos) next = head.size();
        std::string_view line = head.substr(position, next - position);
        std::size_t colon = line.find(':');
        if (colon != std::string_view::npos) {
          std::string name = ascii_lower(trim_http_blanks(line.substr(0, colon)));
          std::string value(trim_http_blanks(line.substr(colon + 1)));
          // std::stoul throws on a value that is not a number.
          if (name == "content-length") content_length = std::stoul(value);
          request.headers.emplace_back(std::move(name), std::move(value));
        }
        position = next + 2;
      }
      // Drops the head and its blank line, leaving the body and any pipelined next request in the
      // buffer.
      buffer.erase(0, end + 4);
      while (buffer.size() < content_length)
        if (!fill()) goto done;
      request.body = buffer.substr(0, content_length);
      buffer.erase(0, content_length);

      // The handler is copied under the lock and run after it is released. std::mutex is not
      // recursive, so a handler calling on() or requests() would otherwise deadlock.
      Handler handler;
      {
        std::lock_guard lock(mutex_);
        requests_.push_back(request);
        std::string path = request.target.substr(0, request.target.find('?'));
        auto found = handlers_.find(path);
        handler = found != handlers_.end() ? found->second : fallback_;
      }
      TestConnection connection(fd);
      if (handler)
        handler(request, connection);
      else
        connection.respond(404, {}, "no handler");
      // Once closing() reports true, no further requests are read from this socket.
      if (connection.closing()) break;
    }
  }
// The socket leaves open_fds_ under the lock before it is closed, so the destructor cannot shut
// down a descriptor number that has since been reused.
done:
  ::shutdown(fd, SHUT_RDWR);
  std::lock_guard lock(mutex_);
  open_fds_.erase(std::remove(open_fds_.begin(), open_fds_.end(), fd), open_fds_.end());
  ::close(fd);
}

}  // namespace qb::test
