#pragma once
// The directory that holds a user's device lock, chosen so that no other local user can make,
// hold or replace a name there and so decide whether the user's calls run or wait, and found
// without reading a directory others may fill with names:
//
// 1. the user's runtime directory "/run/user/<uid>" when the system made one (the user's own,
//    closed to others, below root's /run/user);
// 2. for root without one, "/run" itself;
// 3. otherwise the user's own "/tmp/drav_1r99.<uid>" (mode 0700), made when the name is free;
// 4. when /tmp gives no such directory (anything else holds the name: another user's directory
//    or file, a link; /tmp is full or not root's), the user's own ".drav_1r99" in the home
//    directory of the user's account, where no one else can write. Its name needs no secret and
//    no look through /tmp, where anyone may plant names by the hundred thousand.
//
// The runtime directory, when there is one, is the only place (platform/places/KvUserPlaces.h):
// one that cannot hold the lock (mounted read-only, closed to its owner) makes the lock refused,
// as does a home that cannot be had when /tmp gives nothing.
//
// Each place is found again at every use by opening fixed names, so a process of the user goes
// where the others go as soon as a place changes (another user's name in /tmp gone, a runtime
// directory made at login).

constexpr const char* SKF2_LOCK_DIR_PREFIX = "drav_1r99.";
constexpr const char* SKF2_HOME_LOCK_DIR = ".drav_1r99";

// Opens (making it when needed) the calling user's lock directory; a directory descriptor, or
// -1 when no safe directory can be had.
int Skf2OpenLockDir();
