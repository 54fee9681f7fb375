// Encryption and decryption with a session key, in one part or in several. The multi-part
// calls hold back what does not fill a block (decryption always keeps the last whole block for
// the final call, which removes the padding) and carry the CBC chaining value in the handle.
// A call that fails leaves the handle as it was.
#include <cstring>
#include <vector>

#include "skf2/skf/frame/Skf2Call.h"
#include "skf2/skf/frame/Skf2SkfApi.h"
#include "skf2/skf/cipher/Skf2SymmRun.h"
#include "skf2/base/Skf2Wipe.h"

namespace {

constexpr ULONG kFinalQuery = 32;

// Bytes that hold secrets while a call works on them.
class CWiped {
public:
    explicit CWiped(size_t n) : b_(n) {}
    ~CWiped() { Skf2Wipe(b_.data(), b_.size()); }
    CWiped(const CWiped&) = delete;
    CWiped& operator=(const CWiped&) = delete;
    uint8_t* data() { return b_.data(); }
    size_t size() const { return b_.size(); }

private:
    std::vector<uint8_t> b_;
};

// The key checks of every cipher call: a live handle that carries a key (and, for the
// multi-part calls, whose operation has not finished).
ULONG KeyHandle(HANDLE hKey, bool multiPart, ZQ_SKF_HANDLE** key) {
    SKF2_TRY(Skf2Live(hKey, key));
    if ((*key)->algId == 0 || (multiPart && (*key)->state == SKF2_STATE_CIPHER_DONE)) {
        return SAR_INVALIDHANDLEERR;
    }
    return SAR_OK;
}

ULONG Init(HANDLE hKey, const BLOCKCIPHERPARAM& param) {
    ZQ_SKF_HANDLE* key = nullptr;
    SKF2_TRY(KeyHandle(hKey, false, &key));
    CSkf2Token token;
    SKF2_TRY(token.Open(*key));
    token.Close();
    key->padding = param.PaddingType;
    memset(key->iv, 0, sizeof(key->iv));
    key->ivLen = param.IVLen >= 1 && param.IVLen <= SKF2_BLOCK ? param.IVLen : 0;
    memcpy(key->iv, param.IV, key->ivLen);
    key->heldLen = 0;
    key->state = SKF2_STATE_WORKING;
    return SAR_OK;
}

// PKCS#5 padding: 1 to 16 bytes of their count.
size_t PaddedLength(size_t n) {
    return (n / SKF2_BLOCK + 1) * SKF2_BLOCK;
}

// One-part encryption or decryption of the whole input with the handle's padding; the
// handle's IV and multi-part state stay as they are.
ULONG OnePart(HANDLE hKey, bool encrypt, const BYTE* in, ULONG inLen, BYTE* out, ULONG* outLen) {
    if (hKey == nullptr) {
        return SAR_INVALIDHANDLEERR;
    }
    if (in == nullptr || outLen == nullptr) {
        return SAR_INVALIDPARAMERR;
    }
    ZQ_SKF_HANDLE* key = nullptr;
    SKF2_TRY(KeyHandle(hKey, false, &key));
    const bool pad = key->padding != SKF_PADDING_NONE;
    if (!encrypt && inLen == 0) {
        return SAR_INDATALENERR;
    }
    if ((!pad || !encrypt) && inLen % SKF2_BLOCK != 0) {
        return SAR_INDATALENERR;
    }
    CSkf2Token token;
    SKF2_TRY(token.Open(*key));
    if (!Skf2KnownCipher(key->algId)) {
        return SAR_FAIL;
    }
    const size_t total = encrypt && pad ? PaddedLength(inLen) : inLen;
    if (out == nullptr) {
        return Skf2Output(nullptr, total, nullptr, outLen);
    }
    CWiped work(total);
    if (total > 0) {
        memcpy(work.data(), in, inLen);
        memset(work.data() + inLen, static_cast<int>(total - inLen), total - inLen);
    }
    uint8_t iv[16];
    Skf2HandleIv(*key, iv);
    SKF2_TRY(Skf2RunCipher(token, *key, encrypt, iv, work.data(), total, work.data()));
    size_t n = total;
    if (!encrypt && pad) {
        const uint8_t p = work.data()[total - 1];
        if (p > SKF2_BLOCK) {
            return SAR_DECRYPTPADERR;
        }
        n -= p;
    }
    return Skf2Output(work.data(), n, out, outLen);
}

// The multi-part step: the held-back bytes and the new input joined, the first `run` bytes of
// them run, the rest held back for the next call.
ULONG Update(HANDLE hKey, bool encrypt, const BYTE* in, ULONG inLen, BYTE* out, ULONG* outLen) {
    ZQ_SKF_HANDLE* key = nullptr;
    SKF2_TRY(KeyHandle(hKey, true, &key));
    if (outLen == nullptr || (in == nullptr && inLen > 0)) {
        return SAR_INVALIDPARAMERR;
    }
    if (out == nullptr) {
        *outLen = inLen + (encrypt ? SKF2_BLOCK : kFinalQuery);
        return SAR_OK;
    }
    CSkf2Token token;
    SKF2_TRY(token.Open(*key));
    const size_t total = key->heldLen + static_cast<size_t>(inLen);
    size_t keep = total % SKF2_BLOCK;
    if (!encrypt && keep == 0) {
        keep = total < SKF2_BLOCK ? total : SKF2_BLOCK;
    }
    const size_t run = total - keep;
    if (*outLen < run) {
        *outLen = static_cast<ULONG>(run);
        return SAR_BUFFER_TOO_SMALL;
    }
    CWiped joined(total);
    memcpy(joined.data(), key->held, key->heldLen);
    if (inLen > 0) {
        memcpy(joined.data() + key->heldLen, in, inLen);
    }
    CWiped result(run);
    uint8_t iv[16];
    Skf2HandleIv(*key, iv);
    SKF2_TRY(Skf2RunCipher(token, *key, encrypt, iv, joined.data(), run, result.data()));
    if (run > 0 && Skf2IsCbc(key->algId)) {
        // The chaining value is the last ciphertext block.
        memcpy(key->iv, (encrypt ? result.data() : joined.data()) + run - SKF2_BLOCK, SKF2_BLOCK);
        key->ivLen = SKF2_BLOCK;
    }
    memcpy(key->held, joined.data() + run, keep);
    key->heldLen = static_cast<uint32_t>(keep);
    if (run > 0) {
        memcpy(out, result.data(), run);
    }
    *outLen = static_cast<ULONG>(run);
    return SAR_OK;
}

// The final part of an encryption, after the checks of Final.
ULONG EncryptFinal(ZQ_SKF_HANDLE* key, BYTE* out, ULONG* outLen) {
    if (key->padding == SKF_PADDING_NONE) {
        if (key->heldLen != 0) {
            return SAR_INDATALENERR;
        }
        *outLen = 0;
        return SAR_OK;
    }
    if (*outLen < SKF2_BLOCK) {
        *outLen = SKF2_BLOCK;
        return SAR_BUFFER_TOO_SMALL;
    }
    CSkf2Token token;
    SKF2_TRY(token.Open(*key));
    uint8_t block[SKF2_BLOCK];
    const uint8_t p = static_cast<uint8_t>(SKF2_BLOCK - key->heldLen);
    memcpy(block, key->held, key->heldLen);
    memset(block + key->heldLen, p, p);
    uint8_t iv[16];
    Skf2HandleIv(*key, iv);
    const ULONG rc = Skf2RunCipher(token, *key, true, iv, block, sizeof(block), out);
    Skf2Wipe(block, sizeof(block));
    SKF2_TRY(rc);
    key->state = SKF2_STATE_CIPHER_DONE;
    *outLen = SKF2_BLOCK;
    return SAR_OK;
}

// The final part of a decryption, after the checks of Final.
ULONG DecryptFinal(ZQ_SKF_HANDLE* key, BYTE* out, ULONG* outLen) {
    const size_t held = key->heldLen;
    const bool pad = key->padding != SKF_PADDING_NONE;
    if (held % SKF2_BLOCK != 0 || (pad && held == 0)) {
        return SAR_INDATALENERR;
    }
    CSkf2Token token;
    SKF2_TRY(token.Open(*key));
    uint8_t block[SKF2_BLOCK];
    uint8_t iv[16];
    Skf2HandleIv(*key, iv);
    SKF2_TRY(Skf2RunCipher(token, *key, false, iv, key->held, held, block));
    token.Close();
    size_t n = held;
    if (pad) {
        const uint8_t p = block[held - 1];
        if (p > SKF2_BLOCK) {
            Skf2Wipe(block, sizeof(block));
            return SAR_DECRYPTPADERR;
        }
        n -= p;
    }
    const ULONG rc = Skf2Output(block, n, out, outLen);
    Skf2Wipe(block, sizeof(block));
    if (rc == SAR_OK) {
        key->state = SKF2_STATE_CIPHER_DONE;
    }
    return rc;
}

// Both final calls: the key checked and, for a call without a buffer, the length any final
// part fits in.
ULONG Final(HANDLE hKey, bool encrypt, BYTE* out, ULONG* outLen) {
    ZQ_SKF_HANDLE* key = nullptr;
    SKF2_TRY(KeyHandle(hKey, true, &key));
    if (outLen == nullptr) {
        return SAR_INVALIDPARAMERR;
    }
    if (out == nullptr) {
        *outLen = kFinalQuery;
        return SAR_OK;
    }
    return encrypt ? EncryptFinal(key, out, outLen) : DecryptFinal(key, out, outLen);
}

}  // namespace

