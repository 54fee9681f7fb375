#include "p11/token/P11TokContainer.h"

#include <cstring>

#include "platform/base/KvResult.h"

namespace {

// The slot layer lists up to this many containers of an application; a longer list is its
// short-buffer answer.
constexpr uint32_t kSlotListRoom = 512;

// The token library keeps every container of a token it uses in the token's shared cache, 128
// over all applications, each with a handle of the process: a token with more, or a new
// container beyond them, finds no room there. The token is as full as the library can use it.
P11Rc Room(P11Rc rc) {
    return rc == P11Rc::Layer(KV_ERR_TOK_NO_FREE) ? P11Rc::Ck(CKR_DEVICE_MEMORY) : rc;
}

}  // namespace

P11Rc P11CntRead(uint32_t container, SlotCntInfo* info) {
    std::memset(info, 0, sizeof(*info));
    return P11Rc::Slot(SlotCall_CntGetInfo(container, info));
}

std::string P11CntName(const SlotCntInfo& info) {
    return std::string(info.name, strnlen(info.name, sizeof(info.name)));
}

uint32_t P11CntObjState(const SlotCntInfo& info, uint32_t keySpec, uint32_t kind) {
    const SlotCntSideInfo* side = SlotCntInfoSide(info, keySpec);
    if (side == nullptr) {
        return 0;
    }
    uint32_t present = 0;
    uint32_t stored = 0;
    switch (kind) {
        case kP11ObjCert:
            present = side->keyFlags & KV_SLOT_CNT_HAS_CERT;
            stored = side->certObjSize;
            break;
        case kP11ObjPublic:
            present = side->keyFlags & KV_SLOT_CNT_HAS_PUBLIC;
            stored = side->pubObjSize;
            break;
        case kP11ObjPrivate:
            present = side->keyFlags & KV_SLOT_CNT_HAS_PRIVATE;
            stored = side->privObjSize;
            break;
        default:
            return 0;
    }
    return (present != 0 ? kP11CntPresent : 0) | (stored != 0 ? kP11CntStored : 0);
}

bool P11CntSpecEmpty(const SlotCntInfo& info, uint32_t keySpec) {
    for (const uint32_t kind : {kP11ObjCert, kP11ObjPublic, kP11ObjPrivate}) {
        if (P11CntObjState(info, keySpec, kind) != 0) {
            return false;
        }
    }
    return true;
}

uint32_t P11CntCertLength(const SlotCntInfo& info, uint32_t keySpec) {
    const SlotCntSideInfo* side = SlotCntInfoSide(info, keySpec);
    return side == nullptr ? 0 : side->certLen;
}

P11Rc P11CntList(uint32_t app, std::vector<uint32_t>* containers) {
    std::vector<uint32_t> all(kSlotListRoom);
    uint32_t count = static_cast<uint32_t>(all.size());
    const P11Rc rc = Room(P11Rc::Slot(SlotCall_CntList(app, all.data(), &count)));
    if (!rc.IsOk()) {
        return rc;
    }
    all.resize(count);
    *containers = std::move(all);
    return P11Rc::Ok();
}

P11Rc P11CntCreate(uint32_t app, const std::string& name, uint32_t* container) {
    return Room(P11Rc::Slot(SlotCall_CntCreate(app, name.c_str(), container)));
}
