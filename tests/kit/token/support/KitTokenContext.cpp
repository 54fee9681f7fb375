/*
 * Sets up one virtual token for the whole test program and supplies the OpenSSL side of the checks
 * made against it. A global environment starts the daemon, plugs the token and configures the kit
 * before the first test; CTokenContext then looks that token up by its keySN, and Fresh and Open
 * bring its areas to a known state. The key, signature and encryption functions rebuild the kit's
 * formats with OpenSSL, and Sm2EnvelopedKeyPair chains Sm4Encrypt and Sm2CipherBlob into one
 * envelope. Token and TokenKeySn use the shared pointer, so they may be called only between the
 * environment's SetUp and TearDown.
 */
#include "KitTokenContext.h"

#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/param_build.h>
#include <openssl/rand.h>
#include <openssl/x509.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "cfg/drav_c_config.h"
#include "gmt0016/gmt0016.h"
#include "sm2cipher/sm2cipher_asn.h"
#include "token/auth/vlto_gm_skf_auth.h"

namespace KitTest {

namespace {

// Null until SetUp has run and dangling after TearDown, so static initialisers must not reach for
// it.
CKitVirtualToken* g_token = nullptr;

class TokenEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        g_token = new CKitVirtualToken();
        ASSERT_TRUE(g_token->Start());
        ASSERT_TRUE(g_token->Plug("1-2"));
        ASSERT_EQ(DRAV_C_SetConfigInfo(ConfigArray({TokenRecord()}).c_str()), 0);
    }
    void TearDown() override { delete g_token; }
};
// Registered during static initialisation, so it is in place before the tests are run. GoogleTest
// takes ownership of the environment and deletes it itself.
const ::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new TokenEnvironment());

}  // namespace

CKitVirtualToken& Token() {
    return *g_token;
}

std::string TokenKeySn() {
    // The search for the serial begins at the port's own entry, so another token's serial listed
    // earlier is not taken. The blank in "1-2 " keeps a port such as 1-20 from matching. 7 is the
    // length of "serial=": an entry holding "serial=AB12 " gives kTokenVid, an underscore and
    // AB12.
    std::string reply;
    g_token->Daemon().Ctl("list", &reply);
    const size_t at = reply.find("1-2 ");
    const size_t serial = reply.find("serial=", at);
    const std::string value = reply.substr(serial + 7, reply.find(' ', serial) - serial - 7);
    return std::string(kTokenVid) + "_" + value;
}

CTokenContext::CTokenContext() {
    // A constructor cannot use ASSERT, so the result is kept in rc and checked at the start of
    // Fresh. The temporary keySN lives until the call has returned.
    rc = GM_SKF_CTX_Initialize(&ctx, 0, TokenKeySn().c_str(), 0);
}

void CTokenContext::Fresh() {
    ASSERT_EQ(rc, 0);
    for (uint32_t usage : {DRAV_USAGE_RSA_AREA_INIT, DRAV_USAGE_SM2_SIGN, DRAV_USAGE_SEAL_PICTURE,
                           DRAV_USAGE_LICENCE}) {
        ASSERT_EQ(GM_SKF_CTX_DoDeviceAuth(ctx, Text(kDeviceKey), 16), 0);
        // The tens are not PIN lengths, as both PINs have 8 characters; they are the tries allowed
        // before a PIN blocks. Closing at the end of the pass leaves no area open when the next is
        // created.
        ASSERT_EQ(GM_SKF_CTX_NewSession(ctx, usage, kAdminPin, 10, kUserPin, 10), 0) << usage;
        Close();
    }
}

// A failed assertion returns from here without closing the area, so callers wrap the call in
// ASSERT_NO_FATAL_FAILURE and do the closing themselves.
void CTokenContext::Open(uint32_t usage) {
    ASSERT_EQ(GM_SKF_CTX_OpenSession(ctx, usage), 0) << usage;
    ASSERT_EQ(GM_SKF_CTX_VerifyPin(ctx, kUserPin, 8), 0);
}

const unsigned char* Text(const char* text) {
    return reinterpret_cast<const unsigned char*>(text);
}

