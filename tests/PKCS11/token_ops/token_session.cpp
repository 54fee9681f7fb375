/*
 * Logs a read/write user session in on top of the provider fixture and gives tests the helpers
 * that work through it. SetUp must have succeeded before a helper is called, since they use the
 * session and function list it stores. Key handles found here feed the record builders, which read
 * the public attributes back, and the encrypt/decrypt round.
 */
#include "token_session.h"

#include <algorithm>
#include <cstring>

namespace KvP11Test {

Bytes Data(size_t n, uint8_t seed) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) {
        // The cast keeps the low byte: seed 7 gives 7, 20, 33, and at i = 20 the sum 267 becomes
        // 11.
        b[i] = static_cast<uint8_t>(seed + 13 * i);
    }
    return b;
}

void CP11SessionTest::SetUp() {
    CP11Test::SetUp();
    if (HasFatalFailure()) {
        return;
    }
    ASSERT_EQ(CKR_OK, Init());
    f_ = fl_;
    session_ = Open(true);
    ASSERT_EQ(CKR_OK, f_->C_Login(session_, CKU_USER, Pin(kUserPin), PinLen(kUserPin)));
}

CK_OBJECT_HANDLE CP11SessionTest::FindKey(CK_OBJECT_CLASS cls, CK_KEY_TYPE type, uint32_t keySpec) {
    for (CK_OBJECT_HANDLE key :
         Find(session_, {{CKA_CLASS, &cls, sizeof cls}, {CKA_KEY_TYPE, &type, sizeof type}})) {
        // Bits 16 to 19 of the handle hold the key spec: 0x20005 would give 2, the signing side.
        if (((key >> 16) & 0xF) == keySpec) {  // a container key handle names its side there
            return key;
        }
    }
    return 0;
}

Bytes CP11SessionTest::Attribute(CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type) {
    const std::string value = Attr(session_, object, type);
    return Bytes(value.begin(), value.end());
}

}  // namespace KvP11Test

namespace KvP11Test {

BlkAsymKeyTag CP11SessionTest::RsaRecord(CK_OBJECT_HANDLE key) {
    BlkAsymKeyTag record{};
    const Bytes n = Attribute(key, CKA_MODULUS);
    const Bytes e = Attribute(key, CKA_PUBLIC_EXPONENT);
    EXPECT_LE(n.size(), sizeof record.rsa.n);
    EXPECT_LE(e.size(), sizeof record.rsa.e);
    record.algorithm = KV_ASYM_RSA;
    record.keyLen = static_cast<uint32_t>(n.size());
    record.rsa.eLen = static_cast<uint32_t>(e.size());
    // EXPECT_LE does not stop the function, so the copy is bounded as well and an oversized
    // modulus cannot run past the record.
    std::memcpy(record.rsa.n, n.data(), std::min(n.size(), sizeof record.rsa.n));
    std::memcpy(record.rsa.e, e.data(), std::min(e.size(), sizeof record.rsa.e));
    return record;
}

BlkAsymKeyTag CP11SessionTest::Sm2Record(CK_OBJECT_HANDLE key) {
    BlkAsymKeyTag record{};
    record.algorithm = KV_ASYM_SM2;
    record.keyLen = 32;
    const Bytes x = Attribute(key, kEcX);
    const Bytes y = Attribute(key, kEcY);
    EXPECT_EQ(32u, x.size());
    EXPECT_EQ(32u, y.size());
    std::memcpy(record.sm2.x, x.data(), std::min<size_t>(32, x.size()));
    std::memcpy(record.sm2.y, y.data(), std::min<size_t>(32, y.size()));
    return record;
}

CK_RV CP11SessionTest::Crypt(bool encrypt, CK_MECHANISM mechanism, CK_OBJECT_HANDLE key,
                             const Bytes& in, Bytes* out) {
    auto init = encrypt ? f_->C_EncryptInit : f_->C_DecryptInit;
    auto run = encrypt ? f_->C_Encrypt : f_->C_Decrypt;
    CK_RV rv = init(session_, &mechanism, key);
    // Stays 0 when the init fails, so `out` ends up empty.
    CK_ULONG length = 0;
    if (rv == CKR_OK) {
        rv = run(session_, const_cast<uint8_t*>(in.data()), in.size(), nullptr, &length);
    }
    out->resize(length);
    if (rv == CKR_OK) {
        rv = run(session_, const_cast<uint8_t*>(in.data()), in.size(), out->data(), &length);
    }
    // The length query may promise more than the call writes, so the buffer is cut to the final
    // length; after a failure nothing is kept.
    out->resize(rv == CKR_OK ? length : 0);
    return rv;
}

}  // namespace KvP11Test
