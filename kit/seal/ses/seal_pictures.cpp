// The picture readers of seals and seal signatures of both standards.

#include "base/drav_c_barrier.h"
#include "base/drav_c_codes.h"
#include "seal/asn1/gb_seal_asn1_def.h"
#include "seal/asn1/sm_seal_asn1_def.h"
#include "seal/ses/drav_c_seal.h"
#include "seal/ses/seal_output.h"

namespace {

// Callers need not test for null: drav_c_sealPutPicture turns it into DRAV_E_INVALID_ARGUMENT. The
// pointer belongs to the record and is valid while that lives.
const SES_ESPictrueInfo_structure* l_pic(const SESeal& seal) {
    return seal.SES_SealInfo != nullptr ? seal.SES_SealInfo->pic : nullptr;
}
// The info member has another name in this standard, so one shared body would not fit both seals.
const SES_ESPictrueInfo_structure* l_pic(const GBSESeal& seal) {
    return seal.eSealInfo != nullptr ? seal.eSealInfo->pic : nullptr;
}
// The picture lies in the seal inside toSign. Both levels are tested before the seal's overload is
// called, and that overload has to be declared above this one.
const SES_ESPictrueInfo_structure* l_pic(const SES_Signature& signature) {
    return signature.toSign != nullptr && signature.toSign->eseal != nullptr
               ? l_pic(*signature.toSign->eseal)
               : nullptr;
}
// Same path through toSign and eseal, ending in the GBSESeal overload.
const SES_ESPictrueInfo_structure* l_pic(const GBSES_Signature& signature) {
    return signature.toSign != nullptr && signature.toSign->eseal != nullptr
               ? l_pic(*signature.toSign->eseal)
               : nullptr;
}

// The picture of the record T in der; width and height are optional outputs.
template <typename T>
long l_picture(const unsigned char* der, uint32_t length, unsigned char* pic, uint32_t* picLength,
               uint32_t* width, uint32_t* height) {
    return drav_c_barrier<long>(DRAV_E_MEMORY, [&]() -> long {
        // The record must outlive the call below, since l_pic returns a pointer into it; the
        // picture bytes are copied out before it is freed.
        const SealAsn1Ptr<T> record = SealAsn1Decode<T>(der, length);
        if (!record) {
            return DRAV_E_INVALID_ARGUMENT;
        }
        return drav_c_sealPutPicture(l_pic(*record), pic, picLength, width, height);
    });
}

}  // namespace

long getSealPicFromSMSealStructure(const unsigned char* seal, uint32_t length, unsigned char* pic,
                                   uint32_t* picLength) {
    // Null width and height skip those outputs, but the picture record still needs both in range:
    // a height of 4294967296 refuses the picture here as well.
    return l_picture<SESeal>(seal, length, pic, picLength, nullptr, nullptr);
}

long getSealPicFromGBSealStructure(const unsigned char* seal, uint32_t length, unsigned char* pic,
                                   uint32_t* picLength) {
    return l_picture<GBSESeal>(seal, length, pic, picLength, nullptr, nullptr);
}

long getSealPicDetailFromSMSealStructure(const unsigned char* seal, uint32_t length,
                                         unsigned char* pic, uint32_t* picLength, uint32_t* width,
                                         uint32_t* height) {
    // With pic null, one call gives the picture length, width and height, enough to prepare the
    // buffer for a second call.
    return l_picture<SESeal>(seal, length, pic, picLength, width, height);
}

long getSealPicDetailFromGBSealStructure(const unsigned char* seal, uint32_t length,
                                         unsigned char* pic, uint32_t* picLength, uint32_t* width,
                                         uint32_t* height) {
    return l_picture<GBSESeal>(seal, length, pic, picLength, width, height);
}

long getSealPicDetailFromSMSESSignature(const unsigned char* signature, uint32_t length,
                                        unsigned char* pic, uint32_t* picLength, uint32_t* width,
                                        uint32_t* height) {
    // The input is a whole seal signature and the picture comes from the seal embedded in it, so
    // no separate seal is needed. The signature is decoded here, not verified.
    return l_picture<SES_Signature>(signature, length, pic, picLength, width, height);
}

long getSealPicDetailFromGBSESSignature(const unsigned char* signature, uint32_t length,
                                        unsigned char* pic, uint32_t* picLength, uint32_t* width,
                                        uint32_t* height) {
    return l_picture<GBSES_Signature>(signature, length, pic, picLength, width, height);
}
