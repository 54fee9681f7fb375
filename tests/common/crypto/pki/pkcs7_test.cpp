// PKCS#7 against OpenSSL: signedData that we pack verifies with "openssl cms -verify",
// signedData and encryptedData that OpenSSL makes read back, and the readers refuse the
// shapes they do not handle.

#include <gtest/gtest.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "crypto/asym/KvAsym.h"
#include "crypto/pki/KvCert.h"
#include "crypto/encoding/KvDerKey.h"
#include "crypto/hash/KvHash.h"
#include "crypto/pki/KvPkcs7.h"
#include "platform/base/KvResult.h"
#include "PkiTestUtil.h"

namespace {

// Messages travel both ways between our PKCS#7 code and OpenSSL. Sign plays the token, Pack wraps
// its signature with our writer, and the openssl program verifies the result; in the other
// direction Read decodes files that openssl signed, and the signatures are checked with our own
// verifier. The suite creates its keys, certificates and messages once, before its first test. The
// remaining tests need no openssl program: they build DER by hand or with libcrypto to exercise
// plain data, encryptedData and malformed input.
const char kPkcs7Config[] =
    "[req]\ndistinguished_name = dn\nstring_mask = utf8only\n[dn]\n"
    "[ext]\nbasicConstraints = critical,CA:TRUE\n"
    "keyUsage = critical,digitalSignature,nonRepudiation,keyCertSign\n";

// Also written to msg.bin, so the signed bytes and the file openssl reads are the same.
const char kMessage[] = "Signed by the token, packed by the host.\n";

// Leaves out the terminating NUL, which is not part of msg.bin either.
Bytes MessageBytes() {
    return Bytes(kMessage, kMessage + std::strlen(kMessage));
}

// A signature as a token would make it: PKCS#1 v1.5 for RSA, DER ECDSA-Sig-Value for P-256,
// r || s for SM2 (with the default distinguishing identifier).
Bytes Sign(EVP_PKEY* key, const EVP_MD* md, const Bytes& msg, bool rawRs) {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    size_t n = 0;
    Bytes sig;
    // The first EVP_DigestSign call, without a buffer, gives an upper bound for the size. The
    // second gives the true one, which for ECDSA is often a few bytes less, hence the second
    // resize. Any failure ends in an empty result.
    if (EVP_DigestSignInit(ctx, nullptr, md, nullptr, key) == 1 &&
        EVP_DigestSign(ctx, nullptr, &n, msg.data(), msg.size()) == 1) {
        sig.resize(n);
        if (EVP_DigestSign(ctx, sig.data(), &n, msg.data(), msg.size()) == 1) {
            sig.resize(n);
        } else {
            sig.clear();
        }
    }
    EVP_MD_CTX_free(ctx);
    // An empty signature has to leave here, since the code below would decode it.
    if (!rawRs || sig.empty()) {
        return sig;
    }
    // d2i moves the pointer it is given, so it gets a copy and not the vector's own.
    const unsigned char* p = sig.data();
    ECDSA_SIG* s = d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(sig.size()));
    // r and s are padded on the left to 32 bytes each: an r of 31 bytes puts 00 at rs[0] and s
    // still starts at rs[32]. This fits 256-bit curves. The get0 calls lend the numbers, so only
    // the ECDSA_SIG is freed.
    Bytes rs(64);
    BN_bn2binpad(ECDSA_SIG_get0_r(s), rs.data(), 32);
    BN_bn2binpad(ECDSA_SIG_get0_s(s), rs.data() + 32, 32);
    ECDSA_SIG_free(s);
    return rs;
}

// The reverse of Sign's raw form: r || s is turned back into DER, which EVP_DigestVerify expects.
// rs must hold 64 bytes.
bool VerifySm2(EVP_PKEY* key, const Bytes& msg, const Bytes& rs) {
    ECDSA_SIG* s = ECDSA_SIG_new();
    // set0 takes over both numbers, and ECDSA_SIG_free releases them.
    ECDSA_SIG_set0(s, BN_bin2bn(rs.data(), 32, nullptr), BN_bin2bn(rs.data() + 32, 32, nullptr));
    unsigned char* der = nullptr;
    // With der null, OpenSSL allocates the buffer, so it is released with OPENSSL_free.
    const int derLen = i2d_ECDSA_SIG(s, &der);
    ECDSA_SIG_free(s);
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    const bool ok =
        EVP_DigestVerifyInit(ctx, nullptr, EVP_sm3(), nullptr, key) == 1 &&
        EVP_DigestVerify(ctx, der, static_cast<size_t>(derLen), msg.data(), msg.size()) == 1;
    EVP_MD_CTX_free(ctx);
    OPENSSL_free(der);
    return ok;
}

