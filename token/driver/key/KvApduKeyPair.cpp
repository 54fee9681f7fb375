// Key-pair generation and public-key export.

#include <algorithm>

#include "driver/key/KvApduKey.h"

namespace {

bool RsaBitsOk(uint32_t bits) {
    return bits == 1024 || bits == 2048 || bits == 4096;
}

}  // namespace

// The answer is the bare modulus, so KvApduReadRsaModulus supplies the exponent. It writes key
// only after its own checks, so on any error the caller's record is unchanged.
uint32_t KvApduGenRsaKeyPair(uint32_t device, uint32_t app, uint32_t cnt, uint32_t bits,
                             BlkAsymKeyTag* key) {
    if (key == nullptr || !RsaBitsOk(bits)) {
        return KV_ERR_APDU_BAD_ARG;
    }
    CKvApduAnswer answer;
    const uint32_t rc = CKvApduCmd(0x80, 0x54, 0, 0, KvApduForm::kExtended)
                            .U16(app)
                            .U16(cnt)
                            .U16(bits)
                            .Send(device, KvApduPath::kDirect, &answer);
    if (rc != KV_OK) {
        return rc;
    }
    CKvApduReader reader(answer);
    // The length must match exactly: 2048 bits needs 256 bytes, and a longer answer is refused
    // just like a shorter one.
    if (answer.Length() != bits / 8 || !KvApduReadRsaModulus(reader, bits / 8, key)) {
        return KV_ERR_APDU_MALFORMED;
    }
    return KV_OK;
}

uint32_t KvApduGenEccKeyPair(uint32_t device, uint32_t app, uint32_t cnt, uint32_t bits,
                             BlkAsymKeyTag* key) {
    if (key == nullptr || bits != KV_SM2_KEY_LEN * 8) {
        return KV_ERR_APDU_BAD_ARG;
    }
    CKvApduAnswer answer;
    const uint32_t rc = CKvApduCmd(0x80, 0x70, 0, 0, KvApduForm::kExtended)
                            .U16(app)
                            .U16(cnt)
                            .U32(bits)
                            .Send(device, KvApduPath::kDirect, &answer);
    if (rc != KV_OK) {
        return rc;
    }
    CKvApduReader reader(answer);
    // Two coordinates of bits / 8 bytes make bits / 4 in total, so 256 bits needs an answer of 64
    // bytes, x then y.
    if (answer.Length() != bits / 4 || !KvApduReadSm2Key(reader, bits / 8, key)) {
        return KV_ERR_APDU_MALFORMED;
    }
    return KV_OK;
}

// The answer starts with the key's bit length, and that length alone decides whether the rest is
// read as SM2 or RSA.
uint32_t KvApduExportPubKey(uint32_t device, uint32_t app, uint32_t cnt, KvKeySpec keySpec,
                            BlkTokPubKeyTag* key) {
    if (key == nullptr) {
        return KV_ERR_APDU_BAD_ARG;
    }
    // This command alone marks the exchange side (key specification 1) with P1 01; the
    // certificate and tagged commands use 1 for the signing side (KvApduSide).
    const uint8_t p1 = KvRaw(keySpec) == KV_KEY_SPEC_EXCHANGE ? 0x01 : 0x00;
    CKvApduAnswer answer;
    const uint32_t rc = CKvApduCmd(0x80, 0x88, p1, 0, KvApduForm::kExtended)
                            .U16(app)
                            .U16(cnt)
                            .Send(device, KvApduPath::kHook, &answer);
    if (rc != KV_OK) {
        return rc;
    }
    CKvApduReader reader(answer);
    uint32_t n = 0;
    // n is a byte count from here on, as the comparison with KV_SM2_KEY_LEN and the reads below
    // use it.
    if (!reader.BitLength(&n)) {
        return KV_ERR_APDU_MALFORMED;
    }
    // Read into a full record first, so that the caller's 1,036 bytes are only written whole.
    BlkAsymKeyTag full;
    bool ok = false;
    // A length of 32 bytes means an SM2 point; every other length is tried as an RSA modulus,
    // whose reader refuses 0 and anything above KV_RSA_MAX_MOD_LEN.
    if (n == KV_SM2_KEY_LEN) {
        ok = KvApduReadSm2Key(reader, n, &full);
    } else if (KvApduReadRsaModulus(reader, n, &full)) {
        // The exponent follows the modulus, so it can be read only after the modulus has moved the
        // reader on. Its four bytes replace the preset 65537, and eLen stays at the 4 set with
        // that preset.
        const uint8_t* e = reader.Bytes(4);
        ok = e != nullptr;
        if (ok) {
            std::copy(e, e + 4, full.rsa.e);
        }
    }
    if (!ok) {
        return KV_ERR_APDU_MALFORMED;
    }
    // Copies sizeof(*key) bytes, not sizeof(full): the public record is the leading part of the
    // larger one, and the layout asserts in KvApduKeyTypes.h hold the two together.
    std::copy(reinterpret_cast<const uint8_t*>(&full),
              reinterpret_cast<const uint8_t*>(&full) + sizeof(*key),
              reinterpret_cast<uint8_t*>(key));
    return KV_OK;
}
