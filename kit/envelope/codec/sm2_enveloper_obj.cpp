/*
 * Exchanges the identifier at the front of a DER SEQUENCE and keeps the bytes after it as they
 * are. SM2EnveloperObj_new parses the input and stores the new identifier with a copy of the rest,
 * a2d_SM2EnveloperObj writes both under a fresh header, and SM2EnveloperObj_free releases them.
 * The old identifier only has to decode; its value is not compared with anything.
 */
#include "envelope/codec/sm2_enveloper_obj.h"

#include <openssl/crypto.h>
#include <openssl/objects.h>

#include <climits>
#include <cstring>
#include <memory>

#include "base/drav_c_codes.h"
#include "base/drav_c_output.h"
#include "envelope/codec/sm2_envelope_asn1_def.h"

namespace {

constexpr const char* kPkcs7EnvelopedOid = "1.2.840.113549.1.7.3";

// The content of the one SEQUENCE that der holds: false for another tag, an indefinite or
// non-shortest length, or bytes after the SEQUENCE.
bool l_sequenceContent(const unsigned char* der, long length, const unsigned char** content,
                       long* contentLength) {
    const unsigned char* p = der;
    int tag = 0;
    int xclass = 0;
    const int flags = ASN1_get_object(&p, contentLength, &tag, &xclass, length);
    if ((flags & 0x80) != 0 || flags != V_ASN1_CONSTRUCTED || tag != V_ASN1_SEQUENCE ||
        xclass != V_ASN1_UNIVERSAL) {
        return false;
    }
    *content = p;
    // ASN1_object_size gives the shortest encoding's size, so one comparison catches both padded
    // lengths and extra bytes. Five content bytes need 7 in all; with a two-byte length field, or
    // one byte after the end, the input has 8 and is refused.
    return ASN1_object_size(1, static_cast<int>(*contentLength), V_ASN1_SEQUENCE) == length;
}

}  // namespace

uint32_t SM2EnveloperObj_new(const unsigned char* der, uint64_t length, uint32_t kind,
                             SM2EnveloperObj** out) {
    if (out == nullptr) {
        return DRAV_E_INVALID_ARGUMENT;
    }
    *out = static_cast<SM2EnveloperObj*>(OPENSSL_zalloc(sizeof(SM2EnveloperObj)));
    // The zeroed object lets SM2EnveloperObj_free work after a failure at any later step. The old
    // value of out is overwritten, so an object still held there must be released first.
    if (*out == nullptr) {
        return DRAV_E_MEMORY;
    }
    const unsigned char* content = nullptr;
    long contentLength = 0;
    if (der == nullptr || length == 0 || length > INT_MAX ||
        !l_sequenceContent(der, static_cast<long>(length), &content, &contentLength)) {
        return DRAV_E_SM2_ENCODING;
    }
    const unsigned char* p = content;
    // Decoded only to check it and to move p to the first byte after it.
    ASN1_OBJECT* parsed = d2i_ASN1_OBJECT(nullptr, &p, contentLength);
    if (parsed == nullptr) {
        return DRAV_E_SM2_ENCODING;
    }
    ASN1_OBJECT_free(parsed);
    const size_t restLength = static_cast<size_t>(content + contentLength - p);
    SM2EnveloperObj* object = *out;
    object->oid = OBJ_txt2obj(kind != 0 ? SM2_ENVELOPE_OID : kPkcs7EnvelopedOid, 1);
    // One byte is requested for an empty rest, since a null from a zero-size allocation would look
    // like a lack of memory.
    object->rest = static_cast<unsigned char*>(OPENSSL_malloc(restLength > 0 ? restLength : 1));
    if (object->oid == nullptr || object->rest == nullptr) {
        return DRAV_E_MEMORY;
    }
    if (restLength > 0) {
        std::memcpy(object->rest, p, restLength);
    }
    object->restLength = restLength;
    return DRAV_OK;
}

uint32_t a2d_SM2EnveloperObj(const SM2EnveloperObj* object, unsigned char* out, uint32_t* length) {
    if (object == nullptr || object->oid == nullptr || object->rest == nullptr ||
        length == nullptr) {
        return DRAV_E_SM2_ENCODING;
    }
    const int oidLength = i2d_ASN1_OBJECT(object->oid, nullptr);
    // Keeps the sum below within int.
    if (oidLength <= 0 || object->restLength > INT_MAX - static_cast<size_t>(oidLength)) {
        return DRAV_E_SM2_ENCODING;
    }
    const int contentLength = oidLength + static_cast<int>(object->restLength);
    // The header is sized anew because the identifiers differ in length: envelopedData takes 11
    // bytes and the SM2 one 12. Content of 127 bytes grows to 128, which needs a second length
    // byte, so the whole goes from 129 to 131.
    const int total = ASN1_object_size(1, contentLength, V_ASN1_SEQUENCE);
    if (total <= 0) {
        return DRAV_E_SM2_ENCODING;
    }
    std::unique_ptr<unsigned char[]> der(new (std::nothrow) unsigned char[total]);
    if (!der) {
        return DRAV_E_MEMORY;
    }
    unsigned char* p = der.get();
    ASN1_put_object(&p, 1, contentLength, V_ASN1_SEQUENCE, V_ASN1_UNIVERSAL);
    i2d_ASN1_OBJECT(object->oid, &p);
    std::memcpy(p, object->rest, object->restLength);
    return drav_c_putBytes(der.get(), static_cast<size_t>(total), out, length);
}

// The caller's pointer is not cleared and must not be used afterwards.
uint32_t SM2EnveloperObj_free(SM2EnveloperObj* object) {
    if (object != nullptr) {
        ASN1_OBJECT_free(object->oid);
        OPENSSL_free(object->rest);
        OPENSSL_free(object);
    }
    return DRAV_OK;
}
