/*
 * Turns a PKCS#11 cipher mechanism into a family, a chaining mode and a padding flag, and supplies
 * the functions that run that family. A caller looks the mechanism up first, has the family's
 * keyValue extract and check the key bytes, and then passes them in a P11CipherRun to crypt. DES
 * and AES meet in HostCrypt, where the size of the extracted key has already selected the
 * algorithm; the third family goes to the token. Nothing is kept between calls: chaining and
 * padding are left to the caller, and crypt expects whole blocks.
 */
#include "p11/mechanism/P11CipherFamily.h"

#include <cstdint>

#include "crypto/symm/KvSymm.h"
#include "p11/mechanism/P11OpSupport.h"
#include "p11/types/P11VendorIds.h"

namespace {

// Vendor-defined DES mechanisms of older PKCS#11 drafts, handled like their standard forms.
constexpr CK_MECHANISM_TYPE kDesEcbAlt = 0x141;
constexpr CK_MECHANISM_TYPE kDesCbcAlt = 0x142;
constexpr CK_MECHANISM_TYPE kDesCbcPadAlt = 0x145;

// Returns false both for a key object without a type and for a type attribute that GetUlong does
// not accept.
bool KeyType(const P11AttrList& key, CK_KEY_TYPE* type) {
    const P11Attr* attr = key.Find(CKA_KEY_TYPE);
    return attr != nullptr && attr->GetUlong(type);
}

// The first `length` bytes of the key's value; CKR_KEY_SIZE_RANGE when it has fewer.
P11Rc ValuePrefix(const P11AttrList& key, size_t length, P11Bytes* value) {
    const P11Attr* attr = key.Find(CKA_VALUE);
    // A missing value gives the same code as a short one. A longer value is accepted and cut to
    // its first bytes.
    if (attr == nullptr || attr->Length() < length) {
        return P11Rc::Ck(CKR_KEY_SIZE_RANGE);
    }
    value->assign(attr->Data(), attr->Data() + length);
    return P11Rc::Ok();
}

P11Rc DesKey(const P11AttrList& key, P11Bytes* value) {
    CK_KEY_TYPE type = 0;
    if (!KeyType(key, &type)) {
        return P11Rc::Ck(CKR_KEY_TYPE_INCONSISTENT);
    }
    if (type == CKK_DES2) {
        const P11Rc rv = ValuePrefix(key, 16, value);
        if (rv.IsOk()) {
            value->insert(value->end(), value->begin(), value->begin() + 8);  // K1 K2 K1
        }
        return rv;
    }
    return ValuePrefix(key, type == CKK_DES3 ? 24 : 8, value);
}

// Unlike the other families, the length must match exactly, because AesCrypt selects the key size
// from it and treats whatever is neither 16 nor 24 as AES-256. A wrong type, a missing value and a
// wrong length share one return code.
P11Rc AesKey(const P11AttrList& key, P11Bytes* value) {
    CK_KEY_TYPE type = 0;
    const P11Attr* attr = key.Find(CKA_VALUE);
    if (!KeyType(key, &type) || type != CKK_AES || attr == nullptr ||
        (attr->Length() != 16 && attr->Length() != 24 && attr->Length() != 32)) {
        return P11Rc::Ck(CKR_FUNCTION_FAILED);
    }
    *value = attr->Value();
    return P11Rc::Ok();
}

P11Rc Sym16Key(const P11AttrList& key, P11Bytes* value) {
    CK_KEY_TYPE type = 0;
    // The expected type is obtained through P11Vendor at each call, so the comparison follows the
    // vendor number in force at that moment.
    if (!KeyType(key, &type) || type != P11Vendor(kP11VendorKeySym16)) {
        return P11Rc::Ck(CKR_KEY_TYPE_INCONSISTENT);
    }
    return ValuePrefix(key, 16, value);
}

// The host's ciphers; the output length equals the input length, whole blocks.
P11Rc HostCrypt(uint32_t id, const P11CipherRun& run, const CK_BYTE* in, size_t length,
                CK_BYTE* out) {
    // The host functions take 32-bit lengths; without this check the casts below would cut a
    // longer input short without notice.
    if (length > UINT32_MAX) {
        return P11Rc::Ck(CKR_DATA_LEN_RANGE);
    }
    // An empty IV is passed on as a null pointer, the form in which HostCrypt expresses the
    // all-zero IV.
    const uint8_t* iv = run.iv != nullptr && !run.iv->empty() ? run.iv->data() : nullptr;
    // Goes in as the room in `out` and is read back afterwards as the number of bytes written.
    uint32_t produced = static_cast<uint32_t>(length);
    const uint32_t n = static_cast<uint32_t>(length);
    const uint8_t* key = run.key->data();
    uint32_t rv = 0;
    if (run.cbc) {
        rv = run.encrypt ? KvSymmEncCbc(id, key, iv, in, n, out, &produced)
                         : KvSymmDecCbc(id, key, iv, in, n, out, &produced);
    } else {
        rv = run.encrypt ? KvSymmEncEcb(id, key, in, n, out, &produced)
                         : KvSymmDecEcb(id, key, in, n, out, &produced);
    }
    if (rv != KV_OK) {
        return P11Rc::Layer(rv);  // the common library's code, mapped by the entry point
    }
    // Whole blocks without padding keep their length, so any other count is treated as a failure
    // even though the cipher reported success.
    return produced == length ? P11Rc::Ok() : P11Rc::Ck(CKR_FUNCTION_FAILED);
}

P11Rc DesCrypt(const P11CipherRun& run, const CK_BYTE* in, size_t length, CK_BYTE* out) {
    // Only the size of the key value tells the two ciphers apart, so a two-key value has to arrive
    // here already extended to 24 bytes.
    const uint32_t id = run.key->size() == 8 ? KV_SYMM_DES : KV_SYMM_3DES_3KEY;
    return HostCrypt(id, run, in, length, out);
}

P11Rc AesCrypt(const P11CipherRun& run, const CK_BYTE* in, size_t length, CK_BYTE* out) {
    const size_t size = run.key->size();
    const uint32_t id = size == 16 ? KV_SYMM_AES128 : size == 24 ? KV_SYMM_AES192 : KV_SYMM_AES256;
    return HostCrypt(id, run, in, length, out);
}

// The addresses of these three objects serve as the family's identity: P11CipherOnHost compares
// pointers, so modes must refer to these objects and not to copies.
const P11CipherFamily kDes = {8, DesKey, DesCrypt};
const P11CipherFamily kAes = {16, AesKey, AesCrypt};
const P11CipherFamily kSym16 = {16, Sym16Key, P11TokenCipherCrypt};

}  // namespace

