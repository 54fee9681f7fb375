// File entries: the context's file list and the file commands behind it.

#include <cstring>
#include <vector>

#include "platform/base/KvMem.h"
#include "driver/ctx/context/KvTokCardState.h"
#include "driver/ctx/context/KvTokEntry.h"
#include "driver/file/KvApduFile.h"
#include "driver/ops/entry/KvTokOps.h"
#include "driver/ops/file/KvTokFile.h"
#include "driver/ops/file/KvTokFileIo.h"

namespace {

// Carries out commands on the files of a token application: find, create, read, write, delete,
// list and tell attributes. An entry point checks its arguments, takes a guard on the device, and
// has the session resolved to an application record before touching a file. File handles are
// looked up through the context with KvTokFileInfoCached, and the attributes found there supply
// the rights that KvTokGuardRights must let through before data moves. Reads and writes are then
// cut into chunks sized by the device's transfer limit. Results of changing commands pass through
// KvTokContentChanged, and exceptions become error codes in KvTokCaught.
constexpr uint32_t kNameMax = 32;
constexpr uint32_t kWriteReserve = 41;  // command bytes around a chunk of written data

// The scan stops after 33 bytes, so a 40-character name gives 33 and callers refuse it as longer
// than kNameMax. Null gives 0, the same as an empty name.
uint32_t NameLen(const char* name) {
    return name == nullptr ? 0 : static_cast<uint32_t>(strnlen(name, kNameMax + 1));
}

// The entry's opening with a listed file of the session.
uint32_t OpenFile(KvTokCntGuard* entry, uint32_t device, uint32_t session, uint32_t file,
                  BlkTokenFileAttrTag* attr) {
    // The lookup uses the context and application that AcquireApp puts in the guard, so it must
    // not run when that call fails.
    const uint32_t rc = entry->AcquireApp(device, session);
    return rc != 0 ? rc : KvTokFileInfoCached(entry->ctx(), entry->app(), file, attr);
}

// A file the session lists, opened for a command that the file's `rights` (its read or write
// rights) let through: the card's state is this process's own when it goes (KvTokGuardRights).
struct GuardedFile {
    // Stays 0 unless Open succeeds. It is a copy of the number, so the chunk functions need no
    // application record.
    uint32_t appId = 0;
    BlkTokenFileAttrTag attr = {};

