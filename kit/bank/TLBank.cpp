/*
 * Wraps a finished signature, its data and the signer's certificate into a DER TLBank_Signature;
 * nothing is signed or verified here. TLBank_DoSignature checks pointers and lengths, then l_build
 * parses the certificate, has l_signer assemble the one SignerInfo, encodes the whole and applies
 * the output rule. Each record is held by a smart pointer until a stack has accepted it, so every
 * failure path frees it exactly once.
 */
#include "bank/TLBank.h"

#include <openssl/objects.h>
#include <openssl/x509.h>

#include <climits>
#include <cstring>
#include <vector>

#include "bank/TLBank_asn1_def.h"
#include "base/drav_c_barrier.h"
#include "base/drav_c_codes.h"
#include "base/drav_c_oid.h"

namespace {

// Success is 1 here, not the 0 that most callers of kit codes would test for.
constexpr long kBuilt = 1;

// The record joins the stack, which owns it from then on.
bool l_push(STACK_OF(HASHALG) * stack, SealAsn1Ptr<HASHALG>* record) {
    // A push returns the new element count, or 0 or less on failure; release runs only after
    // success, so a refused record stays with its smart pointer.
    return sk_HASHALG_push(stack, record->get()) > 0 && (record->release(), true);
}

bool l_push(STACK_OF(SIGNATURE_INFO) * stack, SealAsn1Ptr<SIGNATURE_INFO>* record) {
    return sk_SIGNATURE_INFO_push(stack, record->get()) > 0 && (record->release(), true);
}

SealAsn1Ptr<HASHALG> l_sm3() {
    SealAsn1Ptr<HASHALG> alg(HASHALG_new());
    return alg && drav_c_setOid(&alg->OID, TLBANK_OID_SM3) ? std::move(alg) : nullptr;
}

// The signed data as the one OCTET STRING of Raws.
bool l_rawData(const unsigned char* data, uint32_t dataLen, RAW_DATA* raw) {
    // The new stack belongs to raw at once, so a later failure frees it along with the signer.
    raw->Raws = sk_ASN1_OCTET_STRING_new_null();
    ASN1_OCTET_STRING* octets = ASN1_OCTET_STRING_new();
    if (raw->Raws == nullptr || octets == nullptr ||
        ASN1_OCTET_STRING_set(octets, data, static_cast<int>(dataLen)) != 1 ||
        sk_ASN1_OCTET_STRING_push(raw->Raws, octets) <= 0) {
        // The push comes last in the condition, so on this path the string is on no stack and must
        // be freed here; a null one is ignored.
        ASN1_OCTET_STRING_free(octets);
        return false;
    }
    return drav_c_setOid(&raw->ID, TLBANK_OID_RAW_DATA);
}

SealAsn1Ptr<SIGNATURE_INFO> l_signatureInfo(const X509* cert, const unsigned char* signature,
                                            uint32_t signatureLen) {
    SealAsn1Ptr<SIGNATURE_INFO> info(SIGNATURE_INFO_new());
    if (!info || ASN1_INTEGER_set(info->version, 0) != 1 ||
        X509_NAME_set(&info->certInfo->name->issuer, X509_get_issuer_name(cert)) != 1 ||
        !drav_c_setOid(&info->hashAlg->OID, TLBANK_OID_SM3) ||
        !drav_c_setOid(&info->asymAlg->OID, TLBANK_OID_SM2_SIGN) ||
        ASN1_OCTET_STRING_set(info->signature, signature, static_cast<int>(signatureLen)) != 1) {
        return nullptr;
    }
    // The certificate lends its serial number only, so the record needs a copy of its own. The
    // copy is made before the old integer is freed, so a failure leaves info whole for its smart
    // pointer to free.
    ASN1_INTEGER* serial = ASN1_INTEGER_dup(X509_get0_serialNumber(cert));
    if (serial == nullptr) {
        return nullptr;
    }
    ASN1_INTEGER_free(info->certInfo->serialNumber);
    info->certInfo->serialNumber = serial;
    return info;
}

SealAsn1Ptr<SignerInfo> l_signer(const unsigned char* data, uint32_t dataLen, X509* cert,
                                 const unsigned char* signature, uint32_t signatureLen) {
    SealAsn1Ptr<SignerInfo> signer(SignerInfo_new());
    SealAsn1Ptr<HASHALG> sm3 = l_sm3();
    SealAsn1Ptr<SIGNATURE_INFO> info = l_signatureInfo(cert, signature, signatureLen);
    if (!signer || !sm3 || !info || ASN1_INTEGER_set(signer->version, 0) != 1 ||
        !l_push(signer->hashAlg, &sm3) || !l_rawData(data, dataLen, signer->raw_Data)) {
        return nullptr;
    }
    signer->certList = sk_X509_new_null();
    if (signer->certList == nullptr || sk_X509_push(signer->certList, cert) <= 0) {
        return nullptr;
    }
    // sk_X509_push takes no reference. This one is for the list, beside the one l_build holds, and
    // nothing between the push and this line can fail, so each owner drops its own reference.
    X509_up_ref(cert);
    return l_push(signer->info, &info) ? std::move(signer) : nullptr;
}

long l_build(const unsigned char* data, uint32_t dataLen, const unsigned char* certDer,
             uint32_t certLen, const unsigned char* signature, uint32_t signatureLen,
             unsigned char* out, uint32_t* outLen) {
    const unsigned char* p = certDer;
    const std::unique_ptr<X509, decltype(&X509_free)> cert(
        certDer != nullptr && certLen > 0 ? d2i_X509(nullptr, &p, certLen) : nullptr, X509_free);
    // d2i_X509 moves p past what it read. A 900-byte certificate given with certLen 904 leaves p 4
    // bytes short of the end and is refused.
    if (!cert || p != certDer + certLen) {
        return DRAV_E_INVALID_ARGUMENT;
    }
    SealAsn1Ptr<TLBank_Signature> bank(TLBank_Signature_new());
    SealAsn1Ptr<SignerInfo> signer = l_signer(data, dataLen, cert.get(), signature, signatureLen);
    if (!bank || !signer || !drav_c_setOid(&bank->ID, TLBANK_OID_SIGNATURE)) {
        return DRAV_E_MEMORY;
    }
    bank->signers = sk_SignerInfo_new_null();
    if (bank->signers == nullptr || sk_SignerInfo_push(bank->signers, signer.get()) <= 0) {
        return DRAV_E_MEMORY;
    }
    // The stack now owns the signer and frees it with bank; keeping it in the smart pointer as
    // well would free it twice.
    signer.release();
    std::vector<uint8_t> der;
    if (!SealAsn1Encode(*bank, &der)) {
        return DRAV_E_MEMORY;
    }
    // *outLen is read as a capacity only when out is given. For a DER of 700 bytes and a capacity
    // of 512, 700 is written back and nothing is copied.
    if (out != nullptr) {
        if (*outLen < der.size()) {
            *outLen = static_cast<uint32_t>(der.size());
            return DRAV_E_BUFFER_TOO_SMALL;
        }
        std::memcpy(out, der.data(), der.size());
    }
    *outLen = static_cast<uint32_t>(der.size());
    return kBuilt;
}

}  // namespace

long TLBank_DoSignature(const unsigned char* data, uint32_t dataLen, const unsigned char* cert,
                        uint32_t certLen, const unsigned char* signature, uint32_t signatureLen,
                        unsigned char* out, uint32_t* outLen) {
    // The lengths are later narrowed to int, where a value above INT_MAX would turn negative and
    // OpenSSL would measure the bytes with strlen. Null data or signature is accepted with length
    // 0; a null certificate is refused in l_build with the same code.
    if (outLen == nullptr || (data == nullptr && dataLen > 0) ||
        (signature == nullptr && signatureLen > 0) || dataLen > INT_MAX || signatureLen > INT_MAX ||
        certLen > INT_MAX) {
        return DRAV_E_INVALID_ARGUMENT;
    }
    return drav_c_barrier<long>(DRAV_E_MEMORY, [&] {
        return l_build(data, dataLen, cert, certLen, signature, signatureLen, out, outLen);
    });
}
