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
//    several), and made with mkdtemp when there is none.
//
// The path is fixed by the effective user id, not read from the environment, so every process
// of the user finds the same directory. Each component is opened without following links, and
// the directories above the user's own must be root's and closed to others, or sticky.

constexpr const char* SKF2_LOCK_DIR_PREFIX = "drav_1r99.";

// Opens (making it when needed) the calling user's lock directory; a directory descriptor, or
// -1 when no safe directory can be had.
int Skf2OpenLockDir();
