/*
 * Turns a seal into a DravSealView and prints a view as JSON. DER seals of the two standards are
 * decoded into different structures, then meet in l_fill, which copies their common fields; a
 * vendor record is mapped field by field instead. The text functions then pick members from the
 * view and hand them to l_json, so they need not know where a seal came from. A view is complete
 * only when its gathering function returned DRAV_OK, as a failure can leave it partly filled.
 */
#include "ci/seal/drav_c_ci_seal_view.h"

#include <cjson/cJSON.h>
#include <openssl/objects.h>

#include <initializer_list>
#include <utility>

#include "base/drav_c_codes.h"
#include "base/drav_c_owners.h"
#include "seal/area/drav_c_seal_stored.h"
#include "seal/asn1/gb_seal_asn1_def.h"
#include "seal/asn1/sm_seal_asn1_def.h"
#include "seal/kind/seal_kind.h"
#include "util/drav_c_charset.h"
#include "util/drav_c_time.h"

namespace {

constexpr uint32_t kTimeCapacity = 50;
constexpr int kAlgorithmCapacity = 128;

using TimeText = uint32_t (*)(const ASN1_TIME*, char*, uint32_t*);

// The two standards need different converters, hence the function parameter. The buffer starts
// zeroed, so a conversion that writes nothing yields an empty string.
std::string l_time(TimeText convert, const ASN1_TIME* time) {
    char text[kTimeCapacity] = {};
    uint32_t capacity = sizeof(text);
    convert(time, text, &capacity);
    return text;
}

// OBJ_obj2txt with a last argument of 0 gives the object's name if it is known and the dotted
// number if not. It returns the full length even when the text was cut: a name of 128 characters
// would keep 127 in the buffer and return 128, which the test refuses. An n of 127 still fits with
// its NUL.
bool l_algorithm(const ASN1_OBJECT* oid, std::string* name) {
    char text[kAlgorithmCapacity] = {};
    const int n = OBJ_obj2txt(text, sizeof(text), oid, 0);
    if (n <= 0 || n >= kAlgorithmCapacity) {
        return false;
    }
    *name = text;
    return true;
}

bool l_base64(const ASN1_STRING* value, std::string* text) {
    return value != nullptr &&
           drav_c_sealBase64(ASN1_STRING_get0_data(value),
                             static_cast<size_t>(ASN1_STRING_length(value)), text);
}

// The fields that the seal records of both standards share.
template <typename Prop>
uint32_t l_fill(const Prop* prop, const SES_ESPictrueInfo_structure* pic,
                const ASN1_OCTET_STRING* cert, const ASN1_OBJECT* algorithm, TimeText convert,
                DravSealView* view) {
    // Picture and certificate come first, so their error wins when the algorithm is unreadable
    // too.
    if (!l_base64(pic->data, &view->picture) || !l_base64(cert, &view->certificate)) {
        return DRAV_E_BASE64_ENCODE;
    }
    if (!l_algorithm(algorithm, &view->algorithm)) {
        return DRAV_E_ALGORITHM_TEXT;
    }
    view->created = l_time(convert, prop->createDate);
    view->validStart = l_time(convert, prop->validStart);
    view->validEnd = l_time(convert, prop->validEnd);
    view->width = ASN1_INTEGER_get(pic->width);
    view->height = ASN1_INTEGER_get(pic->height);
    // Copied by length, because an ASN1_STRING need not end in NUL.
    view->name.assign(reinterpret_cast<const char*>(ASN1_STRING_get0_data(prop->name)),
                      static_cast<size_t>(ASN1_STRING_length(prop->name)));
    return DRAV_OK;
}

using Members = std::initializer_list<std::pair<const char*, const std::string*>>;

// An object of string members, and after `numbersAt` of them the two picture sizes.
std::string l_json(Members members, const DravSealView* sizes = nullptr, size_t numbersAt = 0) {
    DravJson object(cJSON_CreateObject());
    if (!object) {
        return std::string();
    }
    size_t i = 0;
    for (const auto& member : members) {
        // i advances only when sizes are wanted. With numbersAt 4, the summary's value, i is 4 on
        // reaching the fifth member, so picHight and picWidth land between signAlgoName and
        // sealPic. A numbersAt not below the member count would add no sizes at all.
        if (sizes != nullptr && i++ == numbersAt &&
            (cJSON_AddNumberToObject(object.get(), "picHight",
                                     static_cast<double>(sizes->height)) == nullptr ||
             cJSON_AddNumberToObject(object.get(), "picWidth", static_cast<double>(sizes->width)) ==
                 nullptr)) {
            return std::string();
        }
        if (cJSON_AddStringToObject(object.get(), member.first, member.second->c_str()) ==
            nullptr) {
            return std::string();
        }
    }
    const DravJsonText printed(cJSON_PrintUnformatted(object.get()));
    return printed ? std::string(printed.get()) : std::string();
}

}  // namespace