// Everything the reader returns for one message. The -1 defaults mean "not written" and so stay
// apart from the 0 that the reader stores when there is no signer.
struct Signed {
    uint32_t rc;
    Bytes content;
    Bytes certs;
    int32_t count = -1;
    int32_t alg = -1;
    int32_t hash = -1;
    Bytes signature;
};

// Decodes in two passes: the first passes null buffers and learns the three sizes, the second
// fills buffers of just that size. If the first pass fails, the vectors stay empty and the
// integers stay -1.
Signed Read(const Bytes& der) {
    Signed s{};
    uint32_t contentLen = 0;
    uint32_t certsLen = 0;
    uint32_t sigLen = 0;
    const auto n = static_cast<int32_t>(der.size());
    s.rc = KvP7DecodeSignedData(der.data(), n, nullptr, &contentLen, nullptr, &certsLen, nullptr,
                                nullptr, nullptr, nullptr, &sigLen);
    if (s.rc != KV_OK) {
        return s;
    }
    // A part that is absent has size 0, and its data() may then be null; the second pass treats
    // that as another size query and the length stays 0.
    s.content.resize(contentLen);
    s.certs.resize(certsLen);
    s.signature.resize(sigLen);
    s.rc = KvP7DecodeSignedData(der.data(), n, s.content.data(), &contentLen, s.certs.data(),
                                &certsLen, &s.count, &s.alg, &s.hash, s.signature.data(), &sigLen);
    // Trims to the lengths of the second pass, which are the ones that describe the data.
    s.content.resize(contentLen);
    s.certs.resize(certsLen);
    s.signature.resize(sigLen);
    return s;
}

Bytes Pack(int32_t alg, uint32_t hash, const Bytes& content, const Bytes& cert, const Bytes& sig,
           uint32_t* rc) {
    // The writer allocates the message and TakeBlock turns it into Bytes. An empty content or sig
    // goes in as null, which is how callers ask for a detached message or for one without a
    // signer.
    uint8_t* out = nullptr;
    int32_t outLen = 0;
    *rc = KvP7EncodeSignedData(
        alg, hash, content.empty() ? nullptr : content.data(), static_cast<int32_t>(content.size()),
        cert.data(), static_cast<int32_t>(cert.size()), sig.empty() ? nullptr : sig.data(),
        static_cast<int32_t>(sig.size()), &out, &outLen);
    return TakeBlock(out, outLen);
}

// Tests in this suite share the files in dir_. They were made once, so a test must not overwrite
// one that another test reads.
class Pkcs7Openssl : public OpensslSuite {
protected:
    static void SetUpTestSuite() {
        dir_ = new OpensslDir();
        const OpensslDir& d = *dir_;
        // The configuration and the message have to be on disk before the commands that use them;
        // the first failure stops the chain and is kept in ok_.
        ok_ = d.WriteFile("req.cnf", kPkcs7Config) && d.WriteFile("msg.bin", kMessage) &&
              MakeCert("rsa", "RSA -pkeyopt rsa_keygen_bits:2048", "-sha256") &&
              MakeCert("ec", "EC -pkeyopt ec_paramgen_curve:P-256", "-sha256") &&
              MakeCert("sm2", "EC -pkeyopt ec_paramgen_curve:SM2",
                       "-sm3 -sigopt distid:1234567812345678");
        // -binary stops openssl from changing line ends, so the digest is taken over the exact
        // bytes of msg.bin.
        const std::string sign = "cms -sign -binary -in msg.bin -outform DER -md sha256 ";
        // With -noattr the signature covers the content itself, and with -nodetach the content is
        // embedded. attrs.p7 leaves out -noattr to get signed attributes, detached.p7 leaves out
        // -nodetach, and certs.p7 has no signer at all.
        ok_ = ok_ && d.Run(sign + "-signer rsa.pem -inkey rsa.key -noattr -nodetach -out rsa.p7") &&
              d.Run(sign + "-signer ec.pem -inkey ec.key -noattr -nodetach -out ec.p7") &&
              d.Run(sign + "-signer rsa.pem -inkey rsa.key -noattr -out detached.p7") &&
              d.Run(sign + "-signer rsa.pem -inkey rsa.key -nodetach -out attrs.p7") &&
              d.Run("crl2pkcs7 -nocrl -certfile rsa.pem -outform DER -out certs.p7");
    }

