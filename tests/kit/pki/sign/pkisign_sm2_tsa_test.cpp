// GM/T 0010 SM2 signed data and RFC 3161 time stamps of the function interface (first build):
// structures read back with the ASN.1 templates, signatures checked with OpenSSL's SM2, tokens
// with `openssl ts -verify`, against a time-stamp authority of the test on 127.0.0.1.

#include <gtest/gtest.h>
#include <openssl/pkcs7.h>
#include <openssl/ts.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "KitPkiToken.h"
#include "KitTsa.h"
#include "base/drav_c_codes.h"
#include "pki/gmsigned/drav_sm2_producers.h"
#include "pki/gmsigned/drav_sm2_signed.h"
#include "pki/gmsigned/sm2_asn1_def.h"
#include "pki/sign/drav_pkcs7_sign.h"
#include "pki/sign/drav_c_sign.h"
#include "pki/tsa/drav_c_timestamp.h"

namespace {

using namespace KitTest;

// Printable text, because asn1parse then shows it as characters and the outline test searches for
// that row. Changing it means changing the expected row too.
const Bytes kSm2Data = BytesOf("data signed in the SM2 form");

// Owns the parsed structure for the length of a scope. info points into sign, so it is not freed
// separately and must not outlive the object. It stays null when the DER does not parse, which the
// tests assert before using it. Copying an object would free sign twice.
struct Sm2Sign {
    explicit Sm2Sign(const Bytes& der) {
        const unsigned char* p = der.data();
        sign = d2i_SM2_Sign(nullptr, &p, static_cast<long>(der.size()));
        if (sign != nullptr) {
            info = sk_SM2_SIGN_INFO_value(sign->SM2_Sign_Infos, 0);
        }
    }
    ~Sm2Sign() { SM2_Sign_free(sign); }
    SM2_Sign* sign = nullptr;
    SM2_SIGN_INFO* info = nullptr;
};

// The last argument asks for the dotted form, so the comparison does not depend on whether OpenSSL
// has a name for the object.
std::string Oid(const ASN1_OBJECT* object) {
    char text[80];
    OBJ_obj2txt(text, sizeof(text), object, 1);
    return text;
}

class Sm2SignedTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(DRAV_C_Initialize(&handle, 0, Pki().keySN.c_str(), 0), 0); }
    void TearDown() override { DRAV_C_Finalize(handle); }
    // Signs kSm2Data with the token's SM2 key through one of the two producers, which take the
    // same arguments. The CRL and the chain are given together or not at all, as null with length
    // 0. On failure the result is empty and the code is in *rc.
    Bytes Produce(bool use301, uint32_t attach, bool withExtras, long* rc) {
        Bytes out(16384);
        uint32_t length = Len(out);
        auto produce = use301 ? DRAV_C_DoSm2SignToPKCS7_301 : DRAV_C_DoSm2SignToPKCS7_501;
        *rc = produce(handle, kUserPin, Pki().sm2Cert.data(), Len(Pki().sm2Cert),
                      withExtras ? Pki().crl.data() : nullptr, withExtras ? Len(Pki().crl) : 0,
                      withExtras ? Pki().chain.data() : nullptr, withExtras ? Len(Pki().chain) : 0,
                      1, attach, kSm2Data.data(), Len(kSm2Data), out.data(), &length);
        out.resize(*rc == 0 ? length : 0);
        return out;
    }
    DRAV_HANDLE handle = nullptr;
};

