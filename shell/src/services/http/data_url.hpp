#pragma once
// "data" URLs answered from the URL itself (the data: URL processor of the Fetch standard).

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace qb::services::http {

inline constexpr std::string_view kDataUrlProcessText = "failed to process data url";
inline constexpr std::string_view kDataUrlDecodeText = "failed to decode data url into bytes";

struct DataUrlBody {
  std::string mime_type;  // serialised, "text/plain;charset=US-ASCII" when none usable was given
  std::vector<std::uint8_t> data;
};

// `url` is the URL's serialisation; its fragment, if any, is ignored.
Result<DataUrlBody> process_data_url(std::string_view url);

}  // namespace qb::services::http
