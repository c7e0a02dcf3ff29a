/*
 * Keeps the run's cookies in a libcurl share handle and persists them in a Netscape cookie file.
 * The constructor builds the share with one mutex per kind of data, plus one easy handle that only
 * feeds and reads the cookie engine. `load` puts the file's cookie lines into the engine and
 * `lines` reads them back. `save` keeps only the unexpired persistent cookies and writes the file
 * when the content changed. `handle_mutex_` guards the easy handle, `path_` and `last_written_`,
 * and `save_mutex_` lets one save run at a time.
 */
#include "services/http/cookie_jar.hpp"

#include <algorithm>
#include <charconv>
#include <ctime>
#include <string_view>
#include <vector>

#include "platform/private_file.hpp"
#include "services/http/curl_global.hpp"

namespace qb::services::http {

namespace {

constexpr std::string_view kFileHeader = "# Netscape HTTP Cookie File\n";

// A persistent cookie that has not expired; session cookies (expiry 0) end with the run.
bool keeps_across_runs(std::string_view line, std::time_t now) {
  // The first six tab-separated fields are split off, and field 4 holds the expiry in seconds; a
  // line with fewer than six tabs is not kept.
  std::vector<std::string_view> fields;
  std::size_t start = 0;
  while (fields.size() < 6) {
    std::size_t tab = line.find('\t', start);
    if (tab == std::string_view::npos) return false;
    fields.push_back(line.substr(start, tab - start));
    start = tab + 1;
  }
  long long expiry = 0;
  auto [end, error] = std::from_chars(fields[4].data(), fields[4].data() + fields[4].size(), expiry);
  // A non-numeric or partly numeric expiry drops the line, and so does an expiry at or before now,
  // e.g. expiry 100 with now 200; session cookies with expiry 0 always fail.
  if (error != std::errc() || end != fields[4].data() + fields[4].size()) return false;
  return expiry > now;
}

}  // namespace

CookieJar::CookieJar(bool share_connections) {
  ensure_curl_global();
  share_ = curl_share_init();
  // libcurl calls `lock` and `unlock` with this object as user data, and they pick the mutex for
  // the kind of data being touched.
  curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, &CookieJar::lock);
  curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, &CookieJar::unlock);
  curl_share_setopt(share_, CURLSHOPT_USERDATA, this);
  curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
  // Cookies are always shared; DNS, TLS sessions and connections are shared only when asked for.
  if (share_connections) {
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
  }
  handle_ = curl_easy_init();
  curl_easy_setopt(handle_, CURLOPT_SHARE, share_);
  curl_easy_setopt(handle_, CURLOPT_COOKIEFILE, "");  // switches the cookie engine on
}

CookieJar::~CookieJar() {
  curl_easy_cleanup(handle_);
  curl_share_cleanup(share_);
}

void CookieJar::lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
  // The access mode is ignored, so shared and exclusive access take the same mutex.
  static_cast<CookieJar*>(self)->locks_[data].lock();
}

void CookieJar::unlock(CURL*, curl_lock_data data, void* self) {
  static_cast<CookieJar*>(self)->locks_[data].unlock();
}

void CookieJar::load(const std::string& path) {
  std::lock_guard guard(handle_mutex_);
  path_ = path;
  (void)platform::ensure_private_file(path);
  auto content = platform::read_private_file(path);
  if (!content) return;
  std::string_view rest(*content);
  while (!rest.empty()) {
    std::size_t newline = rest.find('\n');
    std::string line(rest.substr(0, newline));
    rest = newline == std::string_view::npos ? std::string_view() : rest.substr(newline + 1);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Only cookie lines: anything else would be read as a header form by the engine.
    if (line.empty() || std::count(line.begin(), line.end(), '\t') != 6) continue;
    curl_easy_setopt(handle_, CURLOPT_COOKIELIST, line.c_str());
  }
  // `save` compares its new content against this to skip unchanged writes.
  last_written_ = *content;
}

std::string CookieJar::lines() {
  std::string text;
  curl_slist* cookies = nullptr;
  {
    std::lock_guard guard(handle_mutex_);
    // Only the getinfo call needs the handle lock; the returned list is owned here and freed
    // below.
    curl_easy_getinfo(handle_, CURLINFO_COOKIELIST, &cookies);
  }
  for (curl_slist* item = cookies; item; item = item->next) {
    text += item->data;
    text += '\n';
  }
  curl_slist_free_all(cookies);
  return text;
}

void CookieJar::save() {
  std::lock_guard saving(save_mutex_);  // one save at a time, so a newer jar is never overwritten
  std::string all = lines();
  std::string content(kFileHeader);
  std::time_t now = std::time(nullptr);
  std::string_view rest(all);
  while (!rest.empty()) {
    std::size_t newline = rest.find('\n');
    std::string_view line = rest.substr(0, newline);
    rest = newline == std::string_view::npos ? std::string_view() : rest.substr(newline + 1);
    if (keeps_across_runs(line, now)) {
      content += line;
      content += '\n';
    }
  }
  // The handle lock guards `path_` and `last_written_` against a concurrent `load`.
  std::lock_guard guard(handle_mutex_);
  if (path_.empty()) return;
  if (content != last_written_) {
    auto written = platform::write_private_file(path_, content);
    // A failed write leaves `last_written_` as it was, so the next save tries again.
    if (!written) return save_failures_.failed_unattended(path_, written.error());
    last_written_ = std::move(content);
  }
  save_failures_.succeeded();
}

}  // namespace qb::services::http
