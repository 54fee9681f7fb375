#pragma once
// Handles of the data objects that live in named token files, and of object-store entries whose
// id changed when their attributes were rewritten.
//
// A file has no object handle of its own, so the provider hands out 0x90000000 | a random
// 24-bit number and remembers which token (by media id), application and file it stands for.
// The records live from the provider's start to its end, so a handle stays valid for the process
// while the token is attached; a handle of another token is not found.
//
// Rewriting a data object or secret key re-creates its entry, and the token chooses the new
// entry's id. The application keeps the handle it had: the old handle is remembered as an alias
// of the new entry. Aliases, like file handles, last for the process.
//
// Thread safety: one lock guards the records; callers also hold the global mutex.

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "p11/types/KvP11Types.h"
#include "platform/base/KvResult.h"
#include "p11/types/P11Rc.h"

constexpr uint32_t kP11FileHandleBase = 0x90000000;

class P11FileCache {
public:
    static P11FileCache& Instance();

    // The application and file of a handle on the slot's token; 0xE0600008 when unknown.
    P11Rc Get(uint32_t slotId, uint32_t handle, uint32_t* app, uint32_t* fileId);
    // Records a file. *handle non-zero keeps that handle (a rewritten file); otherwise the handle
    // of an earlier record of the same file, else a new one.
    P11Rc Put(uint32_t slotId, uint32_t app, uint32_t fileId, uint32_t* handle);
    void Remove(uint32_t handle);

    // The entry a handle names now: its alias on the slot's token, else the handle itself.
    CK_OBJECT_HANDLE Resolve(uint32_t slotId, CK_OBJECT_HANDLE handle);
    // `handle`, and every handle that was an alias of it, now names `entry`.
    P11Rc SetAlias(uint32_t slotId, CK_OBJECT_HANDLE handle, CK_OBJECT_HANDLE entry);
    // Whether a handle is the current entry of an alias (enumeration shows the old handle).
    CK_OBJECT_HANDLE AliasOf(uint32_t slotId, CK_OBJECT_HANDLE entry);

    // Forgets everything (at the provider's end).
    void Clear();

private:
    struct FileRecord {
        uint32_t handle;
        std::string mediaId;
        uint32_t app;
        uint32_t fileId;
    };
    struct Alias {
        std::string mediaId;
        CK_OBJECT_HANDLE handle;
        CK_OBJECT_HANDLE entry;
    };
    P11Rc NewHandle(uint32_t* handle) const;
    // The other side of an alias: by its old handle the entry, else by its entry the handle.
    CK_OBJECT_HANDLE FindAlias(uint32_t slotId, CK_OBJECT_HANDLE h, bool byHandle);

    std::mutex lock_;
    std::vector<FileRecord> files_;
    std::vector<Alias> aliases_;
};
