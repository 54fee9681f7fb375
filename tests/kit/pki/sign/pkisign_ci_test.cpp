// The signing commands of DRAV_C_CI on the virtual token, once per build of the command modules:
// 300, 305 (with a time stamp of the test's authority), and the SM2 signed-data commands.

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pkcs7.h>

#include <string>
#include <vector>

#include "KitCiCall.h"
#include "KitPkiToken.h"
#include "KitTsa.h"
#include "pki/gmsigned/sm2_asn1_def.h"

namespace {

using KitTest::CiAnswer;
using KitTest::CiCall;

using namespace KitTest;

// The first two constants are the same 32 bits read in two ways: 2181562459 - 4294967296 =
// -2113404837. A test that compares with one of them therefore also fixes whether the answer
// carries the code signed or unsigned.
constexpr long long kInvalid = -2113404837;           // 0x8208005B signed
constexpr long long kUnknownCommand = 2181562459LL;   // 0x8208005B unsigned
constexpr long long kSignatureInvalid = -2113404915;  // 0x8208000D signed

// Four characters for each started group of three bytes, plus the NUL that EVP_EncodeBlock writes.
// The 12 bytes of "command data" need 16 + 1; the resize then drops the NUL.
std::string B64(const Bytes& data) {
    std::string text(4 * ((data.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(&text[0]), data.data(),
                                  static_cast<int>(data.size()));
    text.resize(static_cast<size_t>(n));
    return text;
}

// EVP_DecodeBlock counts padding as zero bytes, so one byte is taken off for each trailing '='. A
// 20-byte digest is 28 characters with one '=': the decoder returns 21, and 20 remain. Text that
// does not decode, and has no padding, gives an empty result.
Bytes Unb64(const std::string& text) {
    Bytes out(text.size());
    const int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()),
                                  static_cast<int>(text.size()));
    size_t size = n > 0 ? static_cast<size_t>(n) : 0;
    for (size_t i = text.size(); i > 0 && text[i - 1] == '='; --i) {
        --size;
    }
    out.resize(size);
    return out;
}

// The members are pasted in unescaped after a comma, so they must be at least one well-formed JSON
// member.
std::string Request(int type, const std::string& members) {
    return "{\"type\":" + std::to_string(type) + ",\"keySN\":\"" + Pki().keySN + "\",\"pin\":\"" +
           kUserPin + "\"," + members + "}";
}

// The requests below repeat this text as a literal, so the two must be changed together or the
// signatures no longer match.
const Bytes kCommandData = BytesOf("command data");

TEST(SignCommands, RawSignatures) {
    // typID 1: val is base64 of the bytes; 0: its characters. RSA without algID: SHA-256.
    CiAnswer a = CiCall(
        Request(300, "\"asymid\":1,\"signDataType\":1,\"raw\":\"" + B64(kCommandData) + "\""));
    ASSERT_EQ(a.code, 0);
    EXPECT_TRUE(RsaVerifies(Pki().rsaKey.get(), kCommandData, Unb64(a.data)));
    a = CiCall(Request(300, "\"asymid\":2,\"signDataType\":0,\"raw\":\"command data\""));
    ASSERT_EQ(a.code, 0);
    EXPECT_TRUE(Sm2DerVerifies(Unb64(a.data), kCommandData));
    // The first-device rule, and the required inputs.
    a = CiCall("{\"type\":300,\"pin\":\"" + std::string(kUserPin) +
               "\",\"asymid\":2,\"raw\":\"command data\"}");
    ASSERT_EQ(a.code, 0);
    EXPECT_TRUE(Sm2DerVerifies(Unb64(a.data), kCommandData));
    // This request has neither a PIN nor an asymid.
    EXPECT_EQ(CiCall("{\"type\":300,\"keySN\":\"x\",\"raw\":\"abc\"}").code, kInvalid);
}

TEST(SignCommands, Pkcs7WithAndWithoutTimeStamp) {
    CKitTsa tsa;
    ASSERT_TRUE(tsa.Ready());
    // 305 takes the digest its caller made (SHA-1 without algID).
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    // The command receives just this digest, never the content, so the PKCS#7 it returns is
    // detached and CmsVerifies has to be given kCommandData.
    EVP_Digest(kCommandData.data(), kCommandData.size(), digest, &n, EVP_sha1(), nullptr);
    const std::string val = "\"raw\":\"" + B64(Bytes(digest, digest + n)) + "\"";
    CiAnswer a = CiCall(Request(305, val));
    ASSERT_EQ(a.code, 0);
    EXPECT_TRUE(CmsVerifies(Unb64(a.data), &kCommandData));
    a = CiCall(Request(305, val + ",\"url\":\"" + tsa.Url() + "\""));
    ASSERT_EQ(a.code, 0);
    const Bytes stamped = Unb64(a.data);
    // The stamp sits in an unsigned attribute, outside what the signature covers, so the same
    // check must still pass.
    EXPECT_TRUE(CmsVerifies(stamped, &kCommandData));
    const unsigned char* p = stamped.data();
    PKCS7* p7 = d2i_PKCS7(nullptr, &p, static_cast<long>(stamped.size()));
    ASSERT_NE(p7, nullptr);
    EXPECT_NE(PKCS7_get_attribute(sk_PKCS7_SIGNER_INFO_value(PKCS7_get_signer_info(p7), 0),
                                  NID_id_smime_aa_timeStampToken),
              nullptr);
    PKCS7_free(p7);
    // A rejecting authority fails the command.
    tsa.SetMode(TsaMode::kRejection);
    EXPECT_NE(CiCall(Request(305, val + ",\"url\":\"" + tsa.Url() + "\"")).code, 0);
    // No "raw" member, so there is no digest to sign.
    EXPECT_EQ(CiCall(Request(305, "\"algID\":4")).code, kInvalid);
}

// Returns null when the bytes do not parse; otherwise the caller frees the result with
// SM2_Sign_free.
SM2_Sign* Parse(const Bytes& der) {
    const unsigned char* p = der.data();
    return d2i_SM2_Sign(nullptr, &p, static_cast<long>(der.size()));
}

#if DRAV_BUILD == 1

TEST(SignCommands, Sm2SignedDataCommands) {
    for (int type : {902, 907}) {
        SCOPED_TRACE(type);
        // nocrl 1: no CRL, no chain; 0: the certificate's CRL and the stored chain.
        for (int nocrl : {1, 0}) {
            SCOPED_TRACE(nocrl);
            const CiAnswer a = CiCall(Request(
                type, "\"raw\":\"command data\",\"usage\":1,\"nocrl\":" + std::to_string(nocrl)));
            ASSERT_EQ(a.code, 0);
            const Bytes der = Unb64(a.data);
            SM2_Sign* sign = Parse(der);
            ASSERT_NE(sign, nullptr);
            const SM2_SIGN_INFO* info = sk_SM2_SIGN_INFO_value(sign->SM2_Sign_Infos, 0);
            // The signer's certificate alone, or with the CA's from the stored CertChain file.
            EXPECT_EQ(sk_X509_num(info->cert), nocrl ? 1 : 2);
            // OpenSSL returns -1 as the count of a null stack, so this expects the CRL field to be
            // absent, not present and empty.
            EXPECT_EQ(sk_X509_CRL_num(info->crl), nocrl ? -1 : 1);
            SM2_Sign_free(sign);
            if (nocrl == 0) {
                continue;  // too long for the request's signData field
            }
            // 904 verifies it, and refuses other data.
            const std::string signedData = "\"signData\":\"" + B64(der) + "\"";
            EXPECT_EQ(CiCall(Request(904, "\"raw\":\"command data\"," + signedData)).code, 0);
            EXPECT_EQ(CiCall(Request(904, "\"raw\":\"other data\"," + signedData)).code,
                      kSignatureInvalid);
        }
    }
    // Refusals: a signDataType of 2, and a 903 that brings a certificate but no signData.
    EXPECT_EQ(CiCall(Request(902, "\"raw\":\"x\",\"signDataType\":2")).code, kInvalid);
    EXPECT_EQ(CiCall(Request(903, "\"raw\":\"x\",\"cert\":\"" + B64(Pki().sm2Cert) + "\"")).code,
              kInvalid);
}

#else

TEST(SignCommands, SecondBuildSm2SignedData) {
    const CiAnswer a = CiCall(Request(902, "\"raw\":\"command data\",\"usage\":0"));
    ASSERT_EQ(a.code, 0);
    // The decoded bytes are a temporary; that is fine because d2i copies what it keeps.
    SM2_Sign* sign = Parse(Unb64(a.data));
    ASSERT_NE(sign, nullptr);
    const SM2_SIGN_INFO* info = sk_SM2_SIGN_INFO_value(sign->SM2_Sign_Infos, 0);
    // Always the CRL and the chain; detached content as an empty list.
    EXPECT_EQ(sk_X509_num(info->cert), 2);
    EXPECT_EQ(sk_X509_CRL_num(info->crl), 1);
    // A count of 0 means a list that is present but has no element; a missing one would give -1.
    EXPECT_EQ(OPENSSL_sk_num(reinterpret_cast<const OPENSSL_STACK*>(info->contents->Data)), 0);
    const PKCS7_SIGNER_INFO* si = sk_PKCS7_SIGNER_INFO_value(info->signer_info, 0);
    const Bytes sig(si->enc_digest->data, si->enc_digest->data + si->enc_digest->length);
    EXPECT_TRUE(Sm2DerVerifies(sig, kCommandData));
    SM2_Sign_free(sign);
    EXPECT_EQ(CiCall(Request(902, "\"raw\":\"x\",\"asymid\":2")).code, kInvalid);
    // This build does not know 904 and 907, and its answer carries the unsigned reading of the
    // code.
    EXPECT_EQ(CiCall(Request(904, "\"raw\":\"x\"")).code, kUnknownCommand);
    EXPECT_EQ(CiCall(Request(907, "\"raw\":\"x\"")).code, kUnknownCommand);
}

#endif

// 903 around a signature made with the token (the chain in "prikey").
TEST(SignCommands, WrappedSignature) {
    const CiAnswer raw = CiCall(Request(300, "\"asymid\":2,\"raw\":\"command data\""));
    ASSERT_EQ(raw.code, 0);
    // raw.data is already base64 and goes into signData unchanged. The bundle in "prikey" supplies
    // the CA certificate, which is why two certificates are expected below.
    const CiAnswer a = CiCall(Request(
        903, "\"raw\":\"command data\",\"asymid\":1,\"cert\":\"" + B64(Pki().sm2Cert) +
                 "\",\"prikey\":\"" + B64(Pki().chain) + "\",\"signData\":\"" + raw.data + "\""));
    ASSERT_EQ(a.code, 0);
    SM2_Sign* sign = Parse(Unb64(a.data));
    ASSERT_NE(sign, nullptr);
    const SM2_SIGN_INFO* info = sk_SM2_SIGN_INFO_value(sign->SM2_Sign_Infos, 0);
    EXPECT_EQ(sk_X509_num(info->cert), 2);
    const PKCS7_SIGNER_INFO* si = sk_PKCS7_SIGNER_INFO_value(info->signer_info, 0);
    EXPECT_TRUE(Sm2DerVerifies(
        Bytes(si->enc_digest->data, si->enc_digest->data + si->enc_digest->length), kCommandData));
    SM2_Sign_free(sign);
}

}  // namespace
