// The software RSA key of the collaborative API: its record under the PIN, the PIN check that
// loads it, and its PKCS#1 signatures and certificate requests verified by OpenSSL.

#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cctype>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/drav_c_codes.h"
#include "ptx/client/drav_c_ptx_api.h"
#include "ptx/client/drav_c_ptx_ctx.h"
#include "ptx/client/drav_c_ptx_record.h"
#include "ptx/client/ptx_asn1_def.h"
#include "ptx/rsakey/drav_ptx_rsa.h"
#include "ptx_test_context.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr char kPin[] = "2468";
constexpr char kParameters[] = R"({"DeviceNumber":"rsa-device"})";

using ptx_test::Context;

Context Open(const char* parameters = kParameters) {
    DRAV_PTX_CTX* context = nullptr;
    EXPECT_EQ(DRAV_C_PTX_Initialize(&context, parameters, 0, nullptr, 0), 0);
    return Context(context);
}

// The pointer is a copy because d2i_PUBKEY moves it. The result is null when the bytes do not
// parse.
std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> PublicKey(const DRAV_PTX_CTX& context) {
    const unsigned char* p = context.publicKey.data();
    return {d2i_PUBKEY(nullptr, &p, long(context.publicKey.size())), EVP_PKEY_free};
}

struct Made {
    Bytes record;
    std::string containerId;
};

// One 2048-bit pair is made for the whole suite and only its record is kept. Loaded() opens a new
// context from that record, so a test can change its context without affecting the others.
class RsaKey : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        made_ = new Made;
        const Context context = Open();
        Bytes record(2048);
        uint32_t recordLen = uint32_t(record.size());
        char id[128];
        // The filler makes the check of id[64] below meaningful: the zero there can only have been
        // written by the call.
        std::memset(id, '#', sizeof id);
        uint32_t idLen = sizeof id;
        ASSERT_EQ(DRAV_C_PTX_RSACreateKeyPair(context.get(), kPin, 4, 2048, record.data(),
                                              &recordLen, id, &idLen),
                  0);
        record.resize(recordLen);
        made_->record = record;
        // The returned length leaves out the terminator, so 64 characters need 65 bytes of room.
        // The last test covers a capacity of exactly 64.
        ASSERT_EQ(idLen, 64u);
        EXPECT_EQ(id[64], '\0');
        made_->containerId.assign(id, 64);
    }
    static void TearDownTestSuite() { delete made_; }

    Context Loaded(const char* pin = kPin) {
        Context context = Open();
        EXPECT_EQ(DRAV_C_PTX_VerifyUserPin(context.get(), pin, uint32_t(strlen(pin)),
                                           made_->record.data(), uint32_t(made_->record.size())),
                  0);
        return context;
    }
    static Made* made_;
};
Made* RsaKey::made_ = nullptr;

TEST_F(RsaKey, RecordOpensUnderItsPinAndNamesTheKey) {
    // The record is parsed without the PIN, so its algorithm identifier is stored in the clear.
    const SealAsn1Ptr<RSAParm> parm =
        SealAsn1Decode<RSAParm>(made_->record.data(), made_->record.size());
    ASSERT_TRUE(parm);
    char oid[64];
    // The last argument asks for the dotted form even when OpenSSL knows a name for the object.
    // The expected value is the identifier of SM4.
    OBJ_obj2txt(oid, sizeof oid, parm->encAlg->ID, 1);
    EXPECT_STREQ(oid, "1.2.156.10197.1.104");

    const Context context = Loaded();
    ASSERT_GT(context->rsaPrivateKey.size(), 0u);
    // The container ID is SM3 of the DER private key, in upper-case hexadecimal.
    unsigned char digest[32];
    unsigned int n = 0;
    EVP_Digest(context->rsaPrivateKey.data(), context->rsaPrivateKey.size(), digest, &n, EVP_sm3(),
               nullptr);
    std::string hex;
    for (unsigned char b : digest) {
        static const char kDigits[] = "0123456789ABCDEF";
        // The high half of the byte comes first: 0xA7 gives "A7".
        hex += kDigits[b >> 4];
        hex += kDigits[b & 15];
    }
    EXPECT_EQ(made_->containerId, hex);
    const auto pub = PublicKey(*context);
    ASSERT_TRUE(pub);
    EXPECT_EQ(EVP_PKEY_get_bits(pub.get()), 2048);

    Context wrong = Open();
    EXPECT_NE(DRAV_C_PTX_VerifyUserPin(wrong.get(), "1357", 4, made_->record.data(),
                                       uint32_t(made_->record.size())),
              0);
    // After a wrong PIN the context must hold no private key at all, not merely return an error.
    EXPECT_EQ(wrong->rsaPrivateKey.size(), 0u);
}