// Four of the eight combinations, but between them each pairing of values of two flags occurs:
// both producers run attached and detached, and with and without the extras.
TEST_F(Sm2SignedTest, ProducersWriteTheFormAndTheSignatureVerifies) {
    struct Case {
        bool use301;
        uint32_t attach;
        bool extras;
    } cases[] = {{true, 1, false}, {false, 1, true}, {false, 0, false}, {true, 0, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.use301 << c.attach << c.extras);
        long rc = 0;
        const Bytes der = Produce(c.use301, c.attach, c.extras, &rc);
        ASSERT_EQ(rc, 0);
        Sm2Sign parsed(der);
        ASSERT_NE(parsed.info, nullptr);
        EXPECT_EQ(Oid(parsed.sign->ID), "1.2.156.10197.6.1.4.2.2");
        EXPECT_EQ(Oid(parsed.info->contents->ID), "1.2.156.10197.6.1.4.2.1");
        EXPECT_EQ(ASN1_INTEGER_get(parsed.info->version), 1);
        // The chain's CA first, the signer last; the CRL only when given.
        ASSERT_EQ(sk_X509_num(parsed.info->cert), c.extras ? 2 : 1);
        // i2d_X509 allocates the buffer when handed a null pointer, hence the OPENSSL_free below.
        // With the chain, the signer is at index 1, behind the CA; alone, it is at index 0.
        unsigned char* last = nullptr;
        const int n = i2d_X509(sk_X509_value(parsed.info->cert, c.extras ? 1 : 0), &last);
        EXPECT_EQ(Bytes(last, last + n), Pki().sm2Cert);
        OPENSSL_free(last);
        // -1 is OpenSSL's count for a null stack: without a CRL the field is left out altogether.
        EXPECT_EQ(sk_X509_CRL_num(parsed.info->crl), c.extras ? 1 : -1);
        // These two producers leave the content out when detached, unlike the _EX form, which
        // writes an empty list there.
        const auto* data = reinterpret_cast<const OPENSSL_STACK*>(parsed.info->contents->Data);
        EXPECT_EQ(data == nullptr, c.attach == 0);
        const PKCS7_SIGNER_INFO* si = sk_PKCS7_SIGNER_INFO_value(parsed.info->signer_info, 0);
        EXPECT_EQ(Oid(si->digest_alg->algorithm), "1.2.156.10197.1.401");
        EXPECT_EQ(Oid(si->digest_enc_alg->algorithm),
                  c.use301 ? "1.2.156.10197.1.301.1" : "1.2.156.10197.1.501");
        // OpenSSL's SM2 on the encryptedDigest.
        EXPECT_TRUE(Sm2DerVerifies(
            Bytes(si->enc_digest->data, si->enc_digest->data + si->enc_digest->length), kSm2Data));
        // The kit's verifier: with the data, and attached content without it.
        EXPECT_EQ(
            DRAV_C_VerifySm2SignWithPKCS7(kSm2Data.data(), Len(kSm2Data), der.data(), Len(der)), 0);
        // The signature in der is intact; what fails here is the match between it and the data
        // passed in.
        const Bytes other = BytesOf("other data");
        EXPECT_EQ(static_cast<uint32_t>(DRAV_C_VerifySm2SignWithPKCS7(other.data(), Len(other),
                                                                      der.data(), Len(der))),
                  DRAV_E_SIGNATURE_INVALID);
        // With no data passed, the verifier falls back on the attached content. When the content
        // is detached there is nothing to check, and that is reported as an invalid signature.
        EXPECT_EQ(
            static_cast<uint32_t>(DRAV_C_VerifySm2SignWithPKCS7(nullptr, 0, der.data(), Len(der))),
            c.attach ? DRAV_OK : DRAV_E_SIGNATURE_INVALID);
    }
}

// One row of asn1parse ("<offset>:d=<depth>  hl=<n> l=<n> prim: <element>", or "cons:"): the
// depth and the element with its spaces collapsed; false for any other line.
bool OutlineRow(const std::string& row, int* depth, std::string* element) {
    // In a row such as "4:d=1  hl=2 l=10 prim: OBJECT   :1.2.3", the depth is read right after
    // ":d=", giving 1, and the element is what follows "prim:", giving "OBJECT :1.2.3".
    const size_t at = row.find(":d=");
    if (at == std::string::npos) {
        return false;
    }
    // "prim:" and "cons:" are both five characters long, so the kind + 5 below skips either one.
    size_t kind = row.find("prim:", at);
    if (kind == std::string::npos) {
        kind = row.find("cons:", at);
    }
    if (kind == std::string::npos) {
        return false;
    }
    *depth = std::atoi(row.c_str() + at + 3);
    std::istringstream words(row.substr(kind + 5));
    element->clear();
    for (std::string word; words >> word;) {
        *element += (element->empty() ? "" : " ") + word;
    }
    return true;
}

