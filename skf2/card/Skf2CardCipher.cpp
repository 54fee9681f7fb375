// The on-card cipher commands, chunk by chunk.
#include "skf2/card/Skf2CardCipher.h"

#include <cstring>

#include "skf2/apdu/Skf2Command.h"
#include "skf2/apdu/Skf2Exchange.h"
#include "skf2/base/Skf2Wipe.h"

namespace {

constexpr int kBlock = 16;
constexpr int kKey = 16;
constexpr uint8_t kClaVendor = 0x80;
constexpr uint8_t kInsEcb = 0xF3;
constexpr uint8_t kInsCbc = 0xF1;
constexpr uint8_t kInsEcbE = 0xE3;
constexpr uint8_t kInsCbcE = 0xE1;
constexpr uint8_t kEncrypt = 0x00;
constexpr uint8_t kDecrypt = 0x01;
constexpr uint8_t kCbcAlg = 0x80;    // added to the algorithm byte of the card's own CBC
// 224 + 16 = 240 fits in the one-byte Lc; the next multiple, 240 + 16 = 256, would not.
constexpr int kShortChunkMax = 224;  // the largest multiple of 16 whose Lc (n + 16) is a byte

// Only three of the four combinations are valid: ArgsOk refuses eForm without extended.
struct Form {
    bool extended;
    bool eForm;
};

// One command on one chunk; the reply must be the chunk's length.
bool Chunk(zr_handle* h, Form form, bool cbc, uint8_t p1, uint8_t alg, const uint8_t* key,
           const uint8_t* iv, const uint8_t* data, int n, uint8_t* out) {
    const uint8_t ins = form.eForm ? (cbc ? kInsCbcE : kInsEcbE) : (cbc ? kInsCbc : kInsEcb);
    // The CBC mark is added only when the card does the chaining: SM4 goes out as 82 then, and as
    // 02 for ECB. HostCbc passes cbc as false, so its commands carry the plain algorithm byte.
    CSkf2Command c(kClaVendor, ins, p1, cbc ? static_cast<uint8_t>(alg + kCbcAlg) : alg);
    const size_t len = static_cast<size_t>(n);
    if (form.extended) {
        // Lc must count everything put before Le. For 64 bytes of data in the E form with CBC that
        // is 64 + 16 + 16 + 1 = 97; in the F form with ECB it is 80.
        c.ExtendedLc(len + kKey + (cbc ? kBlock : 0) + (form.eForm ? 1 : 0));
        if (form.eForm) {
            c.Byte(0x00);
        }
        c.Bytes(key, kKey);
        if (cbc) {
            c.Bytes(iv, kBlock);
        }
        c.Bytes(data, len).ExtendedLe(len);
    } else {
        // This form has no place for an IV. Cbc sends short requests to HostCbc, so no command
        // with cbc set gets here.
        c.Byte(static_cast<uint8_t>(n + kKey))
            .Bytes(key, kKey)
            .Bytes(data, len)
            .Byte(static_cast<uint8_t>(n));
    }
    uint8_t status[2] = {};
    return c.Send(h, out, static_cast<uint16_t>(n), status) == n &&
           Skf2StatusWord(status) == SKF2_SW_OK;
}

// The arguments every command function checks.
bool ArgsOk(Form form, int chunk, const uint8_t* key, const uint8_t* in, int inLen,
            const uint8_t* out, const int* outLen) {
    // Input and chunk are both whole blocks, so every piece cut from them, the last one included,
    // is whole blocks too. The loops rely on this when they step back kBlock bytes from the end of
    // a piece.
    if (key == nullptr || in == nullptr || out == nullptr || outLen == nullptr || inLen < 1 ||
        inLen % kBlock != 0 || chunk < kBlock || chunk % kBlock != 0 ||
        (form.eForm && !form.extended)) {
        return false;
    }
    return form.extended || chunk <= kShortChunkMax;
}

// ECB blocks do not depend on each other, so the chunk size changes the number of commands but not
// the result. The output length is set only when every chunk has succeeded.
int Ecb(zr_handle* h, uint8_t p1, uint8_t alg, Form form, int chunk, const uint8_t* key,
        const uint8_t* in, int inLen, uint8_t* out, int* outLen) {
    if (!ArgsOk(form, chunk, key, in, inLen, out, outLen)) {
        return -1;
    }
    for (int off = 0; off < inLen; off += chunk) {
        // 80 bytes in chunks of 32 go as 32, 32 and 16.
        const int n = inLen - off < chunk ? inLen - off : chunk;
        if (!Chunk(h, form, false, p1, alg, key, nullptr, in + off, n, out + off)) {
            return -1;
        }
    }
    *outLen = inLen;
    return 0;
}

// CBC with the host chaining short ECB commands of one block.
int HostCbc(zr_handle* h, bool encrypt, uint8_t alg, const uint8_t* key, const uint8_t* iv,
            const uint8_t* in, int inLen, uint8_t* out) {
    const Form shortForm = {false, false};
    uint8_t chain[kBlock];
    // Chaining runs on a local copy, which leaves the caller's IV as it was.
    memcpy(chain, iv, kBlock);
    Skf2Secret<kBlock> block;
    for (int off = 0; off < inLen; off += kBlock) {
        if (encrypt) {
            // Encryption mixes the previous ciphertext block, or the IV for the first block, into
            // the plaintext before the card sees it. The card's reply then becomes the next
            // chaining value.
            for (int i = 0; i < kBlock; ++i) {
                block.b[i] = in[off + i] ^ chain[i];
            }
            if (!Chunk(h, shortForm, false, kEncrypt, alg, key, nullptr, block.b, kBlock,
                       out + off)) {
                return -1;
            }
            memcpy(chain, out + off, kBlock);
        } else {
            uint8_t cipher[kBlock];
            // The ciphertext block is kept because it chains into the next block, and the reply
            // would overwrite it when in and out are the same buffer.
            memcpy(cipher, in + off, kBlock);
            if (!Chunk(h, shortForm, false, kDecrypt, alg, key, nullptr, cipher, kBlock,
                       out + off)) {
                return -1;
            }
            // The card has only undone the block cipher so far; the XOR with the previous
            // ciphertext block turns the result into plaintext.
            for (int i = 0; i < kBlock; ++i) {
                out[off + i] ^= chain[i];
            }
            memcpy(chain, cipher, kBlock);
        }
    }
    return 0;
}

int Cbc(zr_handle* h, bool encrypt, uint8_t alg, Form form, int chunk, const uint8_t* key,
        const uint8_t* iv, const uint8_t* in, int inLen, uint8_t* out, int* outLen) {
    // HostCbc sends one block per command, so the short form takes no chunk size but 16.
    if (iv == nullptr || !ArgsOk(form, chunk, key, in, inLen, out, outLen) ||
        (!form.extended && chunk != kBlock)) {
        return -1;
    }
    if (!form.extended) {
        if (HostCbc(h, encrypt, alg, key, iv, in, inLen, out) != 0) {
            return -1;
        }
        *outLen = inLen;
        return 0;
    }
    // The card chains within a command; between commands the last ciphertext block of the
    // chunk carries on.
    uint8_t chain[kBlock];
    memcpy(chain, iv, kBlock);
    for (int off = 0; off < inLen; off += chunk) {
        const int n = inLen - off < chunk ? inLen - off : chunk;
        uint8_t lastCipher[kBlock];
        memcpy(lastCipher, in + off + n - kBlock, kBlock);  // before `out` may overwrite it
        if (!Chunk(h, form, true, encrypt ? kEncrypt : kDecrypt, alg, key, chain, in + off, n,
                   out + off)) {
            return -1;
        }
        // The next command's IV is ciphertext in both directions: from the output when encrypting,
        // from the saved input when decrypting. With chunks of 32, the second command starts from
        // ciphertext bytes 16 to 31.
        memcpy(chain, encrypt ? out + off + n - kBlock : lastCipher, kBlock);
    }
    *outLen = inLen;
    return 0;
}

struct Mode {
    uint8_t alg;
    bool cbc;
};

// Maps an identifier to the card's algorithm byte and the chaining mode. The card's numbering
// follows a different order from the identifiers: 0x101 gives 01, 0x201 gives 00 and 0x401 gives
// 02. An identifier outside the list is refused.
bool ModeOf(uint32_t algId, Mode* mode) {
    switch (algId) {
        case SKF2_SGD_SM1_ECB:
        case SKF2_SGD_SM1_CBC:
            mode->alg = SKF2_CARD_SM1;
            break;
        case SKF2_SGD_SSF33_ECB:
        case SKF2_SGD_SSF33_CBC:
            mode->alg = SKF2_CARD_SSF33;
            break;
        case SKF2_SGD_SM4_ECB:
        case SKF2_SGD_SM4_CBC:
            mode->alg = SKF2_CARD_SM4;
            break;
        default:
            return false;
    }
    // The switch has let through only identifiers ending in 1 (ECB) or 2 (CBC), so one comparison
    // settles the mode.
    mode->cbc = (algId & 0x0F) == 0x02;
    return true;
}

// The checks both dispatchers make.
bool DispatchOk(uint32_t algId, const uint8_t* key, int keyLen, const uint8_t* iv, int ivLen,
                const uint8_t* in, int* outLen, Mode* mode) {
    // The IV matters only for CBC, so an ECB caller may pass null. The output pointer is not
    // checked here because ZQ_SymEncrypt gives a null one a meaning of its own.
    return ModeOf(algId, mode) && in != nullptr && key != nullptr && keyLen >= kKey &&
           keyLen <= 64 && outLen != nullptr && (!mode->cbc || (iv != nullptr && ivLen == kBlock));
}

// One chunk through the command function of the mode; the IV is left to the caller.
int ChunkCall(zr_handle* h, bool encrypt, Mode mode, Form form, int chunk, const uint8_t* key,
              const uint8_t* iv, const uint8_t* in, int n, uint8_t* out) {
    // The callers pass n no larger than chunk, so the loop inside Cbc or Ecb runs once and sends
    // one command. Its length result is dropped, as the dispatchers work out the total themselves.
    int done = 0;
    if (mode.cbc) {
        return Cbc(h, encrypt, mode.alg, form, chunk, key, iv, in, n, out, &done);
    }
    return Ecb(h, encrypt ? kEncrypt : kDecrypt, mode.alg, form, chunk, key, in, n, out, &done);
}

}  // namespace

