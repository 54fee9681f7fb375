// The fixed inputs and published outputs of the national algorithms' self-tests: the examples of
// GB/T 32905 (SM3), GM/T 0003.5 (SM2 on the recommended curve) and GB/T 32907 (SM4), byte for
// byte, and one SM4-CBC vector of our own made with a correct SM4-CBC and PKCS#7 padding.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace gm::selftest {

using Bytes = std::vector<uint8_t>;

struct KnownAnswers {
    struct Sm3Example {
        Bytes message;
        Bytes digest;
    };
    std::vector<Sm3Example> sm3;  // "abc" and "abcd" sixteen times

    // SM2: the signer's and recipient's key, the default user ID and the two examples.
    Bytes sm2PublicKey;  // 65 bytes, 0x04 || x || y
    std::string sm2UserId;
    Bytes sm2SignedMessage;     // "message digest"
    Bytes sm2E;                 // SM3(Z || M)
    Bytes sm2Signature;         // DER (r, s), 72 bytes
    Bytes sm2EncryptedMessage;  // "encryption standard"
    Bytes sm2K;                 // the example's random k
    Bytes sm2Ciphertext;        // DER C1x, C1y, C3, C2: 126 bytes

    // SM4: the example block, its ciphertext and the result of 1,000,000 encryptions.
    Bytes sm4Key;
    Bytes sm4Plaintext;
    Bytes sm4Ciphertext;
    Bytes sm4MillionCiphertext;
    Bytes sm4EcbPadded;  // the ciphertext block, then SM4 of sixteen bytes 0x10
    Bytes sm4CbcKey;
    Bytes sm4CbcIv;
    Bytes sm4CbcPlaintext;   // 32 bytes
    Bytes sm4CbcCiphertext;  // 48 bytes
};

// The answers the exported self-tests check against.
const KnownAnswers& BuiltInAnswers();

}  // namespace gm::selftest
