#pragma once
// A directory of the user's own in a sticky directory where every user may make names (as
// /dev/shm), for a user without a runtime directory.
//
// Its name is a fixed prefix of the user's (e.g. "com.korva.ipc.<uid>") with a random tail
// ("<prefix>.<16 hex digits>"), made by the first process that finds none: nobody can take its
// name before it exists, and once it exists only its owner can remove it (the parent is sticky).
// The user's processes find it again by looking for the directories of the user's own with that
// prefix (owner, mode 0700, not a link; whatever another user puts there under such names is
// passed over), and agree on one: a process picks under a lock of every such directory (in name
// order), marks its pick as elected (".elected", a dot name, so "rm <dir>/*" keeps it), and
// removes the empty others, so that two processes starting at once never end in two
// directories. An elected directory is kept for good; the plain "<prefix>" of older releases
// takes part like any other. A process remembers the directory it found (one prefix per
// process) and checks it again at every later open instead of looking through the parent.

#include <sys/types.h>

#include <string>

// Opens `uid`'s directory below `parent` under `prefix` (making and electing one when `create`
// is set and there is none; `tighten` closes one the user made more open) and gives its name.
// A directory descriptor, or -1 with errno set: ENOENT when there is none (and none was to be
// made), EPERM when none of the user's own can be had.
int KvPlaceOpenTailDir(int parent, const std::string& prefix, uid_t uid, bool create, bool tighten,
                       std::string* name);

// The name of the directory this process found for `uid`; "" before it found one (or for
// another user).
std::string KvPlaceFoundTailDir(uid_t uid);
