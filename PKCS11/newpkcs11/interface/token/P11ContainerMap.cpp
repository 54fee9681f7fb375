/*
 * Decides which container and key spec an object goes to. One path reads the placement from the
 * object itself: the suffix of CKA_ID gives the key spec and CKA_LABEL names the container, which
 * is created when no listed one matches. The other path ignores both attributes, derives the key
 * spec from class and usage, and takes a container where that spec is empty or creates one. The
 * remaining functions build key ids, compare two objects' labels and ids, hash a public key and
 * turn an object handle into its container.
 */
#include "platform/base/KvResult.h"
#include "p11/token/P11ContainerMap.h"

#include <cstring>
#include <string>
#include <vector>

#include "crypto/encoding/KvDerKey.h"
#include "crypto/hash/KvHash.h"
#include "crypto/rand/KvRandom.h"
#include "p11/object/P11AttrBlob.h"
#include "p11/token/P11BlobStrip.h"
#include "p11/token/P11CertUsage.h"
#include "p11/token/P11TokContainer.h"
#include "p11/token/P11TokHandles.h"
#include "slot/keys/SlotKeyPairNumber.h"

namespace {

constexpr size_t kLabelRoom = 256;
constexpr size_t kPrefixLabelRoom = 100;
constexpr size_t kUuidRoom = 128;
constexpr uint32_t kSha1Len = 20;

// An attribute's bytes, empty ones included (CKR_FUNCTION_FAILED when absent or longer than
// room).
CK_RV Attr(const uint8_t* blob, size_t length, CK_ATTRIBUTE_TYPE type, size_t room,
           std::string* value) {
    std::vector<P11BlobRecord> records;
    CK_RV rv = P11BlobRecords(blob, length, &records);
    if (rv != CKR_OK) {
        return rv;
    }
    for (const P11BlobRecord& r : records) {
        if (r.type == static_cast<uint32_t>(type)) {
            // The first record of the type decides. A value longer than room is refused, not cut,
            // since a shortened label could name a different container.
            if (r.length > room) {
                return CKR_FUNCTION_FAILED;
            }
            value->assign(reinterpret_cast<const char*>(r.value), r.length);
            return CKR_OK;
        }
    }
    return CKR_FUNCTION_FAILED;
}

bool EndsWithKeySuffix(const std::string& id) {
    // The text before the suffix may be empty, so "#1" alone passes.
    return id.size() >= 2 && id[id.size() - 2] == '#' && (id.back() == '1' || id.back() == '2');
}

uint32_t ClassOf(const uint8_t* blob, size_t length) {
    const uint8_t* value = nullptr;
    size_t n = 0;
    // An absent or short class gives 0xFFFFFFFF, which P11KeySpecFromObject handles in its default
    // case. Otherwise the first four bytes are read as little-endian, whatever follows them.
    if (P11BlobFindAttr(blob, length, CKA_CLASS, &value, &n) != CKR_OK || n < 4) {
        return 0xFFFFFFFF;
    }
    return static_cast<uint32_t>(value[0]) | static_cast<uint32_t>(value[1]) << 8 |
           static_cast<uint32_t>(value[2]) << 16 | static_cast<uint32_t>(value[3]) << 24;
}

uint32_t CertKeySpec(const uint8_t* blob, size_t length) {
    const uint8_t* der = nullptr;
    size_t derLen = 0;
    P11CertUsage usage;
    // Signing is chosen just for a certificate that parses, states its usage and allows no
    // encryption. A missing value or a parse failure falls back to exchange.
    if (P11BlobFindAttr(blob, length, CKA_VALUE, &der, &derLen) != CKR_OK ||
        P11CertUsageFlags(der, derLen, &usage) != 0 || !usage.stated || usage.encrypt) {
        return KV_SLOT_KEY_EXCHANGE;
    }
    return KV_SLOT_KEY_SIGNING;
}

}  // namespace

