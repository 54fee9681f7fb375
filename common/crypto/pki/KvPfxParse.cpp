#include <cstring>

#include "KvDer.h"
#include "KvFile.h"
#include "KvHash.h"
#include "KvMem.h"
#include "KvPbe.h"
#include "KvPkcs12.h"
#include "KvPkcs7.h"
#include "KvPkiTree.h"

namespace {

// ContentInfos of the AuthenticatedSafe that are looked at.
constexpr uint32_t kMaxContentInfos = 8;

// The data a MAC covers: the OCTET STRING inside the [0] of a data ContentInfo.
const BlkBerTreeTag* AuthenticatedData(const BlkBerTreeTag* authSafe) {
    int32_t type = 0;
    const BlkBerTreeTag* typeNode = KvTreeChild(authSafe, 0);
    const BlkBerTreeTag* explicitContent = KvTreeChild(authSafe, 1);
    if (!KvTreeIs(authSafe, KV_DER_SEQUENCE) || !KvTreeIs(typeNode, KV_DER_OID) ||
        P7GetDataType(typeNode, &type) != KV_OK || type != KV_P7_DATA ||
        !KvTreeIs(explicitContent, KV_DER_CONTEXT_0) ||
        !KvTreeIs(explicitContent->child, KV_DER_OCTET_STRING) ||
        !KvTreeHasContent(explicitContent->child)) {
        return nullptr;
    }
    return explicitContent->child;
}

bool SameBytes(const uint8_t* a, const uint8_t* b, uint32_t n) {
    uint8_t diff = 0;
    for (uint32_t i = 0; i < n; ++i) {
        diff |= static_cast<uint8_t>(a[i] ^ b[i]);
    }
    return diff == 0;
}

// The parts of a PFX that are read: pointers into its tree.
struct BlkPfxTag {
    const BlkBerTreeTag* authSafe;
    const BlkBerTreeTag* macData;
};

uint32_t ReadPfxShape(const BlkBerTreeTag* pfx, BlkPfxTag* out) {
    const BlkBerTreeTag* version = KvTreeChild(pfx, 0);
    out->authSafe = KvTreeChild(pfx, 1);
    out->macData = KvTreeChild(pfx, 2);
    if (!KvTreeIs(pfx, KV_DER_SEQUENCE) || !KvTreeIs(version, KV_DER_INTEGER) ||
        !KvTreeIs(out->authSafe, KV_DER_SEQUENCE) || !KvTreeIs(out->macData, KV_DER_SEQUENCE)) {
        return KV_ERR_INVALID_DATA;
    }
    return KV_OK;
}

// One ContentInfo of the AuthenticatedSafe: its SafeContents given to the bag reader. A
// ContentInfo that is neither data nor encryptedData is passed over.
uint32_t ReadContentInfo(const BlkBerTreeTag* contentInfo, const char* password, BlkAsymKeyTag* key,
                         KvBlock* cert, int32_t* found) {
    int32_t type = 0;
    if (!KvTreeIs(contentInfo, KV_DER_SEQUENCE) ||
        P7GetDataType(contentInfo->child, &type) != KV_OK ||
        (type != KV_P7_DATA && type != KV_P7_ENCRYPTED_DATA)) {
        return KV_OK;
    }
    uint8_t* content = nullptr;
    int32_t contentLen = 0;
    uint32_t rc = type == KV_P7_DATA
                      ? innerP7DecodeData(contentInfo, &content, &contentLen)
                      : innerP7DecodeEncryptedData(contentInfo, password, &content, &contentLen);
    if (rc != KV_OK) {
        return rc;
    }
    KvBlock plain(true);
    plain.Adopt(content, static_cast<uint32_t>(contentLen));
    KvTree safeContents;
    rc = KvBerTreeDeflat(plain.data(), contentLen, safeContents.out());
    auto certLen = static_cast<int32_t>(cert->size());
    uint8_t* certBlock = cert->release();
    if (rc == KV_OK) {
        rc = PKCS12_parse_bag(safeContents.get(), password, key, &certBlock, &certLen, found);
    }
    cert->Adopt(certBlock, certBlock == nullptr ? 0 : static_cast<uint32_t>(certLen));
    return rc;
}

uint32_t ReadAuthenticatedSafe(const BlkBerTreeTag* data, const char* password, BlkAsymKeyTag* key,
                               uint8_t* certOut, uint32_t* certLength) {
    KvTree safe;
    uint32_t rc = KvBerTreeDeflat(data->content, static_cast<int32_t>(data->length), safe.out());
    if (rc != KV_OK || !KvTreeIs(safe.get(), KV_DER_SEQUENCE)) {
        return KV_ERR_INVALID_DATA;
    }
    if (safe.get()->child == nullptr) {
        return KV_ERR_NOT_FOUND;
    }
    KvBlock cert;
    int32_t found = 0;
    const BlkBerTreeTag* ci = safe.get()->child;
    for (uint32_t i = 0; ci != nullptr && i < kMaxContentInfos; ++i, ci = ci->next) {
        rc = ReadContentInfo(ci, password, key, &cert, &found);
        if (rc != KV_OK) {
            return rc;
        }
        if (found == (KV_P12_FOUND_KEY | KV_P12_FOUND_CERT)) {
            return KvGetReturnData(cert.data(), cert.size(), certOut, certLength);
        }
    }
    return KV_ERR_INVALID_DATA;
}

}  // namespace

