#pragma once
// Names, paths and process facts shared by the named objects.
//
// Object files of a user live in a top-level directory of their own,
// "/dev/shm/com.korva.ipc.<uid>/" (mode 0700, owned by that user), as "mtx." or "shm." followed
// by the object's name. No directory shared between users sits on the path: the owner of a
// shared directory could rename a user's directory away under its processes. Every component
// is opened without following a link, and /dev/shm must be root's and sticky (as it always
// is), so that no one else can rename or replace the user's directory.

#include <sys/types.h>

#include <cstdint>

#include "KvResult.h"

// The user's directory is this prefix followed by the effective user id.
constexpr char KV_IPC_DIR_PREFIX[] = "/dev/shm/com.korva.ipc.";
constexpr uint32_t KV_IPC_MAX_PATH = 4096;

constexpr uint32_t KV_IPC_KEY_PLAIN = 0;  // no prefix
constexpr uint32_t KV_IPC_KEY_EVENT = 2;  // prefix "e."

constexpr uint32_t KV_IPC_FILE_MUTEX = 1;  // "mtx."
constexpr uint32_t KV_IPC_FILE_SHM = 2;    // "shm."

// 31-bit hash of the type's prefix and the name (h = h * 131 + byte); 0 for a null or empty name.
uint32_t UnixName2Key(uint32_t type, const char* name);

// The object file's path for the calling user, with ' ', '/' and '\' in the name turned
// into '_'. A null or empty name or a path longer than the buffer gives KV_ERR_INVALID_PARAM.
uint32_t FileName2Path(const char* name, uint32_t type, char* path, uint32_t capacity);

// Opens the calling user's object directory, making it when `create` is set. Returns a
// directory descriptor, or -1 with errno set: ENOENT when it does not exist, EPERM when it
// (or /dev/shm) is not a directory that only its owner can change.
int UnixIpcOpenObjectDir(bool create);

// A nameless file in the directory (mode 0600), to be given its name once it is complete;
// -1 on failure.
int UnixIpcNamelessFile(int dir);
// Gives a nameless file its name in the directory. False with errno EEXIST when the name is
// taken: the file is never put in place of another.
bool UnixIpcLinkAt(int fd, int dir, const char* name);

// The last component of an object path.
const char* UnixIpcBaseName(const char* path);

// Copies the target of "/proc/self/exe" (zero-filled output, empty when unreadable); 0.
uint32_t GetExecutableFilePath(char* out, uint32_t capacity);

// The start time of a process in clock ticks since boot (from /proc/<pid>/stat), which
// tells a process from a later one that was given the same id.
uint32_t GetProcessStartTime(uint32_t pid, uint64_t* startTicks);

// 1 while a process with this id exists (also one we may not signal).
uint32_t UnixProcessIsAlive(uint32_t pid);
