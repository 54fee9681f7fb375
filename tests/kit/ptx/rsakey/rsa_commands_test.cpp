// Commands 606 to 608 (the software RSA key, no signing server) and 900 (a collaborative
// signature in the bank's format, against the tests' signing server) through the command frame
// of the build the test is linked with, checked by OpenSSL.

#include <gtest/gtest.h>

#include <cjson/cJSON.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>
#include <string>
#include <vector>

#include "KitPrinted.h"
#include "ptx/client/drav_c_ptx_api.h"
#include "ptx/client/drav_c_ptx_ctx.h"
#include "ptx/client/drav_c_ptx_record.h"
#include "ptx_openssl_sm2.h"
#include "ptx_signing_server.h"
#include "softkey_ci.h"
#include "softkey_openssl.h"

namespace {

using softkey_test::Base64;
using softkey_test::Bytes;
using softkey_test::Ci;
using softkey_test::Response;
using softkey_test::Unbase64;

// The text starts with a comma, so it must follow an earlier member of an open object, and the
// caller adds the closing brace. The value is inserted as it is and must need no JSON escaping.
std::string Member(const char* name, const std::string& value) {
    return std::string(",\"") + name + "\":\"" + value + "\"";
}

// The "keypair" and the public key of a record answered by 600 or 606.
struct MadeKey {
    std::string keypair;
    std::string containerId;
    Bytes publicKey;
};

// The public key is not taken from the answer. The record is opened in a context of its own under
// the same device and PIN, and the key is read from there.
MadeKey FromAnswer(const Response& r, const char* device, const char* pin) {
    MadeKey made;
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.type, 1);
    std::unique_ptr<cJSON, decltype(&cJSON_Delete)> json(cJSON_Parse(r.data.c_str()), cJSON_Delete);
    if (!json) {
        ADD_FAILURE() << r.data;
        return made;
    }
    // The Base64 text is kept unchanged, because later commands take it in this form as "prikey".
    made.keypair = cJSON_GetStringValue(cJSON_GetObjectItem(json.get(), "keypair"));
    const Bytes id = Unbase64(cJSON_GetStringValue(cJSON_GetObjectItem(json.get(), "containerID")));
    made.containerId.assign(id.begin(), id.end());
    const Bytes record = Unbase64(made.keypair);
    DRAV_PTX_CTX* context = nullptr;
    const std::string parameters = std::string("{\"DeviceNumber\":\"") + device + "\"}";
    // No URL is given, even for a collaborative key made by 600: checking the PIN and loading the
    // public key are expected to work without the server.
    EXPECT_EQ(DRAV_C_PTX_Initialize(&context, parameters.c_str(), 0, nullptr, 0), 0);
    EXPECT_EQ(DRAV_C_PTX_VerifyUserPin(context, pin, uint32_t(strlen(pin)), record.data(),
                                       uint32_t(record.size())),
              0);
    if (context != nullptr) {
        // The key is taken before DRAV_C_PTX_Finalize, after which the context must not be read.
        made.publicKey = context->publicKey;
    }
    DRAV_C_PTX_Finalize(context);
    return made;
}

