// Builders of the data a document signer signs with a seal, and of the seal signature around
// the signer's signature.

#include <openssl/objects.h>

#include <cstring>
#include <vector>

#include "base/drav_c_barrier.h"
#include "base/drav_c_codes.h"
#include "base/drav_c_output.h"
#include "seal/asn1/gb_seal_asn1_def.h"
#include "seal/asn1/sm_seal_asn1_def.h"
#include "seal/ses/drav_c_seal.h"

namespace {

// ASN1_STRING_set copies the data, so the caller's buffer is not needed afterwards. The cast to
// int is why caller lengths go through l_fits first: 4294967295 would become -1, which OpenSSL
// takes as "use strlen". A null field gives false, like a failed copy.
bool l_set(ASN1_STRING* field, const void* data, uint32_t length) {
    return field != nullptr && ASN1_STRING_set(field, data, static_cast<int>(length)) == 1;
}

// The OBJECT IDENTIFIER of dotted digits only (names are not looked up); null for anything else,
// and a record without its algorithm does not encode (it could not be decoded again).
ASN1_OBJECT* l_dottedOid(const char* text) {
    // The result is a new object; the record that receives it owns and frees it.
    return text != nullptr ? OBJ_txt2obj(text, 1) : nullptr;
}

// Last step of the four builders. A record that does not encode, such as one without its
// algorithm, is refused before out or outLength is touched.
template <typename T>
long l_hand(const T& record, unsigned char* out, uint32_t* outLength) {
    std::vector<uint8_t> der;
    if (!SealAsn1Encode(record, &der)) {
        return DRAV_E_INVALID_ARGUMENT;
    }
    return drav_c_putBytes(der.data(), der.size(), out, outLength);
}

// Whether a length fits an ASN.1 string (an int).
bool l_fits(uint32_t length) {
    // 2147483647 passes, 2147483648 does not.
    return length <= INT32_MAX;
}

}  // namespace

// The seal is decoded and set into a TBS_Sign, so bytes that are no SESeal are refused here. The
// output is what the signer signs and what getSESSignature takes as tbs.
long getTBSSignData(uint32_t version, const unsigned char* seal, uint32_t sealLength,
                    const unsigned char* time, uint32_t timeLength, const unsigned char* hash,
                    uint32_t hashLength, const char* property, uint32_t propertyLength,
                    const unsigned char* cert, uint32_t certLength, const char* algorithm,
                    unsigned char* out, uint32_t* outLength) {
    return drav_c_barrier<long>(DRAV_E_MEMORY, [&]() -> long {
        // The algorithm is not tested here: a null or non-dotted text leaves its field null, and
        // l_hand then returns the same DRAV_E_INVALID_ARGUMENT.
        if (seal == nullptr || time == nullptr || hash == nullptr || property == nullptr ||
            cert == nullptr || !l_fits(timeLength) || !l_fits(hashLength) ||
            !l_fits(propertyLength) || !l_fits(certLength)) {
            return DRAV_E_INVALID_ARGUMENT;
        }
        SealAsn1Ptr<SESeal> decoded = SealAsn1Decode<SESeal>(seal, sealLength);
        SealAsn1Ptr<TBS_Sign> tbs(TBS_Sign_new());
        if (!decoded || !tbs) {
            return DRAV_E_INVALID_ARGUMENT;
        }
        // Whatever TBS_Sign_new put in this field is freed before the pointer is replaced, or it
        // would leak. release() makes tbs the owner; without it decoded and tbs would both free
        // the same seal.
        SESeal_free(tbs->eseal);
        tbs->eseal = decoded.release();
        ASN1_OBJECT_free(tbs->signatureAlgorithm);
        tbs->signatureAlgorithm = l_dottedOid(algorithm);
        // The inputs were checked above, so a failure here is reported as lack of memory. The
        // version is stored as unsigned: 4294967295 stays positive.
        if (ASN1_INTEGER_set_uint64(tbs->version, version) != 1 ||
            !l_set(tbs->timeInfo, time, timeLength) || !l_set(tbs->dataHash, hash, hashLength) ||
            !l_set(tbs->propertyInfo, property, propertyLength) ||
            !l_set(tbs->cert, cert, certLength)) {
            return DRAV_E_MEMORY;
        }
        return l_hand(*tbs, out, outLength);
    });
}

