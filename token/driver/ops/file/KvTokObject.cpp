// Token objects: certificates and keys of container sides, and data objects kept in files.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/base/KvMem.h"
#include "platform/base/KvOutBuf.h"
#include "crypto/rand/KvRandom.h"
#include "driver/ctx/app/KvTokAppEntries.h"
#include "driver/ctx/context/KvTokCardState.h"
#include "driver/ctx/context/KvTokEntry.h"
#include "driver/ctx/context/KvTokProp.h"
#include "driver/file/KvApduFile.h"
#include "driver/ops/entry/KvTokOps.h"
#include "driver/ops/file/KvTokFile.h"
#include "driver/ops/file/KvTokFileIo.h"
#include "driver/tagged/KvApduTagged.h"

namespace {

// Lists, reads, writes, creates and deletes token objects, which are named by 32-bit handles. The
// top four bits of a handle give its class and split the work in two: key objects belong to one
// side of a container and use key-object commands, while data objects are files whose names are
// built from class and id. A key object's size is kept in the container's record, where 0 means
// that the object is absent, and its content is also kept in the property store. Both must
// therefore be updated after the token has accepted a change. Entry points hold a context guard
// while they use these records.
constexpr uint32_t kListRoom = 16897;
constexpr uint32_t kCntMax = 128;
// A data object is public only when its read and write rights both have this value.
constexpr uint32_t kPublicRights = 0xFF;
constexpr uint32_t kPrivateRights = 0x11;
// Upper bound on random draws for a free id, so the search ends even when nearly every id is in
// use.
constexpr uint32_t kIdDraws = 65535;

// The shift leaves the top four bits: 0x30A10005 gives class 3.
uint32_t ClassOf(KvTokObjHandle h) {
    return h >> 28;
}
// Relies on the certificate, public key and private key classes being consecutive. A class outside
// this range is treated as a data object by the callers.
bool IsKeyObject(uint32_t objectClass) {
    return objectClass >= KV_TOK_OBJ_CERT && objectClass <= KV_TOK_OBJ_PRIV;
}
// The card's kind of a key object: certificate 3 or 6, public key 1 or 4, private key 2 or 5.
uint32_t KindOf(uint32_t objectClass, KvKeySpec keySpec) {
    // Indexed by class, so only classes that pass IsKeyObject may come here; class 4 would already
    // lie past the end. Callers test the class before they build a key object.
    static const uint32_t kinds[] = {0, KV_TOK_KIND_CERT, KV_TOK_KIND_PUB, KV_TOK_KIND_PRIV};
    return KvApduKeyObjKind(kinds[objectClass], keySpec);
}
// The shared record is packed: its size words are read and written by value, never through a
// pointer, which would be misaligned.
uint32_t SizeOf(const BlkTokenCntSideTag& side, uint32_t objectClass) {
    // The default case stands for the private key, so 0 and data classes must be kept out by the
    // caller.
    switch (objectClass) {
        case KV_TOK_OBJ_CERT:
            return side.certObjSize;
        case KV_TOK_OBJ_PUB:
            return side.pubObjSize;
        default:
            return side.privObjSize;
    }
}
// A size of 0 marks the object as absent for listing and reading, so this is called only after the
// token has carried out the creation or deletion.
void SetSize(BlkTokenCntSideTag& side, uint32_t objectClass, uint32_t size) {
    switch (objectClass) {
        case KV_TOK_OBJ_CERT:
            side.certObjSize = size;
            break;
        case KV_TOK_OBJ_PUB:
            side.pubObjSize = size;
            break;
        default:
            side.privObjSize = size;
    }
}
// The key pair of a key object's handle.
KvKeySpec SpecOf(KvTokObjHandle handle) {
    // The pair number sits in bits 16 to 19: 0x30A10005 gives 1. Values that name no known pair
    // can come out and are tested later with KvKeySpecKnown.
    return KvKeySpec{(handle >> 16) & 0xF};
}
// Packs class, session, key pair and container from the top bit down. Class 3, session 0x0A, pair
// 1 and container 5 give 0x30A10005. Only the low byte of the session fits, which is why the
// functions taking a handle get the session separately.
KvTokObjHandle KeyHandle(uint32_t objectClass, uint32_t session, KvKeySpec keySpec, uint32_t cnt) {
    return objectClass << 28 | (session & 0xFF) << 20 | (KvRaw(keySpec) & 0xF) << 16 |
           (cnt & 0xFFFF);
}

// The prefix is followed by eight hex digits of class and four of id: class 4 with id 0x1A2B ends
// in 000000041A2B. The buffer must hold KV_TOK_OBJ_NAME_LEN + 1 characters. ParseObjectName is the
// reverse and must change together with this format.
void ObjectName(uint32_t objectClass, uint32_t id, char* name) {
    snprintf(name, KV_TOK_OBJ_NAME_LEN + 1, "%s%08X%04X", KV_TOK_OBJ_PREFIX, objectClass,
             id & 0xFFFF);
}

// Class and id of a data object's file name; false for other names.
bool ParseObjectName(const char* name, uint32_t length, uint32_t* objectClass, uint32_t* id) {
    // The exact length guarantees that all twelve digits are there for the copies below.
    if (length != KV_TOK_OBJ_NAME_LEN || !KvTokIsObjectName(name, length)) {
        return false;
    }
    // The class digits are copied into a terminated buffer because strtoul would otherwise run on
    // into the id digits.
    char hex[9] = {};
    memcpy(hex, name + KV_TOK_OBJ_PREFIX_LEN, 8);
    char* end = nullptr;
    *objectClass = static_cast<uint32_t>(strtoul(hex, &end, 16));
    // strtoul stops at the first character that is no hex digit, so anything but the terminator
    // here means a foreign name. `*objectClass` has been written by then, so callers must not use
    // the outputs after false.
    if (*end != '\0') {
        return false;
    }
    char idHex[5] = {};
    memcpy(idHex, name + KV_TOK_OBJ_PREFIX_LEN + 8, 4);
    *id = static_cast<uint32_t>(strtoul(idHex, &end, 16));
    return *end == '\0';
}

// The names of the application's data-object files.
uint32_t ObjectFiles(BlkTokenCtxTag* ctx, const BlkTokenAppRecTag* app,
                     std::vector<std::string>* names) {
    std::vector<uint8_t> list;
    try {
        // Only this allocation has its own error code; exceptions thrown later, while names are
        // added, travel up to the entry point's handler.
        list.assign(kListRoom, 0);
    } catch (...) {
        return KV_ERR_TOK_NO_LIST_MEMORY;
    }
    uint32_t length = kListRoom;
    const uint32_t rc = KvTokFileListFiltered(ctx, app, 1, list.data(), &length);
    if (rc != 0) {
        return rc;
    }
    // The list is a run of zero-terminated names, ended by an empty name or by the length. For AB,
    // 0, CD, 0, 0 the names start at 0 and 3, and the zero at 6 would be the next start only if
    // listed; the walk stops there or at the end.
    for (uint32_t at = 0; at < length && list[at] != 0;) {
        const char* entry = reinterpret_cast<const char*>(&list[at]);
        // Bounded by the bytes left, so a last name without a terminator ends with the list.
        const uint32_t n = static_cast<uint32_t>(strnlen(entry, length - at));
        names->emplace_back(entry, n);
        at += n + 1;
    }
    return 0;
}

// What a key object's handle resolves to. The record pointers come from KvTokOpsCnt and are not
// owned here; a size set through `cnt` changes the context's record itself.
struct BlkTokKeyObjTag {
    BlkTokenAppRecTag* app;
    BlkTokenCntRecTag* cnt;
    KvKeySpec keySpec;
    uint32_t objectClass;
    uint32_t kind;
};

uint32_t KeyObject(BlkTokenCtxTag* ctx, uint32_t session, KvTokObjHandle handle,
                   BlkTokKeyObjTag* out) {
    out->objectClass = ClassOf(handle);
    out->keySpec = SpecOf(handle);
    // The container is resolved before the key pair is judged, so a lookup error takes precedence
    // over KV_ERR_TOK_BAD_ARG for an unknown pair. The class is not checked here: callers must
    // have tested it with IsKeyObject.
    uint32_t rc = KvTokOpsCnt(ctx, session, handle & 0xFFFF, &out->app, &out->cnt);
    if (rc != 0) {
        return rc;
    }
    if (!KvKeySpecKnown(out->keySpec)) {
        return KV_ERR_TOK_BAD_ARG;
    }
    out->kind = KindOf(out->objectClass, out->keySpec);
    return 0;
}

// The application of a data object and its file name.
uint32_t DataObject(BlkTokenCtxTag* ctx, uint32_t session, KvTokObjHandle handle,
                    BlkTokenAppRecTag** app, char* name) {
    // Needed only because KvTokObjectParseHandle refuses null for these outputs; the file name is
    // what counts here.
    uint32_t cnt = 0, keySpec = 0, kind = 0;
    const uint32_t rc = KvTokOpsApp(ctx, session, app);
    return rc != 0 ? rc
                   : KvTokObjectParseHandle(handle, &cnt, &keySpec, &kind, name,
                                            KV_TOK_OBJ_NAME_LEN + 1);
}

// A data object's file for a command that the file's `rights` (its read or write rights) let
// through: its application, name and attributes as the token tells them, the card's state this
// process's own (KvTokGuardRights).
uint32_t DataObjectFor(BlkTokenCtxTag* ctx, uint32_t session, KvTokObjHandle handle,
                       uint32_t BlkTokenFileAttrTag::*rights, BlkTokenAppRecTag** app, char* name,
                       BlkTokenFileAttrTag* attr) {
    uint32_t rc = DataObject(ctx, session, handle, app, name);
    if (rc == 0) {
        // Asks the token for the attributes instead of using the context's file list, so size and
        // rights are current when they are checked and used.
        rc = KvApduFileGetInfo(ctx->deviceId, (*app)->appId, reinterpret_cast<const uint8_t*>(name),
                               KV_TOK_OBJ_NAME_LEN, attr);
    }
    return rc != 0 ? rc : KvTokGuardRights(ctx, session, *app, attr->*rights);
}

uint32_t AddKeyObjects(BlkTokenCtxTag* ctx, uint32_t session, uint32_t handle, bool priv,
                       std::vector<uint32_t>* out) {
    BlkTokenAppRecTag* app = nullptr;
    BlkTokenCntRecTag* cnt = nullptr;
    const uint32_t rc = KvTokOpsCnt(ctx, session, handle, &app, &cnt);
    if (rc != 0) {
        return rc;
    }
    for (const uint32_t keySpec : {KV_KEY_SPEC_EXCHANGE, KV_KEY_SPEC_SIGNING}) {
        const KvKeySpec spec{keySpec};
        BlkTokenCntSideTag& side = KvTokCntSide(cnt, spec);
        // The public listing looks for public keys and certificates, the private one for private
        // keys alone; the 0 fills the second place and is skipped.
        const uint32_t classes[2][2] = {{KV_TOK_OBJ_PUB, KV_TOK_OBJ_CERT}, {KV_TOK_OBJ_PRIV, 0}};
        for (const uint32_t c : classes[priv ? 1 : 0]) {
            // A size of 0 in the record means there is no such object on this side, so no handle
            // is made for it.
            if (c != 0 && SizeOf(side, c) != 0) {
                out->push_back(KeyHandle(c, session, spec, handle));
            }
        }
    }
    return 0;
}

}  // namespace