uint32_t PKCS12_verify_mac(const BlkBerTreeTag* authSafe, const BlkBerTreeTag* macData,
                           const char* password, int32_t passwordLength) {
    const BlkBerTreeTag* data = AuthenticatedData(authSafe);
    const BlkBerTreeTag* digestInfo = KvTreeChild(macData, 0);
    const BlkBerTreeTag* expected = KvTreeChild(digestInfo, 1);
    const BlkBerTreeTag* salt = KvTreeChild(macData, 1);
    const BlkBerTreeTag* iterNode = KvTreeChild(macData, 2);
    int32_t unused = 0;
    int32_t hash = 0;
    int32_t iterations = 1;
    if (data == nullptr || passwordLength < 0 || !KvTreeIs(macData, KV_DER_SEQUENCE) ||
        !KvTreeIs(digestInfo, KV_DER_SEQUENCE) ||
        !KvTreeIs(KvTreeChild(digestInfo, 0), KV_DER_SEQUENCE) ||
        !KvTreeIs(expected, KV_DER_OCTET_STRING) || !KvTreeIs(salt, KV_DER_OCTET_STRING) ||
        !KvTreeHasContent(salt) ||
        (iterNode != nullptr && (!KvTreeIs(iterNode, KV_DER_INTEGER) ||
                                 KvBerGetInteger(iterNode, &iterations) != KV_OK)) ||
        KvDerOid2KvAlgId(KvTreeChild(digestInfo, 0)->child, &unused, &hash) != KV_OK || hash == 0) {
        return KV_ERR_INVALID_DATA;
    }
    uint32_t digest = 0;
    if (KvHashGetParam(static_cast<uint32_t>(hash), nullptr, nullptr, &digest) != KV_OK ||
        expected->length != digest || digest > KV_HASH_MAX_DIGEST) {
        return KV_ERR_INVALID_DATA;
    }
    uint8_t key[KV_HASH_MAX_DIGEST];
    uint8_t mac[KV_HASH_MAX_DIGEST];
    uint32_t macLen = sizeof mac;
    uint32_t rc = PKCS12_gen_key(password, static_cast<uint32_t>(passwordLength), salt->content,
                                 static_cast<int32_t>(salt->length), KV_P12_ID_MAC, iterations,
                                 static_cast<uint32_t>(hash), key, static_cast<int32_t>(digest));
    if (rc == KV_OK) {
        rc = KvHmac(hash, key, static_cast<int32_t>(digest), data->content,
                    static_cast<int32_t>(data->length), mac, &macLen);
    }
    KvMemSafeClear(key, sizeof key);
    if (rc != KV_OK || macLen != digest || !SameBytes(mac, expected->content, digest)) {
        return KV_ERR_INVALID_DATA;
    }
    return KV_OK;
}

uint32_t KvPfxParseData(const uint8_t* der, uint32_t length, const char* password,
                        BlkAsymKeyTag* key, uint8_t* cert, uint32_t* certLength) {
    if (der == nullptr || password == nullptr || key == nullptr || certLength == nullptr) {
        return KV_ERR_INVALID_PARAM;
    }
    if (length == 0 || length > INT32_MAX) {
        return KV_ERR_INVALID_DATA;
    }
    KvTree pfx;
    BlkPfxTag parts{};
    if (KvBerTreeDeflat(der, static_cast<int32_t>(length), pfx.out()) != KV_OK ||
        ReadPfxShape(pfx.get(), &parts) != KV_OK) {
        return KV_ERR_INVALID_DATA;
    }
    const auto passwordLength = static_cast<int32_t>(strnlen(password, INT32_MAX));
    const uint32_t rc = PKCS12_verify_mac(parts.authSafe, parts.macData, password, passwordLength);
    if (rc != KV_OK) {
        return rc;
    }
    return ReadAuthenticatedSafe(AuthenticatedData(parts.authSafe), password, key, cert,
                                 certLength);
}

uint32_t KvPfxParse(const char* path, const char* password, BlkAsymKeyTag* key, uint8_t* cert,
                    uint32_t* certLength) {
    if (path == nullptr || password == nullptr || key == nullptr || certLength == nullptr) {
        return KV_ERR_INVALID_PARAM;
    }
    uint8_t* file = nullptr;
    uint32_t size = 0;
    const uint32_t rc = KvFileReadA(path, &file, &size);
    if (rc != KV_OK) {
        return rc;
    }
    // The file may hold a private key in the clear.
    KvBlock bytes(true);
    bytes.Adopt(file, size);
    return KvPfxParseData(bytes.data(), bytes.size(), password, key, cert, certLength);
}
