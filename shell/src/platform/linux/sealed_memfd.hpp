#pragma once
// Bytes handed between the shell and the web process as a sealed memfd: the writer seals it so
// that the reader sees a file that can neither change nor change size under it. Either side
// treats a memfd from the other as untrusted input. A failure's text says what failed, with the
// system's message where there is one ("memfd_create: Too many open files").

#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/result.hpp"
#include "platform/linux/unique_fd.hpp"

namespace qb::platform {

// "<what>: <the system's text for errno>", made before anything else can change errno.
Error errno_failure(const char* what);

// A new memfd holding `size` bytes from `data`, sealed against writes, shrinking and growing.
Result<UniqueFd> sealed_memfd_from(const void* data, std::size_t size);

// Its steps, for a writer that fills a memfd piece by piece: a new empty memfd that can be
// sealed, bytes appended at its end, the seals added (no more changes).
Result<UniqueFd> new_memfd();
Result<void> write_to_memfd(int fd, const void* data, std::size_t size);
Result<void> seal_memfd(int fd);

// Checks that `fd` is a regular file sealed against writes, shrinking and growing, holding
// exactly `declared` bytes. Nothing is read or mapped.
Result<void> check_sealed_memfd(int fd, std::uint64_t declared);

// The checked memfd's bytes, copied once from a read-only mapping.
Result<std::vector<std::uint8_t>> read_sealed_memfd(int fd, std::uint64_t declared);

// Checks that `fd` is a memory file that cannot change its size (the shell's reply region);
// answers its size. Nothing is mapped.
Result<std::uint64_t> check_reply_region(int fd);

// Copies `size` bytes from mapped memory into `into`, first touching a large buffer at once as
// pread_all does.
void copy_all(void* into, const void* from, std::size_t size);

// Reads `size` bytes of a checked memfd into `into` (a buffer the caller owns). Fresh memory
// is costly to touch page by page on a virtual machine, so a large buffer is first asked for
// huge pages and faulted in at once (hints only: the bytes read are the same without them),
// and one of several megabytes is read in parts on up to four threads.
Result<void> pread_all(int fd, void* into, std::size_t size);

}  // namespace qb::platform
