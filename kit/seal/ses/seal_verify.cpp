// The verifiers of seal signatures of both standards, and the signer's certificate of a
// GB/T 38540 one.

#include <vector>

#include "base/drav_c_barrier.h"
#include "base/drav_c_codes.h"
#include "pki/certinfo/drav_c_cert.h"
#include "seal/asn1/gb_seal_asn1_def.h"
#include "seal/asn1/sm_seal_asn1_def.h"
#include "seal/ses/drav_c_seal.h"
#include "seal/ses/seal_output.h"

namespace {

// The failures of the verifiers, in the codes of each standard's form.
struct Codes {
    // One of the argument pointers is null.
    long missing;
    // The seal signature does not decode.
    long signature;
    // The given seal does not decode.
    long seal;
    // The signed part cannot be encoded again.
    long encode;
};
constexpr Codes kGmCodes{DRAV_E_INVALID_ARGUMENT, DRAV_E_INVALID_ARGUMENT, DRAV_E_INVALID_ARGUMENT,
                         DRAV_E_INVALID_ARGUMENT};
// The values follow the field order, so -5 stands for a null argument and -3 for a failed
// encoding. The gap, -4, is the code verifyGBSESSignature gives to drav_c_barrier.
constexpr Codes kGbCodes{-5, -1, -2, -3};

// The signer's certificate and signature of each form.
const ASN1_OCTET_STRING* l_cert(const SES_Signature& s) {
    // This form carries the certificate inside the signed part, the other one beside it.
    return s.toSign->cert;
}
const ASN1_OCTET_STRING* l_cert(const GBSES_Signature& s) {
    return s.cert;
}

// A seal signature names the seal it was made with; a different seal, however valid, is no seal
// of this signature.
template <typename Seal>
bool l_sameSeal(const Seal& given, const Seal& inside) {
    // Encodings are compared because the two seals are separate objects, one from the caller and
    // one from the signature. A seal that does not encode counts as different.
    std::vector<uint8_t> a;
    std::vector<uint8_t> b;
    return SealAsn1Encode(given, &a) && SealAsn1Encode(inside, &b) && a == b;
}

template <typename Signature, typename Seal>
long l_verify(const Codes& codes, const unsigned char* seal, uint32_t sealLength,
              const unsigned char* a, const unsigned char* b, const unsigned char* c,
              const unsigned char* d, const unsigned char* signature, uint32_t signatureLength) {
    // The checks run in a fixed order and the first failure decides the code: a null seal together
    // with a broken signature gives missing, which is -5 in kGbCodes.
    if (seal == nullptr || a == nullptr || b == nullptr || c == nullptr || d == nullptr ||
        signature == nullptr) {
        return codes.missing;
    }
    const SealAsn1Ptr<Signature> record = SealAsn1Decode<Signature>(signature, signatureLength);
    if (!record) {
        return codes.signature;
    }
    const SealAsn1Ptr<Seal> given = SealAsn1Decode<Seal>(seal, sealLength);
    if (!given) {
        return codes.seal;
    }
    std::vector<uint8_t> tbs;
    // The signed bytes are rebuilt from the decoded record, not cut out of the input, so the check
    // can succeed just when toSign encodes to what the signer signed.
    if (!SealAsn1Encode(*record->toSign, &tbs)) {
        return codes.encode;
    }
    // A different seal gives the same code for both standards; codes is not used from here on.
    if (!l_sameSeal(*given, *record->toSign->eseal)) {
        return DRAV_E_SIGNATURE_INVALID;
    }
    // The two copies must stay alive through the call below, which receives raw pointers into
    // them.
    const DravSealBytes cert = drav_c_sealBytes(l_cert(*record));
    const DravSealBytes value = drav_c_sealBytes(record->signature);
    // The result goes back unchanged, so the caller can see codes that are not in Codes.
    return drav_c_cert_VerifySm2SignWithCert(cert.data(), static_cast<uint32_t>(cert.size()),
                                             tbs.data(), static_cast<uint32_t>(tbs.size()),
                                             value.data(), static_cast<uint32_t>(value.size()));
}

}  // namespace

long verifySESSignature(const unsigned char* seal, uint32_t sealLength, const unsigned char* a,
                        uint32_t, const unsigned char* b, uint32_t, const unsigned char* c,
                        uint32_t, const unsigned char* d, uint32_t, const unsigned char* signature,
                        uint32_t signatureLength) {
    return drav_c_barrier<long>(DRAV_E_MEMORY, [&] {
        return l_verify<SES_Signature, SESeal>(kGmCodes, seal, sealLength, a, b, c, d, signature,
                                               signatureLength);
    });
}

long verifyGBSESSignature(const unsigned char* seal, uint32_t sealLength, const unsigned char* a,
                          uint32_t, const unsigned char* b, uint32_t, const unsigned char* c,
                          uint32_t, const unsigned char* d, uint32_t,
                          const unsigned char* signature, uint32_t signatureLength) {
    return drav_c_barrier<long>(-4, [&] {
        return l_verify<GBSES_Signature, GBSESeal>(kGbCodes, seal, sealLength, a, b, c, d,
                                                   signature, signatureLength);
    });
}

long getCertWithGBSESSignature(const unsigned char* signature, uint32_t length, unsigned char* cert,
                               uint32_t* certLength) {
    return drav_c_barrier<long>(DRAV_E_MEMORY, [&]() -> long {
        const SealAsn1Ptr<GBSES_Signature> record =
            SealAsn1Decode<GBSES_Signature>(signature, length);
        if (!record) {
            return DRAV_E_INVALID_ARGUMENT;
        }
        // The certificate is handed out as stored, without being parsed, and the signature is not
        // verified on the way.
        return drav_c_sealPut(drav_c_sealBytes(record->cert), cert, certLength);
    });
}
