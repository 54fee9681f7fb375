// SM4 with padding decrypts untrusted ciphertext: whatever the input, the answer is a plaintext
// no longer than the ciphertext less one byte that encrypts back to exactly that ciphertext, or
// a refusal (24, 58); and what is encrypted decrypts back.
#include <cstdint>
#include <cstring>
#include <vector>

#include "gm/sm4/gm_sm4.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 33) {
        return 0;
    }
    const uint8_t* key = data;
    const uint8_t* iv = data + 16;
    const bool cbc = (data[32] & 1) != 0;
    const uint8_t* in = data + 33;
    const uint32_t length = static_cast<uint32_t>(size - 33);
    auto encrypt = [&](const uint8_t* plain, uint32_t n, uint8_t* out) {
        return cbc ? PTX_Sm4CbcEncryptWithAutoPadding(plain, n, iv, key, out)
                   : PTX_Sm4EncryptWithAutoPadding(plain, n, key, out);
    };
    auto decrypt = [&](const uint8_t* cipher, uint32_t n, uint8_t* out, uint32_t* plainLen) {
        return cbc ? PTX_Sm4CbcDecryptWithAutoRemovePadding(cipher, n, iv, key, out, plainLen)
                   : PTX_Sm4DecryptWithAutoRemovePadding(cipher, n, key, out, plainLen);
    };

    std::vector<uint8_t> plain(length + 1);
    uint32_t plainLen = 0;
    const uint32_t rc = decrypt(in, length, plain.data(), &plainLen);
    if (rc == 0) {
        if (length == 0 || plainLen > length - 1) {
            __builtin_trap();
        }
        std::vector<uint8_t> again(PTX_ComputeSm4EcbCipherLen(plainLen));
        if (again.size() != length || encrypt(plain.data(), plainLen, again.data()) != 0 ||
            std::memcmp(again.data(), in, length) != 0) {
            __builtin_trap();
        }
    } else if (rc != 24 && rc != 58) {
        __builtin_trap();
    }

    std::vector<uint8_t> cipher(PTX_ComputeSm4EcbCipherLen(length));
    if (encrypt(in, length, cipher.data()) != 0 ||
        decrypt(cipher.data(), static_cast<uint32_t>(cipher.size()), plain.data(), &plainLen) !=
            0 ||
        plainLen != length || std::memcmp(plain.data(), in, length) != 0) {
        __builtin_trap();
    }
    return 0;
}
