#include "P11SlotResult.h"
#include "P11TokContainer.h"

#include <cstring>

uint32_t P11CntRead(uint32_t container, SlotCntInfo* info) {
    std::memset(info, 0, sizeof(*info));
    return P11FromSlot(SlotCall_CntGetInfo(container, info));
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

uint32_t P11CntHasObject(uint32_t container, uint32_t keySpec, uint32_t kind, bool* has) {
    SlotCntInfo info;
    const uint32_t rc = P11CntRead(container, &info);
    *has = rc == 0 && P11CntObjState(info, keySpec, kind) != 0;
    return rc;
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

uint32_t P11CntList(uint32_t app, std::vector<uint32_t>* containers) {
    // The slot layer lists up to 512 containers; a longer list is its short-buffer answer.
    std::vector<uint32_t> all(512);
    uint32_t count = static_cast<uint32_t>(all.size());
    const uint32_t rc = P11FromSlot(SlotCall_CntList(app, all.data(), &count));
    if (rc != 0) {
        return rc;
    }
    all.resize(count < kP11MaxContainers ? count : kP11MaxContainers);
    *containers = std::move(all);
    return 0;
}