// The structure as OpenSSL's own ASN.1 parser lists it: "<depth> <element>" for every element
// down to `maxDepth`, spaces collapsed.
std::vector<std::string> Asn1Outline(const Bytes& der, int maxDepth) {
    // One fixed name, overwritten at each call; the file is parsed before the function returns, so
    // nothing depends on it afterwards.
    const std::string file = Pki().dir + "/outline.der";
    WriteBytes(file, der);
    std::string text;
    // A failed parse is recorded without stopping, because ASSERT_ cannot be used in a function
    // that returns a value; the outline then comes from whatever openssl printed.
    EXPECT_TRUE(Openssl("asn1parse -inform DER -in " + file, &text)) << text;
    std::vector<std::string> outline;
    std::istringstream lines(text);
    for (std::string row; std::getline(lines, row);) {
        int depth = 0;
        std::string element;
        // OutlineRow must run first, as it sets the depth compared after it.
        if (OutlineRow(row, &depth, &element) && depth <= maxDepth) {
            outline.push_back(std::to_string(depth) + " " + element);
        }
    }
    return outline;
}

// Compares the order of fields with a parser that knows nothing of the SM2 templates. Reading the
// structure back with the same templates that wrote it would not show a wrong order.
TEST_F(Sm2SignedTest, OpensslParsesTheFieldsInTheirOrder) {
    long rc = 0;
    const Bytes der = Produce(false, 1, true, &rc);
    ASSERT_EQ(rc, 0);
    // Stopping at depth 4 shows each certificate, the CRL and the signer information as a single
    // SEQUENCE row, so the list does not change with names, serials or key values.
    const std::vector<std::string> expected = {
        "0 SEQUENCE",
        "1 OBJECT :1.2.156.10197.6.1.4.2.2",
        "1 cont [ 0 ]",  // [0] IMPLICIT SEQUENCE OF SM2_SIGN_INFO
        "2 SEQUENCE",
        "3 INTEGER :01",
        "3 SET",  // md_algs
        "4 SEQUENCE",
        "3 SEQUENCE",  // contents before the certificates
        "4 OBJECT :1.2.156.10197.6.1.4.2.1",
        "4 cont [ 0 ]",
        "3 cont [ 0 ]",  // certificates: the CA's, then the signer's
        "4 SEQUENCE",
        "4 SEQUENCE",
        "3 cont [ 1 ]",  // the CRL
        "4 SEQUENCE",
        "3 SET",  // signer information
        "4 SEQUENCE",
    };
    EXPECT_EQ(Asn1Outline(der, 4), expected);
    // The digest algorithm, and the data as the one OCTET STRING of the content.
    const std::vector<std::string> deeper = Asn1Outline(der, 5);
    EXPECT_NE(std::find(deeper.begin(), deeper.end(), "5 OBJECT :sm3"), deeper.end());
    EXPECT_NE(
        std::find(deeper.begin(), deeper.end(), "5 OCTET STRING :data signed in the SM2 form"),
        deeper.end());
}

// The _EX function reports a small number of its own for each bad input, while the 501 producer
// answers with DRAV_E_ codes. Each row of the table spoils one input and keeps the others
// acceptable.
TEST_F(Sm2SignedTest, FailuresHaveTheirNumbers) {
    Bytes out(16384);
    uint32_t length = Len(out);
    const Bytes& cert = Pki().sm2Cert;
    struct Case {
        const char* name;
        const unsigned char* cert;
        uint32_t certLength;
        const unsigned char* crl;
        uint32_t hash;
        uint32_t dataLength;
        uint32_t expectedEx;
    } cases[] = {
        {"no CRL pointer", cert.data(), Len(cert), nullptr, 1, Len(kSm2Data), 4368},
        {"empty data", cert.data(), Len(cert), cert.data(), 1, 0, 4369},
        {"bad certificate", kSm2Data.data(), Len(kSm2Data), cert.data(), 1, Len(kSm2Data), 4370},
        {"identifier without OID", cert.data(), Len(cert), cert.data(), 0x10004, Len(kSm2Data),
         4374},
    };
    // Not a real signature: the expected numbers all concern other arguments.
    const Bytes signature(70, 0x30);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The length is both input and output, so it is set again before each call in case the
        // last one changed it.
        length = Len(out);
        // A non-null CRL of length 0 is no CRL.
        EXPECT_EQ(DRAV_C_DoSm2SignToPKCS7_EX(c.cert, c.certLength, c.crl, 0, Pki().chain.data(), 0,
                                             c.hash, 1, kSm2Data.data(), c.dataLength,
                                             signature.data(), Len(signature), out.data(), &length),
                  c.expectedEx);
    }
    length = Len(out);
    // The hash code that gives 4374 in the table comes back here as DRAV_E_BUFFER_TOO_SMALL,
    // although out has 16384 bytes. A caller therefore cannot take this code alone as proof of a
    // short buffer.
    EXPECT_EQ(static_cast<uint32_t>(DRAV_C_DoSm2SignToPKCS7_501(
                  handle, kUserPin, cert.data(), Len(cert), nullptr, 0, nullptr, 0, 0x10004, 1,
                  kSm2Data.data(), Len(kSm2Data), out.data(), &length)),
              DRAV_E_BUFFER_TOO_SMALL);
    // A chain that is no PKCS#7.
    EXPECT_EQ(static_cast<uint32_t>(DRAV_C_DoSm2SignToPKCS7_501(
                  handle, kUserPin, cert.data(), Len(cert), nullptr, 0, kSm2Data.data(),
                  Len(kSm2Data), 1, 1, kSm2Data.data(), Len(kSm2Data), out.data(), &length)),
              DRAV_E_CHAIN_MISSING);
    // A short buffer gets the size.
    length = 10;
    // The arguments are otherwise good, so the size is the sole reason to fail, and length returns
    // larger than the 10 passed in.
    EXPECT_EQ(static_cast<uint32_t>(DRAV_C_DoSm2SignToPKCS7_501(
                  handle, kUserPin, cert.data(), Len(cert), nullptr, 0, nullptr, 0, 1, 1,
                  kSm2Data.data(), Len(kSm2Data), out.data(), &length)),
              DRAV_E_BUFFER_TOO_SMALL);
    EXPECT_GT(length, 10u);
}