Bytes BytesOf(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

Pkey PublicKeyFromSpki(const Bytes& der) {
    // d2i_PUBKEY moves the pointer it is given past what it read, hence the separate variable.
    // Bytes that do not parse give a null key.
    const unsigned char* p = der.data();
    return Pkey(d2i_PUBKEY(nullptr, &p, static_cast<long>(der.size())));
}

Pkey Sm2PublicKey(const Bytes& point) {
    OSSL_PARAM_BLD* build = OSSL_PARAM_BLD_new();
    OSSL_PARAM_BLD_push_utf8_string(build, OSSL_PKEY_PARAM_GROUP_NAME, "SM2", 0);
    OSSL_PARAM_BLD_push_octet_string(build, OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size());
    // The builder refers to the point's bytes until this call copies them into params, so the
    // point must stay alive up to here. If the import below fails, key stays null and so does the
    // result.
    OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(build);
    EVP_PKEY_CTX* pctx = EVP_PKEY_CTX_new_from_name(nullptr, "SM2", nullptr);
    EVP_PKEY* key = nullptr;
    EVP_PKEY_fromdata_init(pctx);
    EVP_PKEY_fromdata(pctx, &key, EVP_PKEY_PUBLIC_KEY, params);
    EVP_PKEY_CTX_free(pctx);
    OSSL_PARAM_free(params);
    OSSL_PARAM_BLD_free(build);
    return Pkey(key);
}

bool RsaVerifies(EVP_PKEY* key, const Bytes& message, const Bytes& signature) {
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    // Without explicit padding OpenSSL verifies RSA with PKCS#1 v1.5. Comparing with 1 matters
    // because errors can come back as negative numbers, which would otherwise count as true.
    const bool ok = EVP_DigestVerifyInit(md, nullptr, EVP_sha256(), nullptr, key) == 1 &&
                    EVP_DigestVerify(md, signature.data(), signature.size(), message.data(),
                                     message.size()) == 1;
    EVP_MD_CTX_free(md);
    return ok;
}

bool Sm2Verifies(EVP_PKEY* key, const Bytes& message, const Bytes& rs) {
    if (rs.size() != 64) {
        return false;
    }
    ECDSA_SIG* sig = ECDSA_SIG_new();
    // set0 hands both numbers over to sig, so freeing sig frees them too. The DER form is needed
    // because OpenSSL does not take the bare 64 bytes of r and s.
    ECDSA_SIG_set0(sig, BN_bin2bn(rs.data(), 32, nullptr), BN_bin2bn(rs.data() + 32, 32, nullptr));
    unsigned char* der = nullptr;
    const int derLength = i2d_ECDSA_SIG(sig, &der);
    ECDSA_SIG_free(sig);
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    EVP_PKEY_CTX* pctx = EVP_PKEY_CTX_new(key, nullptr);
    // The ID is hashed in ahead of the message, so it has to be set before EVP_DigestVerifyInit. A
    // context attached with set_pkey_ctx still belongs to the caller, hence its own free after
    // md's.
    EVP_PKEY_CTX_set1_id(pctx, "1234567812345678", 16);
    EVP_MD_CTX_set_pkey_ctx(md, pctx);
    const bool ok = EVP_DigestVerifyInit(md, nullptr, EVP_sm3(), nullptr, key) == 1 &&
                    EVP_DigestVerify(md, der, static_cast<size_t>(derLength), message.data(),
                                     message.size()) == 1;
    EVP_MD_CTX_free(md);
    EVP_PKEY_CTX_free(pctx);
    OPENSSL_free(der);
    return ok;
}

namespace {

Bytes Encrypt(EVP_PKEY* key, const Bytes& plain, bool rsa) {
    EVP_PKEY_CTX* pctx = EVP_PKEY_CTX_new(key, nullptr);
    Bytes out;
    size_t size = 0;
    // The first EVP_PKEY_encrypt, with no output buffer, tells an upper bound; the second sets the
    // true length, which varies for SM2's DER. Padding applies to RSA alone, and any failure gives
    // an empty result.
    if (EVP_PKEY_encrypt_init(pctx) == 1 &&
        (!rsa || EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PADDING) == 1) &&
        EVP_PKEY_encrypt(pctx, nullptr, &size, plain.data(), plain.size()) == 1) {
        out.resize(size);
        if (EVP_PKEY_encrypt(pctx, out.data(), &size, plain.data(), plain.size()) == 1) {
            out.resize(size);
        } else {
            out.clear();
        }
    }
    EVP_PKEY_CTX_free(pctx);
    return out;
}

}  // namespace

Bytes RsaEncrypt(EVP_PKEY* key, const Bytes& plain) {
    return Encrypt(key, plain, true);
}

