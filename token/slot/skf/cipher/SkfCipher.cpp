// Encryption and decryption with a session key, on the token or, for a key kept on the host, in
// software (SkfKeyCipher.h).

#include <cstring>

#include "platform/base/KvResult.h"
#include "crypto/symm/KvSymm.h"
#include "slot/keys/SlotKeys.h"
#include "slot/skf/SkfConvert.h"
#include "slot/skf/api/SkfApi.h"
#include "slot/skf/api/SkfCall.h"
#include "slot/skf/cipher/SkfKeyCipher.h"

namespace {

// Shared by both Init calls. The algorithm and mode come from the key record, fixed when the key
// was made; the caller chooses only padding, IV and direction.
ULONG CipherInit(const char* name, HANDLE hKey, const BLOCKCIPHERPARAM& param, uint32_t encrypt) {
    SkfCall call(name);
    SkfKeyRecord* key = nullptr;
    SKF_CHECK(call, call.Key(hKey, &key));
    // IVLen is bounded here because it is the length of the memcpy below. Zero passes and copies
    // nothing.
    if ((param.PaddingType != SKF_PADDING_NONE && param.PaddingType != SKF_PADDING_PKCS5) ||
        param.IVLen > MAX_IV_LEN) {
        return call.Return(SAR_INVALIDPARAMERR);
    }
    // Kept in the record because SKF_Encrypt gets no cipher parameters and needs the padding to
    // work out its output size.
    key->padding = param.PaddingType;
    SlotCipherParams params{};
    params.symmAlg = key->keyType;
    params.encrypt = encrypt;
    params.mode = key->mode;
    params.padding = param.PaddingType;
    params.ivLen = param.IVLen;
    std::memcpy(params.iv, param.IV, param.IVLen);
    return call.Return(SkfKeyStart(key, params));
}

// A null input is refused even with length 0, while a null output is passed on, since it asks for
// the length.
ULONG Update(const char* name, HANDLE hKey, BYTE* in, ULONG inLen, BYTE* out, ULONG* outLen) {
    SkfCall call(name);
    if (in == nullptr || outLen == nullptr) {
        return call.Return(SAR_INVALIDPARAMERR);
    }
    SkfKeyRecord* key = nullptr;
    SKF_CHECK(call, call.Key(hKey, &key));
    return call.Return(SkfKeyUpdate(key, in, inLen, out, outLen));
}

// A null output goes through to SkfKeyFinal as a length query; only the place for the length is
// mandatory.
ULONG Final(const char* name, HANDLE hKey, BYTE* out, ULONG* outLen) {
    SkfCall call(name);
    if (outLen == nullptr) {
        return call.Return(SAR_INVALIDPARAMERR);
    }
    SkfKeyRecord* key = nullptr;
    SKF_CHECK(call, call.Key(hKey, &key));
    return call.Return(SkfKeyFinal(key, out, outLen));
}

}  // namespace

ULONG SKF_EncryptInit(HANDLE hKey, BLOCKCIPHERPARAM EncryptParam) try {
    return CipherInit("KvSKF_EncryptInit", hKey, EncryptParam, 1);
} catch (...) {
    return SkfCaught();
}

ULONG SKF_DecryptInit(HANDLE hKey, BLOCKCIPHERPARAM DecryptParam) try {
    // The 0 ends up in SlotCipherParams::encrypt, from which HostStart derives kDecrypt for a key
    // on the host.
    return CipherInit("KvSKF_DecryptInit", hKey, DecryptParam, 0);
} catch (...) {
    return SkfCaught();
}

