#include "ptx/rsakey/drav_ptx_rsa.h"

#include <openssl/crypto.h>
#include <openssl/objects.h>

#include <cstring>
#include <vector>

#include "base/drav_c_barrier.h"
#include "base/drav_c_codes.h"
#include "base/drav_c_wiped.h"
#include "ptx/client/drav_c_ptx_ctx.h"
#include "ptx/client/drav_c_ptx_record.h"
#include "ptx/client/ptx_asn1_def.h"
#include "gm/hash/gm_sm3.h"
#include "softkey/drav_c_fkey.h"
#include "util/drav_c_base64.h"

namespace {

constexpr uint32_t kSm4Block = 16;
constexpr uint32_t kDigestSize = 32;
constexpr uint32_t kContainerIdChars = 64;
constexpr uint32_t kRequestBuffer = 4096;

long l_record(const DRAV_PTX_CTX& context, const char* pin, uint32_t pinLen,
              const FkeyHandedBuffer& key, std::vector<uint8_t>* der) {
    CDravWiped sealed;
    if (!sealed.Allocate(key.length + kSm4Block)) {
        return DRAV_E_MEMORY;
    }
    uint32_t sealedLen = static_cast<uint32_t>(sealed.size());
    const long rc = l_ptx_EnCodeDeviceData(&context, 1, pin, pinLen, key.bytes, key.length,
                                           sealed.data(), &sealedLen);
    if (rc != 0) {
        return rc;
    }
    const SealAsn1Ptr<RSAParm> parm(RSAParm_new());
    if (!parm || ASN1_OCTET_STRING_set(parm->encryptedData, sealed.data(),
                                       static_cast<int>(sealedLen)) != 1) {
        return DRAV_E_MEMORY;
    }
    ASN1_OBJECT_free(parm->encAlg->ID);
    parm->encAlg->ID = OBJ_txt2obj(PTX_OID_SM4, 1);
    if (parm->encAlg->ID == nullptr) {
        return DRAV_E_MEMORY;
    }
    return SealAsn1Encode(*parm, der) ? 0 : DRAV_E_INVALID_ARGUMENT;
}

void l_containerId(const FkeyHandedBuffer& key, char* out, uint32_t* outLen) {
    uint8_t digest[kDigestSize];
    uint32_t capacity = kContainerIdChars;
    if (PTX_sm3_digest(key.bytes, key.length, digest) == 0 &&
        drav_c_utils_hex2ascii(digest, kDigestSize, out, &capacity) == DRAV_OK) {
        out[kContainerIdChars] = '\0';
        *outLen = kContainerIdChars;
    }
}

long l_create(const DRAV_PTX_CTX& context, const char* pin, uint32_t pinLen, uint32_t bits,
              uint8_t* recordOut, uint32_t* recordLen, char* containerIdOut,
              uint32_t* containerIdLen) {
    FkeyHandedBuffer pub;
    FkeyHandedBuffer key;
    long rc = _GenRSAKeyPair(0, bits, &pub.bytes, &pub.length, &key.bytes, &key.length);
    if (rc != 0) {
        return rc;
    }
    std::vector<uint8_t> der;
    rc = l_record(context, pin, pinLen, key, &der);
    if (rc != 0) {
        return rc;
    }
    if (recordOut == nullptr || recordLen == nullptr || der.size() > *recordLen) {
        return DRAV_E_MEMORY;
    }
    std::memcpy(recordOut, der.data(), der.size());
    *recordLen = static_cast<uint32_t>(der.size());
    if (containerIdOut != nullptr && containerIdLen != nullptr &&
        *containerIdLen > kContainerIdChars) {
        l_containerId(key, containerIdOut, containerIdLen);
    }
    return 0;
}

// The context's loaded RSA key, or why there is none.
long l_loaded(const DRAV_PTX_CTX* context) {
    if (context == nullptr) {
        return DRAV_E_PTX_CONTEXT;
    }
    return context->rsaPrivateKey.size() > 0 ? 0 : DRAV_MISSING;
}

long l_sign(const DRAV_PTX_CTX& context, uint32_t hashAlgorithm, const uint8_t* data,
            uint32_t dataLen, uint8_t* signatureOut, uint32_t* signatureLen) {
    unsigned char prepared[FKEY_PREPARED_BUFFER];
    uint32_t preparedLen = sizeof(prepared);
    const long rc =
        _DataOnPretreatment(data, dataLen, prepared, &preparedLen, FKEY_KEY_RSA, hashAlgorithm);
    if (rc != 0) {
        return rc;
    }
    return l_doRSASignHash(context.rsaPrivateKey.data(),
                           static_cast<uint32_t>(context.rsaPrivateKey.size()), prepared,
                           preparedLen, signatureOut, signatureLen);
}

long l_request(const DRAV_PTX_CTX& context, const char* subjectDn, uint8_t* csrOut,
               uint32_t* csrLen) {
    std::vector<unsigned char> request(kRequestBuffer);
    uint32_t requestLen = kRequestBuffer;
    const long rc = _GenRsaPKCS10WithDN(
        subjectDn != nullptr ? subjectDn : "", context.rsaPrivateKey.data(),
        static_cast<uint32_t>(context.rsaPrivateKey.size()), request.data(), &requestLen);
    if (rc != 0) {
        return rc;
    }
    if (requestLen > *csrLen) {
        return DRAV_E_BUFFER_TOO_SMALL;
    }
    std::memcpy(csrOut, request.data(), requestLen);
    *csrLen = requestLen;
    return 0;
}

}  // namespace

long DRAV_C_PTX_RSACreateKeyPair(DRAV_PTX_CTX* context, const char* pin, uint32_t pinLen,
                                 uint32_t modulusBits, uint8_t* recordOut, uint32_t* recordLen,
                                 char* containerIdOut, uint32_t* containerIdLen) {
    if (context == nullptr) {
        return DRAV_E_PTX_CONTEXT;
    }
    if (pin == nullptr) {
        return DRAV_E_INVALID_ARGUMENT;
    }
    return drav_c_barrier<long>(DRAV_E_MEMORY, [&] {
        return l_create(*context, pin, pinLen, modulusBits, recordOut, recordLen, containerIdOut,
                        containerIdLen);
    });
}

long DRAV_C_PTX_RSADoSignature(DRAV_PTX_CTX* context, uint32_t hashAlgorithm, const uint8_t* data,
                               uint32_t dataLen, uint8_t* signatureOut, uint32_t* signatureLen) {
    const long loaded = l_loaded(context);
    if (loaded != 0) {
        return loaded;
    }
    if (signatureOut == nullptr || signatureLen == nullptr) {
        return DRAV_E_INVALID_ARGUMENT;
    }
    return drav_c_barrier<long>(DRAV_E_MEMORY, [&] {
        return l_sign(*context, hashAlgorithm, data, dataLen, signatureOut, signatureLen);
    });
}

long DRAV_C_PTX_RSAGenCSR(DRAV_PTX_CTX* context, uint32_t, const char* subjectDn, uint32_t,
                          uint8_t* csrOut, uint32_t* csrLen) {
    const long loaded = l_loaded(context);
    if (loaded != 0) {
        return loaded;
    }
    if (csrOut == nullptr || csrLen == nullptr) {
        return DRAV_E_INVALID_ARGUMENT;
    }
    return drav_c_barrier<long>(DRAV_E_MEMORY,
                                [&] { return l_request(*context, subjectDn, csrOut, csrLen); });
}
