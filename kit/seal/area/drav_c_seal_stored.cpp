/*
 * Reads seal files from the token into vectors and finds out what kind of seal they hold. File
 * reads pass through l_readWhole to one of two seal exports, and the readers for seal 1 and for
 * numbered seals build on them. The base64 helpers turn stored text into DER bytes and back
 * without a token.
 */
#include "seal/area/drav_c_seal_stored.h"

#include <openssl/crypto.h>

#include <climits>

#include "base/drav_c_codes.h"
#include "seal/area/drav_c_seal_area.h"
#include "seal/kind/seal_kind.h"
#include "util/drav_c_base64.h"

namespace {

enum : uint32_t { kCert = 1, kPicture = 2 };

template <typename Read>
long l_readWhole(Read read, DravSealFile* content) {
    // The null buffer asks for the size, and the second call fetches the bytes. An empty file
    // skips that call, since data() of an empty vector may be null and would ask for the size
    // again.
    uint32_t length = 0;
    if (long rc = read(nullptr, &length)) {
        return rc;
    }
    content->assign(length, 0);
    if (length == 0) {
        return DRAV_OK;
    }
    if (long rc = read(content->data(), &length)) {
        content->clear();
        return rc;
    }
    // Cuts the zero padding if the second read reports fewer bytes than the first.
    content->resize(length);
    return DRAV_OK;
}

}  // namespace

long drav_c_sealReadFile(DRAV_HANDLE handle, uint32_t kind, DravSealFile* content) {
    return l_readWhole(
        [&](unsigned char* buffer, uint32_t* length) {
            return DRAV_C_GetSealInfo(handle, kind, buffer, length);
        },
        content);
}

long drav_c_sealReadNumbered(DRAV_HANDLE handle, uint32_t number, DravSealFile* content) {
    return l_readWhole(
        [&](unsigned char* buffer, uint32_t* length) {
            return DRAV_C_GetSealInfoEx(handle, number, buffer, length);
        },
        content);
}

long drav_c_sealReadFirst(DRAV_HANDLE handle, DravFirstSeal* seal) {
    if (drav_c_sealReadFile(handle, kCert, &seal->cert) != DRAV_OK) {
        seal->cert.clear();
    }
    // With null data only the length can decide; a 968-byte "Cert" returns below with picture left
    // empty.
    seal->kind = chkSealType(nullptr, static_cast<uint32_t>(seal->cert.size()));
    if (seal->kind == DRAV_SEAL_VELTO || seal->kind == DRAV_SEAL_PICTURE_ONLY) {
        return DRAV_OK;
    }
    // Without "Picture" there is no seal 1, whatever the token's reason.
    if (drav_c_sealReadFile(handle, kPicture, &seal->picture) != DRAV_OK) {
        return DRAV_E_FILE_READ;
    }
    seal->kind = chkSealType(seal->picture.data(), static_cast<uint32_t>(seal->picture.size()));
    return DRAV_OK;
}

long drav_c_sealReadNumberedSeal(DRAV_HANDLE handle, uint32_t number, DravNumberedSeal* seal) {
    DravSealFile content;
    if (long rc = drav_c_sealReadNumbered(handle, number, &content)) {
        return rc;
    }
    seal->text.assign(content.begin(), content.end());
    if (content.empty()) {
        return DRAV_OK;
    }
    // Base64 has no "<", so this prefix cannot begin an encoded DER seal.
    if (seal->text.compare(0, 2, "<I") == 0) {
        seal->kind = DRAV_SEAL_VELTO;
        return DRAV_OK;
    }
    if (!drav_c_sealUnbase64(seal->text, &seal->der)) {
        return DRAV_E_BASE64_DECODE;
    }
    seal->kind = chkSealTypeEx(seal->der.data(), static_cast<uint32_t>(seal->der.size()));
    return DRAV_OK;
}

bool drav_c_sealUnbase64(const std::string& text, DravSealFile* bytes) {
    unsigned char* data = nullptr;
    uint32_t length = 0;
    if (drav_c_utils_b64tohex(text.c_str(), &data, &length) != 0) {
        return false;
    }
    // The decoder allocated data, so the bytes are copied before it is freed.
    bytes->assign(data, data + length);
    OPENSSL_free(data);
    return true;
}

bool drav_c_sealBase64(const unsigned char* data, size_t length, std::string* text) {
    char* encoded = nullptr;
    // Without the upper bound, 4294967296 bytes would be cast to a length of 0.
    if (length == 0 || length > UINT32_MAX ||
        drav_c_utils_hex2b64(data, static_cast<uint32_t>(length), &encoded) != 0) {
        return false;
    }
    text->assign(encoded);
    OPENSSL_free(encoded);
    return true;
}