// l_fill copies values into strings and numbers, so the view stays valid after the decoded seal is
// released on return. The signer's certificate and algorithm sit in SES_SignInfo for DRAV_SEAL_GM,
// but directly in the seal for DRAV_SEAL_GB.
uint32_t drav_c_ci_sealViewOfDer(int32_t kind, const unsigned char* der, size_t length,
                                 DravSealView* view) {
    if (kind == DRAV_SEAL_GM) {
        const SealAsn1Ptr<SESeal> seal = SealAsn1Decode<SESeal>(der, length);
        if (!seal) {
            return DRAV_E_INVALID_ARGUMENT;
        }
        view->label = "TYPE2";
        const SES_SealInfo_structure* info = seal->SES_SealInfo;
        return l_fill(info->_prop, info->pic, seal->SES_SignInfo->cert,
                      seal->SES_SignInfo->signatureAlgorithm, drav_c_utils_getStandardTime, view);
    }
    if (kind == DRAV_SEAL_GB) {
        const SealAsn1Ptr<GBSESeal> seal = SealAsn1Decode<GBSESeal>(der, length);
        if (!seal) {
            return DRAV_E_INVALID_ARGUMENT;
        }
        view->label = "TYPE3";
        const GBSES_SealInfo_structure* info = seal->eSealInfo;
        return l_fill(info->_prop, info->pic, seal->cert, seal->aignAlgID,
                      drav_c_utils_GMTgetStandardTime, view);
    }
    return DRAV_E_FILE_READ;
}

// The name is converted first, so a failure there leaves the other fields untouched. Sizes lose
// their fraction: a width of 4250 becomes 42.
uint32_t drav_c_ci_sealViewOfRecord(const DravSealRecord& record, const std::string& picture,
                                    const std::string& certificate, DravSealView* view) {
    if (!drav_c_convertText("GBK", "UTF-8", record.sealName, &view->name)) {
        return DRAV_E_INVALID_ARGUMENT;
    }
    view->label = "TYPE1";
    view->created = drav_c_sealTimeText(record.created);
    view->validStart = drav_c_sealTimeText(record.validStart);
    view->validEnd = drav_c_sealTimeText(record.validEnd);
    view->algorithm = drav_c_sealAlgorithmName(record.algorithm);
    view->width = record.width / 100;
    view->height = record.height / 100;
    view->picture = picture;
    view->certificate = certificate;
    return DRAV_OK;
}

// The 4 is the index of sealPic, before which the sizes go; adding or moving a member ahead of it
// means changing that number.
std::string drav_c_ci_sealSummaryText(const DravSealView& v) {
    return l_json({{"sealType", &v.label},
                   {"notBefore", &v.validStart},
                   {"notAfter", &v.validEnd},
                   {"signAlgoName", &v.algorithm},
                   {"sealPic", &v.picture},
                   {"issuerCert", &v.certificate},
                   {"stampName", &v.name}},
                  &v, 4);
}

std::string drav_c_ci_sealDetailsText(const DravSealView& v) {
    return l_json({{"algorithm", &v.algorithm},
                   {"cert", &v.certificate},
                   {"createtime", &v.created},
                   {"starttime", &v.validStart},
                   {"endtime", &v.validEnd},
                   {"pic", &v.picture}});
}

std::string drav_c_ci_sealPictureText(const std::string& picture) {
    return l_json({{"pic", &picture}});
}
