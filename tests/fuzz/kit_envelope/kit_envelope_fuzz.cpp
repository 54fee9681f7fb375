// The kit's envelope and SM2 ciphertext readers take bytes from outside (envelopes, wrapped
// keys). Whatever the bytes:
// - an envelope that either splitter accepts yields a key and a content that are slices of the
//   input, of the lengths the size query reported, and the PKCS#7 splitter accepts only what
//   l_isPKCS7Enveloper calls an envelope;
// - an SM2 ciphertext that parses converts to the compact record and back to DER, and that DER
//   reads back to the same record (the conversion is a fixed point after one round);
// - the envelope object's DER reads back, with the same kind, to the same DER, its remainder a
//   slice of the input.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "envelope/codec/pkcs7_enveloper.h"
#include "envelope/codec/sm2_enveloper_obj.h"
#include "sm2cipher/sm2cipher_asn.h"

namespace {

using Bytes = std::vector<unsigned char>;

bool IsSlice(const Bytes& part, const uint8_t* data, size_t size) {
    if (part.empty()) {
        return true;
    }
    for (size_t i = 0; i + part.size() <= size; ++i) {
        if (std::memcmp(data + i, part.data(), part.size()) == 0) {
            return true;
        }
    }
    return false;
}

template <typename Split>
bool Split(Split split, const uint8_t* data, uint32_t size, Bytes& key, Bytes& content) {
    uint32_t keyLength = 0;
    uint32_t contentLength = 0;
    if (split(data, size, nullptr, &keyLength, nullptr, &contentLength) != 0) {
        return false;
    }
    key.assign(keyLength, 0);
    content.assign(contentLength, 0);
    const uint32_t wantKey = keyLength;
    const uint32_t wantContent = contentLength;
    if (split(data, size, key.data(), &keyLength, content.data(), &contentLength) != 0 ||
        keyLength != wantKey || contentLength != wantContent) {
        __builtin_trap();
    }
    return true;
}

long SplitSm2(const unsigned char* e, uint32_t n, unsigned char* k, uint32_t* kl, unsigned char* c,
              uint32_t* cl) {
    return l_decodeSM2Enveloper(e, n, k, kl, c, cl, nullptr);
}

Bytes Record(const uint8_t* der, size_t size, bool* ok) {
    SM2CipherObj* object = nullptr;
    unsigned char* record = nullptr;
    *ok = SM2CipherObj_new(der, size, &object) == 0 &&
          i2a_SM2Cipher2ECCEncryptData(object, &record) == 0;
    SM2CipherObj_free(object);
    Bytes out;
    if (*ok) {
        uint32_t cipherLength = 0;
        std::memcpy(&cipherLength, record + 96, 4);
        out.assign(record, record + 100 + cipherLength);
    }
    free(record);
    return out;
}

Bytes Der(const Bytes& record) {
    uint32_t length = 0;
    if (a2d_SM2Cipher(record.data(), nullptr, &length) != 0) {
        __builtin_trap();
    }
    Bytes der(length);
    if (a2d_SM2Cipher(record.data(), der.data(), &length) != 0 || length != der.size()) {
        __builtin_trap();
    }
    return der;
}

Bytes ObjectDer(const uint8_t* data, size_t size, uint32_t kind, bool* ok) {
    SM2EnveloperObj* object = nullptr;
    *ok = SM2EnveloperObj_new(data, size, kind, &object) == 0;
    Bytes out;
    uint32_t length = 0;
    if (*ok) {
        if (a2d_SM2EnveloperObj(object, nullptr, &length) != 0) {
            __builtin_trap();
        }
        out.resize(length);
        if (a2d_SM2EnveloperObj(object, out.data(), &length) != 0 ||
            !IsSlice(Bytes(object->rest, object->rest + object->restLength), data, size)) {
            __builtin_trap();
        }
    }
    SM2EnveloperObj_free(object);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const uint32_t length = static_cast<uint32_t>(size);
    Bytes key;
    Bytes content;
    if (Split(l_decodePKCS7Enveloper, data, length, key, content)) {
        if (l_isPKCS7Enveloper(data, length) != 1 || !IsSlice(key, data, size) ||
            !IsSlice(content, data, size)) {
            __builtin_trap();
        }
    }
    if (Split(SplitSm2, data, length, key, content) &&
        (!IsSlice(key, data, size) || !IsSlice(content, data, size))) {
        __builtin_trap();
    }

    bool ok = false;
    const Bytes record = Record(data, size, &ok);
    if (ok) {
        const Bytes der = Der(record);
        bool again = false;
        if (Record(der.data(), der.size(), &again) != record || !again) {
            __builtin_trap();
        }
    }

    for (uint32_t kind : {0u, 1u}) {
        const Bytes der = ObjectDer(data, size, kind, &ok);
        if (ok) {
            bool again = false;
            if (ObjectDer(der.data(), der.size(), kind, &again) != der || !again) {
                __builtin_trap();
            }
        }
    }
    return 0;
}