// The _EX form around a signature OpenSSL made: the kit verifies it, and detached content is an
// empty [0] SEQUENCE.
TEST_F(Sm2SignedTest, WrappedOpensslSignatureVerifies) {
    // A software key from outside the token, so the kit's verifier is checked against a signature
    // the token had no part in.
    const Pkey key = Sm2Key();
    const Bytes cert = IssueCertificate(key.get(), "software sm2", "");
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    // The context is made by hand because the signer's ID has to be in place before
    // EVP_DigestSignInit: SM2 hashes the ID ahead of the data. A different ID would give a
    // signature the kit's verifier rejects, though key and data match.
    EVP_PKEY_CTX* pctx = EVP_PKEY_CTX_new(key.get(), nullptr);
    EVP_PKEY_CTX_set1_id(pctx, "1234567812345678", 16);
    EVP_MD_CTX_set_pkey_ctx(md, pctx);
    // Enough for the DER of two 32-byte integers: at most 33 bytes each with a sign byte, so 2 *
    // (2 + 33) + 2 = 72. sigLength returns the real size.
    Bytes signature(80);
    size_t sigLength = signature.size();
    ASSERT_EQ(EVP_DigestSignInit(md, nullptr, EVP_sm3(), nullptr, key.get()), 1);
    ASSERT_EQ(EVP_DigestSign(md, signature.data(), &sigLength, kSm2Data.data(), kSm2Data.size()),
              1);
    signature.resize(sigLength);
    // EVP_MD_CTX_set_pkey_ctx leaves the key context with the caller, so both are freed here.
    EVP_MD_CTX_free(md);
    EVP_PKEY_CTX_free(pctx);

    Bytes out(16384);
    uint32_t length = Len(out);
    // The CRL and chain pointers are non-null with length 0, which counts as none. A null CRL
    // pointer would fail with 4368, as in the table of the test above.
    ASSERT_EQ(DRAV_C_DoSm2SignToPKCS7_EX(cert.data(), Len(cert), kSm2Data.data(), 0,
                                         kSm2Data.data(), 0, 1, 0, kSm2Data.data(), Len(kSm2Data),
                                         signature.data(), Len(signature), out.data(), &length),
              0);
    out.resize(length);

    Sm2Sign parsed(out);
    ASSERT_NE(parsed.info, nullptr);
    EXPECT_EQ(DRAV_C_VerifySm2SignWithPKCS7(kSm2Data.data(), Len(kSm2Data), out.data(), Len(out)),
              0);
    const auto* data = reinterpret_cast<const OPENSSL_STACK*>(parsed.info->contents->Data);
    // Both checks are needed: non-null shows that the element was written, and the count of 0
    // shows that it holds no data.
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(OPENSSL_sk_num(data), 0);
}

// --- RFC 3161 -------------------------------------------------------------------------------