int ZQ_SymEncrypt_ECB(zr_handle* h, uint8_t alg, int extended, int eForm, int chunk,
                      const uint8_t key[16], const uint8_t* in, int inLen, uint8_t* out,
                      int* outLen) {
    return Ecb(h, kEncrypt, alg, {extended != 0, eForm != 0}, chunk, key, in, inLen, out, outLen);
}

int ZQ_SymDecrypt_ECB(zr_handle* h, uint8_t alg, int extended, int eForm, int chunk,
                      const uint8_t key[16], const uint8_t* in, int inLen, uint8_t* out,
                      int* outLen) {
    return Ecb(h, kDecrypt, alg, {extended != 0, eForm != 0}, chunk, key, in, inLen, out, outLen);
}

int ZQ_SymEncrypt_CBC(zr_handle* h, uint8_t alg, int extended, int eForm, int chunk,
                      const uint8_t key[16], const uint8_t iv[16], const uint8_t* in, int inLen,
                      uint8_t* out, int* outLen) {
    // Cbc takes a direction flag instead of the P1 byte because the direction also decides where
    // the next chaining value comes from.
    return Cbc(h, true, alg, {extended != 0, eForm != 0}, chunk, key, iv, in, inLen, out, outLen);
}

int ZQ_SymDecrypt_CBC(zr_handle* h, uint8_t alg, int extended, int eForm, int chunk,
                      const uint8_t key[16], const uint8_t iv[16], const uint8_t* in, int inLen,
                      uint8_t* out, int* outLen) {
    return Cbc(h, false, alg, {extended != 0, eForm != 0}, chunk, key, iv, in, inLen, out, outLen);
}