TEST(RsaKeyCommands, KeyPairSignatureAndRequestWithoutAServer) {
    const std::string common = Member("deviceID", "rsa-dev") + Member("pin", "8642");
    // A URL that answers nothing: the software RSA commands never ask it.
    const std::string deadUrl = Member("url", "http://127.0.0.1:1/ptx/");
    const MadeKey made =
        FromAnswer(Ci(R"({"type":606,"modLen":2048)" + common + deadUrl + "}"), "rsa-dev", "8642");
    // 64 characters are a 32-byte SM3 digest in hexadecimal.
    EXPECT_EQ(made.containerId.size(), 64u);
    const unsigned char* p = made.publicKey.data();
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pub(
        d2i_PUBKEY(nullptr, &p, long(made.publicKey.size())), EVP_PKEY_free);
    ASSERT_TRUE(pub);
    EXPECT_EQ(EVP_PKEY_get_bits(pub.get()), 2048);

    const Bytes data = {'6', '0', '7'};
    // algID 4 has to mean SHA-256, as the check below with EVP_sha256 proves.
    const Response signed607 =
        Ci(R"({"type":607,"algID":4)" + common + deadUrl + Member("prikey", made.keypair) +
           Member("raw", Base64(data)) + "}");
    ASSERT_EQ(signed607.code, 0);
    EXPECT_EQ(signed607.type, 607);
    const Bytes signature = Unbase64(signed607.data);
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    // With no key context of its own the verification uses OpenSSL's default RSA padding, PKCS#1
    // v1.5, so a signature in another padding would fail here.
    ASSERT_EQ(EVP_DigestVerifyInit(md.get(), nullptr, EVP_sha256(), nullptr, pub.get()), 1);
    EXPECT_EQ(
        EVP_DigestVerify(md.get(), signature.data(), signature.size(), data.data(), data.size()),
        1);

    Response csr;
    // Command 608 is expected to print the request on the error stream as "P10:", the Base64 text
    // and a newline, and nothing on standard output. A change to that print breaks this test even
    // if the request itself is right.
    const KitTest::Printed printed = KitTest::WhilePrinting([&] {
        csr = Ci(R"({"type":608)" + common + Member("prikey", made.keypair) +
                 Member("dn", "/CN=rsa command") + "}");
    });
    ASSERT_EQ(csr.code, 0);
    EXPECT_EQ(printed.err, "P10:" + csr.data + "\n");
    EXPECT_EQ(printed.out, "");
    const Bytes der = Unbase64(csr.data);
    // p was moved on by d2i_PUBKEY, so it is set again before the next parse.
    p = der.data();
    std::unique_ptr<X509_REQ, decltype(&X509_REQ_free)> req(
        d2i_X509_REQ(nullptr, &p, long(der.size())), X509_REQ_free);
    ASSERT_TRUE(req);
    // The key checked against comes from the record of 606 and not from the request, so this also
    // proves that the request was signed with that same key.
    EXPECT_EQ(X509_REQ_verify(req.get(), pub.get()), 1);

    // A wrong PIN, another device and a missing device fail with no data.
    const struct {
        const char* name;
        std::string request;
        int64_t code;
    } failures[] = {
        {"wrong PIN",
         R"({"type":607,"algID":4)" + Member("deviceID", "rsa-dev") + Member("pin", "0000") +
             Member("prikey", made.keypair) + Member("raw", Base64(data)) + "}",
         -2113404833},
        {"no deviceID",
         R"({"type":607,"algID":4)" + Member("pin", "8642") + Member("prikey", made.keypair) +
             Member("raw", Base64(data)) + "}",
         -1},
        {"no raw", R"({"type":607,"algID":4)" + common + Member("prikey", made.keypair) + "}",
         -2113404837},
        {"606 without deviceID", R"({"type":606,"modLen":1024)" + Member("pin", "1") + "}", -1},
    };
    for (const auto& f : failures) {
        SCOPED_TRACE(f.name);
        const Response r = Ci(f.request);
        EXPECT_NE(r.code, 0);
        // The record is new in each run, so which of the two steps rejects the wrong PIN can
        // differ from run to run. Only a non-zero code is required for that case.
        if (f.code != -2113404833) {  // a wrong PIN fails in the padding or in the key
            EXPECT_EQ(r.code, f.code);
        }
        EXPECT_FALSE(r.hasData);
    }
}

// A certificate for the joint public key, issued by a key of the test.
Bytes CertificateFor(const Bytes& point) {
    // No party holds the joint private key, so the certificate cannot simply be self-signed. A
    // throwaway P-256 key issues it, and only the subject key is the joint one.
    const ptx_test::Pkey subject = ptx_test::Sm2PublicKey(point.data());
    const KitTest::Pkey issuer = KitTest::P256Key();
    KitTest::CertSpec spec = KitTest::PlainSpec("joint key", 900, 86400);
    spec.issuerName = "CN=bank ca";
    const Bytes out =
        KitTest::CertDer(KitTest::Issue(spec, subject.get(), nullptr, issuer.get()).get());
    EXPECT_FALSE(out.empty());
    return out;
}

// The signed data, certificate and signature of a TLBank_Signature, read with OpenSSL's generic
// ASN.1 reader where the elements are universal.
struct BankParts {
    // The three values are content bytes with the outer element's header removed. For the
    // certificate that content is the whole DER certificate, so it can be compared directly with
    // the one sent.
    Bytes data;
    Bytes certificate;
    Bytes signature;
};

// Enters one element: its content, with *length (the room on input) set to its length.
const unsigned char* Inside(const unsigned char* p, long* length) {
    int tag = 0, cls = 0;
    // ASN1_get_object moves p past the header only, which leaves it at the content. It sets bit
    // 0x80 on a bad header or when the content would not fit in the room given.
    if (ASN1_get_object(&p, length, &tag, &cls, *length) & 0x80) {
        return nullptr;
    }
    return p;
}

// Steps over one element.
const unsigned char* Skip(const unsigned char* p, long* left) {
    long length = *left;
    int tag = 0, cls = 0;
    const unsigned char* start = p;
    if (ASN1_get_object(&p, &length, &tag, &cls, *left) & 0x80) {
        return nullptr;
    }
    // p already stands behind the header, so adding the content length reaches the next element.
    // For 02 01 01 with 10 bytes left, the header takes 2 and the content 1, and *left becomes 7.
    p += length;
    *left -= long(p - start);
    return p;
}

