#pragma once
// The run's one cookie jar: libcurl's RFC 6265 engine in a share handle that every request
// uses, behind one lock per kind of shared data. Also the share of connections, TLS sessions
// and name look-ups when the client reuses connections.

#include <array>
#include <mutex>
#include <string>

#include <curl/curl.h>

#include "framework/result.hpp"
#include "services/save_failures.hpp"

namespace qb::services::http {

class CookieJar {
 public:
  explicit CookieJar(bool share_connections);
  ~CookieJar();
  CookieJar(const CookieJar&) = delete;
  CookieJar& operator=(const CookieJar&) = delete;

  CURLSH* share() const { return share_; }

  // Binds the jar to its file (created, mode 0600, when missing) and reads it; a file that
  // cannot be read leaves the jar empty.
  void load(const std::string& path);
  // Writes the persistent cookies to the file (temporary file, then rename); does nothing when
  // the jar has no file or the content has not changed since the last write. Nobody waits for
  // these saves: a failure goes to standard error.
  void save();

  // Every cookie in the jar, one Netscape-format line each (session cookies too).
  std::string lines();

 private:
  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self);
  static void unlock(CURL*, curl_lock_data data, void* self);

  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks_;
  CURLSH* share_ = nullptr;
  std::mutex handle_mutex_;  // the easy handle below, used only to reach the jar
  CURL* handle_ = nullptr;
  std::mutex save_mutex_;
  std::string path_;
  std::string last_written_;
  SaveFailureLog save_failures_;
};

}  // namespace qb::services::http