int ZQ_SymEncrypt(zr_handle* h, uint32_t algId, int pad, const uint8_t* key, int keyLen,
                  uint8_t* iv, int ivLen, const uint8_t* in, int inLen, int extended, int eForm,
                  int chunk, uint8_t* out, int* outLen) {
    Mode mode = {};
    // The limit on inLen keeps the padded total within an int. The limit on chunk keeps the last
    // piece within the buffer `last`.
    if (!DispatchOk(algId, key, keyLen, iv, ivLen, in, outLen, &mode) || inLen < 1 ||
        inLen > INT32_MAX - kBlock || chunk < kBlock ||
        chunk > static_cast<int>(SKF2_COMMAND_MAX)) {
        return -1;
    }
    // Padding adds at least one byte: 20 bytes become 32, and 32 become 48. Without padding the
    // length is passed on as it is, and ArgsOk refuses a last piece that is not whole blocks.
    const int total = pad != 0 ? (inLen / kBlock + 1) * kBlock : inLen;
    if (out == nullptr) {
        *outLen = total;
        return 0;
    }
    const Form form = {extended != 0, eForm != 0};
    // Every chunk but the last comes straight from the input; the last one carries the
    // padding, which never reaches into an earlier chunk (chunks are whole blocks).
    Skf2Secret<SKF2_COMMAND_MAX> last;
    for (int off = 0; off < total; off += chunk) {
        const int n = total - off < chunk ? total - off : chunk;
        const uint8_t* data = in + off;
        // True only for the last piece of a padded input. With 40 bytes and chunks of 32, the
        // second piece has 8 bytes left and gets eight bytes of 08. With 32 bytes, nothing is left
        // and the piece is sixteen bytes of 10.
        if (off + n > inLen) {
            const int have = inLen - off;
            memcpy(last.b, in + off, static_cast<size_t>(have));
            memset(last.b + have, n - have, static_cast<size_t>(n - have));
            data = last.b;
        }
        if (ChunkCall(h, true, mode, form, chunk, key, iv, data, n, out + off) != 0) {
            return -1;
        }
        if (mode.cbc) {
            // The IV moves on after each successful chunk, so after a failure it holds the last
            // ciphertext block of the last chunk that went through.
            memcpy(iv, out + off + n - kBlock, kBlock);
        }
    }
    *outLen = total;
    return 0;
}