class TimeStampTest : public ::testing::Test {
protected:
    // One authority serves the whole suite, since making one runs openssl three times for keys and
    // certificates.
    static void SetUpTestSuite() { tsa = new CKitTsa(); }
    static void TearDownTestSuite() { delete tsa; }
    void SetUp() override {
        ASSERT_TRUE(tsa->Ready());
        // A test may have left the shared authority in a misbehaving mode, so each one starts from
        // the honest mode.
        tsa->SetMode(TsaMode::kHonest);
        ASSERT_EQ(DRAV_C_Initialize(&handle, 0, Pki().keySN.c_str(), 0), 0);
    }
    void TearDown() override { DRAV_C_Finalize(handle); }
    // An RSA PKCS#7 over kSm2Data, with code choosing the digest. The content is not inside, so
    // checks with CmsVerifies have to supply it.
    Bytes SignedData(uint32_t code) {
        Bytes out(8192);
        uint32_t length = Len(out);
        EXPECT_EQ(DRAV_C_DoRsaSignToPKCS7Attr(handle, kUserPin, kSm2Data.data(), Len(kSm2Data),
                                              Pki().rsaCert.data(), Len(Pki().rsaCert), out.data(),
                                              &length, code, 0),
                  0);
        out.resize(length);
        return out;
    }
    // Fetches the authority's reply for the signature in signedData. A result of 0 means that a
    // well-formed reply came back, not that a stamp was granted: a rejection gives 0 as well. On
    // failure *reply is left empty.
    long Stamp(const Bytes& signedData, uint32_t code, Bytes* reply) {
        reply->assign(16384, 0);
        uint32_t length = Len(*reply);
        const long rc = DRAV_C_GetTimeStamp(signedData.data(), Len(signedData), code,
                                            tsa->Url().c_str(), reply->data(), &length);
        reply->resize(rc == 0 ? length : 0);
        return rc;
    }
    static CKitTsa* tsa;
    DRAV_HANDLE handle = nullptr;
};
CKitTsa* TimeStampTest::tsa = nullptr;

// The bytes a signature time stamp covers: its imprint is the digest of this value, not of the
// signed content. The input must parse and have a signer, as neither is checked.
Bytes SignatureValue(const Bytes& p7der) {
    const unsigned char* p = p7der.data();
    PKCS7* p7 = d2i_PKCS7(nullptr, &p, Len(p7der));
    const PKCS7_SIGNER_INFO* si = sk_PKCS7_SIGNER_INFO_value(PKCS7_get_signer_info(p7), 0);
    Bytes out(si->enc_digest->data, si->enc_digest->data + si->enc_digest->length);
    PKCS7_free(p7);
    return out;
}

// The token in the signer's unsigned attribute.
Bytes EmbeddedToken(const Bytes& p7der) {
    const unsigned char* p = p7der.data();
    PKCS7* p7 = d2i_PKCS7(nullptr, &p, Len(p7der));
    PKCS7_SIGNER_INFO* si = sk_PKCS7_SIGNER_INFO_value(PKCS7_get_signer_info(p7), 0);
    // The attribute belongs to p7, so its bytes are copied out before p7 is freed.
    const ASN1_TYPE* value = PKCS7_get_attribute(si, NID_id_smime_aa_timeStampToken);
    Bytes out;
    // For a SEQUENCE held in an ASN1_TYPE the data is the complete encoding with tag and length,
    // so the copy can be written to a file as a token. Without the attribute the result is empty.
    if (value != nullptr && value->type == V_ASN1_SEQUENCE) {
        out.assign(value->value.sequence->data,
                   value->value.sequence->data + value->value.sequence->length);
    }
    PKCS7_free(p7);
    return out;
}