    // Adds the space before md itself, so callers pass "-sha256" without one. The certificate is
    // self-signed and can serve as its own -CAfile.
    static bool MakeCert(const std::string& name, const std::string& alg, const std::string& md) {
        return MakeKeyAndCert(
            *dir_, name, alg,
            "-extensions ext " + md + " -days 30 -subj /CN=" + name + "/O=Signer");
    }

    static Bytes File(const std::string& name) { return dir_->Read(name); }

    static PkeyPtr Key(const std::string& name) {
        return LoadPrivateKey(dir_->Path(name + ".key"));
    }

    // The key of a certificate, read from its SubjectPublicKeyInfo as OpenSSL finds it.
    static BlkAsymKeyTag SpkiKey(const Bytes& cert) {
        // A certificate that can't be parsed gives an empty key encoding, and the EXPECT below
        // reports it. ASSERT can't be used here because the function returns a value.
        X509Ptr x = LoadX509(cert);
        const Bytes spki = x == nullptr ? Bytes() : I2d(i2d_PUBKEY, X509_get0_pubkey(x.get()));
        BlkAsymKeyTag key{};
        EXPECT_EQ(KV_OK,
                  KvDerGetPubKeyViaSequence(spki.data(), static_cast<int32_t>(spki.size()), &key));
        return key;
    }

    // "openssl cms -verify" of a message of ours, with the detached content when there is.
    static bool OpensslVerifies(const Bytes& p7, const std::string& signer, bool detached) {
        const std::string bytes(p7.begin(), p7.end());
        // Evaluation stops at the first failure, so a verified.bin left by an earlier case is
        // never compared after a failed run. The signer's own certificate is the trust root, and
        // "-purpose any" lifts the e-mail purpose check. Comparing the output shows that openssl
        // verified the message we meant.
        return dir_->WriteFile("ours.p7", bytes) &&
               dir_->Run("cms -verify -binary -inform DER -in ours.p7 -CAfile " + signer +
                         ".pem -purpose any -out verified.bin" +
                         (detached ? " -content msg.bin" : "")) &&
               dir_->Read("verified.bin") == MessageBytes();
    }
};

TEST_F(Pkcs7Openssl, PackedSignedDataVerifiesWithOpenssl) {
    struct Case {
        const char* name;
        int32_t alg;
        bool detached;
    };
    // SM2 is tested on its own below, since its messages carry other content type identifiers.
    const Case cases[] = {
        {"rsa", KV_ASYM_RSA, false},
        {"rsa", KV_ASYM_RSA, true},
        {"ec", KV_ASYM_SECP256R1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + (c.detached ? " detached" : " attached"));
        PkeyPtr key = Key(c.name);
        // The signature is the same kind for attached and detached messages, because it covers the
        // content and not the envelope.
        const Bytes sig = Sign(key.get(), EVP_sha256(), MessageBytes(), false);
        ASSERT_FALSE(sig.empty());
        uint32_t rc = 0;
        // Empty content makes the message detached; openssl then gets msg.bin through -content.
        const Bytes p7 = Pack(c.alg, KV_HASH_SHA256, c.detached ? Bytes() : MessageBytes(),
                              File(std::string(c.name) + ".der"), sig, &rc);
        ASSERT_EQ(KV_OK, rc);
        EXPECT_TRUE(OpensslVerifies(p7, c.name, c.detached));
        // A signature over other bytes is refused.
        Bytes bad = sig;
        // One flipped bit, with the length unchanged, so the envelope stays as it was.
        bad[bad.size() / 2] ^= 0x10;
        const Bytes badP7 = Pack(c.alg, KV_HASH_SHA256, c.detached ? Bytes() : MessageBytes(),
                                 File(std::string(c.name) + ".der"), bad, &rc);
        EXPECT_FALSE(OpensslVerifies(badP7, c.name, c.detached));
    }
}

