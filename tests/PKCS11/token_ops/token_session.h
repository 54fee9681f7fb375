#pragma once
// The provider fixture with a read/write session logged in as the user, and the lookups the
// mechanism tests share: keys by class, key type and label, attribute values as bytes.

#include <string>
#include <vector>

#include "crypto/asym/KvAsymKey.h"
#include "p11_fixture.h"

namespace KvP11Test {

using Bytes = std::vector<uint8_t>;

// Values of boolean attributes, addressable for templates.
constexpr CK_BBOOL kFalse = CK_FALSE;
constexpr CK_BBOOL kTrue = CK_TRUE;

// Vendor numbers of the SM2 mechanisms, key type and point attributes.
constexpr CK_MECHANISM_TYPE kSm2KeyPairGen = 0x10009;
constexpr CK_MECHANISM_TYPE kSm3Sm2 = 0x10004;
constexpr CK_MECHANISM_TYPE kSm2Cipher = 0x10001;
constexpr CK_KEY_TYPE kSm2Key = 0x10001;
constexpr CK_ATTRIBUTE_TYPE kEcX = 0x10002;
constexpr CK_ATTRIBUTE_TYPE kEcY = 0x10003;

// Test data of a length.
Bytes Data(size_t n, uint8_t seed = 7);

constexpr uint32_t kSpecExchange = 1;
constexpr uint32_t kSpecSign = 2;

class CP11SessionTest : public CP11Test {
protected:
    void SetUp() override;

    // The container key of the class and key type on one side (key spec 1 exchange, 2
    // signing); 0 if none.
    CK_OBJECT_HANDLE FindKey(CK_OBJECT_CLASS cls, CK_KEY_TYPE type, uint32_t keySpec);
    Bytes Attribute(CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type);
    // The public key of an RSA or SM2 key object as the common library's record.
    BlkAsymKeyTag RsaRecord(CK_OBJECT_HANDLE key);
    BlkAsymKeyTag Sm2Record(CK_OBJECT_HANDLE key);
    // C_EncryptInit/C_DecryptInit, then a length query and the call with that room.
    CK_RV Crypt(bool encrypt, CK_MECHANISM mechanism, CK_OBJECT_HANDLE key, const Bytes& in,
                Bytes* out);

    CK_FUNCTION_LIST* f_ = nullptr;
    CK_SESSION_HANDLE session_ = 0;
};

}  // namespace KvP11Test
