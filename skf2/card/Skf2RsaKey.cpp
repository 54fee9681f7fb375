// RSA key operations: each a fixed sequence of card commands on the open connection.
#include "skf2/card/Skf2RsaKey.h"

#include <cstring>

#include "skf2/apdu/Skf2Commands.h"
#include "skf2/base/Skf2Diag.h"
#include "skf2/apdu/Skf2Exchange.h"
#include "skf2/card/Skf2FileLayout.h"
#include "skf2/card/Skf2Files.h"
#include "skf2/crypto/Skf2Pkcs1.h"
#include "skf2/card/Skf2RsaParts.h"
#include "skf2/base/Skf2Wipe.h"

namespace {

// P1 when a temporary pair is generated. The 2048-bit value is 80 with the 40 that also marks 2048
// bits for container keys.
constexpr uint8_t kTempGenerate1024 = 0x80;
constexpr uint8_t kTempGenerate2048 = 0xC0;
constexpr uint8_t kTempPrivateP2 = 0x80;
constexpr uint8_t kGenerate2048 = 0x40;
// The least that PKCS #1 padding takes: 00, the block type, eight padding bytes and 00. A 128-byte
// block thus holds at most 117 bytes of data, a 256-byte block 245.
constexpr int kPkcs1Overhead = 11;

uint16_t PublicFile(int usage) {
    return usage != 0 ? SKF2_RSA_SIGN_PUBLIC : SKF2_RSA_EXCHANGE_PUBLIC;
}

uint16_t PrivateFile(int usage) {
    return usage != 0 ? SKF2_RSA_SIGN_PRIVATE : SKF2_RSA_EXCHANGE_PRIVATE;
}

// Every size but 128 is taken for 2048 bits, so callers must have refused an unknown size before;
// they do so by testing the result of Skf2RsaBytes for 0.
uint16_t TempFile(int bytes, bool isPrivate) {
    if (bytes == 128) {
        return isPrivate ? SKF2_RSA_TEMP_PRIVATE_1024 : SKF2_RSA_TEMP_PUBLIC_1024;
    }
    return isPrivate ? SKF2_RSA_TEMP_PRIVATE_2048 : SKF2_RSA_TEMP_PUBLIC_2048;
}

// Reads the selected public key file into `out`; with `report`, a failure prints its status
// (the 1024-bit reads fail silently).
bool ReadPublic(zr_handle* h, int bytes, CSP_RSA_PUBLIC_KEY* out, bool report) {
    // Works on the file the caller has selected. When the exponent fails, the modulus is already
    // in `out`, so `out` counts only after true.
    uint16_t sw = 0;
    if (!Skf2RsaReadPart(h, SKF2_RSA_PUBLIC_PART, SKF2_RSA_N, bytes, out->modulus, &sw)) {
        if (report && bytes == 256) {
            Skf2Diag("Get_Rsa_Key2048 n err, sw=%x\n", sw);
        }
        return false;
    }
    if (!Skf2RsaReadPart(h, SKF2_RSA_PUBLIC_PART, SKF2_RSA_E, SKF2_RSA_EXPONENT_LEN,
                         out->publicExponent, &sw)) {
        if (report && bytes == 256) {
            Skf2Diag("Get_Rsa_Key2048 e err, sw=%x\n", sw);
        }
        return false;
    }
    return true;
}

// Loads an outside public key into the temporary public key file.
bool LoadTempPublic(zr_handle* h, const CSP_RSA_PUBLIC_KEY& key, int bytes) {
    // The select has to come first: Skf2RsaStorePublic gets no file id and writes to the selected
    // file.
    return Skf2SelectEf(h, TempFile(bytes, false)) &&
           Skf2RsaStorePublic(h, key.publicExponent, key.modulus, bytes);
}

// Removes type 2 padding from a private-key result into `out`.
int Unpad(const uint8_t* block, int bytes, uint8_t* out, int* outLen) {
    // Checked here because ZQ_TempPrivateRsaDecrypt hands its output pointers on untested.
    if (out == nullptr || outLen == nullptr) {
        return -1;
    }
    return Decode_PubDataBlockEx(out, outLen, block, bytes, bytes);
}

}  // namespace

