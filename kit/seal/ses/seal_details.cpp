// The detail readers: the header, property and maker's fields of a seal of either standard.

#include <cstddef>
#include <vector>

#include "base/drav_c_barrier.h"
#include "base/drav_c_codes.h"
#include "seal/asn1/gb_seal_asn1_def.h"
#include "seal/asn1/sm_seal_asn1_def.h"
#include "seal/ses/drav_c_seal.h"
#include "seal/ses/seal_output.h"

namespace {

// One caller buffer with its length pointer. Its position in the list given to l_putDetails picks
// the value of the same index in Details.
struct Output {
    unsigned char* buffer;
    uint32_t* length;
};

// The values of a seal in output order; `ready` of them could be made (the next one could not).
struct Details {
    std::vector<DravSealBytes> values;
    // Raised to values.size() after each group that succeeded, so a group counts whole or not at
    // all.
    size_t ready = 0;
    void Add(DravSealBytes value) { values.push_back(std::move(value)); }
};

// Header and property fields 1 to 5 of either standard.
template <typename Header, typename Prop>
void l_common(const Header* header, const Prop* prop, Details* d) {
    // The order is the output index: _ID is 0 and name is 4. One template serves both standards
    // because their records use the same member names.
    d->Add(drav_c_sealBytes(header->_ID));
    d->Add(drav_c_sealBytes(header->version));
    d->Add(drav_c_sealBytes(header->Vid));
    d->Add(drav_c_sealBytes(prop->type));
    d->Add(drav_c_sealBytes(prop->name));
}

template <typename Prop>
void l_dates(const Prop* prop, Details* d) {
    // These follow the certificate at index 5, so they are 6, 7 and 8. The bytes are the time as
    // stored, not converted to another form.
    d->Add(drav_c_sealBytes(prop->validStart));
    d->Add(drav_c_sealBytes(prop->validEnd));
    d->Add(drav_c_sealBytes(prop->createDate));
}

// Outputs 1 to 10; a missing first certificate or an unreadable maker's certificate stops the
// values there.
Details l_details(const SESeal& seal) {
    Details d;
    const SES_SealInfo_structure* info = seal.SES_SealInfo;
    l_common(info->_header, info->_prop, &d);
    // Five values are ready from here on, whatever the certificates hold.
    d.ready = d.values.size();
    // sk_X509_value gives null for an empty or absent list and drav_c_sealCertDer turns null into
    // an empty value, so the one test below covers a missing certificate and one that does not
    // encode.
    X509* first = sk_X509_value(info->_prop->certList, 0);
    const DravSealBytes cert = drav_c_sealCertDer(first);
    if (cert.empty()) {
        return d;
    }
    d.Add(cert);
    l_dates(info->_prop, &d);
    d.ready = d.values.size();
    DravSealBytes maker;
    // The maker is the subject name of the certificate in SES_SignInfo. If it cannot be read,
    // ready stays at 9 and the tenth output is refused.
    if (!drav_c_sealSubjectDer(seal.SES_SignInfo->cert, &maker)) {
        return d;
    }
    d.Add(maker);
    d.ready = d.values.size();
    return d;
}

// Outputs 1 to 11.
Details l_details(const GBSESeal& seal) {
    Details d;
    const GBSES_SealInfo_structure* info = seal.eSealInfo;
    l_common(info->_header, info->_prop, &d);
    d.ready = d.values.size();
    const GBSES_CerList_structure* list = info->_prop->certList;
    // The type tells which member of d is set, so d.certs may be read just for
    // GBSES_CERLIST_CERTS. Another type counts as no certificate and leaves ready at 5.
    const ASN1_OCTET_STRING* first =
        list->type == GBSES_CERLIST_CERTS ? sk_ASN1_OCTET_STRING_value(list->d.certs, 0) : nullptr;
    if (first == nullptr) {
        return d;
    }
    // The entry is an octet string, so its contents are copied without parsing, unlike the X509
    // object of the other standard, which has to be encoded.
    d.Add(drav_c_sealBytes(first));
    l_dates(info->_prop, &d);
    d.ready = d.values.size();
    DravSealBytes maker;
    // The algorithm is added after the maker, so an unreadable maker's certificate withholds
    // outputs 10 and 11.
    if (!drav_c_sealSubjectDer(seal.cert, &maker)) {
        return d;
    }
    d.Add(maker);
    d.Add(drav_c_sealOidDer(seal.aignAlgID));
    d.ready = d.values.size();
    return d;
}

template <typename T>
long l_putDetails(const unsigned char* der, uint32_t length, const std::vector<Output>& outputs) {
    return drav_c_barrier<long>(DRAV_E_MEMORY, [&]() -> long {
        const SealAsn1Ptr<T> seal = SealAsn1Decode<T>(der, length);
        if (!seal) {
            return DRAV_E_INVALID_ARGUMENT;
        }
        const Details d = l_details(*seal);
        for (size_t i = 0; i < outputs.size(); ++i) {
            // Values are written one by one, so an error can come after earlier outputs were
            // filled. With no first certificate ready is 5: indexes 0 to 4 are written, then index
            // 5 returns DRAV_E_INVALID_ARGUMENT.
            if (i >= d.ready) {
                return DRAV_E_INVALID_ARGUMENT;
            }
            // A nonzero code stops at this value; the buffers and lengths after it stay untouched.
            if (uint32_t rc = drav_c_sealPut(d.values[i], outputs[i].buffer, outputs[i].length)) {
                return rc;
            }
        }
        return DRAV_OK;
    });
}

}  // namespace