int ZQ_SymDecrypt(zr_handle* h, uint32_t algId, int pad, const uint8_t* key, int keyLen,
                  uint8_t* iv, int ivLen, const uint8_t* in, int inLen, int extended, int eForm,
                  int chunk, uint8_t* out, int* outLen) {
    Mode mode = {};
    // An empty input without padding succeeds, sends nothing and gives length 0. With padding it
    // is refused, because the last byte is read below.
    if (!DispatchOk(algId, key, keyLen, iv, ivLen, in, outLen, &mode) || out == nullptr ||
        inLen < 0 || inLen % kBlock != 0 || (pad != 0 && inLen == 0) || chunk < kBlock) {
        return -1;
    }
    const Form form = {extended != 0, eForm != 0};
    for (int off = 0; off < inLen; off += chunk) {
        const int n = inLen - off < chunk ? inLen - off : chunk;
        uint8_t nextIv[kBlock];
        // Saved before the call, since decrypting in place would replace the ciphertext that the
        // next chunk needs as its IV.
        memcpy(nextIv, in + off + n - kBlock, kBlock);
        if (ChunkCall(h, false, mode, form, chunk, key, iv, in + off, n, out + off) != 0) {
            return -1;
        }
        if (mode.cbc) {
            memcpy(iv, nextIv, kBlock);
        }
    }
    // The last plaintext byte tells how many bytes to drop: 48 bytes ending in 08 give a length of
    // 40. The dropped bytes stay in the buffer.
    const int p = pad != 0 ? out[inLen - 1] : 0;
    if (p > kBlock) {
        return -1;
    }
    *outLen = inLen - p;
    return 0;
}