CK_RV P11MakeKeyId(const char* containerName, uint32_t keySpec, char* out, uint32_t* length) {
    std::string text(containerName);
    const bool known = keySpec == KV_SLOT_KEY_EXCHANGE || keySpec == KV_SLOT_KEY_SIGNING;
    if (known) {
        text += keySpec == KV_SLOT_KEY_EXCHANGE ? "#2" : "#1";
    }
    const size_t room = *length;
    // With the name "abc", the signing spec and a room of 33, the buffer gets "abc#1" and a
    // terminator, and the length is 5. With a room of 4 it gets "abc#", the suffix cut.
    const size_t copied = text.size() < room ? text.size() : room;
    std::memcpy(out, text.data(), copied);
    // A text that fills the buffer has no terminator, so callers must go by *length.
    if (copied < room) {
        out[copied] = '\0';
    }
    *length = static_cast<uint32_t>(copied);
    return known ? CKR_OK : CKR_OBJECT_HANDLE_INVALID;
}

CK_RV P11KeySpecFromId(const uint8_t* blob, size_t length, uint32_t* keySpec) {
    std::string id;
    // No id, or the empty one an object gets by default: the placement is not given.
    if (Attr(blob, length, CKA_ID, kLabelRoom, &id) != CKR_OK || id.empty()) {
        return CKR_TEMPLATE_INCOMPLETE;
    }
    if (!EndsWithKeySuffix(id)) {
        return CKR_ATTRIBUTE_VALUE_INVALID;
    }
    *keySpec = id.back() == '1' ? KV_SLOT_KEY_SIGNING : KV_SLOT_KEY_EXCHANGE;
    return CKR_OK;
}

P11Rc P11OpenOrCreateNamedContainer(uint32_t app, const std::string& name, uint32_t* container) {
    std::vector<uint32_t> containers;
    P11Rc rc = P11CntList(app, &containers);
    if (!rc.IsOk()) {
        return rc;
    }
    for (const uint32_t c : containers) {
        SlotCntInfo info;
        // An unreadable container ends the search with its error. Passing over it could end in
        // creating a second container with a name that is already there.
        if (!(rc = P11CntRead(c, &info)).IsOk()) {
            return rc;
        }
        if (P11CntName(info) == name) {
            *container = c;
            return P11Rc::Ok();
        }
    }
    return P11CntCreate(app, name, container);
}

P11Rc P11OpenOrCreateContainer(uint32_t app, const uint8_t* blob, size_t length,
                               uint32_t* container) {
    std::string label;
    // The label may have at most 255 bytes here; one of 256 is refused.
    const CK_RV rv = Attr(blob, length, CKA_LABEL, kLabelRoom - 1, &label);
    if (rv != CKR_OK) {
        return P11Rc::Ck(rv);
    }
    if (label.empty()) {
        return P11Rc::Ck(CKR_TEMPLATE_INCOMPLETE);
    }
    return P11OpenOrCreateNamedContainer(app, label, container);
}

P11Rc P11ContainerForObject(uint32_t app, const uint8_t* blob, size_t length, uint32_t* container,
                            uint32_t* keySpec) {
    // The id is checked first: an object refused for it leaves no new container behind.
    const CK_RV rv = P11KeySpecFromId(blob, length, keySpec);
    // The order matters because P11OpenOrCreateContainer can change the token, while reading the
    // id cannot.
    return rv != CKR_OK ? P11Rc::Ck(rv) : P11OpenOrCreateContainer(app, blob, length, container);
}

P11Rc P11FindContainerByLabel(uint32_t app, const uint8_t* blob, size_t length,
                              uint32_t* container) {
    std::string label;
    const CK_RV rv = Attr(blob, length, CKA_LABEL, kPrefixLabelRoom, &label);
    if (rv != CKR_OK) {
        return P11Rc::Ck(rv);
    }
    std::vector<uint32_t> containers;
    P11Rc rc = P11CntList(app, &containers);
    if (!rc.IsOk()) {
        return rc;
    }
    for (const uint32_t c : containers) {
        SlotCntInfo info;
        if (!(rc = P11CntRead(c, &info)).IsOk()) {
            return rc;
        }
        const std::string name = P11CntName(info);
        // The label "box-7" finds the container "box". The first match in list order wins, even if
        // a later name fits more of the label. An empty name is left out because it would match
        // every label.
        if (!name.empty() && label.compare(0, name.size(), name) == 0) {
            *container = c;
            return P11Rc::Ok();
        }
    }
    return P11Rc::Ck(CKR_DEVICE_ERROR);
}

