/*
 * Turns OpenSSL objects into byte vectors and copies those into caller buffers. The object
 * encoders share l_der, and the copies leave through drav_c_sealPut. Failures inside show as an
 * empty vector or false; a result code first appears at the output step.
 */
#include "seal/ses/seal_output.h"

#include "base/drav_c_codes.h"
#include "base/drav_c_output.h"
#include "base/drav_c_owners.h"

namespace {

// 4294967295 is accepted; 4294967296 and negative values are refused, with out left unset.
bool l_u32(const ASN1_INTEGER* value, uint32_t* out) {
    uint64_t n = 0;
    if (value == nullptr || ASN1_INTEGER_get_uint64(&n, value) != 1 || n > UINT32_MAX) {
        return false;
    }
    *out = static_cast<uint32_t>(n);
    return true;
}

// Given a null pointer to fill, the i2d call allocates the buffer itself, so the bytes are copied
// and the buffer released with OPENSSL_free. A null value or a failed encoding ends as an empty
// vector.
template <typename T, typename Encode>
DravSealBytes l_der(T* value, Encode encode) {
    unsigned char* der = nullptr;
    const int length = value != nullptr ? encode(value, &der) : -1;
    DravSealBytes bytes;
    if (length > 0) {
        bytes.assign(der, der + length);
    }
    OPENSSL_free(der);
    return bytes;
}

}  // namespace

DravSealBytes drav_c_sealBytes(const ASN1_STRING* value) {
    if (value == nullptr) {
        return DravSealBytes();
    }
    const unsigned char* data = ASN1_STRING_get0_data(value);
    return DravSealBytes(data, data + ASN1_STRING_length(value));
}

DravSealBytes drav_c_sealOidDer(const ASN1_OBJECT* oid) {
    return l_der(oid,
                 [](const ASN1_OBJECT* o, unsigned char** out) { return i2d_ASN1_OBJECT(o, out); });
}

DravSealBytes drav_c_sealCertDer(X509* cert) {
    return l_der(cert, [](X509* c, unsigned char** out) { return i2d_X509(c, out); });
}

bool drav_c_sealSubjectDer(const ASN1_OCTET_STRING* cert, DravSealBytes* name) {
    if (cert == nullptr) {
        return false;
    }
    const unsigned char* p = ASN1_STRING_get0_data(cert);
    const DravX509 x509(d2i_X509(nullptr, &p, ASN1_STRING_length(cert)));
    if (!x509) {
        return false;
    }
    *name = l_der(X509_get_subject_name(x509.get()),
                  [](X509_NAME* n, unsigned char** out) { return i2d_X509_NAME(n, out); });
    return !name->empty();
}

uint32_t drav_c_sealPut(const DravSealBytes& value, unsigned char* out, uint32_t* length) {
    return drav_c_putBytes(value.data(), value.size(), out, length);
}

uint32_t drav_c_sealPutPicture(const SES_ESPictrueInfo_structure* pic, unsigned char* out,
                               uint32_t* length, uint32_t* width, uint32_t* height) {
    uint32_t w = 0;
    uint32_t h = 0;
    // Both numbers are read into locals before either is written, so a bad height leaves the
    // caller's width untouched too.
    if (pic == nullptr || !l_u32(pic->width, &w) || !l_u32(pic->height, &h)) {
        return DRAV_E_INVALID_ARGUMENT;
    }
    if (width != nullptr) {
        *width = w;
    }
    if (height != nullptr) {
        *height = h;
    }
    return drav_c_sealPut(drav_c_sealBytes(pic->data), out, length);
}
