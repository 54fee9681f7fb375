// The attribute blobs that stand for a container's keys and certificates and for data files.

#include <cstring>
#include <memory>
#include <string>

#include "crypto/asym/KvAsymKey.h"
#include "crypto/pki/KvCert.h"
#include "platform/base/KvResult.h"
#include "p11/token/P11TokenObjects.h"
#include "p11/types/P11VendorIds.h"
#include "base/KvHooks.h"

namespace {

// Builds the flat attribute blobs for private and public keys, certificates and data objects, and
// derives certificate file names. Each blob builder checks its input pointers, collects a list of
// borrowed items whose numbers and booleans live in a local Values, and passes the list to ToBlob,
// which copies it into the caller's vector. Key and certificate blobs take their CKA_ID from the
// edition's makeKeyId hook, so without that hook they fail, while data blobs do not need it. The
// four public key builders share BuildKeyBlob and differ only in the KeyForm they pass.
constexpr uint32_t kKeyIdMax = 128;
constexpr char kSm2CurveName[] = "ChinaSM2Curve";

// One item of a blob under construction: the value is borrowed.
struct Item {
    CK_ATTRIBUTE_TYPE type;
    // Must stay valid until ToBlob has copied it. It may be null when length is 0, because ToBlob
    // then copies nothing.
    const void* value;
    size_t length;
};

// Booleans, numbers and their storage for the items of one blob.
struct Values {
    CK_BBOOL yes = CK_TRUE;
    CK_BBOOL no = CK_FALSE;
    // Items point at cls and sub with a length of 4, so both must stay 32 bits wide; a CK_ULONG
    // can take 8 bytes.
    uint32_t cls = 0;
    uint32_t sub = 0;
    // Returns the address of a member, so the Values object must outlive the items that use it.
    const CK_BBOOL* Flag(bool on) const { return on ? &yes : &no; }
};

// The P11AttrBlob form: {u32 type, u32 length, value} per item, in item order.
void ToBlob(const Item* items, size_t count, std::vector<uint8_t>* blob) {
    // The size is summed first so that the vector is sized once and the write position stays
    // valid. A 4-byte class followed by a 1-byte flag takes 12 + 9 = 21 bytes.
    size_t total = 0;
    for (size_t i = 0; i < count; ++i) total += 8 + items[i].length;
    // Whatever the caller's vector held before is replaced, not appended to.
    blob->assign(total, 0);
    uint8_t* at = blob->data();
    for (size_t i = 0; i < count; ++i) {
        const uint32_t head[2] = {static_cast<uint32_t>(items[i].type),
                                  static_cast<uint32_t>(items[i].length)};
        // Copied bytewise because headers are not aligned: after a 1-byte value the next one
        // starts at an odd offset. Both numbers are in the host's byte order.
        memcpy(at, head, sizeof(head));
        at += sizeof(head);
        if (items[i].length > 0)
            memcpy(at, items[i].value, items[i].length);
        at += items[i].length;
    }
}

// Fills id through the edition's hook. The buffer behind id must hold kKeyIdMax bytes, since that
// is the capacity the hook is told.
P11Rc KeyId(const BlkAsymKeyTag* key, const char* container, uint32_t keySpec, char* id,
            uint32_t* length) {
    if (KvP11Hooks.slots.makeKeyId == nullptr)
        return P11Rc::Layer(KV_ERR_NO_HOOK);
    *length = kKeyIdMax;
    // Only the low byte of the key spec reaches the hook: 0x0102 is passed as 0x02.
    return P11Rc::Layer(KvP11Hooks.slots.makeKeyId(key, container, keySpec & 0xFF, id, length));
}

// Where the edition's id text ends: the hook reports lengths with or without the NUL.
size_t IdLength(const char* id, uint32_t length) {
    // Stops at the first NUL or at the reported length, whichever comes first, so "ab" reported as
    // 3 still gives 2. The cap keeps the scan inside the id buffer if the hook reports more than
    // 128.
    return strnlen(id, length < kKeyIdMax ? length : kKeyIdMax);
}

enum class KeyForm { kSm2Private, kRsaPrivate, kSm2Public, kRsaPublic };

// Common items come first, then those of the form. All items borrow from src, id and v, so ToBlob
// has to run before this returns.
P11Rc BuildKeyBlob(KeyForm form, const P11KeyBlobSource& src, std::vector<uint8_t>* blob) {
    if (src.publicKey == nullptr || src.containerName == nullptr)
        return P11Rc::Ck(CKR_ARGUMENTS_BAD);
    char id[kKeyIdMax] = {};
    uint32_t idLength = 0;
    // The private forms pass the public key too, so both halves of a pair give the hook the same
    // inputs for their CKA_ID.
    const P11Rc rc = KeyId(src.publicKey, src.containerName, src.keySpec, id, &idLength);
    if (!rc.IsOk())
        return rc;
    const BlkAsymKeyTag& key = *src.publicKey;
    // Each "only" class switches off the other use, and any other value allows both. With
    // kP11UsageEncryptOnly, canSign is false and canCipher is true.
    const bool canSign = src.usageClass != kP11UsageEncryptOnly;
    const bool canCipher = src.usageClass != kP11UsageSignOnly;
    const bool isPrivate = form == KeyForm::kSm2Private || form == KeyForm::kRsaPrivate;
    const bool sm2 = form == KeyForm::kSm2Private || form == KeyForm::kSm2Public;
    Values v;
    v.cls = isPrivate ? CKO_PRIVATE_KEY : CKO_PUBLIC_KEY;
    v.sub = static_cast<uint32_t>(src.keyType);
    const size_t nameLength = strlen(src.containerName);
    const size_t half = key.keyLen;
    std::vector<Item> items = {
        {CKA_CLASS, &v.cls, 4},
        {CKA_KEY_TYPE, &v.sub, 4},
        {CKA_TOKEN, &v.yes, 1},
        {CKA_PRIVATE, v.Flag(isPrivate), 1},
    };
    if (isPrivate) {
        items.push_back({CKA_DECRYPT, v.Flag(canCipher), 1});
        items.push_back({CKA_SIGN, v.Flag(canSign), 1});
    } else {
        items.push_back({CKA_VERIFY, v.Flag(canSign), 1});
    }
    // The hook's own length is not used directly, as it may count the NUL.
    items.push_back({CKA_ID, id, IdLength(id, idLength)});
    items.push_back({CKA_LABEL, src.containerName, nameLength});
    if (form == KeyForm::kSm2Private) {
        items.push_back({CKA_SENSITIVE, &v.yes, 1});
        items.push_back({CKA_UNWRAP, v.Flag(canCipher), 1});
    }
    if (form == KeyForm::kSm2Public) {
        items.push_back({CKA_ENCRYPT, v.Flag(canCipher), 1});
        items.push_back({CKA_WRAP, v.Flag(canCipher), 1});
        // The length leaves out the terminating NUL: the array has 14 bytes, the attribute 13.
        items.push_back({P11Vendor(kP11VendorCurve), kSm2CurveName, sizeof(kSm2CurveName) - 1});
    }
    if (sm2) {
        // Coordinates have a fixed 32 bytes here, whatever keyLen says. The private blob carries
        // them as well, as public values only.
        items.push_back({P11Vendor(kP11VendorEcX), key.sm2.x, 32});
        items.push_back({P11Vendor(kP11VendorEcY), key.sm2.y, 32});
    } else {
        // Both lengths are kept within their fields, but differently: a modulus length that is too
        // large is cut to the field size, while an exponent length that is too large gives an
        // empty attribute.
        const size_t modulus = half <= sizeof(key.rsa.n) ? half : sizeof(key.rsa.n);
        const size_t exponent = key.rsa.eLen <= sizeof(key.rsa.e) ? key.rsa.eLen : 0;
        items.push_back({CKA_MODULUS, key.rsa.n, modulus});
        items.push_back({CKA_PUBLIC_EXPONENT, key.rsa.e, exponent});
        if (isPrivate) {
            items.push_back({CKA_SENSITIVE, &v.yes, 1});
            items.push_back({CKA_UNWRAP, v.Flag(canCipher), 1});
        } else {
            items.push_back({CKA_ENCRYPT, v.Flag(canCipher), 1});
            items.push_back({CKA_WRAP, v.Flag(canCipher), 1});
        }
    }
    ToBlob(items.data(), items.size(), blob);
    return P11Rc::Ok();
}

}  // namespace

