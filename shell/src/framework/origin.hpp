#pragma once
// Origins of addresses, and where the view may go.

#include <string>
#include <string_view>

namespace qb::framework {

// Scheme, host and port of an absolute URL ("quillbrace://localhost"); a blob URL has the origin
// of the URL inside it. Empty for anything that has none of its own (about:, data:, bad text).
std::string origin_of(std::string_view address);

// Whether the view may go to `target` while `page_origin` is the app's: to the app's own documents,
// and to about:blank and about:srcdoc, the empty documents a frame starts with (they inherit their
// creator's origin, or an opaque one, and never get the bridge).
bool navigation_allowed(std::string_view target, std::string_view page_origin);

}  // namespace qb::framework