int ZQ_GenerateRsaKey(zr_handle* h, int bits, int usage, CSP_RSA_PUBLIC_KEY* out) {
    const int bytes = Skf2RsaBytes(static_cast<uint32_t>(bits));
    if (bytes == 0 || out == nullptr) {
        return -1;
    }
    const uint16_t pub = PublicFile(usage);
    uint8_t status[2] = {};
    // P1 joins the public file's id and the size flag: a 2048-bit signing pair gives 1C | 40 = 5C,
    // with the private file 1D as the next argument.
    const uint8_t p1 = static_cast<uint8_t>(pub | (bytes == 256 ? kGenerate2048 : 0));
    if (Generate_Rsa_Key(h, p1, static_cast<uint8_t>(PrivateFile(usage)), status) < 0 ||
        Skf2StatusWord(status) != SKF2_SW_OK) {
        Skf2Diag("Generate_Rsa_Key err, sw=%x\n", Skf2StatusWord(status));
        return -1;
    }
    uint16_t sw = 0;
    // Generation returns only a status, so the public key is read back from its file, which must
    // be selected for that.
    if (!Skf2SelectEf(h, pub, &sw)) {
        Skf2Diag("Select_File err, sw=%x\n", sw);
        return -1;
    }
    out->bits = static_cast<uint32_t>(bits);
    return ReadPublic(h, bytes, out, true) ? 0 : -1;
}

int ZQ_ImportRsaKey(zr_handle* h, int usage, const CSP_RSA_PRIVATE_KEY& key) {
    const int bytes = Skf2RsaBytes(key.bits);
    // The order matters: each store writes to the file selected just before it. The chain stops at
    // the first failure, and parts already stored stay on the card.
    return bytes != 0 && Skf2SelectEf(h, PublicFile(usage)) &&
                   Skf2RsaStorePublic(h, key.publicExponent, key.modulus, bytes) &&
                   Skf2SelectEf(h, PrivateFile(usage)) && Skf2RsaStorePrivate(h, key, bytes)
               ? 0
               : -1;
}

int ZQ_ExportPubRsaKey(zr_handle* h, int sizeFlag, int usage, CSP_RSA_PUBLIC_KEY* out) {
    // 1 stands for 1024 bits and any other value for 2048. The size is not asked from the card, so
    // it must match the key in the file.
    const int bytes = sizeFlag == 1 ? 128 : 256;
    if (out == nullptr || !Skf2SelectEf(h, PublicFile(usage))) {
        return -1;
    }
    out->bits = static_cast<uint32_t>(bytes * 8);
    return ReadPublic(h, bytes, out, false) ? 0 : -1;
}

int ZQ_PrivateRsaDecrypt(zr_handle* h, int usage, const uint8_t* in, int inLen, int unpad,
                         uint8_t* out, int* outLen) {
    // The length test also keeps the result within the 256 bytes of `block`.
    if (in == nullptr || out == nullptr || outLen == nullptr || (inLen != 128 && inLen != 256) ||
        !Skf2SelectEf(h, PrivateFile(usage))) {
        return -1;
    }
    Skf2Secret<256> block;
    if (!Skf2RsaBlock(h, true, in, inLen, block.b)) {
        return -1;
    }
    // Without `unpad` the caller gets the whole block and needs room for `inLen` bytes; with it,
    // only the data found behind the padding.
    if (unpad != 0) {
        return Unpad(block.b, inLen, out, outLen);
    }
    memcpy(out, block.b, static_cast<size_t>(inLen));
    *outLen = inLen;
    return 0;
}

int ZQ_PrivateRsaSign(zr_handle* h, int sizeUnits, const uint8_t* data, int dataLen, uint8_t* out,
                      int* outLen) {
    // `sizeUnits` counts 128-byte steps: 1 is a 1024-bit key, 2 a 2048-bit one.
    const int bytes = sizeUnits * 128;
    if ((sizeUnits != 1 && sizeUnits != 2) || out == nullptr || outLen == nullptr || dataLen < 0 ||
        dataLen > bytes - kPkcs1Overhead) {
        return -1;
    }
    uint8_t block[256];
    // The padding is made here and the card only transforms the full block. The data is signed as
    // it comes, without hashing. Encoding before the select lets bad input fail without a card
    // command.
    if (Encode_PriEncryptDataEx(block, data, dataLen, bytes) != 0 ||
        !Skf2SelectEf(h, SKF2_RSA_SIGN_PRIVATE) || !Skf2RsaBlock(h, true, block, bytes, out)) {
        return -1;
    }
    *outLen = bytes;
    return 0;
}

