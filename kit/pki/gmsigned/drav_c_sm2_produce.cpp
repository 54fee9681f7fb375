// The producers of SM2 signed data: one procedure, told by a form how its inputs are checked,
// how detached content is written, which signature algorithm it names and which numbers its
// failures have. Each build's token producers (drav_c_sm2_producers.cpp) name their form.

#include <climits>
#include <functional>

#include "base/drav_c_barrier.h"
#include "base/drav_c_codes.h"
#include "base/drav_c_output.h"
#include "digest/drav_c_digest.h"
#include "pki/gmsigned/drav_c_sm2_produce.h"
#include "pki/gmsigned/drav_sm2_signed.h"
#include "pki/gmsigned/sm2_asn1_def.h"
#include "pki/sign/drav_c_hash_oid.h"
#include "pki/sign/drav_c_lent_octets.h"
#include "pki/sign/drav_c_pkcs7_build.h"
#include "pki/sign/drav_c_sign.h"

namespace {

constexpr const char* kOidSm2Sign301 = "1.2.156.10197.1.301.1";
constexpr const char* kOidSm2WithSm3 = "1.2.156.10197.1.501";
// Capacity given to the signer, in octets. The length goes in holding this number and comes back
// holding what the signature really takes.
constexpr uint32_t kTokenSignatureBuffer = 10240;

// The failures of the procedure, in its order.
enum Step : int {
    // Each enumerator indexes a form's code table, so a new step needs an entry at the same place
    // in both tables. kStepCount only sizes them: an entry left off the end would be filled with
    // zero, which callers read as success.
    kMissing,
    kDigest,
    kCertificate,
    kChain,
    kSignerInfo,
    kCrl,
    kContents,
    kOid,
    kVersion,
    kIssuer,
    kSerial,
    kStepCount,
};

constexpr uint32_t kKitCodes[kStepCount] = {
    DRAV_E_INVALID_ARGUMENT,
    DRAV_E_DIGEST,
    DRAV_E_SIGNER_CERT,
    DRAV_E_CHAIN_MISSING,
    DRAV_E_BUFFER_TOO_SMALL,
    DRAV_E_CRL,
    DRAV_E_BUFFER_TOO_SMALL,
    DRAV_E_BUFFER_TOO_SMALL,
    DRAV_E_SIGN,
    DRAV_E_SIGN,
    DRAV_E_SIGN,
};
// 0x1110 to 0x1119 in step order, except that kContents has 0x2222. The run goes on after it: kCrl
// is 4373 and kOid, two steps later, is 4374.
constexpr uint32_t kSmallNumbers[kStepCount] = {4368, 4369, 4370, 4371, 4372, 4373,
                                                8738, 4374, 4375, 4376, 4377};

struct Sm2Form {
    const char* signatureOid;
    // Pointers only: a chain pointer with length 0 passes the strict check and then adds no
    // certificates. Certificate and data are required whatever this says.
    bool strictInputs;           // certificate, CRL, chain and data pointers all required
    bool emptyDataWhenDetached;  // detached content as an empty [0] SEQUENCE, else absent
    // Indexed by Step, so it must point at kStepCount entries.
    const uint32_t* codes;
};

constexpr Sm2Form kForm301 = {kOidSm2Sign301, false, false, kKitCodes};
constexpr Sm2Form kForm501 = {kOidSm2WithSm3, false, false, kKitCodes};
constexpr Sm2Form kFormSmall = {kOidSm2WithSm3, true, true, kSmallNumbers};

const Sm2Form& l_form(DravSm2Form form) {
    switch (form) {
        case DravSm2Form::kForm301:
            return kForm301;
        case DravSm2Form::kForm501:
            return kForm501;
        case DravSm2Form::kFormSmall:
            return kFormSmall;
    }
    // Reached only by a value outside the enumerators, which is given the strict form.
    return kFormSmall;
}

// The caller's pointers, borrowed for one call. Both entry points fill it by position, and
// neighbouring fields share types, so a changed field order would still compile with the values
// swapped.
struct Sm2Inputs {
    const unsigned char* certificate;
    uint32_t certLength;
    const unsigned char* crl;
    uint32_t crlLength;
    const unsigned char* chain;
    uint32_t chainLength;
    uint32_t hashCode;
    uint32_t attach;
    const unsigned char* data;
    uint32_t length;
};

// Makes the DER signature of the data into the buffer; the signer's result.
using Sm2Signer = std::function<long(const Sm2Inputs&, unsigned char*, uint32_t*)>;

using DravSm2Sign = DravOssl<SM2_Sign, SM2_Sign_free>;

// The stack gets a reference of its own, because freeing the structure drops one for each
// certificate in it while the caller or the bundle still holds the first. A failed push gives the
// new reference back.
bool l_pushCertificate(SM2_SIGN_INFO* info, X509* certificate) {
    if (X509_up_ref(certificate) != 1) {
        return false;
    }
    if (sk_X509_push(info->cert, certificate) <= 0) {
        X509_free(certificate);
        return false;
    }
    return true;
}

// The certificates of a DER PKCS#7 bundle appended in their order.
bool l_appendChain(SM2_SIGN_INFO* info, const unsigned char* der, uint32_t length) {
    const unsigned char* p = der;
    DravPkcs7 bundle(d2i_PKCS7(nullptr, &p, static_cast<long>(length)));
    if (!bundle || !PKCS7_type_is_signed(bundle.get()) || bundle->d.sign == nullptr) {
        return false;
    }
    // Null when the bundle carries no certificates. sk_X509_num then answers -1, the loop does not
    // run and the bundle counts as appended.
    STACK_OF(X509)* certificates = bundle->d.sign->cert;
    for (int i = 0; i < sk_X509_num(certificates); ++i) {
        if (!l_pushCertificate(info, sk_X509_value(certificates, i))) {
            return false;
        }
    }
    return true;
}

bool l_addCrl(SM2_SIGN_INFO* info, const unsigned char* der, uint32_t length) {
    DravX509Crl crl = drav_c_decodeWhole<DravX509Crl>(d2i_X509_CRL, der, length);
    if (!crl) {
        return false;
    }
    info->crl = sk_X509_CRL_new_null();
    if (info->crl == nullptr || sk_X509_CRL_push(info->crl, crl.get()) <= 0) {
        return false;
    }
    // Only after the push does the structure own the CRL. Releasing earlier would leak it on a
    // failed push, and not releasing would free it twice.
    crl.release();
    return true;
}

// The content: its OID and, as the form asks, the data, lent (it is not copied before the
// structure is encoded into the output).
bool l_setContents(SM2_SIGN_INFO* info, const Sm2Form& form, const Sm2Inputs& in,
                   CDravLentOctets& lent) {
    info->contents->ID = OBJ_txt2obj(DRAV_OID_SM2_DATA, 1);
    if (info->contents->ID == nullptr) {
        return false;
    }
    // Data stays null here, and as an optional field it is then left out of the encoding.
    if (in.attach == 0 && !form.emptyDataWhenDetached) {
        return true;
    }
    OPENSSL_STACK* list = OPENSSL_sk_new_null();
    // Handed to the structure before it is tested or filled, so that every later return leaves the
    // list to be freed with the structure.
    info->contents->Data = reinterpret_cast<STACK_OF(ASN1_OCTET_STRING)*>(list);
    if (list == nullptr || in.attach == 0) {
        return list != nullptr;
    }
    // With attach 0 the function has already returned, leaving the list empty but present.
    // Otherwise the list takes exactly one OCTET STRING, which belongs to it once pushed.
    ASN1_OCTET_STRING* octets = ASN1_OCTET_STRING_new();
    if (octets == nullptr || OPENSSL_sk_push(list, octets) <= 0) {
        ASN1_OCTET_STRING_free(octets);
        return false;
    }
    return lent.Lend(octets, in.data, in.length);
}

// The algorithm identifiers of the signer and of the structure.
bool l_setAlgorithms(SM2_SIGN_INFO* info, PKCS7_SIGNER_INFO* si, const Sm2Form& form,
                     const char* digestOid) {
    // The structure lists the digest algorithm apart from the signer's, so it needs an object of
    // its own: one shared with si would be freed twice.
    X509_ALGOR* listed = X509_ALGOR_new();
    if (listed == nullptr || !drav_c_algorSet(listed, digestOid, true) ||
        sk_X509_ALGOR_push(info->md_algs, listed) <= 0) {
        X509_ALGOR_free(listed);
        return false;
    }
    return drav_c_algorSet(si->digest_alg, digestOid, true) &&
           drav_c_algorSet(si->digest_enc_alg, form.signatureOid, true);
}

// Checks the inputs, builds the structure around an empty signature, has the signer fill that in
// and encodes last. The first step to fail ends the call with the form's code for it. Allocation
// failures outside the numbered steps give DRAV_E_MEMORY in every form.
uint32_t l_produce(const Sm2Form& form, const Sm2Inputs& in, const Sm2Signer& signer,
                   unsigned char* out, uint32_t* outLength) {
    const uint32_t* codes = form.codes;
    // The ASN.1 library takes signed lengths: 0x80000000 would turn negative as an int. Hence the
    // INT_MAX bounds, which hold for the CRL and chain even when their pointers are null.
    if (in.certificate == nullptr || in.data == nullptr || outLength == nullptr ||
        (form.strictInputs && (in.crl == nullptr || in.chain == nullptr)) ||
        in.certLength > INT_MAX || in.length > INT_MAX || in.crlLength > INT_MAX ||
        in.chainLength > INT_MAX) {
        return codes[kMissing];
    }
    // The digest's size query proves that the code is one the kit computes and the data is not
    // empty, without hashing the data: the signer hashes it, once.
    uint32_t digestLength = 0;
    uint32_t nid = 0;
    if (drav_c_utils_digest(static_cast<int32_t>(in.hashCode & 0xFFFF), in.data, in.length, nullptr,
                            &digestLength, &nid) != DRAV_OK) {
        return codes[kDigest];
    }
    DravX509 certificate = drav_c_x509FromDer(in.certificate, in.certLength);
    if (!certificate) {
        return codes[kCertificate];
    }
    DravSm2Sign sign(SM2_Sign_new());
    CDravLentOctets content;  // after sign: gives the data back before sign is freed
    SM2_SIGN_INFO* info = SM2_SIGN_INFO_new();
    // Nothing owns info yet, so it is freed by hand here and after a failed push. Once pushed it
    // belongs to sign, and no later return may free it.
    if (!sign || info == nullptr) {
        SM2_SIGN_INFO_free(info);
        return DRAV_E_MEMORY;
    }
    sign->SM2_Sign_Infos = sk_SM2_SIGN_INFO_new_null();
    if (sign->SM2_Sign_Infos == nullptr || sk_SM2_SIGN_INFO_push(sign->SM2_Sign_Infos, info) <= 0) {
        SM2_SIGN_INFO_free(info);
        return DRAV_E_MEMORY;
    }
    sign->ID = OBJ_txt2obj(DRAV_OID_SM2_SIGNED, 1);
    // The certificate field is optional and so starts null, unlike md_algs and signer_info, which
    // SM2_SIGN_INFO_new already made as empty stacks.
    info->cert = sk_X509_new_null();
    if (sign->ID == nullptr || info->cert == nullptr) {
        return DRAV_E_MEMORY;
    }
    if (in.chain != nullptr && in.chainLength != 0 &&
        !l_appendChain(info, in.chain, in.chainLength)) {
        return codes[kChain];
    }
    // Must come after the chain: DRAV_C_VerifySm2SignWithPKCS7 takes the last certificate as the
    // signer's. With a chain of two the signer's is the third.
    if (!l_pushCertificate(info, certificate.get())) {
        return DRAV_E_MEMORY;
    }
    PKCS7_SIGNER_INFO* si = PKCS7_SIGNER_INFO_new();
    // From here on si is a borrowed pointer, filled in by the steps below and freed with the
    // structure.
    if (si == nullptr || sk_PKCS7_SIGNER_INFO_push(info->signer_info, si) <= 0) {
        PKCS7_SIGNER_INFO_free(si);
        return codes[kSignerInfo];
    }
    if (in.crl != nullptr && in.crlLength != 0 && !l_addCrl(info, in.crl, in.crlLength)) {
        return codes[kCrl];
    }
    if (!l_setContents(info, form, in, content)) {
        return codes[kContents];
    }
    if (!l_setAlgorithms(info, si, form, getHashAlgOID(static_cast<int32_t>(in.hashCode)))) {
        return codes[kOid];
    }
    // Two version fields: the structure's and the SignerInfo's.
    if (ASN1_INTEGER_set(info->version, 1) != 1 || ASN1_INTEGER_set(si->version, 1) != 1) {
        return codes[kVersion];
    }
    if (!drav_c_signerSetIssuer(si, certificate.get())) {
        return codes[kIssuer];
    }
    if (!drav_c_signerSetSerial(si, certificate.get())) {
        return codes[kSerial];
    }
    // Signing comes after all the checks and fields above, so inputs refused there never reach the
    // signer. It does not look at out, so a call that only asks for the size signs as well.
    DravBytes signature(kTokenSignatureBuffer);
    uint32_t sigLength = kTokenSignatureBuffer;
    if (const long rc = signer(in, signature.data(), &sigLength)) {
        // The signer's own result goes to the caller unchanged, not as one of the form's codes.
        return static_cast<uint32_t>(rc);
    }
    if (!drav_c_signerSetSignature(si, signature.data(), sigLength)) {
        return DRAV_E_MEMORY;
    }
    // The content still points into the caller's data here, so that buffer must stay unchanged
    // until the encoding is done.
    return drav_c_itemPut(sign.get(), SM2_Sign_it(), out, outLength);
}

}  // namespace

