#pragma once
// The `secret` service: protects a short text (the bearer token) for the user's account and
// undoes that protection, so that no credential lies in the page's files in clear text.
//
//   plugin:secret|protect   { text } -> the protected text
//   plugin:secret|unprotect { text } -> the original text
//
// The key is a random 256-bit key of this user, kept in the desktop's credential store and
// created by the first `protect`; there is no fallback when no credential store can be reached.

#include <memory>

#include "framework/service.hpp"
#include "platform/secret_store.hpp"

namespace qb::services {

framework::ServicePtr make_secret_service();
// The same service with its key kept by `store` (tests name their own application there).
framework::ServicePtr make_secret_service(std::shared_ptr<const platform::SecretStore> store);

}  // namespace qb::services