uint32_t KvTokObjectParseHandle(KvTokObjHandle handle, uint32_t* cntHandle, uint32_t* keySpec,
                                uint32_t* kind, char* name, uint32_t room) {
    if (handle > KV_TOK_OBJ_HANDLE_MAX || cntHandle == nullptr || keySpec == nullptr ||
        kind == nullptr) {
        return KV_ERR_TOK_BAD_ARG;
    }
    const uint32_t objectClass = ClassOf(handle);
    // Key handles are split by arithmetic alone. `name` is left untouched for them, since they
    // have no file.
    if (IsKeyObject(objectClass)) {
        *cntHandle = handle & 0xFFFF;
        *keySpec = KvRaw(SpecOf(handle));
        *kind = KindOf(objectClass, SpecOf(handle));
        return 0;
    }
    *cntHandle = 0xFFFFFFFF;
    *keySpec = 0;
    *kind = 0xFFFFFFFF;
    // The name is optional, so callers that want only the numbers pass null. A data object reports
    // container and kind as 0xFFFFFFFF and key pair as 0.
    if (name != nullptr) {
        if (room < KV_TOK_OBJ_NAME_LEN + 1) {
            return KV_ERR_TOK_BAD_ARG;
        }
        ObjectName(objectClass, handle & 0xFFFF, name);
    }
    return 0;
}

