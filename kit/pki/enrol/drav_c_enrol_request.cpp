// Certificate requests for the token's signing keys.

#include <vector>

#include "api/drav_c_area.h"
#include "base/drav_c_barrier.h"
#include "base/drav_c_codes.h"
#include "pki/csr/drav_c_csr.h"
#include "pki/enrol/drav_c_enrol.h"
#include "pki/enrol/drav_c_enrol_area.h"
#include "pki/sign/drav_c_sign.h"
#include "token/keys/vlto_gm_skf_keys.h"

namespace {

constexpr uint32_t kSignKeyPair = 2;
constexpr uint32_t kSm2Bits = 256;
constexpr uint32_t kSha256 = 4;
constexpr uint32_t kKeyBuffer = 2048;
// Room for an RSA signature of any key size the token makes, and for a DER SM2 signature.
constexpr uint32_t kSignatureBuffer = 1024;

enum class KeyKind { Rsa, Sm2 };

// The public key of the open container: a new pair when asked, else the one it holds.
long l_publicKey(GM_SKF_CTX* ctx, uint32_t generate, uint32_t bits,
                 std::vector<unsigned char>* key) {
    key->assign(kKeyBuffer, 0);
    // Capacity going in, the key's length coming out, for either call.
    uint32_t length = kKeyBuffer;
    const long rc = generate != 0
                        ? GM_SKF_CTX_GenKeyPair(ctx, kSignKeyPair, bits, key->data(), &length)
                        : GM_SKF_CTX_ExportPublicKey(ctx, key->data(), &length);
    // Cut to the real length, since genX509req_tbs tells an SM2 point from an RSA key by size
    // alone; left at 2048 bytes, a 65-byte point would be taken for RSA.
    key->resize(rc == 0 ? length : 0);
    return rc;
}

// The pattern around one request: area, PIN, key, request, signature in the token, output.
long l_request(DRAV_HANDLE handle, KeyKind kind, const char* dn, uint32_t bits, uint32_t generate,
               const char* pin, unsigned char* out, uint32_t* outLength) {
    CDravTokenOp op(handle);
    if (!op.HasContext()) {
        // The two kinds report a missing handle or context differently: SM2 with DRAV_E_CSR, RSA
        // with DRAV_MISSING.
        return kind == KeyKind::Sm2 ? static_cast<long>(DRAV_E_CSR) : DRAV_MISSING;
    }
    // Tested before the area opens, so this mistake costs no PIN check and no new key pair.
    if (outLength == nullptr) {
        return DRAV_E_INVALID_ARGUMENT;
    }
    if (long rc = drav_c_enrol_openWithPin(
            op, kind == KeyKind::Sm2 ? DRAV_USAGE_SM2_SIGN : DRAV_USAGE_RSA_SIGN, pin)) {
        return rc;
    }
    std::vector<unsigned char> key;
    // For SM2 the bits argument is ignored in favour of the fixed 256.
    if (long rc =
            l_publicKey(op.Context(), generate, kind == KeyKind::Sm2 ? kSm2Bits : bits, &key)) {
        return rc;
    }
    X509_REQ* made = nullptr;
    genX509req_tbs(dn, key.data(), static_cast<uint32_t>(key.size()), &made);
    const DravX509Req req(made);
    // genX509req_tbs returns 0 whatever happens, so the null pointer is the only sign of failure.
    if (!req) {
        return DRAV_E_MEMORY;
    }
    std::vector<unsigned char> tbs;
    if (uint32_t rc = drav_c_csr_tbs(req.get(), &tbs)) {
        return rc;
    }
    std::vector<unsigned char> signature(kSignatureBuffer);
    uint32_t signatureLength = kSignatureBuffer;
    const uint32_t tbsLength = static_cast<uint32_t>(tbs.size());
    // The token gets the whole to-be-signed encoding, not a digest made here. Only the RSA call
    // takes a hash code, and it must stay SHA-256 because the request already names
    // sha256WithRSAEncryption inside the signed bytes.
    const long rc =
        kind == KeyKind::Sm2
            ? l_doSm2SignWithContainerOpened(op.Context(), tbs.data(), tbsLength, signature.data(),
                                             &signatureLength)
            : l_doRsaSignWithContainerOpened(op.Context(), tbs.data(), tbsLength, signature.data(),
                                             &signatureLength, kSha256);
    if (rc != 0) {
        return rc;
    }
    // A size query comes this far too, since the length of the finished request is known only once
    // the real signature is in it.
    return drav_c_csr_finish(req.get(), signature.data(), signatureLength, out, outLength);
}

}  // namespace

long DRAV_C_GenRsaPKCS10WithDN(DRAV_HANDLE handle, const char* dn, uint32_t bits, uint32_t generate,
                               const char* pin, unsigned char* out, uint32_t* outLength) {
    return drav_c_barrier<long>(DRAV_E_MEMORY, [&] {
        return l_request(handle, KeyKind::Rsa, dn, bits, generate, pin, out, outLength);
    });
}

long DRAV_C_GenSm2PKCS10WithDN(DRAV_HANDLE handle, const char* dn, uint32_t generate,
                               const char* pin, unsigned char* out, uint32_t* outLength) {
    // The bits value only fills the shared parameter list; l_request picks the SM2 size itself.
    return drav_c_barrier<long>(DRAV_E_MEMORY, [&] {
        return l_request(handle, KeyKind::Sm2, dn, kSm2Bits, generate, pin, out, outLength);
    });
}