// The output of a whole message is known beforehand: whole blocks, and one more block of
// padding when the data fills its last block.
ULONG SKF_Encrypt(HANDLE hKey, BYTE* pbData, ULONG ulDataLen, BYTE* pbEncryptedData,
                  ULONG* pulEncryptedLen) try {
    SkfCall call("KvSKF_Encrypt");
    if (pbData == nullptr || pulEncryptedLen == nullptr) {
        return call.Return(SAR_INVALIDPARAMERR);
    }
    SkfKeyRecord* key = nullptr;
    SKF_CHECK(call, call.Key(hKey, &key));
    uint32_t block = 0;
    SKF_CHECK(call, SkfCheckSymmAlg(key->keyType, nullptr));
    // The block size must be known before going on: block is 0 until this succeeds, and it is the
    // divisor below.
    SKF_CHECK(call, KvSymmGetInfo(key->keyType, &block, nullptr));
    // Rounds up to whole blocks. With a block of 16, 20 bytes give 35 / 16 * 16 = 32, and 32 bytes
    // give 47 / 16 * 16 = 32.
    ULONG needed = (ulDataLen + block - 1) / block * block;
    // PKCS5 padding adds at least one byte, so full blocks need another one: 32 bytes become 48
    // and empty input becomes 16. For 20 bytes the padding fits into the 32 already counted.
    if (ulDataLen % block == 0 && key->padding == SKF_PADDING_PKCS5) {
        needed += block;
    }
    // The size query is answered before the cipher is touched, so the operation started by
    // SKF_EncryptInit remains ready for the real call.
    if (pbEncryptedData == nullptr) {
        *pulEncryptedLen = needed;
        return call.Return(SAR_OK);
    }
    // A short buffer is also caught before any data is processed; the caller can repeat the call
    // with the size returned here.
    if (*pulEncryptedLen < needed) {
        *pulEncryptedLen = needed;
        return call.Return(SAR_BUFFER_TOO_SMALL);
    }
    return call.Return(SkfKeyWhole(key, pbData, ulDataLen, pbEncryptedData, pulEncryptedLen));
} catch (...) {
    return SkfCaught();
}

ULONG SKF_EncryptUpdate(HANDLE hKey, BYTE* pbData, ULONG ulDataLen, BYTE* pbEncryptedData,
                        ULONG* pulEncryptedLen) try {
    return Update("KvSKF_EncryptUpdate", hKey, pbData, ulDataLen, pbEncryptedData, pulEncryptedLen);
} catch (...) {
    return SkfCaught();
}

ULONG SKF_EncryptFinal(HANDLE hKey, BYTE* pbEncryptedData, ULONG* pulEncryptedDataLen) try {
    return Final("KvSKF_EncryptFinal", hKey, pbEncryptedData, pulEncryptedDataLen);
} catch (...) {
    return SkfCaught();
}

// Decrypts a whole message in one call, after SKF_DecryptInit has set direction, padding and IV.
ULONG SKF_Decrypt(HANDLE hKey, BYTE* pbEncryptedData, ULONG ulEncryptedLen, BYTE* pbData,
                  ULONG* pulDataLen) try {
    SkfCall call("KvSKF_Decrypt");
    if (pbEncryptedData == nullptr || pulDataLen == nullptr) {
        return call.Return(SAR_INVALIDPARAMERR);
    }
    SkfKeyRecord* key = nullptr;
    SKF_CHECK(call, call.Key(hKey, &key));
    // With both outputs null only the return code matters: a key type the cipher module does not
    // know ends the call here.
    SKF_CHECK(call, KvSymmGetInfo(key->keyType, nullptr, nullptr));
    // The plain length is known only after the padding has been decrypted, so the query returns
    // the input length as an upper bound. With 16-byte blocks and PKCS5, 48 bytes of input hold
    // between 32 and 47 bytes of data.
    if (pbData == nullptr) {
        *pulDataLen = ulEncryptedLen;
        return call.Return(SAR_OK);
    }
    // *pulDataLen is not compared with anything here; it goes on as the capacity and comes back as
    // the length.
    return call.Return(SkfKeyWhole(key, pbEncryptedData, ulEncryptedLen, pbData, pulDataLen));
} catch (...) {
    return SkfCaught();
}

ULONG SKF_DecryptUpdate(HANDLE hKey, BYTE* pbEncryptedData, ULONG ulEncryptedLen, BYTE* pbData,
                        ULONG* pulDataLen) try {
    return Update("KvSKF_DecryptUpdate", hKey, pbEncryptedData, ulEncryptedLen, pbData, pulDataLen);
} catch (...) {
    return SkfCaught();
}

ULONG SKF_DecryptFinal(HANDLE hKey, BYTE* pbDecryptedData, ULONG* pulDecryptedDataLen) try {
    return Final("KvSKF_DecryptFinal", hKey, pbDecryptedData, pulDecryptedDataLen);
} catch (...) {
    return SkfCaught();
}
