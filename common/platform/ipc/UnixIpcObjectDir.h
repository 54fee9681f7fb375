#pragma once
// Where a user's object files live, chosen so that no other local user can make a name there
// first and so lock the user out.
//
// 1. The user's runtime directory "/run/user/<uid>" when the system made one (owned by the
//    user, mode 0700, below root's /run/user): the objects go into its sub-directory
//    "com.korva.ipc". Nobody else can create anything in it. The path is fixed, not read from
//    the environment, so every process of the user finds the same one.
// 2. Otherwise "/dev/shm/com.korva.ipc.<uid>", or, when that name is taken by something that
//    is not the user's own directory (a file, link, FIFO or another user's directory put there
//    first), the user's lowest "/dev/shm/com.korva.ipc.<uid>.<n>" (n = 1, 2, ...): an existing
//    one of the user's own is always preferred to a new one, so a name the attacker frees later
//    does not split the user's processes, and a new one takes the lowest free number.
//
// Each component is opened without following a link, and the directories above the user's
// own must be root's and closed to others (or sticky, as /dev/shm), so that no one else can
// rename or replace the user's directory.

#include <sys/types.h>

#include <cstdint>

#include "KvResult.h"

// Opens the calling user's object directory, making it when `create` is set. A directory
// descriptor, or -1 with errno set: ENOENT when there is none (and none was to be made), EPERM
// when the places above it are not safe or no directory of the user's own can be had.
int UnixIpcOpenObjectDir(bool create);

// The path of a user's object directory as that user's processes find it, or, when none exists
// yet, the path where the next one would be made (no trailing '/'). KV_ERR_INVALID_PARAM for a
// buffer that is too small.
uint32_t UnixIpcObjectDirPath(uid_t uid, char* path, uint32_t capacity);
