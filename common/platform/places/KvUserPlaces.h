#pragma once
// Where a user's cross-process objects and locks may live, so that no other local user can make,
// hold, rename or replace a name there and so decide whether the user's calls run or wait. Both
// the token library (its object directory) and the second driver (its device lock) find the
// user's places here; the user's directory in /dev/shm is in KvPlaceTailDir.h, the files at
// fixed names in KvPlaceFile.h.
//
// The rule for the user's runtime directory, "/run/user/<uid>", the same in both: when the
// system made it (the user's own, closed to others, below root's /run/user), it is the user's
// only place. One that cannot take what goes there (mounted read-only, closed to its owner, too
// full) makes what needs it refused; nothing is put elsewhere instead. The user's processes do
// not all see a place alike (a sandbox may see the runtime directory read-only or closed while it
// shares /dev/shm and /tmp with the rest), and a process that went elsewhere would keep its
// objects and locks apart from the user's others: two device locks and two caches for one token.
// A refusal is visible and the user can mend its cause; a split is neither.
//
// Each component is opened without following a link, and every directory above the user's own
// must be root's and closed to others (or sticky, where allowed), so that no one else can rename
// or replace the user's directory.

#include <sys/types.h>

#include <initializer_list>

// Opens `name` below `parent` as a directory, never through a link.
int KvPlaceOpenDirAt(int parent, const char* name);

// Each function below answers a directory descriptor, which the caller closes, or -1.

// "/" and each component below it, every one root's and closed to others; the last may instead
// be sticky (as /tmp and /dev/shm) when `stickyLast` is set. -1 when any is not so.
int KvPlaceOpenGuarded(std::initializer_list<const char*> components, bool stickyLast);

// The runtime directory the system made for `uid`. -1 with errno ENOENT when there is none: then,
// and only then, a place of another kind serves. -1 with EACCES when there is one that its owner
// cannot open (closed to its owner): the user then has no place.
int KvPlaceOpenRuntimeDir(uid_t uid);

// The home directory of `uid`'s account (from the user database, not the environment, so that
// every process of the user finds the same one) when it is the user's own and no one else may
// write into it, below directories of root's closed to others; -1 otherwise.
int KvPlaceOpenHomeDir(uid_t uid);

// Opens `name` below `parent` when it is a directory of `uid`'s own with mode 0700; `tighten`
// closes one the user made more open. -1 with errno ENOENT when the name is free, EPERM when
// anything else holds it (a link, a file, a FIFO, another user's directory).
int KvPlaceOpenOwnDir(int parent, const char* name, uid_t uid, bool tighten);

// Opens `name` below `parent` as a directory of `uid`'s own (as KvPlaceOpenOwnDir, tightening),
// making it first when the name is free. -1 with errno set when it cannot be had.
int KvPlaceMakeOwnDir(int parent, const char* name, uid_t uid);
