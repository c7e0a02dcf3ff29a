#pragma once
// The allocator's hold on memory that the program has already freed.

namespace qb::platform {

// Returns the allocator's free memory to the system, in every thread's arena: after a burst of
// work on the worker pool, freed buffers would otherwise stay resident until the next burst.
void release_free_memory();

}  // namespace qb::platform
