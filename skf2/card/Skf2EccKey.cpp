// SM2 key operations: each a fixed sequence of card commands on the open connection.
#include "skf2/card/Skf2EccKey.h"

#include <cstring>

#include "skf2/apdu/Skf2Commands.h"
#include "skf2/base/Skf2Diag.h"
#include "skf2/apdu/Skf2Exchange.h"
#include "skf2/card/Skf2FileLayout.h"
#include "skf2/card/Skf2Files.h"
#include "skf2/base/Skf2Wipe.h"

namespace {

constexpr uint8_t kKeyOperation = 0x40;
// The first parameter byte for keys kept in files, used with the part byte below. Read is only
// ever called with kPublicPart or kTempPair, so private keys kept in files are stored through
// these functions but not read back.
constexpr uint8_t kPublicPart = 0x20;
constexpr uint8_t kPrivatePart = 0xA0;
constexpr uint8_t kTempPair = 0x00;
constexpr uint8_t kPartPublic = 0x00;
constexpr uint8_t kPartPrivate = 0x01;
constexpr uint8_t kGenerateSign = 0x4C;
constexpr uint8_t kGenerateExchange = 0x4A;
constexpr uint8_t kGenerateTemp = 0xC0;
constexpr uint8_t kGenerateTempP2 = 0x80;

// A command succeeded only if the exchange itself worked and the card answered with the OK status;
// either one alone is not enough.
bool Ok(int rc, const uint8_t status[2]) {
    return rc >= 0 && Skf2StatusWord(status) == SKF2_SW_OK;
}

// Any non-zero usage means the signing pair, zero the exchange pair. PrivateFile follows the same
// rule, so one usage value names both halves of a pair.
uint16_t PublicFile(int usage) {
    return usage != 0 ? SKF2_SM2_SIGN_PUBLIC : SKF2_SM2_EXCHANGE_PUBLIC;
}

uint16_t PrivateFile(int usage) {
    return usage != 0 ? SKF2_SM2_SIGN_PRIVATE : SKF2_SM2_EXCHANGE_PRIVATE;
}

// Lengths go to the card as one byte. 256 would be cast to 0, so callers check here before they
// cast.
bool FitsLc(const uint8_t* data, int len) {
    return data != nullptr && len > 0 && len <= 255;
}

// Stores a key in the selected file; `sw` receives the status.
bool Store(zr_handle* h, bool isPrivate, const uint8_t* key, int len, uint16_t* sw = nullptr) {
    if (!FitsLc(key, len)) {
        return false;
    }
    uint8_t status[2] = {};
    const int rc = Store_Ecc_Key(h, isPrivate ? kPrivatePart : kPublicPart,
                                 isPrivate ? kPartPrivate : kPartPublic, static_cast<uint8_t>(len),
                                 key, status);
    if (sw != nullptr) {
        *sw = Skf2StatusWord(status);
    }
    return Ok(rc, status);
}

// Reads exactly `len` bytes of a key part.
bool Read(zr_handle* h, uint8_t p1, uint8_t p2, int len, uint8_t* out) {
    uint8_t status[2] = {};
    // A reply shorter than the requested part counts as a failure, and so does a null buffer,
    // which is refused before any command goes out.
    return out != nullptr &&
           Get_Ecc_Key(h, p1, p2, static_cast<uint8_t>(len), out, status) == len &&
           Skf2StatusWord(status) == SKF2_SW_OK;
}

// Hands out a result of `len` bytes: the length always, the bytes when there is a buffer.
int Give(const uint8_t* result, int len, uint8_t* out, int* outLen) {
    if (outLen == nullptr) {
        return -1;
    }
    *outLen = len;
    if (out != nullptr) {
        memcpy(out, result, static_cast<size_t>(len));
    }
    return 0;
}

// Signs with the private key file selected by the caller. The signature goes into a local buffer
// first, so the caller's buffer is written only after both the length and the status have been
// checked.
int Sign(zr_handle* h, const uint8_t* digest, int digestLen, uint8_t* out, int* outLen) {
    if (!FitsLc(digest, digestLen)) {
        return -1;
    }
    uint8_t sig[SKF2_SM2_SIGNATURE];
    uint8_t status[2] = {};
    if (ECC_Sign(h, kKeyOperation, static_cast<uint8_t>(digestLen), digest, sig, status) !=
            SKF2_SM2_SIGNATURE ||
        Skf2StatusWord(status) != SKF2_SW_OK) {
        return -1;
    }
    return Give(sig, SKF2_SM2_SIGNATURE, out, outLen);
}

// Decrypts with the selected private key file.
int Decrypt(zr_handle* h, const uint8_t* cipher, int cipherLen, uint8_t* out, int* outLen) {
    // The ciphertext must be longer than its fixed overhead, so that at least one byte of
    // plaintext remains. Its length is passed on as an int, not as one byte, which is why the
    // limit here differs from FitsLc.
    if (cipher == nullptr || cipherLen <= SKF2_SM2_CIPHER_OVERHEAD ||
        cipherLen > SKF2_ECC_CIPHER_MAX) {
        return -1;
    }
    const int plainLen = cipherLen - SKF2_SM2_CIPHER_OVERHEAD;
    Skf2Secret<SKF2_ECC_CIPHER_MAX - SKF2_SM2_CIPHER_OVERHEAD> plain;
    uint8_t status[2] = {};
    // The plaintext length is known in advance, so a reply of any other length is treated as a
    // failure.
    if (ECC_Decrypt(h, kKeyOperation, cipherLen, cipher, plain.b, status) != plainLen ||
        Skf2StatusWord(status) != SKF2_SW_OK) {
        return -1;
    }
    return Give(plain.b, plainLen, out, outLen);
}

}  // namespace

