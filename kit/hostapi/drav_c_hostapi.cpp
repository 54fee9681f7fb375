/*
 * Offers digests, base64, host files and HTTP posts as plain C exports over the kit's internal
 * helpers. The exports check what must hold before the helper is called, such as a length pointer
 * or a port range, then pass the arguments on and bring the result to a long. They share no state
 * and may be called in any order.
 */
#include "hostapi/drav_hostapi.h"

#include <openssl/crypto.h>

#include <climits>
#include <cstring>

#include "base/drav_c_codes.h"
#include "digest/drav_c_digest.h"
#include "net/https_post.h"
#include "util/drav_c_base64.h"
#include "util/drav_c_file.h"

namespace {

// A port the posts can take: larger numbers are no port at all.
bool l_portOk(uint32_t port) {
    return port <= 65535;
}

}  // namespace

long DRAV_C_HashDataWithAlgID(uint32_t code, const unsigned char* data, uint32_t length,
                              unsigned char* digest, uint32_t* digestLength) {
    if (digestLength == nullptr) {
        return drav_c_signExtend(DRAV_E_INVALID_ARGUMENT);
    }
    // The helper wants a place for this value, but the export has no parameter for it, so it is
    // dropped.
    uint32_t nid = 0;
    return drav_c_signExtend(drav_c_utils_digest(static_cast<int32_t>(code & 0xFFFF), data, length,
                                                 digest, digestLength, &nid));
}

long DRAV_C_b64tohex(const char* text, unsigned char* buffer, uint32_t* length) {
    if (length == nullptr) {
        return drav_c_signExtend(DRAV_E_INVALID_ARGUMENT);
    }
    return drav_c_signExtend(drav_c_utils_b64tohex2(text, buffer, length));
}

long DRAV_C_Dob64tohex(const char* text, unsigned char** data, uint32_t* length) {
    if (data == nullptr || length == nullptr) {
        return drav_c_signExtend(DRAV_E_INVALID_ARGUMENT);
    }
    *data = nullptr;
    // Decoding takes two passes: the null buffer asks for the size alone, then the second call
    // gets that size as its capacity. *length is written only after both have succeeded.
    uint32_t size = 0;
    uint32_t rc = drav_c_utils_b64tohex2(text, nullptr, &size);
    if (rc != DRAV_OK) {
        return drav_c_signExtend(rc);
    }
    // The block comes from OpenSSL's allocator and passes to the caller, so it must be released
    // through that allocator, not with free or delete.
    unsigned char* out = static_cast<unsigned char*>(OPENSSL_zalloc(size));
    if (out == nullptr) {
        return drav_c_signExtend(DRAV_E_MEMORY);
    }
    rc = drav_c_utils_b64tohex2(text, out, &size);
    if (rc != DRAV_OK) {
        // The buffer has not been handed out yet, so it is released here, and wiped because it may
        // hold decoded bytes.
        OPENSSL_clear_free(out, size);
        return drav_c_signExtend(rc);
    }
    *data = out;
    *length = size;
    return 0;
}

long DRAV_C_Dohex2b64(const unsigned char* data, uint32_t length, char** text) {
    return drav_c_utils_hex2b64(data, length, text);
}

long DRAV_C_hex2b64(const unsigned char* data, uint32_t length, char* text) {
    if (text == nullptr) {
        return -1;
    }
    char* encoded = nullptr;
    if (drav_c_utils_hex2b64(data, length, &encoded) != 0) {
        return -1;
    }
    // The terminator is left out: 4 bytes encode to 8 characters and exactly 8 are written. A
    // caller that wants a C string must add the NUL itself.
    std::memcpy(text, encoded, strlen(encoded));
    OPENSSL_free(encoded);
    return 0;
}

long DRAV_C_WriteFile(const char* path, const unsigned char* data, uint32_t length) {
    return drav_c_utils_writeFile(path, data, length);
}

long DRAV_C_ReadFile(const char* path, unsigned char* buffer, uint32_t* length) {
    // The cast makes a 32-bit 0xFFFFFFFF come out as -1 even where long has 64 bits.
    return static_cast<int32_t>(drav_c_utils_readFile(path, buffer, length));
}

long DRAV_C_HttpPost(const char* host, uint32_t port, const char* path, const char* body,
                     uint32_t bodyLength, char* reply, uint32_t* replyLength) {
    // The test must precede the cast to int: a port of 4294967295 would otherwise arrive as -1.
    // Port 0 passes here.
    if (!l_portOk(port)) {
        return drav_c_signExtend(DRAV_E_INVALID_ARGUMENT);
    }
    return http_post(host, static_cast<int>(port), path, body, bodyLength, reply, replyLength);
}

long DRAV_C_HttpsPost(const char* host, uint32_t port, const char* path, const char* body,
                      uint32_t bodyLength, char* reply, uint32_t* replyLength) {
    if (!l_portOk(port)) {
        return drav_c_signExtend(DRAV_E_INVALID_ARGUMENT);
    }
    return https_post(host, static_cast<int>(port), path, body, bodyLength, reply, replyLength);
}

long DRAV_C_HttpTimeStampPost(const char* host, uint32_t port, const char* path,
                              const unsigned char* body, uint32_t bodyLength, unsigned char* reply,
                              uint32_t* replyLength) {
    if (!l_portOk(port)) {
        return drav_c_signExtend(DRAV_E_INVALID_ARGUMENT);
    }
    return http_post_timestamp(host, static_cast<int>(port), path, body, bodyLength, reply,
                               replyLength);
}
