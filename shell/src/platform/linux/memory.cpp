#include "platform/memory.hpp"

#include <malloc.h>

namespace qb::platform {

// glibc hands back the free pages inside every arena too, not only the top of the main heap.
void release_free_memory() { malloc_trim(0); }

}  // namespace qb::platform
