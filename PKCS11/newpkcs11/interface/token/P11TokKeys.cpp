// Public and private keys of container key specs, and the usage their certificates give them.

#include <cstring>
#include <string>

#include "platform/base/KvMem.h"
#include "p11/token/P11BlobStrip.h"
#include "p11/token/P11CertUsage.h"
#include "p11/token/P11TokContainer.h"
#include "p11/token/P11TokContent.h"
#include "p11/token/P11TokEdition.h"
#include "p11/token/P11TokEntry.h"
#include "p11/token/P11TokenObjects.h"
#include "p11/types/P11VendorIds.h"
#include "slot/keys/SlotKeys.h"

namespace {

constexpr uint32_t kOtherSpec = 3;  // 1 <-> 2

P11Rc ReadPublicKey(uint32_t container, uint32_t keySpec, BlkAsymKeyTag* key) {
    std::memset(key, 0, sizeof(*key));
    return P11Rc::Slot(SlotCall_CntReadPubKey2(container, keySpec, key));
}

struct KeyView {
    SlotCntInfo info;
    uint32_t state = 0;
    BlkAsymKeyTag key;
    uint32_t usage = kP11UsageBoth;
};

// The container's record and the state of its key object of `kind`. CKR_KEY_HANDLE_INVALID
// when the key spec lacks the key.
P11Rc ViewState(uint32_t container, uint32_t keySpec, uint32_t kind, KeyView* view) {
    const P11Rc rc = P11CntRead(container, &view->info);
    if (!rc.IsOk()) {
        return rc;
    }
    view->state = P11CntObjState(view->info, keySpec, kind);
    return (view->state & kP11CntPresent) == 0 ? P11Rc::Ck(CKR_KEY_HANDLE_INVALID) : P11Rc::Ok();
}

// What a key object of `kind` is built from: the state, the public key and the usage class.
P11Rc ViewKey(uint32_t container, uint32_t keySpec, uint32_t kind, KeyView* view) {
    P11Rc rc = ViewState(container, keySpec, kind, view);
    if (!rc.IsOk() || !(rc = ReadPublicKey(container, keySpec, &view->key)).IsOk()) {
        return rc;
    }
    return P11TokUsageClass(container, keySpec, &view->usage);
}

// The attribute set built from the container's content, labelled by the edition when it names
// the container's keys.
P11Rc BuildKeyBlob(uint32_t slotId, uint32_t container, uint32_t keySpec, uint32_t kind,
                   const KeyView& view, P11Bytes* out) {
    const bool sm2 = view.key.algorithm == KV_ASYM_SM2;
    const std::string name = P11CntName(view.info);
    P11KeyBlobSource source;
    source.usageClass = view.usage;
    source.keySpec = keySpec;
    source.containerName = name.c_str();
    source.publicKey = &view.key;
    source.keyType = sm2 ? P11Vendor(kP11VendorKeySm2) : CKK_RSA;
    std::vector<uint8_t> built;
    P11Rc rc = P11Rc::Ok();
    if (kind == kP11ObjPublic) {
        rc = sm2 ? P11BuildSm2PubKeyBlob(source, &built) : P11BuildRsaPubKeyBlob(source, &built);
    } else {
        rc = sm2 ? P11BuildSm2PrivKeyBlob(source, &built) : P11BuildRsaPrivKeyBlob(source, &built);
    }
    if (!rc.IsOk()) {
        return rc;
    }
    out->assign(built.begin(), built.end());
    const std::string label = P11TokKeyLabel(slotId, P11AppOfContainer(container), container, kind);
    return label.empty()
               ? P11Rc::Ok()
               : P11Rc::Ck(P11BlobSetAttr(
                     out, CKA_LABEL, reinterpret_cast<const uint8_t*>(label.data()), label.size()));
}

// The attributes of every key object that neither the container nor an entry written before
// them carries: the token says nothing of derivation, of where a key was made or of a login for
// each use, and lets no private key out (nor says whether it ever could), so such a key answers
// CK_FALSE for them.
P11Rc WithKeyFlags(uint32_t kind, P11Rc rc, P11Bytes* blob) {
    static const struct {
        CK_ATTRIBUTE_TYPE type;
        bool privateOnly;
    } kFlags[] = {
        {CKA_DERIVE, false},
        {CKA_LOCAL, false},
        {CKA_ALWAYS_AUTHENTICATE, true},
        {CKA_EXTRACTABLE, true},
        {CKA_NEVER_EXTRACTABLE, true},
        {CKA_ALWAYS_SENSITIVE, true},
    };
    const uint8_t no = CK_FALSE;
    for (const auto& flag : kFlags) {
        const uint8_t* value = nullptr;
        size_t length = 0;
        if (!rc.IsOk() || (flag.privateOnly && kind != kP11ObjPrivate) ||
            P11BlobFindAttr(blob->data(), blob->size(), flag.type, &value, &length) == CKR_OK)
            continue;
        rc = P11Rc::Ck(P11BlobSetAttr(blob, static_cast<uint32_t>(flag.type), &no, sizeof no));
    }
    return rc;
}

P11Rc ReadPublic(uint32_t slotId, uint32_t container, uint32_t keySpec, P11Bytes* out) {
    KeyView view;
    P11Rc rc = ViewKey(container, keySpec, kP11ObjPublic, &view);
    if (!rc.IsOk()) {
        return rc;
    }
    if ((view.state & kP11CntStored) == 0) {
        return BuildKeyBlob(slotId, container, keySpec, kP11ObjPublic, view, out);
    }
    if ((rc = P11TokKeyEntryRead(container, keySpec, kP11ObjPublic, out)).IsOk()) {
        P11BlobAppendPublicKey(view.key, out);
    }
    return rc;
}

P11Rc ReadPrivate(uint32_t slotId, uint32_t container, uint32_t keySpec, P11Bytes* out) {
    // A stored entry is the whole object, so the key is still shown after its public key object
    // was destroyed.
    KeyView view;
    P11Rc rc = ViewState(container, keySpec, kP11ObjPrivate, &view);
    if (rc.IsOk() && (view.state & kP11CntStored) != 0) {
        return P11TokKeyEntryRead(container, keySpec, kP11ObjPrivate, out);
    }
    if (!rc.IsOk() || !(rc = ViewKey(container, keySpec, kP11ObjPrivate, &view)).IsOk()) {
        return rc;
    }
    return BuildKeyBlob(slotId, container, keySpec, kP11ObjPrivate, view, out);
}

}  // namespace

