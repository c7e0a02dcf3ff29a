#include "platform/committed_address.hpp"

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

}  // namespace qb::platform
