/*
 * Keeps two process-wide tables: handles given out for token files, and aliases from old object
 * handles to the entries that replaced them. Records are tied to a token by its media id, which
 * the lookups fetch from the slot id first, so a handle from one token is not found on another.
 * Put draws a random handle for a file it has not seen, and SetAlias keeps chains flat so that
 * Resolve and AliasOf need a single step.
 */
#include "platform/base/KvResult.h"
#include "p11/token/P11FileCache.h"

#include <algorithm>

#include "crypto/rand/KvRandom.h"
#include "p11/token/P11TokHandles.h"

namespace {

constexpr uint32_t kIdMask = 0xFFFFFF;
// Limits the random draws, so that NewHandle ends with an error instead of looping forever when
// almost no ids are left.
constexpr uint32_t kDraws = 0xF00000;

}  // namespace

P11FileCache& P11FileCache::Instance() {
    static P11FileCache cache;
    return cache;
}

P11Rc P11FileCache::Get(uint32_t slotId, uint32_t handle, uint32_t* app, uint32_t* fileId) {
    std::string media;
    const P11Rc rc = P11TokMediaId(slotId, &media);
    if (!rc.IsOk()) {
        return rc;
    }
    std::lock_guard<std::mutex> hold(lock_);
    for (const FileRecord& r : files_) {
        if (r.handle == handle && r.mediaId == media) {
            *app = r.app;
            *fileId = r.fileId;
            return P11Rc::Ok();
        }
    }
    return P11Rc::Layer(KV_ERR_NOT_FOUND);
}

// The caller must hold lock_, as Put does. Locking here again would deadlock, because std::mutex
// is not recursive.
P11Rc P11FileCache::NewHandle(uint32_t* handle) const {
    for (uint32_t draw = 0; draw < kDraws; ++draw) {
        uint32_t id = 0;
        KvGetRand(&id, sizeof(id));
        id &= kIdMask;
        const bool taken = std::any_of(files_.begin(), files_.end(), [&](const FileRecord& r) {
            return (r.handle & kIdMask) == id;
        });
        // An id of 0x0012AB becomes the handle 0x900012AB. The ids 0 and 0xFFFFFF are never given
        // out.
        if (id != 0 && id != kIdMask && !taken) {
            *handle = kP11FileHandleBase | id;
            return P11Rc::Ok();
        }
    }
    return P11Rc::Layer(KV_ERR_LIST_NO_ID);
}

P11Rc P11FileCache::Put(uint32_t slotId, uint32_t app, uint32_t fileId, uint32_t* handle) {
    std::string media;
    P11Rc rc = P11TokMediaId(slotId, &media);
    if (!rc.IsOk()) {
        return rc;
    }
    std::lock_guard<std::mutex> hold(lock_);
    auto same = std::find_if(files_.begin(), files_.end(), [&](const FileRecord& r) {
        // A handle passed in is looked up by itself, and its record is then overwritten with the
        // new token, application and file. Without one, the same file on the same token gets its
        // earlier handle back.
        return *handle != 0 ? r.handle == *handle
                            : r.mediaId == media && r.app == app && r.fileId == fileId;
    });
    if (*handle == 0) {
        if (same != files_.end()) {
            *handle = same->handle;
        } else if (!(rc = NewHandle(handle)).IsOk()) {
            return rc;
        }
    }
    FileRecord record{*handle, media, app, fileId};
    if (same != files_.end()) {
        *same = std::move(record);
    } else {
        files_.push_back(std::move(record));
    }
    return P11Rc::Ok();
}

void P11FileCache::Remove(uint32_t handle) {
    std::lock_guard<std::mutex> hold(lock_);
    files_.erase(std::remove_if(files_.begin(), files_.end(),
                                [&](const FileRecord& r) { return r.handle == handle; }),
                 files_.end());
}

CK_OBJECT_HANDLE P11FileCache::Resolve(uint32_t slotId, CK_OBJECT_HANDLE handle) {
    return FindAlias(slotId, handle, true);
}

P11Rc P11FileCache::SetAlias(uint32_t slotId, CK_OBJECT_HANDLE handle, CK_OBJECT_HANDLE entry) {
    std::string media;
    const P11Rc rc = P11TokMediaId(slotId, &media);
    if (!rc.IsOk()) {
        return rc;
    }
    std::lock_guard<std::mutex> hold(lock_);
    bool known = false;
    for (Alias& a : aliases_) {
        // After SetAlias(A, B), a call SetAlias(B, C) turns the record A to B into A to C and then
        // adds B to C. Both old handles thus reach C in one step.
        if (a.mediaId == media && (a.handle == handle || a.entry == handle)) {
            a.entry = entry;
            known = known || a.handle == handle;
        }
    }
    if (!known) {
        aliases_.push_back({media, handle, entry});
    }
    return P11Rc::Ok();
}

CK_OBJECT_HANDLE P11FileCache::AliasOf(uint32_t slotId, CK_OBJECT_HANDLE entry) {
    return FindAlias(slotId, entry, false);
}

CK_OBJECT_HANDLE P11FileCache::FindAlias(uint32_t slotId, CK_OBJECT_HANDLE h, bool byHandle) {
    std::string media;
    // If the media id cannot be read, the handle comes back unchanged, just as when no alias
    // exists; callers cannot tell the two apart.
    if (!P11TokMediaId(slotId, &media).IsOk()) {
        return h;
    }
    std::lock_guard<std::mutex> hold(lock_);
    for (const Alias& a : aliases_) {
        if ((byHandle ? a.handle : a.entry) == h && a.mediaId == media) {
            return byHandle ? a.entry : a.handle;
        }
    }
    return h;
}

void P11FileCache::Clear() {
    std::lock_guard<std::mutex> hold(lock_);
    files_.clear();
    aliases_.clear();
}
