#pragma once
// Where a user's object files live, chosen so that no other local user can make a name there
// first and so lock the user out.
//
// 1. The user's runtime directory "/run/user/<uid>" when the system made one (owned by the
//    user, mode 0700, below root's /run/user): the objects go into its sub-directory
//    "com.korva.ipc". Nobody else can create anything in it. The path is fixed, not read from
//    the environment, so every process of the user finds the same one. It is then the only
//    place (KvUserPlaces.h): when it cannot take the objects (a read-only mount, closed to its
//    owner, less than 4 MiB free), making them is refused.
// 2. Without one, a directory of the user's own in /dev/shm named "com.korva.ipc.<uid>." and a
//    random suffix, made by the first process that finds none, found again and elected among
//    the user's processes as KvPlaceTailDir.h says; the plain "com.korva.ipc.<uid>" of older
//    releases takes part like any other.
//    A process that went there stays there, also when a runtime directory appears later.
//
// Each component is opened without following a link, and the directories above the user's
// own must be root's and closed to others (or sticky, as /dev/shm), so that no one else can
// rename or replace the user's directory.

#include <sys/types.h>

#include <cstdint>

#include "platform/base/KvResult.h"

// Opens the calling user's object directory, making it when `create` is set. A directory
// descriptor, or -1 with errno set: ENOENT when there is none (and none was to be made), EPERM
// when the places above it are not safe or no directory of the user's own can be had, EROFS,
// EACCES or ENOSPC when objects are to be made and the runtime directory cannot take them.
int UnixIpcOpenObjectDir(bool create);

// The path of a user's object directory (no trailing '/'). For the calling user it is made
// when missing, so that every path handed out names the directory the objects go into; another
// user's is only looked for: KV_ERR_NOT_EXIST when that user has none. KV_ERR_OPEN_FAILED when
// none can be had, KV_ERR_INVALID_PARAM for a buffer that is too small.
uint32_t UnixIpcObjectDirPath(uid_t uid, char* path, uint32_t capacity);
