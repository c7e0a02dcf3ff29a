#pragma once
// Bytes handed between the shell and the web process as a sealed memfd: the writer seals it so
// that the reader sees a file that can neither change nor change size under it. Either side
// treats a memfd from the other as untrusted input.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qb::platform {

// A new memfd holding `size` bytes from `data`, sealed against writes, shrinking and growing.
// Answers the descriptor, or -1 with `error` set.
int sealed_memfd_from(const void* data, std::size_t size, std::string& error);

// Its steps, for a writer that fills a memfd piece by piece: a new empty memfd that can be
// sealed (-1 with `error` set), bytes appended at its end, the seals added (no more changes).
int new_memfd(std::string& error);
bool write_to_memfd(int fd, const void* data, std::size_t size, std::string& error);
bool seal_memfd(int fd, std::string& error);

// Checks that `fd` is a regular file sealed against writes, shrinking and growing, holding
// exactly `declared` bytes; empty text when it is, else why not. Nothing is read or mapped.
std::string check_sealed_memfd(int fd, std::uint64_t declared);

// The checked memfd's bytes, copied once from a read-only mapping into `out`.
bool read_sealed_memfd(int fd, std::uint64_t declared, std::vector<std::uint8_t>& out, std::string& error);

// Checks that `fd` is a memory file that cannot change its size (the shell's reply region);
// answers its size, or 0 with `error` set. Nothing is mapped.
std::uint64_t check_reply_region(int fd, std::string& error);

// Copies `size` bytes from mapped memory into `into`, first touching a large buffer at once as
// pread_all does.
void copy_all(void* into, const void* from, std::size_t size);

// Reads `size` bytes of a checked memfd into `into` (a buffer the caller owns). Fresh memory
// is costly to touch page by page on a virtual machine, so a large buffer is first asked for
// huge pages and faulted in at once (hints only: the bytes read are the same without them),
// and one of several megabytes is read in parts on up to four threads.
bool pread_all(int fd, void* into, std::size_t size, std::string& error);

}  // namespace qb::platform