TEST_F(RsaKey, SignaturesVerifyWithOpenSsl) {
    const Context context = Loaded();
    const auto pub = PublicKey(*context);
    const Bytes data = {'r', 's', 'a', ' ', 'k', 'e', 'y'};
    // Each code is paired with the digest it must select. A wrong mapping in the signing call
    // shows up as a failed OpenSSL verification.
    const struct {
        uint32_t code;
        const EVP_MD* md;
    } cases[] = {{4, EVP_sha256()}, {8, EVP_sha384()}, {16, EVP_sha512()}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        // 512 bytes is ample room, as a signature under a 2048-bit key has 256.
        Bytes signature(512);
        uint32_t signatureLen = uint32_t(signature.size());
        ASSERT_EQ(DRAV_C_PTX_RSADoSignature(context.get(), c.code, data.data(),
                                            uint32_t(data.size()), signature.data(), &signatureLen),
                  0);
        signature.resize(signatureLen);
        std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(),
                                                                   EVP_MD_CTX_free);
        ASSERT_EQ(EVP_DigestVerifyInit(md.get(), nullptr, c.md, nullptr, pub.get()), 1);
        EXPECT_EQ(EVP_DigestVerify(md.get(), signature.data(), signature.size(), data.data(),
                                   data.size()),
                  1);
    }
}

TEST_F(RsaKey, CertificateRequestVerifiesWithOpenSsl) {
    const Context context = Loaded();
    Bytes csr(2048);
    uint32_t csrLen = uint32_t(csr.size());
    const char dn[] = "/C=CN/O=Ptx/CN=software rsa";
    // The length leaves out the string's terminator, which would otherwise count as part of the
    // name.
    ASSERT_EQ(DRAV_C_PTX_RSAGenCSR(context.get(), 0, dn, sizeof dn - 1, csr.data(), &csrLen), 0);
    const unsigned char* p = csr.data();
    std::unique_ptr<X509_REQ, decltype(&X509_REQ_free)> req(d2i_X509_REQ(nullptr, &p, csrLen),
                                                            X509_REQ_free);
    ASSERT_TRUE(req);
    const auto pub = PublicKey(*context);
    // The public key is taken from the context, so the request must be signed by the loaded key
    // and not just agree with the key inside it.
    EXPECT_EQ(X509_REQ_verify(req.get(), pub.get()), 1);
    char cn[64] = {};
    X509_NAME_get_text_by_NID(X509_REQ_get_subject_name(req.get()), NID_commonName, cn, sizeof cn);
    EXPECT_STREQ(cn, "software rsa");
    // Only the stated room shrinks, while the buffer keeps its real size. With a DN length of 0
    // the request has no name text, but its 256-byte signature alone is more than 100 bytes.
    csrLen = 100;
    EXPECT_EQ(DRAV_C_PTX_RSAGenCSR(context.get(), 0, dn, 0, csr.data(), &csrLen),
              long(DRAV_E_BUFFER_TOO_SMALL));
}

TEST_F(RsaKey, ContextsWithoutTheKeyAndShortBuffers) {
    const Context fresh = Open();
    Bytes out(2048);
    uint32_t outLen = uint32_t(out.size());
    const Bytes data = {1};
    // The two failures differ: a context with no key loaded gives -1, while a null context gives
    // DRAV_E_PTX_CONTEXT.
    EXPECT_EQ(DRAV_C_PTX_RSADoSignature(fresh.get(), 4, data.data(), 1, out.data(), &outLen), -1);
    EXPECT_EQ(DRAV_C_PTX_RSAGenCSR(fresh.get(), 0, "/CN=a", 5, out.data(), &outLen), -1);
    EXPECT_EQ(DRAV_C_PTX_RSADoSignature(nullptr, 4, data.data(), 1, out.data(), &outLen),
              long(DRAV_E_PTX_CONTEXT));
    EXPECT_EQ(
        DRAV_C_PTX_RSACreateKeyPair(nullptr, kPin, 4, 1024, out.data(), &outLen, nullptr, nullptr),
        long(DRAV_E_PTX_CONTEXT));

    // A container-ID capacity of 64 leaves the ID out; a record buffer too small is refused.
    char id[64];
    std::memset(id, '#', sizeof id);
    uint32_t idLen = sizeof id;
    // Making a pair needs no loaded key, so the fresh context will do. idLen is 64 before and
    // after the call, so only the untouched filler shows that no ID was written.
    ASSERT_EQ(
        DRAV_C_PTX_RSACreateKeyPair(fresh.get(), kPin, 4, 1024, out.data(), &outLen, id, &idLen),
        0);
    EXPECT_EQ(idLen, 64u);
    EXPECT_EQ(std::string(id, 64), std::string(64, '#'));
    // A separate variable keeps the small capacity away from outLen. Here the error is
    // DRAV_E_MEMORY, unlike the DRAV_E_BUFFER_TOO_SMALL of a certificate request.
    uint32_t tiny = 16;
    EXPECT_EQ(DRAV_C_PTX_RSACreateKeyPair(fresh.get(), kPin, 4, 1024, out.data(), &tiny, nullptr,
                                          nullptr),
              long(DRAV_E_MEMORY));
}

}  // namespace