TEST_F(Pkcs7Openssl, Sm2SignedDataUsesTheGmIdentifiersAndKeepsRs) {
    PkeyPtr key = Key("sm2");
    // 64 bytes of r || s, not DER.
    const Bytes rs = Sign(key.get(), EVP_sm3(), MessageBytes(), true);
    uint32_t rc = 0;
    const Bytes cert = File("sm2.der");
    const Bytes p7 = Pack(KV_ASYM_SM2, KV_HASH_SM3, MessageBytes(), cert, rs, &rc);
    ASSERT_EQ(KV_OK, rc);
    EXPECT_TRUE(Contains(p7, Hex("06 0A 2A 81 1C CF 55 06 01 04 02 02")));  // GM/T signedData
    EXPECT_TRUE(Contains(p7, Hex("06 0A 2A 81 1C CF 55 06 01 04 02 01")));  // GM/T data
    const Signed s = Read(p7);
    ASSERT_EQ(KV_OK, s.rc);
    // The raw form must come back byte for byte, without a DER wrapping added on the way.
    EXPECT_EQ(rs, s.signature);
    EXPECT_EQ(KV_ASYM_SM2, s.alg);
    EXPECT_EQ(static_cast<int32_t>(KV_HASH_SM3), s.hash);
    EXPECT_EQ(MessageBytes(), s.content);
    EXPECT_EQ(cert, s.certs);
    // Checks with OpenSSL that content and signature, as read back, still belong together.
    EXPECT_TRUE(VerifySm2(key.get(), s.content, s.signature));

    // 256 bytes is the size of an RSA-2048 signature; its value doesn't matter because just the
    // identifiers are looked at.
    const Bytes rsa =
        Pack(KV_ASYM_RSA, KV_HASH_SHA256, MessageBytes(), File("rsa.der"), Bytes(256, 1), &rc);
    EXPECT_TRUE(Contains(rsa, Hex("06 09 2A 86 48 86 F7 0D 01 07 02")));
    // The prefix stops before the last arc, so it would match the GM identifier for data as well
    // as the one for signedData.
    EXPECT_FALSE(Contains(rsa, Hex("2A 81 1C CF 55 06 01 04 02")));
}

TEST_F(Pkcs7Openssl, ReadsSignedDataMadeByOpenssl) {
    const Bytes rsaCert = File("rsa.der");
    // The key comes from the certificate, as a receiver of the message would get it.
    const BlkAsymKeyTag rsaKey = SpkiKey(rsaCert);
    const Signed rsa = Read(File("rsa.p7"));
    ASSERT_EQ(KV_OK, rsa.rc);
    EXPECT_EQ(MessageBytes(), rsa.content);
    EXPECT_EQ(rsaCert, rsa.certs);
    EXPECT_EQ(1, rsa.count);
    EXPECT_EQ(KV_ASYM_RSA, rsa.alg);
    EXPECT_EQ(static_cast<int32_t>(KV_HASH_SHA256), rsa.hash);
    const Bytes msg = MessageBytes();
    // Works on the message alone because rsa.p7 was signed without attributes; with them the
    // signature would cover their encoding instead.
    EXPECT_EQ(KV_OK, KvAsymVerifySignatureMsg(
                         &rsaKey, 1, KV_HASH_SHA256, msg.data(), static_cast<int32_t>(msg.size()),
                         rsa.signature.data(), static_cast<int32_t>(rsa.signature.size())));

    const Bytes ecCert = File("ec.der");
    const Signed ec = Read(File("ec.p7"));
    ASSERT_EQ(KV_OK, ec.rc);
    EXPECT_EQ(msg, ec.content);
    EXPECT_EQ(ecCert, ec.certs);
    EXPECT_EQ(static_cast<int32_t>(KV_HASH_SHA256), ec.hash);
    // The ECDSA identifiers name no curve: the certificate's key does.
    const BlkAsymKeyTag ecKey = SpkiKey(ecCert);
    // The message carries a DER signature of varying length, while the verifier takes two fixed
    // halves: 2 * 32 = 64 bytes.
    uint8_t rs[64];
    uint32_t rsLen = sizeof rs;
    ASSERT_EQ(KV_OK,
              KvDerDecodeEccSignatureEx(ec.signature.data(),
                                        static_cast<int32_t>(ec.signature.size()), 32, rs, &rsLen));
    EXPECT_EQ(KV_OK, KvAsymVerifySignatureMsg(&ecKey, 1, KV_HASH_SHA256, msg.data(),
                                              static_cast<int32_t>(msg.size()), rs, 64));

    // The content is absent, not an error. The caller supplies the message and the signature still
    // verifies over it.
    const Signed detached = Read(File("detached.p7"));
    ASSERT_EQ(KV_OK, detached.rc);
    EXPECT_TRUE(detached.content.empty());
    EXPECT_EQ(KV_OK,
              KvAsymVerifySignatureMsg(&rsaKey, 1, KV_HASH_SHA256, msg.data(),
                                       static_cast<int32_t>(msg.size()), detached.signature.data(),
                                       static_cast<int32_t>(detached.signature.size())));

    const Signed certsOnly = Read(File("certs.p7"));
    ASSERT_EQ(KV_OK, certsOnly.rc);
    EXPECT_EQ(1, certsOnly.count);
    EXPECT_EQ(rsaCert, certsOnly.certs);
    // 0 was stored by the reader; an untouched field would still be -1.
    EXPECT_EQ(0, certsOnly.alg);
    EXPECT_EQ(0, certsOnly.hash);
    EXPECT_TRUE(certsOnly.signature.empty());

    // Authenticated attributes stand where this reader expects the signature algorithm.
    EXPECT_EQ(KV_ERR_INVALID_PARAM, Read(File("attrs.p7")).rc);
}