TEST_F(TimeStampTest, TokenEmbeddedVerifiesWithOpensslTs) {
    struct Case {
        uint32_t code;
        const char* digestName;
    } cases[] = {{0x10004, "SHA256"}, {2, "SHA1"}, {8, "SHA384"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        // The signing call takes 4 where the time-stamp call takes 0x10004; the other two codes
        // are the same for both.
        const Bytes p7 = SignedData(c.code == 0x10004 ? 4 : c.code);
        Bytes reply;
        ASSERT_EQ(Stamp(p7, c.code, &reply), 0);
        uint32_t length = 0;
        // A null output asks for the size alone; the second call fills a buffer of exactly that
        // size.
        ASSERT_EQ(DRAV_C_GetTimeStampPKCS7(reply.data(), Len(reply), p7.data(), Len(p7), nullptr,
                                           &length),
                  0);
        Bytes stamped(length);
        ASSERT_EQ(DRAV_C_GetTimeStampPKCS7(reply.data(), Len(reply), p7.data(), Len(p7),
                                           stamped.data(), &length),
                  0);
        const Bytes token = EmbeddedToken(stamped);
        ASSERT_FALSE(token.empty());
        const std::string base = Pki().dir + "/ts" + std::to_string(c.code);
        WriteBytes(base + ".tok", token);
        // Taken from p7, before the stamp was embedded, so the token is checked against the
        // signature it was requested for.
        WriteBytes(base + ".sig", SignatureValue(p7));
        std::string output;
        // -token_in says the file is a bare token and not a whole reply. The CA file is the trust
        // anchor, and -untrusted offers the TSA certificate for building the path to it.
        EXPECT_TRUE(Openssl("ts -verify -token_in -in " + base + ".tok -data " + base +
                                ".sig -CAfile " + tsa->CaFile() + " -untrusted " +
                                tsa->TsaCertFile(),
                            &output))
            << output;
        // Prints the token as text; just the name of the imprint's digest is looked for.
        Openssl("ts -reply -token_in -in " + base + ".tok -token_out -text", &output);
        EXPECT_NE(output.find(std::string("Hash Algorithm: ") + (c.code == 2   ? "sha1"
                                                                 : c.code == 8 ? "sha384"
                                                                               : "sha256")),
                  std::string::npos)
            << output;
        // The signature itself is unchanged by the unsigned attribute.
        EXPECT_TRUE(CmsVerifies(stamped, &kSm2Data));
    }
}

// Refusal happens at two points. A token with the wrong imprint or nonce, or a body that is no
// reply, already fails in DRAV_C_GetTimeStamp. A rejection is well formed and passes that call, so
// it is DRAV_C_GetTimeStampPKCS7 that must refuse to embed it.
TEST_F(TimeStampTest, MisbehavingAuthorityIsRefused) {
    const Bytes p7 = SignedData(4);
    struct Case {
        TsaMode mode;
        long stamp;  // DRAV_C_GetTimeStamp's result
    } cases[] = {
        {TsaMode::kWrongImprint, DRAV_E_INVALID_ARGUMENT},
        {TsaMode::kWrongNonce, DRAV_E_INVALID_ARGUMENT},
        {TsaMode::kGarbage, DRAV_E_INVALID_ARGUMENT},
        {TsaMode::kRejection, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.mode));
        tsa->SetMode(c.mode);
        Bytes reply;
        EXPECT_EQ(Stamp(p7, 0x10004, &reply), c.stamp);
        if (c.stamp == 0) {
            // A rejection: nothing is embedded, nothing written.
            Bytes out(16384, 0xEE);
            uint32_t length = Len(out);
            EXPECT_EQ(DRAV_C_GetTimeStampPKCS7(reply.data(), Len(reply), p7.data(), Len(p7),
                                               out.data(), &length),
                      -1);
            // On success or with a short buffer the length would be rewritten, so the old value
            // shows that the call gave up earlier.
            EXPECT_EQ(length, out.size());
        }
    }
    // A granted token for another signature is not embedded.
    tsa->SetMode(TsaMode::kHonest);
    // The same data signed under another digest has another signature value, so a stamp for it is
    // genuine but does not fit p7.
    const Bytes other = SignedData(8);
    Bytes reply;
    ASSERT_EQ(Stamp(other, 0x10004, &reply), 0);
    Bytes out(16384);
    uint32_t length = Len(out);
    EXPECT_EQ(
        DRAV_C_GetTimeStampPKCS7(reply.data(), Len(reply), p7.data(), Len(p7), out.data(), &length),
        -1);
    // Short buffer; hash code 1 on a PKCS#7; an unreachable authority.
    ASSERT_EQ(Stamp(p7, 0x10004, &reply), 0);
    length = 16;
    EXPECT_EQ(static_cast<uint32_t>(DRAV_C_GetTimeStampPKCS7(reply.data(), Len(reply), p7.data(),
                                                             Len(p7), out.data(), &length)),
              DRAV_E_BUFFER_TOO_SMALL);
    // The size reported has to exceed the original, since the stamped form is p7 plus the token.
    EXPECT_GT(length, p7.size());
    // Code 1 is refused for this RSA PKCS#7, while the next test passes it with SM2 signed data
    // and gets a stamp.
    EXPECT_EQ(static_cast<uint32_t>(Stamp(p7, 1, &reply)), DRAV_E_INVALID_ARGUMENT);
    length = Len(out);
    // Nothing listens on this port, so the connection itself fails and the result is the HTTP
    // error.
    const std::string nowhere = "http://127.0.0.1:" + std::to_string(UnusedPort()) + "/tsa";
    EXPECT_EQ(static_cast<uint32_t>(
                  DRAV_C_GetTimeStamp(p7.data(), Len(p7), 4, nowhere.c_str(), out.data(), &length)),
              DRAV_E_HTTP);
}

