#pragma once
// libcurl reads our normalised URL again: the scheme, host and port that the scope check saw
// must be the ones the connection will use. Answers an empty text when both agree, else what
// differs.

#include <curl/curl.h>

#include <memory>
#include <string>

#include "framework/url.hpp"

namespace qb::test {

inline std::string curl_disagreement(const framework::Url& url) {
  const std::string href = url.href();
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> handle(curl_url(), curl_url_cleanup);
  if (CURLUcode code = curl_url_set(handle.get(), CURLUPART_URL, href.c_str(),
                                    CURLU_NON_SUPPORT_SCHEME | CURLU_PATH_AS_IS);
      code != CURLUE_OK)
    return "libcurl refuses " + href + ": " + curl_url_strerror(code);
  const auto part = [&](CURLUPart which, unsigned flags = 0) -> std::string {
    char* text = nullptr;
    if (curl_url_get(handle.get(), which, &text, flags) != CURLUE_OK || !text) return {};
    std::string out = text;
    curl_free(text);
    return out;
  };
  std::string differs;
  const auto compare = [&](const char* what, const std::string& ours, const std::string& theirs) {
    if (ours != theirs) differs += std::string(what) + " `" + ours + "` vs libcurl `" + theirs + "`; ";
  };
  compare("scheme", url.scheme(), part(CURLUPART_SCHEME));
  compare("host", url.host(), part(CURLUPART_HOST));
  const auto default_port = framework::Url::default_port(url.scheme());
  const std::string port = url.port() ? std::to_string(*url.port())
                           : default_port ? std::to_string(*default_port) : std::string();
  compare("port", port, part(CURLUPART_PORT, default_port ? CURLU_DEFAULT_PORT : 0));
  return differs.empty() ? differs : href + ": " + differs;
}

}  // namespace qb::test