Bytes Sm2Encrypt(EVP_PKEY* key, const Bytes& plain) {
    return Encrypt(key, plain, false);
}

Bytes Sm2CipherBlob(EVP_PKEY* key, const Bytes& plain) {
    const Bytes der = Sm2Encrypt(key, plain);
    SM2CipherObj* object = nullptr;
    unsigned char* record = nullptr;
    // The 165 bytes are 64 + 64 for the coordinates, 32 for the hash, 4 for the length and 1 for
    // the cipher text, hence the - 1: a 16-byte plaintext gives 180. The blob stays all zeros if a
    // conversion fails.
    Bytes blob(165 + plain.size() - 1, 0);
    if (SM2CipherObj_new(der.data(), der.size(), &object) == 0 &&
        i2a_SM2Cipher2ECCEncryptData(object, &record) == 0) {
        std::memcpy(blob.data() + 32, record, 32);
        std::memcpy(blob.data() + 96, record + 32, 32);
        std::memcpy(blob.data() + 128, record + 64, 32 + 4 + plain.size());
    }
    free(record);
    SM2CipherObj_free(object);
    return blob;
}

// Gives the new pair to the caller through `pair`, so that a test can compare what the token
// imported with the original.
Bytes Sm2EnvelopedKeyPair(EVP_PKEY* wrapper, Pkey* pair) {
    *pair = Sm2Key();
    BIGNUM* d = nullptr;
    BIGNUM* x = nullptr;
    BIGNUM* y = nullptr;
    EVP_PKEY_get_bn_param(pair->get(), OSSL_PKEY_PARAM_PRIV_KEY, &d);
    EVP_PKEY_get_bn_param(pair->get(), OSSL_PKEY_PARAM_EC_PUB_X, &x);
    EVP_PKEY_get_bn_param(pair->get(), OSSL_PKEY_PARAM_EC_PUB_Y, &y);
    Bytes privateKey(32);
    // Padding to 32 bytes keeps leading zeros; a shorter number would otherwise be written
    // shifted.
    BN_bn2binpad(d, privateKey.data(), 32);
    Bytes sessionKey(16);
    RAND_bytes(sessionKey.data(), 16);
    // The private key under the session key: two whole SM4 blocks.
    const Bytes encrypted = Sm4Encrypt(sessionKey, privateKey);
    const Bytes wrapped = Sm2CipherBlob(wrapper, sessionKey);
    Bytes envelope(388, 0);
    ENVELOPEDKEYBLOB header{};
    header.Version = 1;
    header.ulSymmAlgID = 0x401;
    header.ulBits = 256;
    // Sm4Encrypt returns 48 bytes for the 32-byte key, the last 16 being its padding block, which
    // is left out here.
    std::memcpy(header.cbEncryptedPriKey + 32, encrypted.data(), 32);
    header.PubKey.BitLen = 256;
    BN_bn2binpad(x, header.PubKey.XCoordinate + 32, 32);
    BN_bn2binpad(y, header.PubKey.YCoordinate + 32, 32);
    const size_t cipherAt = offsetof(ENVELOPEDKEYBLOB, ECCCipherBlob);
    // The header is copied only up to the cipher blob, because wrapped brings that part complete:
    // its 180 bytes follow the 208 before them and fill the 388.
    std::memcpy(envelope.data(), &header, cipherAt);
    std::memcpy(envelope.data() + cipherAt, wrapped.data(), wrapped.size());
    BN_clear_free(d);
    BN_free(x);
    BN_free(y);
    return envelope;
}

Bytes SelfSignedCertificate() {
    const Pkey key = P256Key();
    return CertDer(Issue(PlainSpec("kit test", 7, 3600), key.get(), nullptr, key.get()).get());
}

Bytes Sm4Encrypt(const Bytes& key, const Bytes& plain) {
    EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
    // Padding adds 1 to 16 bytes, so 16 more are enough: 32 bytes become 48.
    Bytes out(plain.size() + 16);
    int n = 0;
    int m = 0;
    EVP_EncryptInit_ex(c, EVP_sm4_ecb(), nullptr, key.data(), nullptr);
    EVP_EncryptUpdate(c, out.data(), &n, plain.data(), static_cast<int>(plain.size()));
    EVP_EncryptFinal_ex(c, out.data() + n, &m);
    EVP_CIPHER_CTX_free(c);
    out.resize(static_cast<size_t>(n + m));
    return out;
}

}  // namespace KitTest