bool P11CipherFamilyOf(CK_MECHANISM_TYPE mechanism, P11CipherMode* mode) {
    // Mechanism 0 returns before *mode is touched, while any other unknown mechanism leaves *mode
    // reset to its defaults.
    if (mechanism == 0) {
        return false;
    }
    *mode = P11CipherMode{};
    if (P11MechIn(mechanism, {CKM_DES_ECB, CKM_DES3_ECB, kDesEcbAlt})) {
        *mode = {&kDes, false, false};
    } else if (P11MechIn(mechanism, {CKM_DES_CBC, CKM_DES3_CBC, kDesCbcAlt})) {
        *mode = {&kDes, true, false};
    } else if (P11MechIn(mechanism, {CKM_DES_CBC_PAD, CKM_DES3_CBC_PAD, kDesCbcPadAlt})) {
        *mode = {&kDes, true, true};
    } else if (mechanism == CKM_AES_ECB) {
        *mode = {&kAes, false, false};
    } else if (mechanism == CKM_AES_CBC) {
        *mode = {&kAes, true, false};
    } else if (mechanism == CKM_AES_CBC_PAD) {
        *mode = {&kAes, true, true};
    } else if (mechanism == P11Vendor(kP11VendorSym16Ecb)) {
        *mode = {&kSym16, false, false};
    } else if (P11MechIn(mechanism,
                         {P11Vendor(kP11VendorSym16Cbc), P11Vendor(kP11VendorSym16Cbc2)})) {
        *mode = {&kSym16, true, false};
    } else if (mechanism == P11Vendor(kP11VendorSym16CbcPad)) {
        *mode = {&kSym16, true, true};
    }
    // The family is still null when no branch matched, which is how an unknown mechanism is
    // reported.
    return mode->family != nullptr;
}

bool P11CipherOnHost(CK_MECHANISM_TYPE mechanism) {
    P11CipherMode mode;
    return P11CipherFamilyOf(mechanism, &mode) && (mode.family == &kDes || mode.family == &kAes);
}