    // The member pointer picks which rights of the file are checked, so reading and writing share
    // one path. The order is fixed: the application is needed to look the file up, and the file's
    // attributes hold the rights to check.
    uint32_t Open(BlkTokenCtxTag* ctx, uint32_t session, uint32_t file,
                  uint32_t BlkTokenFileAttrTag::*rights) {
        BlkTokenAppRecTag* app = nullptr;
        uint32_t rc = KvTokOpsApp(ctx, session, &app);
        if (rc == 0) {
            rc = KvTokFileInfoCached(ctx, app, file, &attr);
        }
        if (rc == 0) {
            rc = KvTokGuardRights(ctx, session, app, attr.*rights);
        }
        // `app` can still be null when a step above failed, so it is read only on success.
        appId = rc == 0 ? app->appId : 0;
        return rc;
    }
};

// Puts a file the token has just created into the context's list, so that later calls can find it
// by its handle. `*file` is written only once the item is in the list and stays as it was on
// failure.
uint32_t AddEntry(BlkTokenCtxTag* ctx, uint32_t session, const BlkTokenAppRecTag* app,
                  const BlkTokenFileAttrTag& attr, uint32_t* file) {
    BlkTokenFileItemTag item = {};
    uint32_t rc = KvTokNewListId(&session, ctx->files, &item);
    if (rc != 0) {
        return rc;
    }
    // Copies the whole name field with its padding, so item.name must be at least as wide as
    // attr.name.
    memcpy(item.name, attr.name, sizeof(attr.name));
    KvTokFieldSet(item.appName, sizeof(item.appName), app->name);
    item.size = attr.size;
    item.readRights = attr.readRights;
    item.writeRights = attr.writeRights;
    if ((rc = KvListPrepend(ctx->files, &item)) == 0) {
        *file = item.id;
    }
    return rc;
}

uint32_t AttrNameLen(const BlkTokenFileAttrTag& attr) {
    return static_cast<uint32_t>(KvTokFieldLen(attr.name, sizeof(attr.name)));
}

uint32_t FileFormOf(const BlkTokenAppRecTag* app) {
    return app->longOpen != 0 ? KV_FILE_FORM_LONG : KV_FILE_FORM_SHORT;
}

// Gets its context from the guard's Run and resolves session, file and rights anew with it, so no
// record looked up earlier is relied on.
uint32_t ReadWork(BlkTokenCtxTag* ctx, uint32_t session, uint32_t file, uint8_t* out,
                  uint32_t offset, uint32_t length) {
    GuardedFile f;
    const uint32_t rc = f.Open(ctx, session, file, &BlkTokenFileAttrTag::readRights);
    return rc != 0 ? rc
                   : KvTokFileReadChunks(ctx, f.appId, f.attr.name, AttrNameLen(f.attr), offset,
                                         out, length);
}

uint32_t WriteWork(BlkTokenCtxTag* ctx, uint32_t session, uint32_t file, const uint8_t* data,
                   uint32_t offset, uint32_t length) {
    GuardedFile f;
    const uint32_t rc = f.Open(ctx, session, file, &BlkTokenFileAttrTag::writeRights);
    // A refusal by Open returns directly, since nothing was sent. The result of the write goes
    // through KvTokContentChanged even when it is an error, because chunks before the failing one
    // may already be on the token.
    return rc != 0 ? rc
                   : KvTokContentChanged(
                         ctx, KvTokFileWriteChunks(ctx, f.appId, f.attr.name, AttrNameLen(f.attr),
                                                   offset, data, length));
}

}  // namespace

uint32_t KvTokFileReadChunks(BlkTokenCtxTag* ctx, uint32_t appId, const char* name,
                             uint32_t nameLen, uint32_t offset, uint8_t* out, uint32_t length) {
    BlkTokenCacheDevInfoTag* info = nullptr;
    uint32_t rc = KvTokOpsDevInfo(ctx, &info);
    if (rc != 0) {
        return rc;
    }
    // Clears the buffer first, so after an error the part not yet read holds zeros instead of the
    // caller's old bytes.
    memset(out, 0, length);
    const uint32_t chunk = info->transferLimit;
    // With a limit of 256, a read of 600 bytes goes out as 256, 256 and 88 bytes at offset, offset
    // + 256 and offset + 512. A length of 0 sends no read command.
    for (uint32_t done = 0; done < length;) {
        // Compares what is left instead of adding the chunk to `done`, so the test cannot
        // overflow; `done` is below `length` here.
        const uint32_t n = length - done < chunk ? length - done : chunk;
        uint32_t got = n;
        rc = KvApduFileRead(ctx->deviceId, appId, reinterpret_cast<const uint8_t*>(name), nameLen,
                            offset + done, n, out + done, &got);
        if (rc != 0) {
            return rc;
        }
        // The next chunk is placed by the requested size, so going on after a short answer would
        // leave a gap in the buffer. Asking for 256 and getting 200 ends the whole read.
        if (got < n) {
            return KV_ERR_TOK_SHORT_READ;
        }
        done += n;
    }
    return 0;
}

uint32_t KvTokFileWriteChunks(BlkTokenCtxTag* ctx, uint32_t appId, const char* name,
                              uint32_t nameLen, uint32_t offset, const uint8_t* data,
                              uint32_t length) {
    BlkTokenCacheDevInfoTag* info = nullptr;
    uint32_t rc = KvTokOpsDevInfo(ctx, &info);
    if (rc != 0) {
        return rc;
    }
    // The limit covers the whole command, so its own bytes come off the data: a limit of 256
    // leaves 215 bytes of data per chunk, and 500 bytes go out as 215, 215 and 70.
    const uint32_t chunk = info->transferLimit - kWriteReserve;
    uint32_t done = 0;
    // The test comes last, so a length of 0 still sends one write command with no data, unlike the
    // read loop.
    do {
        const uint32_t n = length - done < chunk ? length - done : chunk;
        rc = KvApduFileWrite(ctx->deviceId, appId, reinterpret_cast<const uint8_t*>(name), nameLen,
                             offset + done, data + done, n);
        done += n;
    } while (rc == 0 && done < length);
    return rc;
}