TEST_F(TimeStampTest, Sm2SignedDataIsStampedAndBuiltInAuthorityAnswers) {
    Bytes der(16384);
    uint32_t length = Len(der);
    ASSERT_EQ(DRAV_C_DoSm2SignToPKCS7_501(handle, kUserPin, Pki().sm2Cert.data(),
                                          Len(Pki().sm2Cert), nullptr, 0, nullptr, 0, 1, 1,
                                          kSm2Data.data(), Len(kSm2Data), der.data(), &length),
              0);
    der.resize(length);
    Bytes reply;
    ASSERT_EQ(Stamp(der, 1, &reply), 0);
    const unsigned char* p = reply.data();
    TS_RESP* response = d2i_TS_RESP(nullptr, &p, Len(reply));
    ASSERT_NE(response, nullptr);
    // Borrowed from response, so it is used before TS_RESP_free and not freed itself.
    TS_TST_INFO* info = TS_RESP_get_tst_info(response);
    ASSERT_NE(info, nullptr);
    // Code 1 reached the authority as SM3, read from the imprint that the token repeats.
    EXPECT_EQ(OBJ_obj2nid(TS_MSG_IMPRINT_get_algo(TS_TST_INFO_get_msg_imprint(info))->algorithm),
              NID_sm3);
    TS_RESP_free(response);

    // A prepared request to the built-in authority, pointed at the test's.
    const std::string port = tsa->Url().substr(tsa->Url().rfind(':') + 1);
    drav_c_tsa_setBuiltIn("127.0.0.1", std::stoi(port));
    WriteBytes(Pki().dir + "/data.bin", kSm2Data);
    // -cert asks the authority to put its certificate into the token.
    ASSERT_TRUE(Openssl("ts -query -data " + Pki().dir + "/data.bin -sha256 -cert -out " +
                        Pki().dir + "/q.tsq"));
    const Bytes query = ReadBytes(Pki().dir + "/q.tsq");
    unsigned char* answer = nullptr;
    uint32_t answerLength = 0;
    ASSERT_EQ(DRAV_C_GetTimeStampBySeq(query.data(), Len(query), &answer, &answerLength), 0);
    // The answer was allocated by the library, so it is copied to a file first and then released
    // with the library's own function.
    WriteBytes(Pki().dir + "/q.tsr", Bytes(answer, answer + answerLength));
    DRAV_C_MALLOC_FREE(answer);
    std::string output;
    // Verifying against the query file checks the nonce as well as the imprint, so it also shows
    // that the reply belongs to this request.
    EXPECT_TRUE(Openssl("ts -verify -in " + Pki().dir + "/q.tsr -queryfile " + Pki().dir +
                            "/q.tsq -CAfile " + tsa->CaFile() + " -untrusted " + tsa->TsaCertFile(),
                        &output))
        << output;
}

TEST(Nonce, SizesAndRange) {
    for (uint32_t bits : {1u, 64u, 160u}) {
        SCOPED_TRACE(bits);
        ASN1_INTEGER* nonce = create_nonce(bits);
        ASSERT_NE(nonce, nullptr);
        EXPECT_EQ(nonce->type, V_ASN1_INTEGER);
        // The largest byte count for each size: 1 bit gives 1, 64 give 8 and 160 give 20. A random
        // value may start with zero bytes, which the integer can drop, so this is an upper limit
        // and not an equality.
        EXPECT_LE(nonce->length, static_cast<int>((bits - 1) / 8 + 1));
        ASN1_INTEGER_free(nonce);
    }
    // One bit above the largest size tried in the loop gives no nonce, so callers have to handle
    // null.
    EXPECT_EQ(create_nonce(161), nullptr);
}

}  // namespace
