// The file list of a process: names of an application's files bound to list ids, so that the
// slot layer can address files by number.

#include <cstring>
#include <string>
#include <vector>

#include "platform/base/KvMem.h"
#include "driver/ctx/context/KvTokCtx.h"
#include "driver/file/KvApduFile.h"

namespace {

// The card's status 6A82 in the form other card results take, so a caller sees the same answer
// whether the kept list or the token gave it.
constexpr uint32_t kFileNotFound = KV_ERR_CARD_BASE | 0x6A82;
constexpr char kObjectPrefix[] = "KVOBJ";
// An id no list hands out (ids use bits 0 to 27 only): a key that matches by name alone.
constexpr uint32_t kNoId = 0xFFFFFFFFu;

// Copies at most 32 bytes and writes no terminator, so the target must already be zeroed.
void CopyName(char (&to)[33], const char (&from)[33]) {
    memcpy(to, from, strnlen(from, sizeof(from) - 1));
}

// The key's name stays empty, which limits FileMatch to comparing ids. The application name is
// checked afterwards, so an id that belongs to another application's file gives null.
BlkTokenFileItemTag* FindById(BlkTokenCtxTag* ctx, const BlkTokenAppRecTag* app, uint32_t id) {
    BlkTokenFileItemTag key = {};
    key.id = id;
    void* found = nullptr;
    if (KvListFind(ctx->files, &key, &found) != 0) {
        return nullptr;
    }
    auto* item = static_cast<BlkTokenFileItemTag*>(found);
    return KvTokFieldEq(item->appName, sizeof(item->appName), app->name) ? item : nullptr;
}

}  // namespace

// Tries the process's list, then the kept file names, and only then asks the token for the file's
// attributes. A file found there gets a new id and joins the list, so the next lookup ends at the
// first step.
uint32_t KvTokFileFindCached(BlkTokenCtxTag* ctx, const BlkTokenAppSessTag* session,
                             const BlkTokenAppRecTag* app, const char* name, uint32_t* id) {
    // Counting up to 33 bytes tells a 32-byte name, which fits the field with its NUL, from a
    // longer one, which is refused.
    if (name == nullptr || name[0] == '\0' || strnlen(name, 33) > 32 || id == nullptr) {
        return KV_ERR_TOK_BAD_ARG;
    }
    BlkTokenFileItemTag item = {};
    item.id = kNoId;
    KvTokFieldSet(item.name, sizeof(item.name), name);
    CopyName(item.appName, app->name);
    void* found = nullptr;
    if (KvListFind(ctx->files, &item, &found) == 0) {
        *id = static_cast<BlkTokenFileItemTag*>(found)->id;
        return 0;
    }
    // A name the token's file list lacks is answered as the token would answer it.
    if (KvTokFileNotListed(ctx, app, item.name, sizeof(item.name))) {
        return kFileNotFound;
    }
    BlkTokenFileAttrTag attr = {};
    uint32_t rc =
        KvApduFileGetInfo(ctx->deviceId, app->appId, reinterpret_cast<const uint8_t*>(name),
                          static_cast<uint32_t>(strlen(name)), &attr);
    // The attributes come first, so only a file the token knows gets an id. KvTokNewListId writes
    // the id over the item's first word, replacing kNoId.
    if (rc != 0 || (rc = KvTokNewListId(&session->index, ctx->files, &item)) != 0) {
        return rc;
    }
    item.size = attr.size;
    item.readRights = attr.readRights;
    item.writeRights = attr.writeRights;
    if ((rc = KvListPrepend(ctx->files, &item)) != 0) {
        return rc;
    }
    *id = item.id;
    return 0;
}

// Answers from the list alone, so size and rights are those read when the file was added. *out is
// zeroed even when the id is not found.
uint32_t KvTokFileInfoCached(BlkTokenCtxTag* ctx, const BlkTokenAppRecTag* app, uint32_t id,
                             BlkTokenFileAttrTag* out) {
    const BlkTokenFileItemTag* item = FindById(ctx, app, id);
    memset(out, 0, sizeof(*out));
    if (item == nullptr) {
        return KV_ERR_NOT_FOUND;
    }
    memcpy(out->name, item->name, strnlen(item->name, sizeof(out->name)));
    out->size = item->size;
    out->readRights = item->readRights;
    out->writeRights = item->writeRights;
    return 0;
}

uint32_t KvTokFileDeleteCached(BlkTokenCtxTag* ctx, const BlkTokenAppRecTag* app, uint32_t id) {
    const BlkTokenFileItemTag* item = FindById(ctx, app, id);
    if (item == nullptr) {
        return KV_ERR_TOK_NOT_FOUND;
    }
    // The token deletes first. If it refuses, the list entry stays and the id remains usable.
    const uint32_t rc =
        KvApduFileDelete(ctx->deviceId, app->appId, reinterpret_cast<const uint8_t*>(item->name),
                         static_cast<uint32_t>(strnlen(item->name, 32)));
    if (rc != 0) {
        return rc;
    }
    BlkTokenFileItemTag key = {};
    key.id = id;
    return KvListRemove(ctx->files, &key);
}

// Splits the kept names into object files and the rest, and returns one group as a multi-string.
uint32_t KvTokFileListFiltered(BlkTokenCtxTag* ctx, const BlkTokenAppRecTag* app,
                               uint32_t objectFiles, uint8_t* buffer, uint32_t* length) {
    if (length == nullptr) {
        return KV_ERR_TOK_BAD_ARG;
    }
    // On entry *length is the buffer's room, so the whole room is cleared, even if the listing
    // then fails.
    if (buffer != nullptr) {
        memset(buffer, 0, *length);
    }
    std::vector<uint8_t> names;
    const uint32_t rc = KvTokFileNames(ctx, app, &names);
    if (rc != 0) {
        return rc;
    }
    const auto listed = static_cast<uint32_t>(names.size());
    if (listed == 0) {
        *length = 0;
        return 0;
    }
    std::string kept;
    // Each step passes a name and its NUL, and an empty name ends the walk. For "A", "KVOBJ1" and
    // the closing NUL, listed is 10 and at goes 0, 2, 9. With objectFiles 1, kept holds "KVOBJ1",
    // its NUL and the final NUL, 8 bytes.
    for (uint32_t at = 0; at < listed && names[at] != 0;) {
        const auto* name = reinterpret_cast<const char*>(names.data() + at);
        // Bounded by what is left of the list, so a last name without a NUL is not read past the
        // end.
        const size_t n = strnlen(name, listed - at);
        const bool object = n >= 5 && memcmp(name, kObjectPrefix, 5) == 0;
        if (object == (objectFiles == 1)) {
            kept.append(name, n);
            kept.push_back('\0');
        }
        at += static_cast<uint32_t>(n) + 1;
    }
    kept.push_back('\0');
    return KvGetReturnData(kept.data(), static_cast<uint32_t>(kept.size()), buffer, length);
}
