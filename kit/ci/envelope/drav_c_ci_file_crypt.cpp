// File commands: 308 encrypts a host file under a random key enveloped for a certificate, 309
// opens such an envelope with the token and decrypts the file, 310 digests a file, 311 and 312
// encrypt and decrypt a file under a key derived from a PIN. Codes are unsigned.
//
// The paths come from the request and are used as given: the caller of the command interface
// is trusted to name files it may read and write (the kit runs with the application's rights
// and offers no sandbox). Outputs are the path followed by ".enc" or ".dec"; they are created
// only when they do not exist yet (O_EXCL), so a command never overwrites or follows a file
// that is already there.
//
// The PIN-derived key is the SHA-256 of the PIN folded to 16 bytes, without salt or iterations:
// stored files rely on it, so it stays, but it protects a file no better than the PIN is hard
// to guess.

#include <cjson/cJSON.h>
#include <openssl/crypto.h>
#include <openssl/sha.h>

#include <cstring>
#include <string>

#include "base/drav_c_codes.h"
#include "base/drav_c_owners.h"
#include "base/drav_c_wiped.h"
#include "ci/record/drav_c_ci_answer.h"
#include "ci/record/drav_c_ci_commands.h"
#include "ci/record/drav_c_ci_read.h"
#include "ci/record/drav_c_ci_require.h"
#include "ci/record/drav_c_ci_token_session.h"
#include "digest/drav_c_digest.h"
#include "envelope/api/drav_c_envelope.h"
#include "manage/drav_c_manage.h"
#include "util/drav_c_sm4.h"

namespace {

constexpr uint32_t kFileKey = 16;
constexpr size_t kPathBuffer = 512;
constexpr uint32_t kDigestBuffer = 2048;
constexpr uint32_t kDefaultDigest = 0x10004;
constexpr long kNoMemory = -2;

long l_fail(DRAV_RES_PARAM* res, long rc) {
    return drav_c_ci_reply(res, rc, DravCiSign::kUnsignedOwnNegative);
}

// The output path of a file operation, the member's path followed by suffix: 0, or
// DRAV_E_INVALID_ARGUMENT (said) when the member is empty or the output does not fit the kit's
// 512-byte path.
uint32_t l_outputPath(const DRAV_REQ_PARAM* req, DravCiText path, const char* suffix,
                      std::string& out) {
    if (uint32_t rc = drav_c_ci_require(req, {path})) {
        return rc;
    }
    out = std::string(path.chars) + suffix;
    if (out.size() >= kPathBuffer) {
        return drav_c_ci_refuse(req, path.member,
                                std::string("is a path too long: with \"") + suffix +
                                    "\" added it passes " + std::to_string(kPathBuffer - 1) +
                                    " characters");
    }
    return DRAV_OK;
}

// A one-member JSON object {name: value} as unformatted text; empty when memory is short.
std::string l_object(const char* name, const std::string& value) {
    DravJson object(cJSON_CreateObject());
    if (!object || cJSON_AddStringToObject(object.get(), name, value.c_str()) == nullptr) {
        return std::string();
    }
    const DravJsonText printed(cJSON_PrintUnformatted(object.get()));
    return printed ? std::string(printed.get()) : std::string();
}

// The base64 digest of a whole file by the kit's digest code (its low 16 bits).
uint32_t l_fileDigest(const std::string& path, uint32_t code, std::string& text) {
    unsigned char digest[kDigestBuffer];
    uint32_t length = sizeof(digest);
    uint32_t nid = 0;
    if (uint32_t rc =
            drav_c_utils_digestWithFilePath(path.c_str(), code & 0xFFFF, digest, &length, &nid)) {
        return rc;
    }
    text.clear();
    return drav_c_ci_appendBase64(digest, length, &text) ? DRAV_OK : DRAV_E_BASE64_ENCODE;
}

// The file key of a PIN: SHA-256 folded to 16 bytes.
void l_pinKey(const char* pin, CDravWiped& key) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(pin), std::strlen(pin), digest);
    for (uint32_t i = 0; i < kFileKey; ++i) {
        key.data()[i] = digest[i] ^ digest[i + kFileKey];
    }
    OPENSSL_cleanse(digest, sizeof(digest));
}

using FileCipher = uint32_t (*)(const char*, const char*, uint32_t, const unsigned char*, uint32_t);

// 311 and 312: the file at val under the PIN's key, answered {member: output path} as text.
long l_pinFile(const DRAV_REQ_PARAM* req, DRAV_RES_PARAM* res, FileCipher cipher,
               const char* suffix, const char* member) {
    std::string output;
    if (uint32_t rc = l_outputPath(req, drav_c_ci_nulEnded("raw", req->val), suffix, output)) {
        return l_fail(res, rc);
    }
    CDravWiped key;
    if (!key.Allocate(kFileKey)) {
        return l_fail(res, DRAV_E_MEMORY);
    }
    l_pinKey(req->pin, key);
    const uint32_t algorithm = req->algID != 0 ? req->algID : DRAV_SYM_SM4_ECB;
    if (uint32_t rc = cipher(req->val, req->deviceID, algorithm, key.data(), kFileKey)) {
        return l_fail(res, rc);
    }
    const std::string data = l_object(member, output);
    return drav_c_ci_reply(res, data.empty() ? DRAV_E_MEMORY : DRAV_OK,
                           DravCiSign::kUnsignedOwnNegative, data);
}

}  // namespace

