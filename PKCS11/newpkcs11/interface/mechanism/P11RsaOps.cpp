/*
 * Runs RSA signing, verification, encryption and decryption, and publishes them through the
 * kP11RsaClass table. RsaInit vets the mechanism and key; one-shot and final calls then meet in
 * SignBody or VerifyBody, told apart by the final flag. For token keys, LoadHash leaves what is to
 * be signed or checked in the context's slotHash for the token or slot layer. For other keys,
 * verification compares what Recover gets from the signature with what Expected builds from the
 * input. Updates keep their state in slotHash or the context's digest, so a final call depends on
 * the updates before it.
 */
#include "p11/mechanism/P11RsaOps.h"

#include <cstring>

#include "crypto/asym/KvAsym.h"
#include "crypto/rand/KvPadding.h"
#include "p11/mechanism/P11KeyAttrs.h"
#include "p11/mechanism/P11OpSupport.h"
#include "p11/mechanism/P11SignHash.h"
#include "p11/token/P11TokenServices.h"

namespace {

// Two header bytes, at least eight padding bytes and a zero separator. A 256-byte modulus
// therefore leaves at most 245 bytes for data.
constexpr CK_ULONG kPkcs1Overhead = 11;
// Size of the host buffer the token decrypts into; 1024 bytes hold one block of an 8192-bit key.
constexpr CK_ULONG kDecryptRoom = 1024;
constexpr uint32_t kTokenFinal = 1;  // the token's asymmetric mode word of a whole message
constexpr uint32_t kTokenRawBlock = 0x80000000;  // ...asking for the block without removal

// The digests a DigestInfo may carry, in the order they are tried.
constexpr struct {
    KvHashAlgId id;
    CK_MECHANISM_TYPE mechanism;
} kDigestInfos[] = {
    {KV_HASH_MD5, CKM_MD5},       {KV_HASH_SHA1, CKM_SHA_1},    {KV_HASH_SHA256, CKM_SHA256},
    {KV_HASH_SHA384, CKM_SHA384}, {KV_HASH_SHA512, CKM_SHA512},
};

// The digest mechanism of a hash-and-sign mechanism; false for CKM_RSA_PKCS and CKM_RSA_X_509.
bool HashMechanism(CK_MECHANISM_TYPE mechanism, CK_MECHANISM_TYPE* digest) {
    // False also covers a mechanism that P11SignDigestMech does not map, so callers treat both
    // cases as input that is not hashed here.
    return mechanism != CKM_RSA_PKCS && mechanism != CKM_RSA_X_509 &&
           P11SignDigestMech(mechanism, digest) == CKR_OK;
}

// The digest inside `data` when it is exactly a DigestInfo of a known hash.
bool FindDigestInfo(const P11Bytes& data, CK_MECHANISM_TYPE* mechanism, size_t* prefix) {
    // The last prefix byte is the digest's length, which fixes the total size. For SHA-256 the
    // prefix is 19 bytes ending in 32, so only a 51-byte input can match.
    for (const auto& info : kDigestInfos) {
        uint8_t bytes[32];
        const uint32_t length = KvHashGetOid(info.id, bytes);
        // The order matters: a zero length would index before the array, and the size match
        // ensures data is long enough for the memcmp.
        if (length != 0 && length <= sizeof bytes && data.size() == length + bytes[length - 1] &&
            std::memcmp(data.data(), bytes, length) == 0) {
            *mechanism = info.mechanism;
            *prefix = length;
            return true;
        }
    }
    return false;
}

// The input of the raw block record: PKCS#1 type-1 padding or right-aligned in zeros.
P11Rc RawBlock(CK_MECHANISM_TYPE mechanism, const CK_BYTE* in, CK_ULONG length, CK_ULONG k,
               P11Bytes* block) {
    // The caller must have checked the length against k, because k - length would wrap otherwise.
    // For k 256 and a 32-byte raw input, 224 zeros come first and the data starts at offset 224.
    block->assign(k, 0);
    if (mechanism == CKM_RSA_X_509) {
        if (length > 0) {
            std::memcpy(block->data() + k - length, in, length);
        }
        return P11Rc::Ok();
    }
    int32_t produced = static_cast<int32_t>(k);
    return KvPadding(in, static_cast<uint32_t>(length), KV_PAD_PKCS1_SIGN, static_cast<uint32_t>(k),
                     block->data(), &produced) == KV_OK
               ? P11Rc::Ok()
               : P11Rc::Ck(CKR_DATA_INVALID);
}

// Puts what is to be signed or verified into the context's slot hash; gives the mechanism that
// names its hash. `final` calls sign what the updates fed.
P11Rc LoadHash(const P11OpCall& call, CK_ULONG k, const CK_BYTE* in, CK_ULONG length, bool final,
               CK_MECHANISM_TYPE* hashMech) {
    const CK_MECHANISM_TYPE mechanism = call.context->mechanism;
    if (HashMechanism(mechanism, hashMech)) {
        if (!final) {
            // A one-shot call hashes only its own input, so anything already in the slot hash is
            // dropped. A final call skips this, since the updates' data is what it finishes.
            call.context->slotHash.Reset();
            const P11Rc rv = P11SignHashFeed(call, *hashMech, in, length);
            if (!rv.IsOk()) {
                return rv;
            }
        }
        return P11SignHashFinish(call, *hashMech);
    }
    // 16 bytes of MD5 plus 20 of SHA-1, recognised by length alone. The MD5 and SHA-1 DigestInfo
    // forms are 34 and 35 bytes, so they do not collide with it.
    if (length == 36) {
        *hashMech = kP11MechMd5Sha1;
        return P11SignHashSet(call, *hashMech, in, length);
    }
    P11Bytes data(in, in + length);
    // An input as long as a 1024, 2048 or 4096-bit modulus may already carry type-1 padding. If
    // the padding comes off, the DigestInfo search sees the inner data; if not, data stays the
    // caller's input.
    if (length == 128 || length == 256 || length == 512) {
        P11Bytes unpadded(length);
        uint32_t n = static_cast<uint32_t>(length);
        if (KvPaddingRemove(in, n, KV_PAD_PKCS1_SIGN, n, unpadded.data(), &n) == KV_OK) {
            data.assign(unpadded.data(), unpadded.data() + n);
        }
    }
    size_t prefix = 0;
    // Only the bytes after the prefix go into the slot hash, because hashMech already names the
    // algorithm. A 51-byte SHA-256 DigestInfo gives its last 32 bytes.
    if (FindDigestInfo(data, hashMech, &prefix)) {
        return P11SignHashSet(call, *hashMech, data.data() + prefix, data.size() - prefix);
    }
    // With no known digest found, the block is built from the caller's original input, not from
    // the unpadded copy, and all k bytes are stored under kP11MechCallerDigest.
    P11Bytes block;
    const P11Rc rv = RawBlock(mechanism, in, length, k, &block);
    *hashMech = kP11MechCallerDigest;
    return !rv.IsOk() ? rv : P11SignHashSet(call, *hashMech, block.data(), block.size());
}

// With k 256, CKM_RSA_PKCS takes up to 245 bytes and CKM_RSA_X_509 up to 256. Other mechanisms
// pass at any length because their input is hashed. Callers ensure k is above 11, so the
// subtraction cannot wrap.
P11Rc DataLengthCheck(CK_MECHANISM_TYPE mechanism, CK_ULONG length, CK_ULONG k) {
    if ((mechanism == CKM_RSA_PKCS && length > k - kPkcs1Overhead) ||
        (mechanism == CKM_RSA_X_509 && length > k)) {
        return P11Rc::Ck(CKR_DATA_LEN_RANGE);
    }
    return P11Rc::Ok();
}

// A missing key gives 0, which the callers turn into CKR_GENERAL_ERROR before they dereference
// call.key.
CK_ULONG ModulusLength(const P11OpCall& call) {
    return call.key != nullptr ? P11RsaModulusLength(*call.key) : 0;
}

P11Rc SignBody(const P11OpCall& call, const CK_BYTE* in, CK_ULONG inLength, CK_BYTE* out,
               CK_ULONG* outLength, bool final) {
    const CK_ULONG k = ModulusLength(call);
    if (k <= kPkcs1Overhead) {
        return P11Rc::Ck(CKR_GENERAL_ERROR);
    }
    if (outLength == nullptr || (in == nullptr && inLength != 0)) {
        return P11Rc::Ck(CKR_ARGUMENTS_BAD);
    }
    // A length query returns before the input is checked or hashed, so data fed by earlier updates
    // is still there for the call that signs.
    if (out == nullptr) {
        *outLength = k;
        return P11Rc::Ok();
    }
    P11Rc rv = final ? P11Rc::Ok() : DataLengthCheck(call.context->mechanism, inLength, k);
    if (!rv.IsOk()) {
        return rv;
    }
    // This test must stay ahead of LoadHash: a caller with a short buffer can then retry without
    // the multi-part hash having been finished.
    if (*outLength < k) {
        *outLength = k;
        return P11Rc::Ck(CKR_BUFFER_TOO_SMALL);
    }
    if (!P11IsTokenKey(call)) {
        return P11Rc::Ck(CKR_GENERAL_ERROR);
    }
    CK_MECHANISM_TYPE hashMech = 0;
    if ((rv = LoadHash(call, k, in, inLength, final, &hashMech)) != P11Rc::Ok()) {
        return rv;
    }
    // LoadHash has filled slotHash by now, and hashMech tells the token how to read it. The test
    // above guarantees out at least k bytes.
    return P11TokenSignHash(hashMech, static_cast<uint32_t>(call.session->slotId),
                            call.context->key, call.context->keyIdentity,
                            call.context->slotHash.Get(), out, outLength);
}

P11Rc Sign(const P11OpCall& call, const CK_BYTE* in, CK_ULONG inLength, CK_BYTE* out,
           CK_ULONG* outLength) {
    return SignBody(call, in, inLength, out, outLength, false);
}

P11Rc SignFinal(const P11OpCall& call, CK_BYTE* out, CK_ULONG* outLength) {
    return SignBody(call, nullptr, 0, out, outLength, true);
}

// Updates feed the slot hash of a token key, or the host digest of a public key verified here.
P11Rc Update(const P11OpCall& call, const CK_BYTE* in, CK_ULONG inLength) {
    CK_MECHANISM_TYPE digest = 0;
    // CKM_RSA_PKCS and CKM_RSA_X_509 have no digest to accumulate into, so they work only in one
    // call.
    if (!HashMechanism(call.context->mechanism, &digest)) {
        return P11Rc::Ck(CKR_MECHANISM_INVALID);
    }
    if (P11IsTokenKey(call)) {
        return P11SignHashFeed(call, digest, in, inLength);
    }
    P11Rc rv = P11Rc::Ok();
    // The host digest starts with the first update; later updates find the context set and
    // continue it.
    if (call.context->digest.hash == nullptr) {
        rv = P11DigestStart(&call.context->digest, digest);
    }
    return !rv.IsOk() ? rv : P11DigestFeed(&call.context->digest, in, inLength);
}

// The public operation on a signature: the whole block, k bytes.
P11Rc PublicBlock(const P11OpCall& call, const CK_BYTE* signature, CK_ULONG k, P11Bytes* block) {
    BlkAsymKeyTag key;
    // The record's key length must equal k, because k sizes both the signature read and the block
    // written below.
    if (!P11RsaPublicRecord(*call.key, &key) || key.keyLen != k) {
        return P11Rc::Ck(CKR_GENERAL_ERROR);
    }
    block->assign(k, 0);
    uint32_t produced = static_cast<uint32_t>(k);
    // A failed operation or a result shorter than k is reported as a bad signature, not as an
    // internal error.
    if (KvAsymEnc(&key, signature, static_cast<int32_t>(k), block->data(), &produced) != KV_OK ||
        produced != k) {
        return P11Rc::Ck(CKR_SIGNATURE_INVALID);
    }
    return P11Rc::Ok();
}

// What a signature of this mechanism recovers to: the data under type-1 padding, or the whole
// block for CKM_RSA_X_509.
P11Rc Recover(const P11OpCall& call, const CK_BYTE* signature, CK_ULONG k, P11Bytes* data) {
    P11Rc rv = PublicBlock(call, signature, k, data);
    if (!rv.IsOk() || call.context->mechanism == CKM_RSA_X_509) {
        return rv;
    }
    // n goes in as the block's length and comes back as the length of the data left once the
    // padding is gone, so only that many bytes are kept.
    P11Bytes unpadded(k);
    uint32_t n = static_cast<uint32_t>(k);
    if (KvPaddingRemove(data->data(), n, KV_PAD_PKCS1_SIGN, n, unpadded.data(), &n) != KV_OK) {
        return P11Rc::Ck(CKR_SIGNATURE_INVALID);
    }
    data->assign(unpadded.data(), unpadded.data() + n);
    return P11Rc::Ok();
}

// What the recovered data of a valid signature over this input is.
P11Rc Expected(const P11OpCall& call, const CK_BYTE* in, CK_ULONG inLength, CK_ULONG k, bool final,
               P11Bytes* expected) {
    CK_MECHANISM_TYPE digest = 0;
    const CK_MECHANISM_TYPE mechanism = call.context->mechanism;
    if (!HashMechanism(mechanism, &digest)) {
        // A raw signature recovers to a full block, so the input is widened with zeros to k bytes.
        // For CKM_RSA_PKCS the padding is already off and the input itself is expected.
        if (mechanism == CKM_RSA_X_509) {
            return RawBlock(mechanism, in, inLength, k, expected);
        }
        expected->assign(in, in + inLength);
        return P11Rc::Ok();
    }
    P11DigestState& state = call.context->digest;
    // No hash exists yet in a one-shot call, or in a final call without updates. The latter starts
    // one and feeds nothing, so it checks a signature over the empty message.
    P11Rc rv = state.hash == nullptr ? P11DigestStart(&state, digest) : P11Rc::Ok();
    if (rv.IsOk() && !final) {
        rv = P11DigestFeed(&state, in, inLength);
    }
    uint32_t id = 0;
    uint8_t prefix[32];
    if (!rv.IsOk() || KvHashGetAlgId(state.hash.get(), &id) != KV_OK) {
        return !rv.IsOk() ? rv : P11Rc::Ck(CKR_FUNCTION_FAILED);
    }
    // Rebuilds the DigestInfo as prefix plus digest. For SHA-256 that is 19 + 32 = 51 bytes, with
    // the digest written at offset 19; the resize must come first to make that room.
    const uint32_t length = KvHashGetOid(id, prefix);
    expected->assign(prefix, prefix + length);
    expected->resize(length + state.length);
    return P11DigestFinish(&state, expected->data() + length);
}

P11Rc HostVerify(const P11OpCall& call, const CK_BYTE* in, CK_ULONG inLength,
                 const CK_BYTE* signature, CK_ULONG k, bool final) {
    P11Bytes recovered;
    P11Bytes expected;
    // The signature is opened before the input is hashed, so one with bad padding is refused
    // without that work.
    P11Rc rv = Recover(call, signature, k, &recovered);
    if (rv.IsOk()) {
        rv = Expected(call, in, inLength, k, final, &expected);
    }
    if (!rv.IsOk()) {
        return rv;
    }
    // The whole recovered data must match, length included, so extra bytes after the digest fail
    // too.
    return recovered == expected ? P11Rc::Ok() : P11Rc::Ck(CKR_SIGNATURE_INVALID);
}

P11Rc VerifyBody(const P11OpCall& call, const CK_BYTE* in, CK_ULONG inLength,
                 const CK_BYTE* signature, CK_ULONG signatureLength, bool final) {
    const CK_ULONG k = ModulusLength(call);
    if (k <= kPkcs1Overhead) {
        return P11Rc::Ck(CKR_GENERAL_ERROR);
    }
    // Checked before the pointers, so a wrong length gives CKR_SIGNATURE_LEN_RANGE even when the
    // signature is null.
    if (signatureLength != k) {
        return P11Rc::Ck(CKR_SIGNATURE_LEN_RANGE);
    }
    if (signature == nullptr || (in == nullptr && inLength != 0)) {
        return P11Rc::Ck(CKR_ARGUMENTS_BAD);
    }
    P11Rc rv = final ? P11Rc::Ok() : DataLengthCheck(call.context->mechanism, inLength, k);
    if (!rv.IsOk()) {
        return rv;
    }
    if (!P11IsTokenKey(call)) {
        return HostVerify(call, in, inLength, signature, k, final);
    }
    CK_MECHANISM_TYPE hashMech = 0;
    if ((rv = LoadHash(call, k, in, inLength, final, &hashMech)) != P11Rc::Ok()) {
        return rv;
    }
    // The hash mechanism is not passed on; P11SignHashVerify works from the call, whose context
    // holds the slot hash just loaded.
    return P11SignHashVerify(call, signature, signatureLength);
}

P11Rc Verify(const P11OpCall& call, const CK_BYTE* data, CK_ULONG dataLength,
             const CK_BYTE* signature, CK_ULONG signatureLength) {
    return VerifyBody(call, data, dataLength, signature, signatureLength, false);
}

P11Rc VerifyFinal(const P11OpCall& call, const CK_BYTE* signature, CK_ULONG signatureLength) {
    return VerifyBody(call, nullptr, 0, signature, signatureLength, true);
}

P11Rc VerifyRecover(const P11OpCall& call, const CK_BYTE* signature, CK_ULONG signatureLength,
                    CK_BYTE* out, CK_ULONG* outLength) {
    const CK_ULONG k = ModulusLength(call);
    if (k == 0) {
        return P11Rc::Ck(CKR_GENERAL_ERROR);
    }
    if (signatureLength != k) {
        return P11Rc::Ck(CKR_SIGNATURE_LEN_RANGE);
    }
    if (signature == nullptr) {
        return P11Rc::Ck(CKR_ARGUMENTS_BAD);
    }
    P11Bytes data;
    // The data's size is known only after the padding is removed, so even a length query runs the
    // public operation and can report an invalid signature.
    P11Rc rv = Recover(call, signature, k, &data);
    bool write = false;
    if (!rv.IsOk() || (rv = P11OutputRoom(out, outLength, data.size(), &write)) != P11Rc::Ok() ||
        !write) {
        return rv;
    }
    std::memcpy(out, data.data(), data.size());
    return P11Rc::Ok();
}

P11Rc Encrypt(const P11OpCall& call, const CK_BYTE* in, CK_ULONG inLength, CK_BYTE* out,
              CK_ULONG* outLength) {
    BlkAsymKeyTag key;
    if (call.key == nullptr || !P11RsaPublicRecord(*call.key, &key)) {
        return P11Rc::Ck(CKR_GENERAL_ERROR);
    }
    const CK_ULONG k = key.keyLen;
    if (in == nullptr && inLength != 0) {
        return P11Rc::Ck(CKR_ARGUMENTS_BAD);
    }
    const bool raw = call.context->mechanism == CKM_RSA_X_509;
    if (inLength > (raw ? k : k - kPkcs1Overhead)) {
        return P11Rc::Ck(CKR_DATA_LEN_RANGE);
    }
    bool write = false;
    // Asked before any padding or RSA work, so a length query costs little, and out is known to
    // hold k bytes when KvAsymEnc writes straight into it.
    P11Rc rv = P11OutputRoom(out, outLength, k, &write);
    if (!rv.IsOk() || !write) {
        return rv;
    }
    P11Bytes block(k, 0);
    if (raw) {
        // Right-aligns the input so its value as a big-endian number is unchanged. With k 128 and
        // 20 bytes, the data starts at offset 108.
        std::memcpy(block.data() + k - inLength, in, inLength);
    } else {
        int32_t produced = static_cast<int32_t>(k);
        if (KvPadding(in, static_cast<uint32_t>(inLength), KV_PAD_PKCS1_ENC,
                      static_cast<uint32_t>(k), block.data(), &produced) != KV_OK) {
            return P11Rc::Ck(CKR_FUNCTION_FAILED);
        }
    }
    uint32_t produced = static_cast<uint32_t>(k);
    const uint32_t result = KvAsymEnc(&key, block.data(), static_cast<int32_t>(k), out, &produced);
    // A raw block can be a number not below the modulus, which is the caller's data at fault. A
    // padded block starts with a zero byte, so its failure is reported as a functional one.
    return result == KV_OK ? P11Rc::Ok()
                           : (raw ? P11Rc::Ck(CKR_DATA_INVALID) : P11Rc::Ck(CKR_FUNCTION_FAILED));
}

// A PKCS#1 v1.5 type-2 block gives its data; a wrong block is CKR_DATA_INVALID whatever went
// wrong in it.
P11Rc Unpad(const P11Bytes& block, P11Bytes* data) {
    const uint32_t start =
        KvPaddingPkcs1Type2Start(block.data(), static_cast<uint32_t>(block.size()));
    // Zero can stand for failure because the data of a type-2 block lies behind its header and
    // padding, so a real start is above zero.
    if (start == 0) {
        return P11Rc::Ck(CKR_DATA_INVALID);
    }
    data->assign(block.begin() + start, block.end());
    return P11Rc::Ok();
}

P11Rc Decrypt(const P11OpCall& call, const CK_BYTE* in, CK_ULONG inLength, CK_BYTE* out,
              CK_ULONG* outLength) {
    if (!P11IsTokenKey(call)) {
        return P11Rc::Ck(CKR_GENERAL_ERROR);
    }
    if (outLength == nullptr || in == nullptr) {
        return P11Rc::Ck(CKR_ARGUMENTS_BAD);
    }
    P11Bytes plain(kDecryptRoom);
    CK_ULONG length = plain.size();
    const uint32_t slot = static_cast<uint32_t>(call.session->slotId);
    // The token gives the whole block; padding is checked here, in time that does not depend
    // on where it breaks.
    const uint32_t mode = kTokenFinal | kTokenRawBlock;
    // A length query does not ask the edition's decryption policy.
    P11Rc rv =
        P11TokenDecrypt(slot, call.context->key, call.context->keyIdentity,
                        out == nullptr ? nullptr : plain.data(), &length, in, inLength, mode);
    if (!rv.IsOk()) {
        return rv;
    }
    // This is the token's own figure, taken before any unpadding, so the decrypting call may
    // report a shorter length.
    if (out == nullptr) {
        *outLength = length;
        return P11Rc::Ok();
    }
    plain.resize(length);
    P11Bytes data;
    // A result as long as the ciphertext is a full block that still has its padding. A shorter
    // one, or any CKM_RSA_X_509 result, is passed on as it is.
    if (length == inLength && call.context->mechanism != CKM_RSA_X_509) {
        if ((rv = Unpad(plain, &data)) != P11Rc::Ok()) {
            return rv;
        }
    } else {
        data = std::move(plain);
    }
    bool write = false;
    // The plaintext is not kept between calls, so after CKR_BUFFER_TOO_SMALL the next call
    // decrypts again.
    if ((rv = P11OutputRoom(out, outLength, data.size(), &write)) != P11Rc::Ok() || !write) {
        return rv;
    }
    std::memcpy(out, data.data(), data.size());
    return P11Rc::Ok();
}

// Init: a hash-and-sign mechanism signs or verifies with a public or private RSA key and no
// parameter; every other use takes an RSA key and no parameter.
P11Rc RsaInit(const P11OpCall& call, const CK_MECHANISM& mechanism, P11OpKind kind) {
    // The caller must supply call.key, since the key tests below dereference it. A non-null
    // parameter pointer is refused even when its length is 0.
    if (mechanism.pParameter != nullptr || mechanism.ulParameterLen != 0) {
        return P11Rc::Ck(CKR_MECHANISM_PARAM_INVALID);
    }
    CK_MECHANISM_TYPE digest = 0;
    if (HashMechanism(mechanism.mechanism, &digest)) {
        if (digest == CKM_MD2) {
            return P11Rc::Ck(CKR_MECHANISM_INVALID);  // no MD2 anywhere
        }
        if ((kind == kP11OpSign || kind == kP11OpVerify) && !P11KeyIsAsymmetric(*call.key)) {
            return P11Rc::Ck(CKR_KEY_TYPE_INCONSISTENT);
        }
    }
    return P11KeyTypeIs(*call.key, CKK_RSA) ? P11Rc::Ok() : P11Rc::Ck(CKR_KEY_TYPE_INCONSISTENT);
}

}  // namespace

// Entries are matched by position, so their order must follow P11OpClass. Update serves both
// signing and verification, and Sign also fills the sign-recover place. The null entries go with
// the multi-part encryption and decryption that the capability flags leave out.
const P11OpClass kP11RsaClass = {
    kP11CapEncrypt | kP11CapDecrypt | kP11CapSign | kP11CapVerify | kP11CapSignMulti |
        kP11CapVerifyMulti | kP11CapSignRecover | kP11CapVerifyRecover,
    RsaInit,
    Encrypt,
    nullptr,
    nullptr,
    Decrypt,
    nullptr,
    nullptr,
    Sign,
    Update,
    SignFinal,
    Verify,
    Update,
    VerifyFinal,
    Sign,
    VerifyRecover,
};