// Computes handles from its arguments without asking the token, so a handle comes back even when
// no such object exists. Null leaves out an output that is not wanted.
uint32_t KvTokObjectGetKeyPairId(uint32_t, uint32_t session, uint32_t cntHandle, uint32_t keySpec,
                                 KvTokObjHandle* pub, KvTokObjHandle* priv, KvTokObjHandle* cert) {
    const KvKeySpec spec{keySpec};
    if (pub != nullptr) {
        *pub = KeyHandle(KV_TOK_OBJ_PUB, session, spec, cntHandle);
    }
    if (priv != nullptr) {
        *priv = KeyHandle(KV_TOK_OBJ_PRIV, session, spec, cntHandle);
    }
    if (cert != nullptr) {
        *cert = KeyHandle(KV_TOK_OBJ_CERT, session, spec, cntHandle);
    }
    return 0;
}

uint32_t KvTokObjectGetCntHandle(uint32_t, uint32_t session, KvTokObjHandle handle,
                                 uint32_t* cntHandle, uint32_t* keySpec) {
    // Only the range of the session is checked, and it is not compared with the session bits in
    // the handle.
    if (session > KV_TOK_PSEUDO_APP) {
        return KV_ERR_TOK_BAD_SESSION;
    }
    uint32_t kind = 0;
    return KvTokObjectParseHandle(handle, cntHandle, keySpec, &kind, nullptr, 0);
}