// Tells the files that hold data objects from ordinary ones by their prefix. Finding and creating
// files by name both refuse such names, which keeps these files to the object functions. The
// length is tested first so that memcmp stays inside a shorter name.
bool KvTokIsObjectName(const char* name, uint32_t length) {
    return name != nullptr && length >= KV_TOK_OBJ_PREFIX_LEN &&
           memcmp(name, KV_TOK_OBJ_PREFIX, KV_TOK_OBJ_PREFIX_LEN) == 0;
}

uint32_t KvTokFileDelete(uint32_t device, uint32_t session, uint32_t file) try {
    KvTokCntGuard entry;
    if (const uint32_t rc = entry.AcquireApp(device, session); rc != 0) {
        return rc;
    }
    BlkTokenCtxTag* ctx = entry.ctx();
    BlkTokenAppRecTag* app = entry.app();
    // A file the session does not list is refused by the deletion itself.
    BlkTokenFileAttrTag attr = {};
    if (KvTokFileInfoCached(ctx, app, file, &attr) == 0) {
        // Deleting counts as a change to the file, so the write rights decide.
        if (const uint32_t rc = KvTokGuardRights(ctx, session, app, attr.writeRights); rc != 0) {
            return rc;
        }
    }
    return KvTokContentChanged(ctx, KvTokFileDeleteCached(ctx, app, file));
} catch (...) {
    // The guard is a local of the function's try block and has been destroyed by the time this
    // handler runs.
    return KvTokCaught();
}

uint32_t KvTokFileFindEx(uint32_t device, uint32_t session, const char* name, uint32_t* file) try {
    const uint32_t length = NameLen(name);
    if (length == 0 || length > kNameMax || file == nullptr) {
        return KV_ERR_TOK_BAD_ARG;
    }
    // A data object's file is answered with an error of its own here, while creating a file under
    // such a name gives KV_ERR_TOK_BAD_ARG.
    if (KvTokIsObjectName(name, length)) {
        return KV_ERR_TOK_NO_KEY;
    }
    KvTokCntGuard entry;
    if (const uint32_t rc = entry.AcquireApp(device, session); rc != 0) {
        return rc;
    }
    BlkTokenCtxTag* ctx = entry.ctx();
    BlkTokenAppRecTag* app = entry.app();
    uint32_t rc = 0;
    BlkTokenAppSessTag* s = nullptr;
    // The search also needs the session's own record, which the guard does not hand out; `app` is
    // set again along with it.
    rc = KvTokGetAppSessionRec(ctx, session, &s, &app);
    return rc != 0 ? rc : KvTokFileFindCached(ctx, s, app, name, file);
} catch (...) {
    return KvTokCaught();
}

uint32_t KvTokFileGetAttrEx(uint32_t device, uint32_t session, uint32_t file,
                            BlkTokFileAttrOutTag* out) try {
    if (out == nullptr) {
        return KV_ERR_TOK_BAD_ARG;
    }
    KvTokCntGuard entry;
    BlkTokenFileAttrTag attr = {};
    if (const uint32_t rc = OpenFile(&entry, device, session, file, &attr); rc != 0) {
        return rc;
    }
    // Cleared only after the lookup succeeded, so a failed call leaves the caller's record alone.
    // The zeros also pad the name, of which just the used characters are copied.
    memset(out, 0, sizeof(*out));
    memcpy(out->name, attr.name, AttrNameLen(attr));
    out->size = attr.size;
    out->readRights = attr.readRights;
    out->writeRights = attr.writeRights;
    return KV_OK;
} catch (...) {
    return KvTokCaught();
}