int ZQ_GenerateEccKey(zr_handle* h, int usage, uint8_t* pub, int* pubLen) {
    uint8_t status[2] = {};
    const uint8_t p1 = usage != 0 ? kGenerateSign : kGenerateExchange;
    // The order matters: the card generates the pair first, naming the private file by the low
    // byte of its identifier, and only then is the public file selected and read. If a later step
    // fails, the generation has already taken place.
    if (pubLen == nullptr ||
        !Ok(Generate_Ecc_Key(h, p1, static_cast<uint8_t>(PrivateFile(usage)), status), status) ||
        !Skf2SelectEf(h, PublicFile(usage)) ||
        !Read(h, kPublicPart, kPartPublic, SKF2_SM2_PUBLIC, pub)) {
        return -1;
    }
    *pubLen = SKF2_SM2_PUBLIC;
    return 0;
}

int ZQ_GenerateTempEccKey(zr_handle* h, uint8_t* pub, int* pubLen, uint8_t* priv, int* privLen) {
    uint8_t status[2] = {};
    // Nothing is selected here: the kTempPair parameter makes both reads refer to the temporary
    // pair just generated. Both lengths are set only after both halves have arrived, though `pub`
    // may already be filled when the private read fails.
    if (pubLen == nullptr || privLen == nullptr ||
        !Ok(Generate_Ecc_Key(h, kGenerateTemp, kGenerateTempP2, status), status) ||
        !Read(h, kTempPair, kPartPublic, SKF2_SM2_PUBLIC, pub) ||
        !Read(h, kTempPair, kPartPrivate, SKF2_SM2_PRIVATE, priv)) {
        return -1;
    }
    *pubLen = SKF2_SM2_PUBLIC;
    *privLen = SKF2_SM2_PRIVATE;
    return 0;
}

int ZQ_ImportEccKey(zr_handle* h, int usage, const uint8_t* pub, int pubLen, const uint8_t* priv,
                    int privLen) {
    // Each half is stored right after its own file is selected. The chain stops at the first
    // failure, so the private file is not touched unless the public half was stored.
    return Skf2SelectEf(h, PublicFile(usage)) && Store(h, false, pub, pubLen) &&
                   Skf2SelectEf(h, PrivateFile(usage)) && Store(h, true, priv, privLen)
               ? 0
               : -1;
}

int ZQ_ExportPubEccKey(zr_handle* h, int usage, uint8_t* pub, int* pubLen) {
    if (pubLen == nullptr || !Skf2SelectEf(h, PublicFile(usage)) ||
        !Read(h, kPublicPart, kPartPublic, SKF2_SM2_PUBLIC, pub)) {
        return -1;
    }
    *pubLen = SKF2_SM2_PUBLIC;
    return 0;
}