uint32_t KvTokObjectFilter(uint32_t, uint32_t session, uint32_t objectClass, uint32_t* handles,
                           uint32_t* count) {
    if (session > KV_TOK_PSEUDO_APP) {
        return KV_ERR_TOK_BAD_SESSION;
    }
    const uint32_t plainClass = objectClass & ~KV_TOK_OBJ_PRIVATE;
    const bool priv = (objectClass & KV_TOK_OBJ_PRIVATE) != 0;
    // The private flag goes only with classes 0 and 4: 0x8004 is accepted, 0x8001 is not. Key
    // classes need no flag, as the class itself separates private keys from public ones.
    const bool known =
        (!priv && objectClass <= 4) || objectClass == 0x8000 || objectClass == 0x8004;
    if (!known) {
        return KV_ERR_TOK_NOT_SUPPORTED;
    }
    if (handles == nullptr || count == nullptr) {
        return KV_ERR_TOK_BAD_ARG;
    }
    // `handles` is input and output at once, so matches are gathered apart before anything is
    // written back.
    std::vector<uint32_t> kept;
    for (uint32_t i = 0; i < *count; ++i) {
        const uint32_t h = handles[i];
        if (ClassOf(h) != plainClass) {
            continue;
        }
        const bool privBit = (h & KV_TOK_OBJ_PRIVATE_BIT) != 0;
        // The private bit separates only data objects; for key objects an equal class is enough.
        if (IsKeyObject(plainClass) || privBit == priv) {
            kept.push_back(h);
        }
    }
    return KvGetReturnCount(kept.data(), static_cast<uint32_t>(kept.size()), handles, count,
                            sizeof(uint32_t));
}