P11Rc P11BuildSm2PrivKeyBlob(const P11KeyBlobSource& source, std::vector<uint8_t>* blob) {
    return BuildKeyBlob(KeyForm::kSm2Private, source, blob);
}
P11Rc P11BuildRsaPrivKeyBlob(const P11KeyBlobSource& source, std::vector<uint8_t>* blob) {
    return BuildKeyBlob(KeyForm::kRsaPrivate, source, blob);
}
P11Rc P11BuildSm2PubKeyBlob(const P11KeyBlobSource& source, std::vector<uint8_t>* blob) {
    return BuildKeyBlob(KeyForm::kSm2Public, source, blob);
}
P11Rc P11BuildRsaPubKeyBlob(const P11KeyBlobSource& source, std::vector<uint8_t>* blob) {
    return BuildKeyBlob(KeyForm::kRsaPublic, source, blob);
}

P11Rc P11BuildCertBlob(uint32_t keySpec, const char* containerName, const uint8_t* der,
                       uint32_t derLength, CK_CERTIFICATE_TYPE certType,
                       std::vector<uint8_t>* blob) {
    if (containerName == nullptr || der == nullptr)
        return P11Rc::Ck(CKR_ARGUMENTS_BAD);
    auto info = std::make_unique<BlkCertInfoTag>();
    // The detail level travels in the structure itself, so it is set before the parse call.
    info->detail = KV_CERT_DETAIL_SIGNATURE;
    P11Rc rc =
        P11Rc::Layer(KvCertParse(der, static_cast<int32_t>(derLength), nullptr, 0, info.get()));
    if (!rc.IsOk())
        return rc;
    char id[kKeyIdMax] = {};
    uint32_t idLength = 0;
    // The id comes from the key inside the certificate, by the same path as the key blobs. A
    // certificate for a container's key thus gives the hook the same key values as the pair does.
    rc = KeyId(&info->publicKey, containerName, keySpec, id, &idLength);
    if (!rc.IsOk())
        return rc;
    // A serial number that cannot be read leaves serial, subject and issuer empty; the
    // certificate itself is still there.
    std::vector<uint8_t> serial(64);
    uint32_t serialLength = static_cast<uint32_t>(serial.size());
    // A missing subject or issuer counts like an unreadable serial number. All three items stay in
    // the blob, but with length 0.
    const bool named =
        KvCertParseSn(info->serial, info->serialLen, serial.data(), &serialLength) == 0 &&
        info->subject != nullptr && info->issuer != nullptr;
    Values v;
    v.cls = CKO_CERTIFICATE;
    v.sub = static_cast<uint32_t>(certType);
    // The items point into info, serial and id, which must all live until ToBlob is done.
    const Item items[] = {
        {CKA_CLASS, &v.cls, 4},
        {CKA_CERTIFICATE_TYPE, &v.sub, 4},
        {CKA_TOKEN, &v.yes, 1},
        {CKA_PRIVATE, &v.no, 1},
        {CKA_ID, id, IdLength(id, idLength)},
        {CKA_LABEL, containerName, strlen(containerName)},
        {CKA_SERIAL_NUMBER, serial.data(), named ? serialLength : 0},
        {CKA_SUBJECT, info->subject, named ? static_cast<size_t>(info->subjectLen) : 0},
        {CKA_ISSUER, info->issuer, named ? static_cast<size_t>(info->issuerLen) : 0},
        {CKA_VALUE, der, derLength},
    };
    ToBlob(items, sizeof(items) / sizeof(items[0]), blob);
    return P11Rc::Ok();
}

