// Arbitrary bytes into the object model. The first byte picks the input:
//   0: an attribute blob: a blob that reads writes a blob that reads back to the same list;
//   1: a caller's template (records {type u32, length u16, value}): create, read back, change
//      and search must answer without touching memory outside the template;
//   2: a PKCS#8 private key: a key that unwraps wraps to DER that unwraps to the same values;
//   3: a plain secret-key value: the key value taken is a slice of the input;
//   4: a key object's blob: its stored entry keeps only the input's records, none of them key
//      material, and a key record from it holds its numbers at a supported key length.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "p11/object/P11AttrBlob.h"
#include "p11/token/P11BlobStrip.h"
#include "p11/object/P11Class.h"
#include "p11/token/P11KeyRecord.h"
#include "p11/object/P11KeyWrap.h"
#include "p11/object/P11Object.h"
#include "p11/object/P11PrivateKeyDer.h"
#include "p11/types/P11VendorIds.h"

namespace {

// The default argument is evaluated at the call site, so the line printed is that of the failing
// Check and not of this function. The abort is what makes the fuzzer record the input as a crash.
void Check(bool ok, int line = __builtin_LINE()) {
    if (!ok) {
        std::fprintf(stderr, "property broken at line %d\n", line);
        std::abort();
    }
}

void FuzzBlob(const uint8_t* data, size_t size) {
    std::unique_ptr<P11AttrList> list;
    if (P11BlobRead(data, size, &list) != CKR_OK) {
        return;
    }
    P11Bytes blob;
    // A list that was read may fail to be written only when it holds no attributes; any other
    // write failure breaks the property.
    if (P11BlobWrite(*list, &blob) != CKR_OK) {
        Check(list->Empty());
        return;
    }
    std::unique_ptr<P11AttrList> again;
    Check(P11BlobRead(blob.data(), blob.size(), &again) == CKR_OK);
    // The loop below walks the first list only, so attributes that appear just in the second one
    // would go unnoticed without this count.
    Check(again->Count() == list->Count());
    for (const P11Attr& a : *list) {
        // The list read back is searched by the low 32 bits of the type.
        const P11Attr* b = again->Find(a.Type() & 0xFFFFFFFF);
        Check(b != nullptr && b->Equals(a));
        const uint8_t* value = nullptr;
        size_t n = 0;
        // This lookup runs on the original input, not on the rewritten blob. It may fail, but a
        // value it does return has to lie wholly inside the input, as it is a pointer and a length
        // rather than a copy.
        if (P11BlobFindAttr(data, size, a.Type(), &value, &n) == CKR_OK) {
            Check(value >= data && value + n <= data + size);
        }
    }
}

// The entries point into the input instead of copying it, so the input must outlive the template.
std::vector<CK_ATTRIBUTE> ParseTemplate(const uint8_t* data, size_t size) {
    std::vector<CK_ATTRIBUTE> tmpl;
    size_t at = 0;
    // Clipping each length to what is left keeps `at` from passing `size`, so this unsigned
    // subtraction can't wrap.
    while (size - at >= 6 && tmpl.size() < 64) {
        CK_ATTRIBUTE a{};
        uint32_t type = 0;
        std::memcpy(&type, data + at, 4);
        uint16_t length = 0;
        std::memcpy(&length, data + at + 4, 2);
        at += 6;
        // A record that claims too much is shortened, not dropped: with 10 bytes in all and a
        // length field of 9, `at` is 6 and the value becomes the 4 bytes left.
        length = static_cast<uint16_t>(std::min<size_t>(length, size - at));
        a.type = type;
        a.pValue = length == 0 ? nullptr : const_cast<uint8_t*>(data + at);
        a.ulValueLen = length;
        at += length;
        tmpl.push_back(a);
    }
    return tmpl;
}

void FuzzTemplate(const uint8_t* data, size_t size) {
    std::vector<CK_ATTRIBUTE> tmpl = ParseTemplate(data, size);
    P11SessionObjects session;
    P11ObjectScope scope;
    scope.state = CKS_RW_USER_FUNCTIONS;
    scope.session = &session;
    // The scope holds plain pointers to the session, which is declared first and so is destroyed
    // after it.
    scope.slotSessions = {&session};
    CK_OBJECT_HANDLE handle = 0;
    if (P11ObjectCreate(scope, tmpl.data(), tmpl.size(), &handle).IsOk()) {
        P11ObjectRef object;
        Check(P11ObjectLookup(scope, handle, &object).IsOk());
        // Read every attribute of the template back into buffers of the template's sizes.
        std::vector<std::vector<uint8_t>> buffers;
        // The query is a copy because its pointers and lengths get overwritten, while the
        // untouched template is still needed for the length comparison, the update and the search.
        std::vector<CK_ATTRIBUTE> query = tmpl;
        for (CK_ATTRIBUTE& q : query) {
            // Never a null buffer, which would ask for the length only.
            buffers.emplace_back(q.ulValueLen + 1);
            // This pointer stays good when `buffers` grows, since moving a vector keeps its heap
            // block.
            q.pValue = buffers.back().data();
        }
        P11GetAttributeValues(*object, query.data(), query.size());
        for (size_t i = 0; i < query.size(); ++i) {
            // The length offered was the template's, one less than the buffer really has, so a
            // larger answer would exceed what the caller allowed.
            Check(query[i].ulValueLen == CK_UNAVAILABLE_INFORMATION ||
                  query[i].ulValueLen <= tmpl[i].ulValueLen);
        }
        P11Bytes blob;
        if (P11BlobWrite(*object, &blob) == CKR_OK) {
            std::unique_ptr<P11AttrList> stored;
            Check(P11BlobRead(blob.data(), blob.size(), &stored) == CKR_OK);
        }
        // The outcome is ignored, as a refusal is a valid answer; the search below then runs on
        // whatever state the update left.
        P11SetAttributeValues(scope, handle, tmpl.data(), tmpl.size());
    }
    std::vector<CK_OBJECT_HANDLE> found;
    Check(P11FindObjects(scope, tmpl.data(), tmpl.size(), &found).IsOk());
    // At most one object was created in this scope, so a second handle would be a duplicate or a
    // stray.
    Check(found.size() <= 1);
    P11ObjectKind kind;
    if (P11ClassFromTemplate(tmpl.data(), tmpl.size(), &kind) == CKR_OK) {
        std::unique_ptr<P11AttrList> skeleton;
        P11ObjectCreateSkeleton(tmpl.data(), tmpl.size(), kP11ModeKeyGen, kind, &skeleton);
    }
}

void FuzzPkcs8(const uint8_t* data, size_t size) {
    P11AttrList key;
    if (P11UnwrapKeyValue(&key, CKO_PRIVATE_KEY, CKK_RSA, data, size, false) != CKR_OK) {
        return;
    }
    // Wrapping is given nothing but the list, so the class and key type that unwrapping took as
    // arguments are added as attributes.
    key.Update(P11Attr::Ulong(CKA_CLASS, CKO_PRIVATE_KEY));
    key.Update(P11Attr::Ulong(CKA_KEY_TYPE, CKK_RSA));
    P11Bytes der;
    if (P11WrapKeyData(key, &der) != CKR_OK) {
        // Only a key with an empty (all-zero) value cannot be written again.
        bool empty = false;
        for (CK_ATTRIBUTE_TYPE t : kP11RsaPrivateTypes) {
            empty = empty || key.Find(t)->Length() == 0;
        }
        Check(empty);
        return;
    }
    P11AttrList again;
    Check(P11UnwrapKeyValue(&again, CKO_PRIVATE_KEY, CKK_RSA, der.data(), der.size(), false) ==
          CKR_OK);
    for (CK_ATTRIBUTE_TYPE t : kP11RsaPrivateTypes) {
        // Both lookups are dereferenced unchecked: a successful unwrap has to leave every one of
        // these types in the list.
        Check(again.Find(t)->Equals(*key.Find(t)));
    }
}

void FuzzSecret(const uint8_t* data, size_t size) {
    if (size < 2) {
        return;
    }
    static constexpr CK_KEY_TYPE kTypes[] = {
        CKK_GENERIC_SECRET, CKK_DES, CKK_DES3, CKK_AES, CKK_RC4, 0x80000001, 0x80000002, CKK_DES2};
    // The low three bits choose the type and bit 7 the end to read from, independently: 0x83 gives
    // index 3, CKK_AES, taken from the end.
    const CK_KEY_TYPE type = kTypes[data[0] % 8];
    const bool fromEnd = (data[0] & 0x80) != 0;
    P11AttrList key;
    // A zero byte leaves the length attribute out, so unwrapping without a requested length is
    // exercised too.
    if (data[1] != 0) {
        key.Update(P11Attr::Ulong(CKA_VALUE_LEN, data[1]));
    }
    const uint8_t* plain = data + 2;
    const size_t n = size - 2;
    if (P11UnwrapKeyValue(&key, CKO_SECRET_KEY, type, plain, n, fromEnd) != CKR_OK) {
        return;
    }
    const P11Attr* value = key.Find(CKA_VALUE);
    Check(value != nullptr && value->Length() <= n);
    // With 20 bytes of input and a 16-byte value, the slice from the end starts at offset 4. The
    // length check above keeps this subtraction from going below zero.
    const uint8_t* start = fromEnd ? plain + n - value->Length() : plain;
    Check(value->Length() == 0 || std::memcmp(value->Data(), start, value->Length()) == 0);
}

bool IsKeyMaterial(uint32_t type, bool withPublic) {
    const bool secret = type == CKA_VALUE ||
                        (type >= CKA_PRIVATE_EXPONENT && type <= CKA_COEFFICIENT) ||
                        type == P11Vendor(kP11VendorEcD);
    const bool pub = type == CKA_MODULUS || type == CKA_PUBLIC_EXPONENT ||
                     type == P11Vendor(kP11VendorEcX) || type == P11Vendor(kP11VendorEcY);
    return secret || (withPublic && pub);
}

void FuzzKeyBlob(const uint8_t* data, size_t size) {
    std::vector<P11BlobRecord> input;
    const bool wellFormed = P11BlobRecords(data, size, &input) == CKR_OK;
    for (const P11StripMode mode : {P11StripMode::kSecrets, P11StripMode::kPublic}) {
        P11Bytes stripped;
        if (P11BlobStrip(data, size, mode, &stripped) != CKR_OK) {
            // Stripping may refuse only a blob whose records can't be listed either.
            Check(!wellFormed);
            continue;
        }
        std::vector<P11BlobRecord> kept;
        Check(P11BlobRecords(stripped.data(), stripped.size(), &kept) == CKR_OK);
        size_t at = 0;
        for (const P11BlobRecord& r : kept) {
            Check(!IsKeyMaterial(r.type, mode == P11StripMode::kPublic));
            // `at` only moves forward, so the kept records must appear in input order and none can
            // match twice. For input types A, B, A and kept types B, A, the matches are at indexes
            // 1 and 2.
            while (at < input.size() && input[at].type != r.type) {
                ++at;
            }
            Check(at < input.size() && input[at].length == r.length &&
                  std::memcmp(input[at].value, r.value, r.length) == 0);
            ++at;
        }
    }
    P11KeyRecord record;
    if (P11KeyRecordFromBlob(data, size, &record) == CKR_OK) {
        const uint32_t len = record.key.keyLen;
        Check(record.key.algorithm == KV_ASYM_SM2 ? (len == 0 || len == 32)
                                                  : (len == 128 || len == 256 || len == 512));
    }
    if (P11PubKeyRecordFromBlob(data, size, &record) == CKR_OK &&
        record.key.algorithm == KV_ASYM_RSA) {
        // The record is reused from the call above. A length beyond the array would send whoever
        // reads the exponent by `eLen` past its end.
        Check(record.key.rsa.eLen <= sizeof(record.key.rsa.e));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) {
        return 0;
    }
    const uint8_t* rest = data + 1;
    const size_t n = size - 1;
    // The remainder lets any first byte select a case: 7 goes to the PKCS#8 test, 9 to the key
    // blob test.
    switch (data[0] % 5) {
        case 0:
            FuzzBlob(rest, n);
            break;
        case 1:
            FuzzTemplate(rest, n);
            break;
        case 2:
            FuzzPkcs8(rest, n);
            break;
        case 3:
            FuzzSecret(rest, n);
            break;
        default:
            FuzzKeyBlob(rest, n);
            break;
    }
    return 0;
}
