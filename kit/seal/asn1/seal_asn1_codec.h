// What the seal structures of both standards share: the codec set that libdrav exports for
// every record type, and owning pointers with DER helpers for the kit's own C++ code.
//
// For a record type T the exported set is the ASN.1 library's: d2i_T reads one element (the
// record is reused when *a is not null; *in is advanced past the element; null when the bytes
// do not decode, never reading beyond len), i2d_T writes the DER (with *out null the library
// allocates the buffer, released with OPENSSL_free; negative on failure), T_new makes an empty
// record, T_free releases a record and everything it points to. T_it is the record's item
// template, for the library's generic ASN1_item_* functions inside the kit.
#pragma once

#include <climits>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include <openssl/asn1.h>
#include <openssl/crypto.h>

#include "drav_export.h"

template <typename T>
struct SealAsn1Codec;

#define SEAL_ASN1_CODECS(T)                                                                        \
    DRAV_EXPORT T* d2i_##T(T** a, const unsigned char** in, long len);                             \
    DRAV_EXPORT int i2d_##T(const T* a, unsigned char** out);                                      \
    DRAV_EXPORT T* T##_new(void);                                                                  \
    DRAV_EXPORT void T##_free(T* a);                                                               \
    extern "C" const ASN1_ITEM* T##_it(void);                                                      \
    template <>                                                                                    \
    struct SealAsn1Codec<T> {                                                                      \
        static T* Decode(const unsigned char** in, long len) { return d2i_##T(nullptr, in, len); } \
        static int Encode(const T* record, unsigned char** out) { return i2d_##T(record, out); }   \
        static void Free(T* record) { T##_free(record); }                                          \
    };

// The exported codec set under the name of an alias, for a record that two standards share; the
// kit's own code reaches it through the codecs of the record it names.
#define SEAL_ASN1_CODECS_OF_ALIAS(T)                                   \
    DRAV_EXPORT T* d2i_##T(T** a, const unsigned char** in, long len); \
    DRAV_EXPORT int i2d_##T(const T* a, unsigned char** out);          \
    DRAV_EXPORT T* T##_new(void);                                      \
    DRAV_EXPORT void T##_free(T* a);

template <typename T>
struct SealAsn1Free {
    void operator()(T* record) const { SealAsn1Codec<T>::Free(record); }
};

// A record owned by the kit, released with everything it points to.
template <typename T>
using SealAsn1Ptr = std::unique_ptr<T, SealAsn1Free<T>>;

// The record in the first element of der (bytes after that element are ignored); null when
// they do not decode as T.
template <typename T>
SealAsn1Ptr<T> SealAsn1Decode(const uint8_t* der, size_t len) {
    if (der == nullptr || len == 0 || len > LONG_MAX) {
        return nullptr;
    }
    const unsigned char* p = der;
    return SealAsn1Ptr<T>(SealAsn1Codec<T>::Decode(&p, static_cast<long>(len)));
}

// The DER of a record into out; false when the record cannot be encoded (a required member
// missing, a CHOICE without its alternative) or memory runs out.
template <typename T>
bool SealAsn1Encode(const T& record, std::vector<uint8_t>* out) {
    unsigned char* der = nullptr;
    const int len = SealAsn1Codec<T>::Encode(&record, &der);
    if (len <= 0) {
        OPENSSL_free(der);
        return false;
    }
    out->assign(der, der + len);
    OPENSSL_free(der);
    return true;
}