P11Rc P11TokUsageClass(uint32_t container, uint32_t keySpec, uint32_t* usage) {
    *usage = kP11UsageBoth;
    SlotCntInfo info;
    P11Rc rc = P11CntRead(container, &info);
    if (!rc.IsOk() || (P11CntObjState(info, keySpec, kP11ObjCert) & kP11CntPresent) == 0) {
        return rc;
    }
    P11Bytes der;
    P11CertUsage cert;
    if (!(rc = P11TokReadCertDer(container, keySpec, &der)).IsOk() ||
        !(rc = P11Rc::Layer(P11CertUsageFlags(der.data(), der.size(), &cert))).IsOk()) {
        return rc;
    }
    const bool encrypt = cert.encrypt;
    const bool sign = cert.sign;
    const bool bothCerts =
        (P11CntObjState(info, kOtherSpec - keySpec, kP11ObjCert) & kP11CntPresent) != 0;
    if (bothCerts && !(encrypt && sign)) {
        *usage = encrypt ? kP11UsageEncryptOnly : sign ? kP11UsageSignOnly : kP11UsageBoth;
    }
    return P11Rc::Ok();
}

P11Rc P11TokPubWrite(uint32_t container, uint32_t keySpec, const uint8_t* blob, size_t length) {
    P11Bytes stripped;
    const CK_RV rv = P11BlobStrip(blob, length, P11StripMode::kPublic, &stripped);
    return rv != CKR_OK ? P11Rc::Ck(rv)
                        : P11TokKeyEntryWrite(container, keySpec, kP11ObjPublic, stripped);
}

P11Rc P11TokPubRead(uint32_t slotId, uint32_t container, uint32_t keySpec, P11Bytes* out) {
    return WithKeyFlags(kP11ObjPublic, ReadPublic(slotId, container, keySpec, out), out);
}

P11Rc P11TokPrivRead(uint32_t slotId, uint32_t container, uint32_t keySpec, P11Bytes* out) {
    return WithKeyFlags(kP11ObjPrivate, ReadPrivate(slotId, container, keySpec, out), out);
}