CK_RV P11ObjSameKeyPair(const uint8_t* a, size_t aLength, const uint8_t* b, size_t bLength) {
    std::string labelA;
    std::string labelB;
    std::string idA;
    std::string idB;
    if (Attr(a, aLength, CKA_LABEL, kLabelRoom, &labelA) != CKR_OK ||
        Attr(b, bLength, CKA_LABEL, kLabelRoom, &labelB) != CKR_OK ||
        Attr(a, aLength, CKA_ID, kLabelRoom, &idA) != CKR_OK ||
        Attr(b, bLength, CKA_ID, kLabelRoom, &idB) != CKR_OK) {
        return CKR_TEMPLATE_INCOMPLETE;
    }
    // The suffix is tested on one id, since both are already known to be equal.
    return labelA == labelB && idA == idB && EndsWithKeySuffix(idA) ? CKR_OK
                                                                    : CKR_TEMPLATE_INCONSISTENT;
}

uint32_t P11PubKeyHashId(const BlkAsymKeyTag& key, uint8_t* out, uint32_t* length) {
    std::vector<uint8_t> der(key.algorithm == KV_ASYM_RSA ? 2048 : 1000);
    // derLen goes in as the buffer's capacity and is afterwards used as the length of the
    // encoding. *length is set to 0 before the encoding, so a failure leaves no stale length
    // behind.
    uint32_t derLen = static_cast<uint32_t>(der.size());
    *length = 0;
    const uint32_t rc = KvDerEncodePubKey(&key, der.data(), &derLen);
    if (rc != 0) {
        return rc;
    }
    // The one-shot digest answers its length, 0 when it could not hash.
    if (KvHashData(KV_HASH_SHA1, der.data(), derLen, out) != kSha1Len) {
        return KV_ERR_P11_HASH_FAILED;
    }
    *length = kSha1Len;
    return 0;
}

P11Rc P11ContainerOfHandle(uint32_t slotId, CK_OBJECT_HANDLE handle, uint32_t* container) {
    uint32_t tokenType = 0;
    P11Rc rc = P11TokenType(slotId, &tokenType);
    P11TokKeyRef ref;
    if (rc.IsOk()) {
        rc = P11TokHandleContainer(slotId, tokenType, handle, &ref);
    }
    SlotCntInfo info;
    // *container is written after the read succeeds, so a handle whose container cannot be read
    // leaves the caller's value alone.
    if (rc.IsOk() && (rc = P11CntRead(ref.container, &info)).IsOk()) {
        *container = ref.container;
    }
    return rc;
}

uint32_t P11KeySpecFromObject(const uint8_t* blob, size_t length) {
    switch (ClassOf(blob, length)) {
        case CKO_PUBLIC_KEY:
        case CKO_PRIVATE_KEY:
            // Signing takes precedence: a key with both CKA_SIGN and CKA_DECRYPT set is placed
            // under the signing spec. A key with neither CKA_SIGN nor CKA_VERIFY goes to exchange.
            return P11BlobFlag(blob, length, CKA_SIGN) || P11BlobFlag(blob, length, CKA_VERIFY)
                       ? KV_SLOT_KEY_SIGNING
                       : KV_SLOT_KEY_EXCHANGE;
        case CKO_CERTIFICATE:
            return CertKeySpec(blob, length);
        default:
            return 0;
    }
}

P11Rc P11FindFreeContainer(uint32_t app, const uint8_t* blob, size_t length, uint32_t* container,
                           uint32_t* keySpec) {
    const uint32_t spec = P11KeySpecFromObject(blob, length);
    // 0 means that the object is neither a key nor a certificate; it is refused before the token's
    // containers are listed.
    if (spec == 0) {
        return P11Rc::Ck(CKR_TEMPLATE_INCONSISTENT);
    }
    std::vector<uint32_t> containers;
    const P11Rc rc = P11CntList(app, &containers);
    if (!rc.IsOk()) {
        return rc;
    }
    *keySpec = spec;
    for (const uint32_t c : containers) {
        SlotCntInfo info;
        // An unreadable container is merely passed over here, unlike in the search by name: the
        // worst outcome is that a new container is created.
        if (P11CntRead(c, &info).IsOk() && P11CntSpecEmpty(info, spec)) {
            *container = c;
            return P11Rc::Ok();
        }
    }
    char name[kUuidRoom] = {};
    // The random name stands in for a check against the names already listed.
    KvGenUuid(name, sizeof(name));
    return P11CntCreate(app, name, container);
}