uint32_t KvTokObjectList(uint32_t device, uint32_t session, uint32_t privateObjects,
                         uint32_t* handles, uint32_t* count) try {
    if (count == nullptr) {
        return KV_ERR_TOK_BAD_ARG;
    }
    uint32_t cnts[kCntMax] = {};
    uint32_t cntCount = kCntMax;
    // The containers are listed by device and session before this function takes its own guard. At
    // most kCntMax handles fit.
    uint32_t rc = KvTokCntList(device, session, cnts, &cntCount);
    if (rc != 0) {
        return rc;
    }
    KvTokCtxGuard entry;
    if ((rc = entry.Acquire(device)) != 0) {
        return rc;
    }
    BlkTokenCtxTag* ctx = entry.get();
    std::vector<uint32_t> found;
    for (uint32_t i = 0; i < cntCount; ++i) {
        // A container that cannot be resolved ends the whole listing with its error, unlike a data
        // file below, which is just passed over.
        if ((rc = AddKeyObjects(ctx, session, cnts[i], privateObjects != 0, &found)) != 0) {
            return rc;
        }
    }
    BlkTokenAppRecTag* app = nullptr;
    std::vector<std::string> names;
    if ((rc = KvTokOpsApp(ctx, session, &app)) != 0 || (rc = ObjectFiles(ctx, app, &names)) != 0) {
        return rc;
    }
    for (const std::string& name : names) {
        uint32_t objectClass = 0, id = 0;
        BlkTokenFileAttrTag attr = {};
        // Files whose name does not parse or whose attributes cannot be read are left out, so a
        // single one does not spoil the list.
        if (!ParseObjectName(name.c_str(), static_cast<uint32_t>(name.size()), &objectClass, &id) ||
            KvApduFileGetInfo(device, app->appId, reinterpret_cast<const uint8_t*>(name.data()),
                              static_cast<uint32_t>(name.size()), &attr) != 0) {
            continue;
        }
        // One restricted right is enough: read rights 0xFF with write rights 0x11 make the object
        // private.
        const bool priv = attr.readRights != kPublicRights || attr.writeRights != kPublicRights;
        if (priv == (privateObjects != 0)) {
            // Same places for class and session as in KeyHandle, with the id in the low 16 bits.
            // Only the low four bits of the class from the file name fit. KvTokObjectParseHandle
            // rebuilds the file name from class and id.
            found.push_back(id | (session & 0xFF) << 20 | (priv ? KV_TOK_OBJ_PRIVATE_BIT : 0) |
                            (objectClass & 0xF) << 28);
        }
    }
    return KvGetReturnCount(found.data(), static_cast<uint32_t>(found.size()), handles, count,
                            sizeof(uint32_t));
} catch (...) {
    return KvTokCaught();
}