ULONG SKF_EncryptInit(HANDLE hKey, BLOCKCIPHERPARAM EncryptParam) {
    return Skf2Locked([&] { return Init(hKey, EncryptParam); });
}

ULONG SKF_DecryptInit(HANDLE hKey, BLOCKCIPHERPARAM DecryptParam) {
    return Skf2Locked([&] { return Init(hKey, DecryptParam); });
}

ULONG SKF_Encrypt(HANDLE hKey, BYTE* pbData, ULONG ulDataLen, BYTE* pbEncryptedData,
                  ULONG* pulEncryptedLen) {
    return Skf2Locked(
        [&] { return OnePart(hKey, true, pbData, ulDataLen, pbEncryptedData, pulEncryptedLen); });
}

ULONG SKF_Decrypt(HANDLE hKey, BYTE* pbEncryptedData, ULONG ulEncryptedLen, BYTE* pbData,
                  ULONG* pulDataLen) {
    return Skf2Locked(
        [&] { return OnePart(hKey, false, pbEncryptedData, ulEncryptedLen, pbData, pulDataLen); });
}

ULONG SKF_EncryptUpdate(HANDLE hKey, BYTE* pbData, ULONG ulDataLen, BYTE* pbEncryptedData,
                        ULONG* pulEncryptedLen) {
    return Skf2Locked(
        [&] { return Update(hKey, true, pbData, ulDataLen, pbEncryptedData, pulEncryptedLen); });
}

ULONG SKF_DecryptUpdate(HANDLE hKey, BYTE* pbEncryptedData, ULONG ulEncryptedLen, BYTE* pbData,
                        ULONG* pulDataLen) {
    return Skf2Locked(
        [&] { return Update(hKey, false, pbEncryptedData, ulEncryptedLen, pbData, pulDataLen); });
}

ULONG SKF_EncryptFinal(HANDLE hKey, BYTE* pbEncryptedData, ULONG* pulEncryptedDataLen) {
    return Skf2Locked([&] { return Final(hKey, true, pbEncryptedData, pulEncryptedDataLen); });
}

ULONG SKF_DecryptFinal(HANDLE hKey, BYTE* pbDecryptedData, ULONG* pulDecryptedDataLen) {
    return Skf2Locked([&] { return Final(hKey, false, pbDecryptedData, pulDecryptedDataLen); });
}
