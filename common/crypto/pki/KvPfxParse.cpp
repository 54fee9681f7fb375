#include <cstring>

#include "crypto/encoding/KvAlgOid.h"
#include "platform/encoding/KvDer.h"
#include "platform/os/KvFile.h"
#include "crypto/hash/KvHash.h"
#include "platform/base/KvMem.h"
#include "crypto/pki/KvPbe.h"
#include "crypto/pki/KvPkcs12.h"
#include "crypto/pki/KvPkcs7.h"
#include "crypto/pki/KvPkiTree.h"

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

// macData { DigestInfo { AlgorithmIdentifier, OCTET STRING mac }, OCTET STRING salt,
// INTEGER iterations DEFAULT 1 } and the data it covers.
struct BlkMacTag {
    const BlkBerTreeTag* data;
    const BlkBerTreeTag* expected;
    const BlkBerTreeTag* salt;
    int32_t iterations;
    uint32_t hash;
    uint32_t digest;
};

uint32_t ReadMacData(const BlkBerTreeTag* authSafe, const BlkBerTreeTag* macData, BlkMacTag* mac) {
    mac->data = AuthenticatedData(authSafe);
    const BlkBerTreeTag* digestInfo = KvTreeChild(macData, 0);
    const BlkBerTreeTag* algId = KvTreeChild(digestInfo, 0);
    mac->expected = KvTreeChild(digestInfo, 1);
    mac->salt = KvTreeChild(macData, 1);
    const BlkBerTreeTag* count = KvTreeChild(macData, 2);
    mac->iterations = 1;
    int32_t unused = 0;
    int32_t hash = 0;
    if (mac->data == nullptr || !KvTreeIs(macData, KV_DER_SEQUENCE) ||
        !KvTreeIs(digestInfo, KV_DER_SEQUENCE) || !KvTreeIs(algId, KV_DER_SEQUENCE) ||
        !KvTreeIs(mac->expected, KV_DER_OCTET_STRING) ||
        !KvTreeIs(mac->salt, KV_DER_OCTET_STRING) || !KvTreeHasContent(mac->salt) ||
        (count != nullptr &&
         (!KvTreeIs(count, KV_DER_INTEGER) || KvBerGetInteger(count, &mac->iterations) != KV_OK)) ||
        KvDerOid2KvAlgId(algId->child, &unused, &hash) != KV_OK || hash == 0) {
        return KV_ERR_INVALID_DATA;
    }
    mac->hash = static_cast<uint32_t>(hash);
    if (KvHashGetParam(mac->hash, nullptr, nullptr, &mac->digest) != KV_OK ||
        mac->digest > KV_HASH_MAX_DIGEST || mac->expected->length != mac->digest) {
        return KV_ERR_INVALID_DATA;
    }
    return KV_OK;
}

bool MacMatches(const BlkMacTag& mac, const uint8_t* key) {
    uint8_t computed[KV_HASH_MAX_DIGEST];
    uint32_t len = sizeof computed;
    return KvHmac(static_cast<int32_t>(mac.hash), key, static_cast<int32_t>(mac.digest),
                  mac.data->content, static_cast<int32_t>(mac.data->length), computed,
                  &len) == KV_OK &&
           len == mac.digest && KvMemEqualConst(computed, mac.expected->content, mac.digest);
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
    KvTree safeContents(true);  // key bags may hold keys in the clear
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
    BlkMacTag mac{};
    if (passwordLength < 0 || ReadMacData(authSafe, macData, &mac) != KV_OK) {
        return KV_ERR_INVALID_DATA;
    }
    uint8_t key[KV_HASH_MAX_DIGEST];
    uint32_t rc = PKCS12_gen_key(password, static_cast<uint32_t>(passwordLength), mac.salt->content,
                                 static_cast<int32_t>(mac.salt->length), KV_P12_ID_MAC,
                                 mac.iterations, mac.hash, key, static_cast<int32_t>(mac.digest));
    bool matches = rc == KV_OK && MacMatches(mac, key);
    // Other writers make an empty password the BMP terminator alone.
    if (!matches && passwordLength == 0) {
        static const uint8_t kEmptyBmp[2] = {0, 0};
        rc = KvPkcs12DeriveBmp(kEmptyBmp, sizeof kEmptyBmp, mac.salt->content,
                               static_cast<int32_t>(mac.salt->length), KV_P12_ID_MAC,
                               mac.iterations, mac.hash, key, static_cast<int32_t>(mac.digest));
        matches = rc == KV_OK && MacMatches(mac, key);
    }
    KvMemSafeClear(key, sizeof key);
    return matches ? KV_OK : KV_ERR_INVALID_DATA;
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
