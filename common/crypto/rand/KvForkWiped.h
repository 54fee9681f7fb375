#pragma once
// Memory that a forked child finds zeroed: whole pages marked MADV_WIPEONFORK, so that every
// kind of fork, a raw clone that runs no fork handlers included, leaves the child without
// what the parent kept there (signature nonces, the mark that the random pool was seeded in
// this process). The pages are left out of core dumps as well, since they hold secrets.

#include <sys/types.h>

#include <cstddef>

// size bytes of zeroed memory, in pages of its own, that live until the process ends; null
// when nothing could be mapped. *wiped says whether a child finds them zeroed: kernels before
// Linux 4.14 do not do it, and their callers compare process ids instead.
void* KvForkWipedAlloc(size_t size, bool* wiped);

// The calling process's id, read from wiped memory after the first call of a process instead
// of asked of the kernel each time (a system call is most of a small random request).
pid_t KvForkWipedPid();