uint32_t KvTokObjectRead(uint32_t device, uint32_t session, KvTokObjHandle handle, uint8_t* out,
                         uint32_t* length) try {
    if (handle > KV_TOK_OBJ_HANDLE_MAX || length == nullptr) {
        return KV_ERR_TOK_BAD_ARG;
    }
    KvTokCtxGuard entry;
    if (const uint32_t rc = entry.Acquire(device); rc != 0) {
        return rc;
    }
    BlkTokenCtxTag* ctx = entry.get();
    if (!IsKeyObject(ClassOf(handle))) {
        BlkTokenAppRecTag* app = nullptr;
        char name[KV_TOK_OBJ_NAME_LEN + 1] = {};
        // The whole file: its size from the token, then its data.
        BlkTokenFileAttrTag attr = {};
        uint32_t rc = DataObjectFor(ctx, session, handle, &BlkTokenFileAttrTag::readRights, &app,
                                    name, &attr);
        // When KvOutputRoom answers false, the call ends with the code it left in `rc` and no file
        // data is read.
        if (rc != 0 || !KvOutputRoom(out, attr.size, length, &rc)) {
            return rc;
        }
        *length = attr.size;
        return KvTokFileReadChunks(ctx, app->appId, name, KV_TOK_OBJ_NAME_LEN, 0, out, attr.size);
    }
    BlkTokKeyObjTag obj = {};
    uint32_t rc = KeyObject(ctx, session, handle, &obj);
    if (rc != 0) {
        // KeyObject gives this code for an unknown key pair; a read reports it as an empty object,
        // with length 0 and success. Other errors pass through.
        return rc == KV_ERR_TOK_BAD_ARG ? (*length = 0, KV_OK) : rc;
    }
    const uint32_t size = SizeOf(KvTokCntSide(obj.cnt, obj.keySpec), obj.objectClass);
    // The size comes from the container's record, so asking for it with a null buffer, or reading
    // an absent object, sends no read command.
    if (size == 0 || out == nullptr) {
        *length = size;
        return KV_OK;
    }
    // The needed size is handed back with the error: for an object of 900 bytes and room for 500,
    // `*length` becomes 900 and the caller can try again.
    if (*length < size) {
        *length = size;
        return KV_ERR_TOK_ARRAY_SMALL;
    }
    // The property store is tried first. Any failure there is not reported but leads to the read
    // from the token.
    if (KvTokPropGetKeyObj(ctx, obj.app->appId, obj.cnt->cntId, KvRaw(obj.keySpec), obj.objectClass,
                           out, length) == 0) {
        return KV_OK;
    }
    rc = KvApduReadKeyObj(device, obj.app->appId, obj.cnt->cntId, obj.kind, size, out, length);
    if (rc == 0) {
        // Kept only after a successful read and with the length the read returned, so the next
        // call can be answered from the store.
        KvTokPropSetKeyObj(ctx, obj.app->appId, obj.cnt->cntId, KvRaw(obj.keySpec), obj.objectClass,
                           out, *length);
    }
    return rc;
} catch (...) {
    return KvTokCaught();
}