int ZQ_PrivateEccDecrypt(zr_handle* h, int usage, const uint8_t* cipher, int cipherLen,
                         uint8_t* out, int* outLen) {
    // Decrypt works on the selected file, so this selection is what decides between the signing
    // and the exchange key.
    if (!Skf2SelectEf(h, PrivateFile(usage))) {
        return -1;
    }
    return Decrypt(h, cipher, cipherLen, out, outLen);
}

int ZQ_PrivateEccSign(zr_handle* h, const uint8_t* digest, int digestLen, uint8_t* out,
                      int* outLen) {
    if (!Skf2SelectEf(h, SKF2_SM2_SIGN_PRIVATE)) {
        return -1;
    }
    return Sign(h, digest, digestLen, out, outLen);
}

int ZQ_TempPrivateEccSign(zr_handle* h, const uint8_t* priv, int privLen, const uint8_t* digest,
                          int digestLen, uint8_t* out, int* outLen) {
    // The caller's key is first put in the temporary private file, which stays selected for Sign.
    // The permanent key files are not touched, but each call overwrites the previous temporary
    // key.
    if (!Skf2SelectEf(h, SKF2_SM2_TEMP_PRIVATE) || !Store(h, true, priv, privLen)) {
        return -1;
    }
    return Sign(h, digest, digestLen, out, outLen);
}

int ZQ_TempPublicEccVerify(zr_handle* h, const uint8_t* pub, int pubLen, const uint8_t* digest,
                           int digestLen, const uint8_t* sig, int sigLen) {
    uint16_t sw = 0;
    if (!Skf2SelectEf(h, SKF2_SM2_TEMP_PUBLIC, &sw)) {
        Skf2Diag("ZQ_TempPublicEccVerify end, Select_File failed, sw=%02x\n", sw);
        return -1;
    }
    if (!Store(h, false, pub, pubLen, &sw)) {
        Skf2Diag("ZQ_TempPublicEccVerify end, Store_Ecc_Key failed, sw=%02x\n", sw);
        return -1;
    }
    uint8_t status[2] = {};
    const bool sized = FitsLc(digest, digestLen) && FitsLc(sig, sigLen);
    // A digest or signature that does not fit is not sent: rc becomes -1 and the status stays
    // zero, so the failure path below handles it like a failed command.
    const int rc = sized ? ECC_Verify(h, kKeyOperation, static_cast<uint8_t>(digestLen), digest,
                                      static_cast<uint8_t>(sigLen), sig, status)
                         : -1;
    if (!Ok(rc, status)) {
        Skf2Diag("ZQ_TempPublicEccVerify end, ECC_Verify failed, sw=%02x\n",
                 Skf2StatusWord(status));
        return -1;
    }
    return 0;
}

int ZQ_TempPublicEccEncrypt(zr_handle* h, const uint8_t* pub, int pubLen, const uint8_t* plain,
                            int plainLen, uint8_t* out, int* outLen) {
    if (!Skf2SelectEf(h, SKF2_SM2_TEMP_PUBLIC) || !Store(h, false, pub, pubLen) ||
        plain == nullptr || plainLen < 1 || plainLen > SKF2_SM2_PLAIN_MAX) {
        return -1;
    }
    // The expected reply length follows from the plaintext, and anything else is a failure. The
    // local buffer is sized for the largest plaintext allowed by the check above.
    const int cipherLen = plainLen + SKF2_SM2_CIPHER_OVERHEAD;
    uint8_t cipher[SKF2_SM2_PLAIN_MAX + SKF2_SM2_CIPHER_OVERHEAD];
    uint8_t status[2] = {};
    if (ECC_Encrypt(h, kKeyOperation, static_cast<uint8_t>(plainLen), plain, cipher, status) !=
            cipherLen ||
        Skf2StatusWord(status) != SKF2_SW_OK) {
        return -1;
    }
    return Give(cipher, cipherLen, out, outLen);
}

int ZQ_TempPrivateEccDecrypt(zr_handle* h, const uint8_t* priv, int privLen, const uint8_t* cipher,
                             int cipherLen, uint8_t* out, int* outLen) {
    // Same preparation as for signing: the key stored here is the one Decrypt then uses, because
    // the file stays selected.
    if (!Skf2SelectEf(h, SKF2_SM2_TEMP_PRIVATE) || !Store(h, true, priv, privLen)) {
        return -1;
    }
    return Decrypt(h, cipher, cipherLen, out, outLen);
}