long drav_c_sm2SignedByToken(DravSm2Form form, DRAV_HANDLE handle, const char* pin,
                             const unsigned char* certificate, uint32_t certLength,
                             const unsigned char* crl, uint32_t crlLength,
                             const unsigned char* chain, uint32_t chainLength, uint32_t hashCode,
                             uint32_t attach, const unsigned char* data, uint32_t length,
                             unsigned char* out, uint32_t* outLength) {
    return drav_c_barrier<long>(DRAV_E_MEMORY, [&] {
        // Handle and PIN stay in this closure, which keeps l_produce free of the token. The data
        // itself is passed, not a digest, and the hash code is not: it decides only the
        // identifiers written.
        const Sm2Signer signer = [&](const Sm2Inputs& inputs, unsigned char* sig,
                                     uint32_t* sigLength) {
            return DRAV_C_DoSm2Sign(handle, pin, inputs.data, inputs.length, sig, sigLength);
        };
        return static_cast<long>(l_produce(l_form(form),
                                           {certificate, certLength, crl, crlLength, chain,
                                            chainLength, hashCode, attach, data, length},
                                           signer, out, outLength));
    });
}

long DRAV_C_DoSm2SignToPKCS7_EX(const unsigned char* certificate, uint32_t certLength,
                                const unsigned char* crl, uint32_t crlLength,
                                const unsigned char* chain, uint32_t chainLength, uint32_t hashCode,
                                uint32_t attach, const unsigned char* data, uint32_t length,
                                const unsigned char* signature, uint32_t sigLength,
                                unsigned char* out, uint32_t* outLength) {
    return drav_c_barrier<long>(DRAV_E_MEMORY, [&]() -> long {
        // Tested before the other inputs, with the same number, 4368, as a missing certificate.
        if (signature == nullptr || sigLength == 0) {
            return kSmallNumbers[kMissing];
        }
        // Stands in for the token: it ignores the inputs and copies the caller's signature into
        // l_produce's buffer. sigCapacity comes in as 10240 and goes out as the signature's
        // length.
        const Sm2Signer given = [&](const Sm2Inputs&, unsigned char* sig, uint32_t* sigCapacity) {
            return static_cast<long>(drav_c_putBytes(signature, sigLength, sig, sigCapacity));
        };
        return static_cast<long>(l_produce(kFormSmall,
                                           {certificate, certLength, crl, crlLength, chain,
                                            chainLength, hashCode, attach, data, length},
                                           given, out, outLength));
    });
}