uint32_t KvTokFileRead(uint32_t device, uint32_t session, uint32_t file, uint8_t* out,
                       uint32_t offset, uint32_t length) try {
    // A null buffer is accepted for a length of 0, where there is nothing to store.
    if (out == nullptr && length != 0) {
        return KV_ERR_TOK_BAD_ARG;
    }
    KvTokCtxGuard entry;
    if (const uint32_t rc = entry.Acquire(device); rc != 0) {
        return rc;
    }
    // Run takes the function and its arguments and supplies the context itself; the session and
    // file are first resolved inside ReadWork.
    return entry.Run(ReadWork, session, file, out, offset, length);
} catch (...) {
    return KvTokCaught();
}

uint32_t KvTokFileWrite(uint32_t device, uint32_t session, uint32_t file, const uint8_t* data,
                        uint32_t offset, uint32_t length) try {
    // Null data passes with a length of 0, and WriteWork then sends a single empty write command.
    if (data == nullptr && length != 0) {
        return KV_ERR_TOK_BAD_ARG;
    }
    KvTokCtxGuard entry;
    if (const uint32_t rc = entry.Acquire(device); rc != 0) {
        return rc;
    }
    return entry.Run(WriteWork, session, file, data, offset, length);
} catch (...) {
    return KvTokCaught();
}

uint32_t KvTokFileCreateViaNameEx(uint32_t device, uint32_t session, const char* name,
                                  uint32_t size, uint32_t readRights, uint32_t writeRights,
                                  uint32_t* file) try {
    const uint32_t length = NameLen(name);
    if (length == 0 || length > kNameMax || file == nullptr || KvTokIsObjectName(name, length)) {
        return KV_ERR_TOK_BAD_ARG;
    }
    KvTokCntGuard entry;
    if (const uint32_t rc = entry.AcquireApp(device, session); rc != 0) {
        return rc;
    }
    BlkTokenCtxTag* ctx = entry.ctx();
    BlkTokenAppRecTag* app = entry.app();
    uint32_t rc = 0;
    BlkTokenFileAttrTag attr = {};
    // Copies the characters without the terminator; the zeroed record pads the rest of the field.
    memcpy(attr.name, name, length);
    attr.size = size;
    attr.readRights = readRights;
    attr.writeRights = writeRights;
    // There is no file yet whose rights could be checked, so leave to create is asked for the
    // application, before the command is sent.
    if ((rc = KvTokGuardCreate(ctx, session, app)) != 0) {
        return rc;
    }
    rc = KvTokContentChanged(ctx, KvApduFileCreate(device, app->appId, FileFormOf(app), &attr));
    // The list follows the token: an entry is added only after the token accepted the file, so a
    // refused creation leaves the list unchanged.
    return rc != 0 ? rc : AddEntry(ctx, session, app, attr, file);
} catch (...) {
    return KvTokCaught();
}

uint32_t KvTokFileEnumName(uint32_t device, uint32_t session, uint8_t* out, uint32_t* length) try {
    if (length == nullptr) {
        return KV_ERR_TOK_BAD_ARG;
    }
    KvTokCntGuard entry;
    if (const uint32_t rc = entry.AcquireApp(device, session); rc != 0) {
        return rc;
    }
    // `out` is not checked here but passed on; only the length pointer is required. The filter
    // value is 0, where the listing of data-object files passes 1.
    return KvTokFileListFiltered(entry.ctx(), entry.app(), 0, out, length);
} catch (...) {
    return KvTokCaught();
}

uint32_t KvTokFileGetName(uint32_t device, uint32_t session, uint32_t file, uint8_t* out,
                          uint32_t* length) try {
    if (length == nullptr) {
        return KV_ERR_TOK_BAD_ARG;
    }
    KvTokCntGuard entry;
    BlkTokenFileAttrTag attr = {};
    if (const uint32_t rc = OpenFile(&entry, device, session, file, &attr); rc != 0) {
        return rc;
    }
    return KvGetReturnData(attr.name, AttrNameLen(attr), out, length);
} catch (...) {
    return KvTokCaught();
}