TEST_F(Pkcs7Openssl, WriterShapesAndRefusals) {
    const Bytes cert = File("rsa.der");
    uint32_t rc = 0;
    // Neither signature nor content: a certificates-only message.
    const Bytes certsOnly = Pack(KV_ASYM_RSA, KV_HASH_SHA256, Bytes(), cert, Bytes(), &rc);
    ASSERT_EQ(KV_OK, rc);
    const Signed s = Read(certsOnly);
    ASSERT_EQ(KV_OK, s.rc);
    EXPECT_EQ(1, s.count);
    // The algorithm and hash given to the writer leave no trace without a signature, since they
    // would belong to the signer.
    EXPECT_EQ(0, s.alg);
    EXPECT_EQ(0, s.hash);
    EXPECT_TRUE(s.signature.empty());
    EXPECT_TRUE(s.content.empty());
    // Content without a signer is not a message this reader accepts.
    const Bytes unsigned_ = Pack(KV_ASYM_RSA, KV_HASH_SHA256, MessageBytes(), cert, Bytes(), &rc);
    // The writer accepts this combination, so the refusal comes from the reader alone.
    ASSERT_EQ(KV_OK, rc);
    EXPECT_EQ(KV_ERR_INVALID_PARAM, Read(unsigned_).rc);

    struct Case {
        const char* name;
        int32_t alg;
        uint32_t hash;
        Bytes cert;
        uint32_t rc;
    };
    // One byte short, so the length in the certificate's header runs past the end.
    Bytes cut = cert;
    cut.resize(cert.size() - 1);
    Bytes notSeq = cert;
    // A SET tag where a certificate has a SEQUENCE; everything after it is unchanged.
    notSeq[0] = 0x31;
    // Each case has one bad argument. The codes separate a hash with no identifier, an unknown key
    // algorithm or wrong outer tag, and a certificate whose structure doesn't hold up.
    const Case cases[] = {
        {"hash without identifier", KV_ASYM_RSA, KV_HASH_MD5_SHA1, cert, KV_ERR_NOT_FOUND},
        {"unknown key algorithm", 7, KV_HASH_SHA256, cert, KV_ERR_INVALID_PARAM},
        {"certificate cut short", KV_ASYM_RSA, KV_HASH_SHA256, cut, KV_ERR_INVALID_DATA},
        {"not a certificate", KV_ASYM_RSA, KV_HASH_SHA256, notSeq, KV_ERR_INVALID_PARAM},
        {"a name, not a certificate", KV_ASYM_RSA, KV_HASH_SHA256, Hex("3000"),
         KV_ERR_INVALID_DATA},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The returned bytes are dropped; only rc matters here.
        Pack(c.alg, c.hash, MessageBytes(), c.cert, Bytes(256, 1), &rc);
        EXPECT_EQ(c.rc, rc);
    }
    // Bytes after the certificate are not part of it.
    const Bytes trailing =
        Pack(KV_ASYM_RSA, KV_HASH_SHA256, Bytes(), cert + Hex("0000"), Bytes(), &rc);
    ASSERT_EQ(KV_OK, rc);
    // The writer takes the length from the certificate's own header, so the two zero bytes
    // appended do not reach the message.
    EXPECT_EQ(cert, Read(trailing).certs);
}