// In this form the certificate and algorithm are not part of the signed data; getGBSESSignature
// adds them. The time length is ignored in favour of strlen, so time must end in a null byte.
long getGBTBSSignData(uint32_t version, const unsigned char* seal, uint32_t sealLength,
                      const char* time, uint32_t, const unsigned char* hash, uint32_t hashLength,
                      const char* property, uint32_t propertyLength, unsigned char* out,
                      uint32_t* outLength) {
    return drav_c_barrier<long>(DRAV_E_MEMORY, [&]() -> long {
        if (seal == nullptr || time == nullptr || hash == nullptr || property == nullptr ||
            !l_fits(hashLength) || !l_fits(propertyLength)) {
            return DRAV_E_INVALID_ARGUMENT;
        }
        SealAsn1Ptr<GBSESeal> decoded = SealAsn1Decode<GBSESeal>(seal, sealLength);
        SealAsn1Ptr<GBTBS_Sign> tbs(GBTBS_Sign_new());
        if (!decoded || !tbs) {
            return DRAV_E_INVALID_ARGUMENT;
        }
        GBSESeal_free(tbs->eseal);
        tbs->eseal = decoded.release();
        // Only a text the library accepts as a GeneralizedTime is carried.
        const bool timeValid = ASN1_GENERALIZEDTIME_set_string(nullptr, time) == 1;
        // A valid text of the form YYYYMMDDHHMMSSZ passes the test. A refused one does not fail at
        // this point: timeInfo keeps what GBTBS_Sign_new gave it.
        if (ASN1_INTEGER_set_uint64(tbs->version, version) != 1 ||
            (timeValid && !l_set(tbs->timeInfo, time, static_cast<uint32_t>(strlen(time)))) ||
            !l_set(tbs->dataHash, hash, hashLength) ||
            !l_set(tbs->propertyInfo, property, propertyLength)) {
            return DRAV_E_MEMORY;
        }
        return l_hand(*tbs, out, outLength);
    });
}

// No certificate or algorithm is passed because TBS_Sign already carries both. l_verify later
// checks the signature against the encoding of toSign, so tbs must be exactly the bytes that were
// signed.
long getSESSignature(const unsigned char* tbs, uint32_t tbsLength, const unsigned char* signature,
                     uint32_t signatureLength, unsigned char* out, uint32_t* outLength) {
    return drav_c_barrier<long>(DRAV_E_MEMORY, [&]() -> long {
        SealAsn1Ptr<TBS_Sign> decoded = SealAsn1Decode<TBS_Sign>(tbs, tbsLength);
        SealAsn1Ptr<SES_Signature> record(SES_Signature_new());
        if (!decoded || !record || signature == nullptr || !l_fits(signatureLength)) {
            return DRAV_E_INVALID_ARGUMENT;
        }
        // Same handover as for eseal: free the default, then make record the one owner.
        TBS_Sign_free(record->toSign);
        record->toSign = decoded.release();
        if (!l_set(record->signature, signature, signatureLength)) {
            return DRAV_E_MEMORY;
        }
        return l_hand(*record, out, outLength);
    });
}

long getGBSESSignature(const unsigned char* tbs, uint32_t tbsLength, const unsigned char* signature,
                       uint32_t signatureLength, const unsigned char* cert, uint32_t certLength,
                       const char* algorithm, unsigned char* out, uint32_t* outLength) {
    return drav_c_barrier<long>(DRAV_E_MEMORY, [&]() -> long {
        SealAsn1Ptr<GBTBS_Sign> decoded = SealAsn1Decode<GBTBS_Sign>(tbs, tbsLength);
        SealAsn1Ptr<GBSES_Signature> record(GBSES_Signature_new());
        // Without certificate or algorithm the signature could not be checked: refused.
        if (!decoded || !record || signature == nullptr || cert == nullptr ||
            !l_fits(signatureLength) || !l_fits(certLength)) {
            return DRAV_E_INVALID_ARGUMENT;
        }
        GBTBS_Sign_free(record->toSign);
        record->toSign = decoded.release();
        ASN1_OBJECT_free(record->signatureAlgID);
        record->signatureAlgID = l_dottedOid(algorithm);
        // A null algorithm and a text that is not a dotted OID both end here, before the signature
        // and certificate are copied.
        if (record->signatureAlgID == nullptr) {
            return DRAV_E_INVALID_ARGUMENT;
        }
        if (!l_set(record->signature, signature, signatureLength) ||
            !l_set(record->cert, cert, certLength)) {
            return DRAV_E_MEMORY;
        }
        return l_hand(*record, out, outLength);
    });
}
