#pragma once
// The `http` service: the page's server traffic, through the native HTTP client, under the
// permission set's URL scope, with a cookie jar kept between runs.

#include "framework/service.hpp"
#include "services/http/http_client.hpp"

namespace qb::services {

framework::ServicePtr make_http_service();
// With other client options (tests and benchmarks).
framework::ServicePtr make_http_service(http::ClientOptions options);

}  // namespace qb::services
