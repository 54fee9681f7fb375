#pragma once
// The directory that holds a user's device lock, chosen so that no other local user can make,
// hold or replace a name there and so decide whether the user's calls run or wait:
//
// 1. the user's runtime directory "/run/user/<uid>" when the system made one (the user's own,
//    closed to others, below root's /run/user);
// 2. for root without one, "/run" itself;
// 3. otherwise a directory of the user's own in /tmp: "drav_1r99.<uid>", or, when that name
//    is held by anything else (another user's directory or file, a link), the user's own
//    "drav_1r99.<uid>.XXXXXX" with a random tail, found again by looking through /tmp for a
//    directory of that prefix that belongs to the user (the first by name when there are
//    several), and made with mkdtemp when there is none. Looking through /tmp costs as much as
//    the names there, which anyone may multiply, so a process does it once: it remembers the
//    directory it found by name, device and inode, and at each use opens that name and checks
//    it is still the same directory of the user's own (looking again only when it is not).
//
// A place that cannot hold the lock is not passed over for another (a runtime directory mounted
// read-only for /tmp, a full /tmp for anywhere else): processes of the user that see the places
// differently (a sandbox) would then lock in different files. The lock is refused instead.
//
// The path is fixed by the effective user id, not read from the environment, so every process
// of the user finds the same directory. Each component is opened without following links, and
// the directories above the user's own must be root's and closed to others, or sticky.

constexpr const char* SKF2_LOCK_DIR_PREFIX = "drav_1r99.";

// Opens (making it when needed) the calling user's lock directory; a directory descriptor, or
// -1 when no safe directory can be had.
int Skf2OpenLockDir();