// Outputs can be requested one at a time, with null for the rest. Each request offers 8 bytes,
// gets KV_ERR_BUFFER_TOO_SMALL and learns the size it needs.
TEST_F(Pkcs7Openssl, ReaderOutputsKeepToTheirCapacity) {
    const Bytes p7 = File("rsa.p7");
    const auto n = static_cast<int32_t>(p7.size());
    uint8_t small[8];
    uint32_t len = sizeof small;
    EXPECT_EQ(KV_ERR_BUFFER_TOO_SMALL,
              KvP7DecodeSignedData(p7.data(), n, small, &len, nullptr, nullptr, nullptr, nullptr,
                                   nullptr, nullptr, nullptr));
    // The message has 41 bytes, so len goes from 8 to 41.
    EXPECT_EQ(std::strlen(kMessage), len);
    // The failed call has overwritten len with the needed size; without the reset the next call
    // would claim more room than small has.
    len = sizeof small;
    EXPECT_EQ(KV_ERR_BUFFER_TOO_SMALL,
              KvP7DecodeSignedData(p7.data(), n, nullptr, nullptr, small, &len, nullptr, nullptr,
                                   nullptr, nullptr, nullptr));
    EXPECT_EQ(File("rsa.der").size(), len);
    len = sizeof small;
    EXPECT_EQ(KV_ERR_BUFFER_TOO_SMALL,
              KvP7DecodeSignedData(p7.data(), n, nullptr, nullptr, nullptr, nullptr, nullptr,
                                   nullptr, nullptr, small, &len));
    // An RSA-2048 signature: 2048 / 8 = 256.
    EXPECT_EQ(256u, len);
    // A buffer without a length pointer has no known capacity, so it is an argument error.
    EXPECT_EQ(KV_ERR_INVALID_PARAM,
              KvP7DecodeSignedData(p7.data(), n, small, nullptr, nullptr, nullptr, nullptr, nullptr,
                                   nullptr, nullptr, nullptr));
}

TEST(Pkcs7Data, EncodesAndReadsData) {
    uint8_t* out = nullptr;
    int32_t outLen = 0;
    ASSERT_EQ(KV_OK, KvP7EncodeData(reinterpret_cast<const uint8_t*>("abc"), 3, &out, &outLen));
    const Bytes der = TakeBlock(out, outLen);
    // The outer length 12 (hex) is 18: 11 bytes for the OID with its header, then 7 for the [0]
    // element. That holds 5 bytes, the OCTET STRING header and "abc".
    EXPECT_EQ(Hex("30 12 06 09 2A 86 48 86 F7 0D 01 07 01 A0 05 04 03 61 62 63"), der);
    ASSERT_EQ(KV_OK, KvP7DecodeData(der.data(), static_cast<int32_t>(der.size()), &out, &outLen));
    EXPECT_EQ(Hex("616263"), TakeBlock(out, outLen));
    int32_t type = 0;
    ASSERT_EQ(KV_OK, KvP7GetDataType(der.data(), static_cast<int32_t>(der.size()), &type));
    EXPECT_EQ(KV_P7_DATA, type);
    // Null data is refused when the length says there are 3 bytes.
    EXPECT_EQ(KV_ERR_INVALID_PARAM, KvP7EncodeData(nullptr, 3, &out, &outLen));

    const Bytes dataOid = Hex("06 09 2A 86 48 86 F7 0D 01 07 01");
    const Bytes signedOid = Hex("06 09 2A 86 48 86 F7 0D 01 07 02");
    struct Case {
        const char* name;
        Bytes der;
        uint32_t decodeRc;
        uint32_t typeRc;
    };
    // Asking for the type needs a known OID followed by [0], and doesn't look at what [0] holds;
    // that is why two entries fail to decode but still have a type. "not DER" uses an indefinite
    // length, and "cut short" announces 18 bytes where 17 follow.
    const Case cases[] = {
        {"signedData", Tlv(0x30, signedOid + Tlv(0xA0, Tlv(0x04, Hex("61")))), KV_ERR_INVALID_DATA,
         KV_OK},
        {"no [0]", Tlv(0x30, dataOid), KV_ERR_INVALID_PARAM, KV_ERR_INVALID_PARAM},
        {"[0] without OCTET STRING", Tlv(0x30, dataOid + Tlv(0xA0, Tlv(0x02, Hex("01")))),
         KV_ERR_INVALID_PARAM, KV_OK},
        {"unknown type", Tlv(0x30, Hex("06 03 2A 03 04") + Tlv(0xA0, Tlv(0x04, Hex("61")))),
         KV_ERR_INVALID_DATA, KV_ERR_INVALID_DATA},
        {"not DER", Hex("30 80 00 00"), KV_ERR_INVALID_DATA, KV_ERR_INVALID_DATA},
        {"cut short", Hex("30 12 06 09 2A 86 48 86 F7 0D 01 07 01 A0 05 04 03 61 62"),
         KV_ERR_INVALID_DATA, KV_ERR_INVALID_DATA},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A pointer that is not null, so the check below proves that a failed decode clears it. It
        // is not dereferenced.
        out = reinterpret_cast<uint8_t*>(1);
        EXPECT_EQ(c.decodeRc,
                  KvP7DecodeData(c.der.data(), static_cast<int32_t>(c.der.size()), &out, &outLen));
        EXPECT_EQ(nullptr, out);
        EXPECT_EQ(c.typeRc,
                  KvP7GetDataType(c.der.data(), static_cast<int32_t>(c.der.size()), &type));
    }
}