long getSMSealDetail(const unsigned char* seal, uint32_t length, unsigned char* id,
                     uint32_t* idLength, unsigned char* version, uint32_t* versionLength,
                     unsigned char* vid, uint32_t* vidLength, unsigned char* type,
                     uint32_t* typeLength, unsigned char* name, uint32_t* nameLength,
                     unsigned char* cert, uint32_t* certLength, unsigned char* validStart,
                     uint32_t* validStartLength, unsigned char* validEnd, uint32_t* validEndLength,
                     unsigned char* createDate, uint32_t* createDateLength, unsigned char* maker,
                     uint32_t* makerLength) {
    // The pairs must stand in the order in which l_details adds the values. A swap would put a
    // value into the wrong buffer without any error.
    return l_putDetails<SESeal>(seal, length,
                                {{id, idLength},
                                 {version, versionLength},
                                 {vid, vidLength},
                                 {type, typeLength},
                                 {name, nameLength},
                                 {cert, certLength},
                                 {validStart, validStartLength},
                                 {validEnd, validEndLength},
                                 {createDate, createDateLength},
                                 {maker, makerLength}});
}

long getGBSealDetail(const unsigned char* seal, uint32_t length, unsigned char* id,
                     uint32_t* idLength, unsigned char* version, uint32_t* versionLength,
                     unsigned char* vid, uint32_t* vidLength, unsigned char* type,
                     uint32_t* typeLength, unsigned char* name, uint32_t* nameLength,
                     unsigned char* cert, uint32_t* certLength, unsigned char* validStart,
                     uint32_t* validStartLength, unsigned char* validEnd, uint32_t* validEndLength,
                     unsigned char* createDate, uint32_t* createDateLength, unsigned char* maker,
                     uint32_t* makerLength, unsigned char* algorithm, uint32_t* algorithmLength) {
    // The eleventh pair receives the DER of aignAlgID, which getSMSealDetail has no output for.
    return l_putDetails<GBSESeal>(seal, length,
                                  {{id, idLength},
                                   {version, versionLength},
                                   {vid, vidLength},
                                   {type, typeLength},
                                   {name, nameLength},
                                   {cert, certLength},
                                   {validStart, validStartLength},
                                   {validEnd, validEndLength},
                                   {createDate, createDateLength},
                                   {maker, makerLength},
                                   {algorithm, algorithmLength}});
}