long l_doCompositeEncryption(const DRAV_REQ_PARAM* req, DRAV_RES_PARAM* res) {
    DravCiBytes cert;
    if (uint32_t rc = drav_c_ci_readBase64(req, drav_c_ci_nulEnded("cert", req->cert),
                                           DravCiEmpty::kRefused, &cert)) {
        return l_fail(res, rc);
    }
    std::string encPath;
    if (uint32_t rc = l_outputPath(req, drav_c_ci_nulEnded("raw", req->val), ".enc", encPath)) {
        return l_fail(res, rc);
    }
    CDravWiped key;
    if (!key.Allocate(kFileKey)) {
        return l_fail(res, DRAV_E_MEMORY);
    }
    if (long rc = DRAV_C_GenRandomBytes(nullptr, kFileKey, key.data())) {
        return l_fail(res, rc);
    }
    DravCiBytes envelope(kDigestBuffer);
    uint32_t length = kDigestBuffer;
    if (long rc = DRAV_C_EncodeEnveloperWithCert(cert.data(), static_cast<uint32_t>(cert.size()),
                                                 DRAV_SYM_SM4_ECB, key.data(), kFileKey,
                                                 envelope.data(), &length)) {
        return l_fail(res, rc);
    }
    std::string env;
    if (!drav_c_ci_appendBase64(envelope.data(), length, &env)) {
        return l_fail(res, DRAV_E_BASE64_ENCODE);
    }
    if (uint32_t rc = drav_c_utils_encryptWithFilePath(req->val, req->deviceID, req->algID,
                                                       key.data(), kFileKey)) {
        return l_fail(res, rc);
    }
    std::string digest;
    if (req->usage != 0) {
        if (uint32_t rc = l_fileDigest(encPath, req->usage, digest)) {
            return l_fail(res, rc);
        }
    }
    DravJson object(cJSON_CreateObject());
    bool ok =
        object && cJSON_AddStringToObject(object.get(), "encpath", encPath.c_str()) &&
        cJSON_AddStringToObject(object.get(), "env", env.c_str()) &&
        (req->usage == 0 || cJSON_AddStringToObject(object.get(), "encdigest", digest.c_str()));
    const DravJsonText printed(ok ? cJSON_PrintUnformatted(object.get()) : nullptr);
    if (!printed) {
        return l_fail(res, DRAV_E_MEMORY);
    }
    return drav_c_ci_reply(res, DRAV_OK, DravCiSign::kUnsignedOwnNegative, printed.get(),
                           DRAV_CI_DATA_JSON);
}

long l_doCompositeDecryption(const DRAV_REQ_PARAM* req, DRAV_RES_PARAM* res) {
    DravCiBytes envelope;
    if (uint32_t rc = drav_c_ci_readBase64(req, drav_c_ci_nulEnded("raw", req->val),
                                           DravCiEmpty::kRefused, &envelope)) {
        return l_fail(res, rc);
    }
    std::string decPath;
    if (uint32_t rc =
            l_outputPath(req, drav_c_ci_nulEnded("filepath", req->cert), ".dec", decPath)) {
        return l_fail(res, rc);
    }
    CDravCiToken token(req->keySN);
    CDravWiped key;
    if (!key.Allocate(envelope.size())) {
        return l_fail(res, kNoMemory);
    }
    uint32_t keyLength = static_cast<uint32_t>(key.size());
    if (long rc = DRAV_C_DecodeEnveloper(token.Handle(), req->pin, envelope.data(),
                                         static_cast<uint32_t>(envelope.size()), req->usage,
                                         key.data(), &keyLength)) {
        return l_fail(res, rc);
    }
    const uint32_t algorithm = req->algID != 0 ? req->algID : DRAV_SYM_SM4_ECB;
    if (uint32_t rc = drav_c_utils_decryptWithFilePath(req->cert, req->deviceID, algorithm,
                                                       key.data(), keyLength)) {
        return l_fail(res, rc);
    }
    return drav_c_ci_reply(res, DRAV_OK, DravCiSign::kUnsignedOwnNegative, decPath);
}

long l_getHashForPath(const DRAV_REQ_PARAM* req, DRAV_RES_PARAM* res) {
    if (uint32_t rc = drav_c_ci_require(req, {drav_c_ci_nulEnded("raw", req->val)})) {
        return l_fail(res, rc);
    }
    std::string digest;
    const uint32_t rc =
        l_fileDigest(req->val, req->algID != 0 ? req->algID : kDefaultDigest, digest);
    return drav_c_ci_reply(res, rc, DravCiSign::kUnsignedOwnNegative, digest);
}

long l_doEncryptionForPath(const DRAV_REQ_PARAM* req, DRAV_RES_PARAM* res) {
    return l_pinFile(req, res, drav_c_utils_encryptWithFilePath, ".enc", "encpath");
}

long l_doDecryptionForPath(const DRAV_REQ_PARAM* req, DRAV_RES_PARAM* res) {
    return l_pinFile(req, res, drav_c_utils_decryptWithFilePath, ".dec", "raw");
}