P11Rc P11BuildDataBlob(const char* name, const uint8_t* content, uint32_t length, bool isPrivate,
                       std::vector<uint8_t>* blob) {
    // Null content is accepted for an empty file, where its length is 0.
    if (name == nullptr || (content == nullptr && length != 0))
        return P11Rc::Ck(CKR_ARGUMENTS_BAD);
    Values v;
    v.cls = CKO_DATA;
    const Item items[] = {
        {CKA_CLASS, &v.cls, 4},
        {CKA_TOKEN, &v.yes, 1},
        {CKA_PRIVATE, v.Flag(isPrivate), 1},
        {CKA_APPLICATION, "", 0},
        {CKA_LABEL, name, strlen(name)},
        {CKA_VALUE, content, length},
    };
    ToBlob(items, sizeof(items) / sizeof(items[0]), blob);
    return P11Rc::Ok();
}

// On entry *length is the capacity including the NUL; on return it is the text length without it.
// A longer name is cut and still returns Ok: "abc" with capacity 6 gives "abcCe" and 5.
P11Rc P11CertFileName(const char* containerName, char* out, uint32_t* length) {
    if (containerName == nullptr || out == nullptr || *length == 0)
        return P11Rc::Ck(CKR_ARGUMENTS_BAD);
    const std::string name = std::string(containerName) + "Cert0";
    // The check above rules out a capacity of 0, so the subtraction cannot wrap.
    const size_t n = name.size() < *length - 1 ? name.size() : *length - 1;
    memcpy(out, name.data(), n);
    out[n] = '\0';
    *length = static_cast<uint32_t>(n);
    return P11Rc::Ok();
}
