#include "platform/committed_address.hpp"

#include "framework/url.hpp"

namespace qb::platform {

void CommittedAddress::on(Event event, std::string_view uri) {
  switch (event) {
    case Event::committed: address_ = std::string(uri); break;
    case Event::process_ended: address_.clear(); break;
    // A load under way or redirected changes nothing until it commits; a load that finished
    // committed first.
    case Event::started:
    case Event::redirected:
    case Event::finished: break;
  }
}

std::string origin_of(std::string_view address) {
  auto url = framework::Url::parse(address);
  if (!url.ok()) return {};
  // Decided on the parsed scheme, so "BLOB:" and leading blanks read as the parser reads them.
  // A blob URL inside a blob URL has no origin of its own.
  if (url->scheme() == "blob") {
    url = framework::Url::parse(url->pathname());
    if (!url.ok() || url->scheme() == "blob") return {};
  }
  if (url->host().empty()) return {};
  std::string origin = url->scheme() + "://" + url->host();
  if (url->port()) origin += ":" + url->port_text();
  return origin;
}

bool navigation_allowed(std::string_view target, std::string_view page_origin) {
  if (target == "about:blank" || target == "about:srcdoc") return true;
  return !page_origin.empty() && origin_of(target) == page_origin;
}

}  // namespace qb::platform