namespace {

uint32_t WriteObject(BlkTokenCtxTag* ctx, uint32_t device, uint32_t session, KvTokObjHandle handle,
                     const uint8_t* data, uint32_t length) {
    if (!IsKeyObject(ClassOf(handle))) {
        BlkTokenAppRecTag* app = nullptr;
        char name[KV_TOK_OBJ_NAME_LEN + 1] = {};
        BlkTokenFileAttrTag attr = {};
        uint32_t rc = DataObjectFor(ctx, session, handle, &BlkTokenFileAttrTag::writeRights, &app,
                                    name, &attr);
        // A data object is written from the start of its file, after the file's write rights were
        // let through.
        return rc != 0 ? rc
                       : KvTokFileWriteChunks(ctx, app->appId, name, KV_TOK_OBJ_NAME_LEN, 0, data,
                                              length);
    }
    BlkTokKeyObjTag obj = {};
    uint32_t rc = KeyObject(ctx, session, handle, &obj);
    if (rc == 0) {
        rc = KvApduWriteKeyObj(device, obj.app->appId, obj.cnt->cntId, obj.kind, data, length);
    }
    if (rc == 0) {
        // Replaces the stored copy once the token has the new content; without this,
        // KvTokObjectRead could go on returning the old bytes. After a failed write the store is
        // not touched.
        KvTokPropSetKeyObj(ctx, obj.app->appId, obj.cnt->cntId, KvRaw(obj.keySpec), obj.objectClass,
                           data, length);
    }
    return rc;
}

uint32_t CreateObject(BlkTokenCtxTag* ctx, uint32_t device, uint32_t session, uint32_t objectClass,
                      uint32_t size, KvTokObjHandle* handle) {
    // A nonzero handle asks for a key object at the place it names, and `objectClass` is then
    // ignored. Zero asks for a new data object, whose handle is returned.
    if (*handle != 0) {
        BlkTokKeyObjTag obj = {};
        if (!IsKeyObject(ClassOf(*handle))) {
            return KV_ERR_TOK_BAD_ARG;
        }
        uint32_t rc = KeyObject(ctx, session, *handle, &obj);
        if (rc == 0) {
            rc = KvApduCreateKeyObj(device, obj.app->appId, obj.cnt->cntId, obj.kind, size, 0xFF,
                                    0xFF, 0xFF);
        }
        if (rc == 0) {
            // The size makes the new object visible to AddKeyObjects and KvTokObjectRead. The
            // stored copy is dropped as well, since it would belong to an earlier object in the
            // same place.
            SetSize(KvTokCntSide(obj.cnt, obj.keySpec), obj.objectClass, size);
            KvTokPropRemoveKeyObj(ctx, obj.app->appId, obj.cnt->cntId, KvRaw(obj.keySpec),
                                  obj.objectClass);
        }
        return rc;
    }
    const bool priv = (objectClass & KV_TOK_OBJ_PRIVATE) != 0;
    const uint32_t plainClass = objectClass & ~KV_TOK_OBJ_PRIVATE;
    // New files are made for classes 0 and 4 only; key classes need a handle that names their
    // container.
    if (plainClass != 0 && plainClass != 4) {
        return KV_ERR_TOK_BAD_ARG;
    }
    BlkTokenAppRecTag* app = nullptr;
    std::vector<std::string> names;
    uint32_t rc = KvTokOpsApp(ctx, session, &app);
    if (rc != 0 || (rc = ObjectFiles(ctx, app, &names)) != 0) {
        return rc;
    }
    std::vector<uint32_t> taken;
    for (const std::string& name : names) {
        uint32_t c = 0, id = 0;
        if (ParseObjectName(name.c_str(), static_cast<uint32_t>(name.size()), &c, &id)) {
            // Ids are gathered without regard to class, so an id used by a class 0 object is not
            // given to one of class 4 either.
            taken.push_back(id);
        }
    }
    uint32_t id = 0;
    // Zero means that no id has been found yet, which is why a draw of 0 counts as used and ids
    // run from 1 to 65535. The draws are random, so a crowded application can end in
    // KV_ERR_TOK_NO_FREE with some id still free.
    for (uint32_t draw = 0; id == 0 && draw < kIdDraws; ++draw) {
        uint8_t r[2] = {};
        KvGetRand(r, sizeof(r));
        // The first byte is the high one: 0x1A and 0x2B give 0x1A2B.
        const uint32_t candidate = static_cast<uint32_t>(r[0]) << 8 | r[1];
        bool used = candidate == 0;
        for (const uint32_t t : taken) {
            used = used || t == candidate;
        }
        id = used ? 0 : candidate;
    }
    if (id == 0) {
        return KV_ERR_TOK_NO_FREE;
    }
    BlkTokenFileAttrTag attr = {};
    ObjectName(plainClass, id, attr.name);
    attr.size = size;
    // Reading and writing get the same value, so KvTokObjectList later recognises the object as
    // public or private from its file alone.
    attr.readRights = attr.writeRights = priv ? kPrivateRights : kPublicRights;
    if ((rc = KvTokGuardCreate(ctx, session, app)) != 0) {
        return rc;
    }
    rc = KvApduFileCreate(device, app->appId,
                          app->longOpen != 0 ? KV_FILE_FORM_LONG : KV_FILE_FORM_SHORT, &attr);
    // The handle is written only when the file exists. A public object of class 4 with id 0x1A2B
    // in session 2 gets 0x40201A2B.
    if (rc == 0) {
        *handle =
            (session & 0xFF) << 20 | plainClass << 28 | (priv ? KV_TOK_OBJ_PRIVATE_BIT : 0) | id;
    }
    return rc;
}

uint32_t DeleteObject(BlkTokenCtxTag* ctx, uint32_t device, uint32_t session,
                      KvTokObjHandle handle) {
    if (!IsKeyObject(ClassOf(handle))) {
        BlkTokenAppRecTag* app = nullptr;
        char name[KV_TOK_OBJ_NAME_LEN + 1] = {};
        BlkTokenFileAttrTag attr = {};
        // Deletion is decided by the write rights, as for ordinary files.
        uint32_t rc = DataObjectFor(ctx, session, handle, &BlkTokenFileAttrTag::writeRights, &app,
                                    name, &attr);
        return rc != 0
                   ? rc
                   : KvApduFileDelete(device, app->appId, reinterpret_cast<const uint8_t*>(name),
                                      KV_TOK_OBJ_NAME_LEN);
    }
    BlkTokKeyObjTag obj = {};
    uint32_t rc = KeyObject(ctx, session, handle, &obj);
    if (rc == 0) {
        rc = KvApduDeleteKeyObj(device, obj.app->appId, obj.cnt->cntId, obj.keySpec, obj.kind);
    }
    if (rc == 0) {
        // Size 0 takes the object out of listings and makes reads report length 0. This waits for
        // the token's success, so a refused deletion leaves both record and stored copy in place.
        SetSize(KvTokCntSide(obj.cnt, obj.keySpec), obj.objectClass, 0);
        KvTokPropRemoveKeyObj(ctx, obj.app->appId, obj.cnt->cntId, KvRaw(obj.keySpec),
                              obj.objectClass);
    }
    return rc;
}

}  // namespace