// encryptedData as OpenSSL writes it for PKCS#12 files, around a SafeContents.
Bytes EncryptedData(int pbeNid, const char* password, Bytes* plain) {
    STACK_OF(PKCS12_SAFEBAG)* bags = sk_PKCS12_SAFEBAG_new_null();
    ASN1_OCTET_STRING* secret = ASN1_OCTET_STRING_new();
    // 10 is the length of the text without its NUL.
    ASN1_OCTET_STRING_set(secret, reinterpret_cast<const unsigned char*>("top secret"), 10);
    // The bag copies the bytes, so secret can be freed right after.
    sk_PKCS12_SAFEBAG_push(bags, PKCS12_SAFEBAG_create_secret(NID_pkcs7_data, V_ASN1_OCTET_STRING,
                                                              secret->data, secret->length));
    ASN1_OCTET_STRING_free(secret);
    unsigned char* der = nullptr;
    // Encodes the same bags that are encrypted below, which gives the expected plaintext. A
    // negative result leaves plain empty.
    int n =
        ASN1_item_i2d(reinterpret_cast<ASN1_VALUE*>(bags), &der, ASN1_ITEM_rptr(PKCS12_SAFEBAGS));
    *plain = Bytes(der, der + (n > 0 ? n : 0));
    OPENSSL_free(der);
    // A fixed salt keeps the password-derived keys the same in every run.
    unsigned char salt[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // A PBE identifier selects that scheme, while a bare cipher such as AES-256-CBC makes OpenSSL
    // use PBES2. The bags must live until this call has encoded them. On failure it returns null,
    // and the function then returns empty Bytes.
    PKCS7* p7 = PKCS12_pack_p7encdata(pbeNid, password, -1, salt, sizeof salt, 2048, bags);
    sk_PKCS12_SAFEBAG_pop_free(bags, PKCS12_SAFEBAG_free);
    Bytes out = p7 == nullptr ? Bytes() : I2d(i2d_PKCS7, p7);
    PKCS7_free(p7);
    return out;
}

TEST(Pkcs7Encrypted, DecryptsWhatOpensslEncrypted) {
    // OpenSSL 3 keeps RC2 in its legacy provider, so the 40-bit case can't be encrypted without
    // it.
    ASSERT_TRUE(LoadLegacyProvider());
    for (int nid : {NID_pbe_WithSHA1And3_Key_TripleDES_CBC, NID_pbe_WithSHA1And40BitRC2_CBC,
                    NID_aes_256_cbc}) {
        SCOPED_TRACE(nid);
        Bytes plain;
        const Bytes der = EncryptedData(nid, "p@ss", &plain);
        // Separates a failure of OpenSSL to encrypt from one of ours to decrypt.
        ASSERT_FALSE(der.empty());
        uint8_t* out = nullptr;
        int32_t outLen = 0;
        ASSERT_EQ(KV_OK, KvP7DecodeEncryptedData(der.data(), static_cast<int32_t>(der.size()),
                                                 "p@ss", &out, &outLen));
        EXPECT_EQ(plain, TakeBlock(out, outLen));
        int32_t type = 0;
        ASSERT_EQ(KV_OK, KvP7GetDataType(der.data(), static_cast<int32_t>(der.size()), &type));
        EXPECT_EQ(KV_P7_ENCRYPTED_DATA, type);
    }
    Bytes plain;
    const Bytes der = EncryptedData(NID_pbe_WithSHA1And3_Key_TripleDES_CBC, "p@ss", &plain);
    const auto n = static_cast<int32_t>(der.size());
    uint8_t* out = nullptr;
    int32_t outLen = 0;
    // The 3DES scheme derives both key and IV from password and salt. With all inputs fixed the
    // wrong key yields the same bytes in every run, so this result doesn't hang on chance padding.
    EXPECT_EQ(KV_ERR_INVALID_DATA, KvP7DecodeEncryptedData(der.data(), n, "wrong", &out, &outLen));
    EXPECT_EQ(nullptr, out);
    // An empty password counts as a bad argument here, not as a failed decryption.
    EXPECT_EQ(KV_ERR_INVALID_PARAM, KvP7DecodeEncryptedData(der.data(), n, "", &out, &outLen));
    uint8_t* data = nullptr;
    ASSERT_EQ(KV_OK,
              KvP7EncodeData(plain.data(), static_cast<int32_t>(plain.size()), &data, &outLen));
    // A valid message of another type: its OID says data, so it is refused although the password
    // is right.
    const Bytes dataDer = TakeBlock(data, outLen);
    EXPECT_EQ(KV_ERR_INVALID_DATA,
              KvP7DecodeEncryptedData(dataDer.data(), static_cast<int32_t>(dataDer.size()), "p@ss",
                                      &out, &outLen));
}

// A detached signedData with one SignerInfo (SHA-256) carrying `signature` under the signature
// algorithm `signAlgOid` (the OID's content bytes).
Bytes SignedWith(const char* signAlgOid, const Bytes& signature) {
    // Version 1, an empty issuer and serial number, the digest algorithm, the signature algorithm
    // and the signature. There are no signed attributes.
    const Bytes signerInfo =
        Tlv(0x30, Hex("02 01 01 30 00") + Tlv(0x30, Tlv(0x06, Hex("608648016503040201"))) +
                      Tlv(0x30, Tlv(0x06, Hex(signAlgOid))) + Tlv(0x04, signature));
    // Version 1 and an empty set of digest algorithms, then a data ContentInfo with no [0], which
    // is what makes it detached. No certificates are included.
    const Bytes signedData =
        Tlv(0x30, Hex("02 01 01 31 00") + Tlv(0x30, Tlv(0x06, Hex("2A864886F70D010701"))) +
                      Tlv(0x31, signerInfo));
    return Tlv(0x30, Tlv(0x06, Hex("2A864886F70D010702")) + Tlv(0xA0, signedData));
}

// A signer with an empty encryptedDigest would come out as its algorithms beside a signature
// length of 0, which callers take for an unsigned message.
TEST(Pkcs7Malformed, SignerWithoutSignatureIsRefused) {
    const char kRsa[] = "2A864886F70D010101";
    // The control: the same skeleton with a one-byte signature is read without error. The refusals
    // below therefore come from the empty signature, not from the empty issuer or digest set.
    const Signed one = Read(SignedWith(kRsa, Hex("01")));
    ASSERT_EQ(KV_OK, one.rc);
    EXPECT_EQ(KV_ASYM_RSA, one.alg);
    EXPECT_EQ(static_cast<int32_t>(KV_HASH_SHA256), one.hash);
    EXPECT_EQ(Hex("01"), one.signature);

    // Three signature algorithms, so that the rule is shown to hold for RSA, ECDSA and SM2 alike.
    const struct {
        const char* name;
        const char* oid;
    } cases[] = {
        {"RSA", kRsa},
        {"ECDSA with SHA-256", "2A8648CE3D040302"},
        {"SM2", "2A811CCF5501822D01"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(KV_ERR_INVALID_PARAM, Read(SignedWith(c.oid, Bytes())).rc);
    }
}

// Every cut of the messages is refused without a crash.
TEST(Pkcs7Malformed, TruncationsAreRefused) {
    Bytes plain;
    const Bytes encrypted = EncryptedData(NID_pbe_WithSHA1And3_Key_TripleDES_CBC, "pw", &plain);
    // Starts at 1 and moves on by 7, so the cuts fall in headers, parameters and ciphertext. The
    // error code varies with the place, so any failure will do.
    for (size_t cut = 1; cut < encrypted.size(); cut += 7) {
        SCOPED_TRACE(cut);
        uint8_t* out = nullptr;
        int32_t outLen = 0;
        EXPECT_NE(KV_OK, KvP7DecodeEncryptedData(encrypted.data(), static_cast<int32_t>(cut), "pw",
                                                 &out, &outLen));
        // The signedData reader gets the same cut bytes. Its outputs are all null, so a refusal
        // can't come from a buffer that is too small.
        EXPECT_NE(KV_OK, KvP7DecodeSignedData(encrypted.data(), static_cast<int32_t>(cut), nullptr,
                                              nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                              nullptr, nullptr));
    }
}

}  // namespace