// Walks down by position: Inside enters an element, Skip passes a sibling, and each level has its
// own count of bytes left. Tags are not compared, so an element added or removed in the format
// shifts what is read here.
BankParts ReadBank(const Bytes& der) {
    BankParts parts;
    long length = long(der.size());
    const unsigned char* p = Inside(der.data(), &length);  // TLBank_Signature
    long left = length;
    p = Skip(p, &left);  // ID
    long signers = left;
    p = Inside(p, &signers);  // [0] signers
    long signer = signers;
    p = Inside(p, &signer);  // SignerInfo
    // left is reused here and from now on counts the bytes left in SignerInfo.
    left = signer;
    p = Skip(p, &left);  // version
    p = Skip(p, &left);  // hashAlg
    long raw = left;
    // Entering through the copies raw and rawStart leaves p at the header of RAW_DATA, so that
    // Skip can later pass the whole element.
    const unsigned char* rawStart = Inside(p, &raw);  // RAW_DATA
    long rawLeft = raw;
    const unsigned char* q = Skip(rawStart, &rawLeft);  // ID
    long raws = rawLeft;
    q = Inside(q, &raws);  // [0] Raws
    long octets = raws;
    // One more header has to be entered inside Raws before the signed bytes begin.
    q = Inside(q, &octets);
    parts.data.assign(q, q + octets);
    p = Skip(p, &left);
    long certs = left;
    const unsigned char* c = Inside(p, &certs);  // [0] certList
    // There is no further header to enter: the content of [0] is the certificate's own DER,
    // starting with its SEQUENCE.
    parts.certificate.assign(c, c + certs);
    p = Skip(p, &left);
    long infos = left;
    const unsigned char* i = Inside(p, &infos);  // SET OF SIGNATURE_INFO
    long info = infos;
    i = Inside(i, &info);
    long infoLeft = info;
    // Four elements stand before the signature in SIGNATURE_INFO; after them i is at its header.
    for (int k = 0; k < 4; ++k) {
        i = Skip(i, &infoLeft);
    }
    long sig = infoLeft;
    i = Inside(i, &sig);
    // The content is handed to OpenSSL as it is, so it must itself be a DER-encoded SM2 signature.
    parts.signature.assign(i, i + sig);
    return parts;
}

TEST(BankCommand, CollaborativeSignatureInTheBankFormat) {
    ptx_test::CPtxSigningServer server;
    ASSERT_TRUE(server.Ready());
    const std::string common =
        Member("deviceID", "bank-dev") + Member("pin", "1357") + Member("url", server.Url());
    const MadeKey made = FromAnswer(Ci(R"({"type":600)" + common + "}"), "bank-dev", "1357");
    // Sm2PublicKey reads 65 bytes through a bare pointer, so the size has to be settled before
    // that call.
    ASSERT_EQ(made.publicKey.size(), 65u);
    const Bytes cert = CertificateFor(made.publicKey);
    const Bytes message = {'b', 'a', 'n', 'k', ' ', '9', '0', '0'};

    const Response r = Ci(R"({"type":900)" + common + Member("prikey", made.keypair) +
                          Member("cert", Base64(cert)) + Member("raw", Base64(message)) + "}");
    ASSERT_EQ(r.code, 0);
    EXPECT_EQ(r.type, 900);
    const BankParts parts = ReadBank(Unbase64(r.data));
    EXPECT_EQ(parts.data, message);
    EXPECT_EQ(parts.certificate, cert);
    const ptx_test::Pkey joint = ptx_test::Sm2PublicKey(made.publicKey.data());
    // No user ID is passed, so the check uses the default 1234567812345678. A signature made under
    // another ID would fail.
    EXPECT_TRUE(ptx_test::OpenSslSm2Verify(joint.get(), message.data(), message.size(),
                                           parts.signature.data(), parts.signature.size()));
    EXPECT_EQ(server.LastPath(), "/ptx/PTXSignature");

    const struct {
        const char* name;
        std::string extra;
        int64_t code;
    } failures[] = {
        {"certificate not DER", Member("cert", Base64({1, 2, 3})) + Member("raw", "YQ=="),
         -2113404837},
        {"no certificate", Member("raw", "YQ=="), -2113404837},
        {"no data", Member("cert", Base64(cert)), -2113404837},
    };
    for (const auto& f : failures) {
        SCOPED_TRACE(f.name);
        const Response bad =
            Ci(R"({"type":900)" + common + Member("prikey", made.keypair) + f.extra + "}");
        EXPECT_EQ(bad.code, f.code);
        EXPECT_FALSE(bad.hasData);
    }
}

}  // namespace