uint32_t KvTokObjectWrite(uint32_t device, uint32_t session, KvTokObjHandle handle,
                          const uint8_t* data, uint32_t length) try {
    // Null data is refused even for a length of 0, which KvTokFileWrite would accept.
    if (handle > KV_TOK_OBJ_HANDLE_MAX || data == nullptr) {
        return KV_ERR_TOK_BAD_ARG;
    }
    KvTokCtxGuard entry;
    if (const uint32_t rc = entry.Acquire(device); rc != 0) {
        return rc;
    }
    BlkTokenCtxTag* ctx = entry.get();
    // WriteObject's result passes through KvTokContentChanged whether it succeeded or not, since a
    // data object may have been written in part before an error.
    return KvTokContentChanged(ctx, WriteObject(ctx, device, session, handle, data, length));
} catch (...) {
    return KvTokCaught();
}

uint32_t KvTokObjectCreate(uint32_t device, uint32_t session, uint32_t objectClass, uint32_t size,
                           KvTokObjHandle* handle) try {
    // The handle is an input as well: callers must set it to 0 for a new data object, because
    // CreateObject chooses its path by this value.
    if (handle == nullptr || *handle > KV_TOK_OBJ_HANDLE_MAX) {
        return KV_ERR_TOK_BAD_ARG;
    }
    KvTokCtxGuard entry;
    if (const uint32_t rc = entry.Acquire(device); rc != 0) {
        return rc;
    }
    BlkTokenCtxTag* ctx = entry.get();
    return KvTokContentChanged(ctx, CreateObject(ctx, device, session, objectClass, size, handle));
} catch (...) {
    return KvTokCaught();
}

uint32_t KvTokObjectDelete(uint32_t device, uint32_t session, KvTokObjHandle handle) try {
    if (handle > KV_TOK_OBJ_HANDLE_MAX) {
        return KV_ERR_TOK_BAD_ARG;
    }
    KvTokCtxGuard entry;
    if (const uint32_t rc = entry.Acquire(device); rc != 0) {
        return rc;
    }
    BlkTokenCtxTag* ctx = entry.get();
    return KvTokContentChanged(ctx, DeleteObject(ctx, device, session, handle));
} catch (...) {
    return KvTokCaught();
}