int ZQ_TempPublicRsaVerify(zr_handle* h, const CSP_RSA_PUBLIC_KEY& key, const uint8_t* data,
                           int dataLen, const uint8_t* sig, int sigLen) {
    const int bytes = Skf2RsaBytes(key.bits);
    if (bytes == 0 || sig == nullptr || (data == nullptr && dataLen > 0) ||
        !LoadTempPublic(h, key, bytes) || sigLen != bytes) {
        return -1;
    }
    uint8_t block[256];
    uint8_t recovered[256];
    int n = 0;
    // Undoes the signature with the public key, strips the padding and compares what is left with
    // `data`. The lengths are compared first, so memcmp stays inside both buffers; with no data it
    // is skipped, since `data` may then be null.
    return Skf2RsaBlock(h, false, sig, bytes, block) &&
                   Decode_PriDataBlockEx(recovered, &n, block, bytes, bytes) == 0 && n == dataLen &&
                   (n == 0 || memcmp(recovered, data, static_cast<size_t>(n)) == 0)
               ? 0
               : -1;
}

int ZQ_TempPublicRsaEncrypt(zr_handle* h, const CSP_RSA_PUBLIC_KEY& key, const uint8_t* in,
                            int inLen, uint8_t* out, int* outLen) {
    const int bytes = Skf2RsaBytes(key.bits);
    if (bytes == 0 || out == nullptr || outLen == nullptr || !LoadTempPublic(h, key, bytes) ||
        inLen < 0 || inLen > bytes - kPkcs1Overhead) {
        return -1;
    }
    Skf2Secret<256> block;
    // Padding fills the block, so `out` needs 128 or 256 bytes however short the input is.
    // `outLen` is set only on success.
    if (Encode_PubEncryptDataEx(block.b, in, inLen, bytes) != 0 ||
        !Skf2RsaBlock(h, false, block.b, bytes, out)) {
        return -1;
    }
    *outLen = bytes;
    return 0;
}

int ZQ_TempPrivateRsaDecrypt(zr_handle* h, const CSP_RSA_PRIVATE_KEY& key, const uint8_t* in,
                             int inLen, uint8_t* out, int* outLen) {
    const int bytes = Skf2RsaBytes(key.bits);
    // Puts the caller's key into the temporary private file of its size. That file stays selected,
    // and the block operation below works on it, as it is given no id.
    if (bytes == 0 || in == nullptr || !Skf2SelectEf(h, TempFile(bytes, true)) ||
        !Skf2RsaStorePrivate(h, key, bytes) || inLen != bytes) {
        return -1;
    }
    Skf2Secret<256> block;
    if (!Skf2RsaBlock(h, true, in, bytes, block.b)) {
        return -1;
    }
    // Here the padding is always removed; ZQ_PrivateRsaDecrypt leaves that choice to its caller.
    return Unpad(block.b, bytes, out, outLen);
}

int ZQ_GenerateTempRSA(zr_handle* h, int bits, CSP_RSA_PRIVATE_KEY* out) {
    const int bytes = Skf2RsaBytes(static_cast<uint32_t>(bits));
    if (bytes == 0 || out == nullptr) {
        return -1;
    }
    uint8_t status[2] = {};
    const uint8_t p1 = bytes == 256 ? kTempGenerate2048 : kTempGenerate1024;
    if (Generate_Rsa_Key(h, p1, kTempPrivateP2, status) < 0 ||
        Skf2StatusWord(status) != SKF2_SW_OK) {
        return -1;
    }
    // The primes, their exponents and the coefficient are half as long as the modulus: 64 bytes
    // for 1024 bits, 128 for 2048.
    const int half = bytes / 2;
    const struct {
        uint8_t part;
        int len;
        uint8_t* field;
    } reads[] = {{SKF2_RSA_N, bytes, out->modulus},
                 {SKF2_RSA_E, SKF2_RSA_EXPONENT_LEN, out->publicExponent},
                 {SKF2_RSA_DP, half, out->exponent1},
                 {SKF2_RSA_DQ, half, out->exponent2},
                 {SKF2_RSA_P, half, out->prime1},
                 {SKF2_RSA_Q, half, out->prime2},
                 {SKF2_RSA_QINV, half, out->coefficient}};
    // Reads the parts of the temporary pair in table order, without selecting a file in between. A
    // failure leaves the fields read so far filled, so `out` is usable only after 0.
    for (const auto& r : reads) {
        if (!Skf2RsaReadPart(h, SKF2_RSA_TEMP_PAIR, r.part, r.len, r.field)) {
            return -1;
        }
    }
    return 0;
}
