#pragma once
// Names, paths and process facts shared by the named objects.
//
// Object files of a user live in the user's object directory (UnixIpcObjectDir.h) as "mtx."
// or "shm." followed by the object's name.

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>

#include "platform/base/KvResult.h"
#include "platform/ipc/UnixIpcObjectDir.h"

constexpr uint32_t KV_IPC_MAX_PATH = 4096;

constexpr uint32_t KV_IPC_KEY_PLAIN = 0;  // no prefix
constexpr uint32_t KV_IPC_KEY_EVENT = 2;  // prefix "e."

constexpr uint32_t KV_IPC_FILE_MUTEX = 1;  // "mtx."
constexpr uint32_t KV_IPC_FILE_SHM = 2;    // "shm."

// 31-bit hash of the type's prefix and the name (h = h * 131 + byte); 0 for a null or empty name.
uint32_t UnixName2Key(uint32_t type, const char* name);

// The object file's path for the calling user (in the object directory their processes find),
// with ' ', '/' and '\' in the name turned into '_'. A null or empty name or a path longer
// than the buffer gives KV_ERR_INVALID_PARAM.
uint32_t FileName2Path(const char* name, uint32_t type, char* path, uint32_t capacity);
// Whether an object file's path names a mutex ("mtx." file).
bool UnixIpcIsMutexPath(const char* path);

// Sizes an object file with its space reserved: a mapping of a file whose pages a full file
// system cannot give would kill the process at the first touch (SIGBUS); the reservation fails
// here instead, with errno set.
bool UnixIpcReserve(int fd, off_t size);

// The lock on the user's object directory under which names are cleared, held for a scope:
// serialises that with the user's other processes, so that a name never loses an object another
// process just made in its place.
class CIpcDirLock {
public:
    explicit CIpcDirLock(int dir);
    ~CIpcDirLock();
    CIpcDirLock(const CIpcDirLock&) = delete;
    CIpcDirLock& operator=(const CIpcDirLock&) = delete;
    bool Held() const { return held_; }

private:
    int dir_;
    bool held_ = false;
};
// Under that lock: removes whatever a name holds (a directory with something in it is moved out
// of the way under a dot name of its own). True when the name is free.
bool UnixIpcClearName(int dir, const char* name);
// Makes a name of the user's object directory fit for an object file (KvPlaceFile.h): a file
// of the user's own with a single name gets mode 0600; anything else there (a link, a
// directory, a FIFO, another user's file, a file with a second name) is cleared, as it holds
// nothing that must survive. Takes the directory's lock. False when the name could not be made
// fit.
bool UnixIpcFixName(int dir, const char* name);

// The last component of an object path.
const char* UnixIpcBaseName(const char* path);

// Copies the target of "/proc/self/exe" (zero-filled output, empty when unreadable); 0.
uint32_t GetExecutableFilePath(char* out, uint32_t capacity);

// The start time of a process in clock ticks since boot (from /proc/<pid>/stat), which
// tells a process from a later one that was given the same id.
uint32_t GetProcessStartTime(uint32_t pid, uint64_t* startTicks);
// The same and the process's state letter ('R', 'S', 'T' for stopped, 'Z' for a zombie...), when
// `state` is not null.
uint32_t GetProcessState(uint32_t pid, char* state, uint64_t* startTicks);
