// Containers, certificates, key pairs, signatures and private-key decryption through the SKF
// exports, with OpenSSL on the other side of every result.

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <utility>

#include "RsaKeysWithShortParts.h"
#include "SkfClientFixture.h"

namespace KvSkfClientTest {
namespace {

using CSkfKeyTest = CSkfClientTest;

// The signer ID customary for SM2. It is the default in SkfSm3WithId and goes to OpenSSL's
// Sm3WithId as well, and both sides must use the same ID or their digests differ.
constexpr const char* kDefaultId = "1234567812345678";
// Goes ahead of the raw digest in DigestInfoSha256: 19 bytes here and 32 of digest make a block of
// 51 bytes.
const uint8_t kSha256Prefix[19] = {0x30, 0x31, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                                   0x65, 0x03, 0x04, 0x02, 0x01, 0x05, 0x00, 0x04, 0x20};

// SKF_RSASignData signs the block it is given and does not hash the message, so the caller has to
// build the DigestInfo that a PKCS#1 v1.5 verifier expects. The tests pass the result to the
// library and the bare message to OpenSSL.
Bytes DigestInfoSha256(const Bytes& message) {
    Bytes info(kSha256Prefix, kSha256Prefix + sizeof(kSha256Prefix));
    const Bytes digest = Sha256(message);
    info.insert(info.end(), digest.begin(), digest.end());
    return info;
}

// The library's PKCS#1 encryption with a caller's public key.
Bytes ExtRsaEncrypt(DEVHANDLE dev, RSAPUBLICKEYBLOB& key, const Bytes& message) {
    // An RSA ciphertext is as long as the modulus: a BitLen of 1024 gives 128 bytes. The caller
    // must have filled in BitLen, as the room offered to the library comes from it.
    Bytes c(key.BitLen / 8);
    ULONG len = static_cast<ULONG>(c.size());
    EXPECT_EQ(CSkfClientTest::Skf().SKF_ExtRSAPubKeyOperation(
                  dev, &key, const_cast<BYTE*>(message.data()), static_cast<ULONG>(message.size()),
                  c.data(), &len),
              SAR_OK);
    c.resize(len);
    return c;
}

// Exports the signing key when sign is TRUE and the exchange key when it is FALSE. A function that
// returns a value cannot use ASSERT, so after a failed export the test is marked as failed but
// still gets the blob as it stands.
ECCPUBLICKEYBLOB EccBlob(CSkfClientTest& t, HCONTAINER container, BOOL sign) {
    ECCPUBLICKEYBLOB blob{};
    ULONG len = sizeof(blob);
    EXPECT_EQ(CSkfClientTest::Skf().SKF_ExportPublicKey(container, sign,
                                                        reinterpret_cast<BYTE*>(&blob), &len),
              SAR_OK);
    // The blob has a fixed size, so a successful export must report exactly that size.
    EXPECT_EQ(len, sizeof(blob));
    (void)t;
    return blob;
}

// SM3 with Z computed by the token library's digest on the token's hash context.
Bytes SkfSm3WithId(DEVHANDLE dev, ECCPUBLICKEYBLOB* key, const Bytes& message,
                   const std::string& id = kDefaultId) {
    HANDLE hash = nullptr;
    // Giving the public key and the ID at this point makes the library hash Z before the message.
    // With a null key and no ID, as the two-call test passes for SHA-256, the result is a plain
    // digest.
    EXPECT_EQ(CSkfClientTest::Skf().SKF_DigestInit(
                  dev, SGD_SM3, key, reinterpret_cast<unsigned char*>(const_cast<char*>(id.data())),
                  static_cast<ULONG>(id.size()), &hash),
              SAR_OK);
    Bytes e(32);
    ULONG len = 32;
    EXPECT_EQ(CSkfClientTest::Skf().SKF_Digest(hash, const_cast<BYTE*>(message.data()),
                                               static_cast<ULONG>(message.size()), e.data(), &len),
              SAR_OK);
    // Each call of this helper opens a hash handle of its own, so it also closes it before
    // returning.
    EXPECT_EQ(CSkfClientTest::Skf().SKF_CloseHandle(hash), SAR_OK);
    return e;
}

TEST_F(CSkfKeyTest, ContainersListTheirTypesAndCertificatesMatchTheirPublicKeys) {
    DEVHANDLE dev = Connect();
    HAPPLICATION app = OpenApp(dev);
    ULONG size = 0;
    // The null buffer asks for the size of the whole list, terminators included, and the string
    // below is made that long.
    ASSERT_EQ(Skf().SKF_EnumContainer(app, nullptr, &size), SAR_OK);
    std::string names(size, '\0');
    ASSERT_EQ(Skf().SKF_EnumContainer(app, names.data(), &size), SAR_OK);
    EXPECT_EQ(std::string(names.c_str()), kRsaContainer);
    // The list holds the names one after another, each ended by a NUL. c_str() alone therefore
    // reads just the first, and the second starts at its length plus one: after a name of 3
    // characters, at offset 4. The check also fixes the order, RSA before SM2.
    EXPECT_EQ(std::string(names.c_str() + std::strlen(kRsaContainer) + 1), kSm2Container);

    HCONTAINER rsa = OpenContainer(app, kRsaContainer);
    HCONTAINER sm2 = OpenContainer(app, kSm2Container);
    ULONG type = 0;
    ASSERT_EQ(Skf().SKF_GetContainerType(rsa, &type), SAR_OK);
    // 1 stands for an RSA container and 2 for an SM2 one; the driver extension test further down
    // expects the same numbers.
    EXPECT_EQ(type, 1u);
    ASSERT_EQ(Skf().SKF_GetContainerType(sm2, &type), SAR_OK);
    EXPECT_EQ(type, 2u);

    // TRUE selects the signing pair and FALSE the exchange pair, for the key export and for the
    // certificate alike. Both containers must hold both pairs and both certificates for this loop
    // to pass.
    for (BOOL sign : {TRUE, FALSE}) {
        SCOPED_TRACE(sign);
        ECCPUBLICKEYBLOB blob = EccBlob(*this, sm2, sign);
        PKey fromBlob = PublicFromEccBlob(blob);
        PKey fromCert = CertificateKey(sm2, sign);
        ASSERT_TRUE(fromBlob && fromCert);
        // EVP_PKEY_eq answers 1 for equal keys, 0 for different ones and a negative number when it
        // cannot compare them. Comparing with 1 matters, since a negative answer would count as
        // true.
        EXPECT_EQ(EVP_PKEY_eq(fromBlob.get(), fromCert.get()), 1);

        RSAPUBLICKEYBLOB rsaBlob{};
        ULONG len = 0;
        ASSERT_EQ(Skf().SKF_ExportPublicKey(rsa, sign, nullptr, &len), SAR_OK);
        EXPECT_EQ(len, sizeof(rsaBlob));
        // One byte short of the blob is the smallest shortfall. The length has to be set again
        // before the next call, because the library reads it as the room available.
        len = sizeof(rsaBlob) - 1;
        EXPECT_EQ(Skf().SKF_ExportPublicKey(rsa, sign, reinterpret_cast<BYTE*>(&rsaBlob), &len),
                  SAR_BUFFER_TOO_SMALL);
        len = sizeof(rsaBlob);
        ASSERT_EQ(Skf().SKF_ExportPublicKey(rsa, sign, reinterpret_cast<BYTE*>(&rsaBlob), &len),
                  SAR_OK);
        EXPECT_EQ(rsaBlob.BitLen, 2048u);
        PKey rsaKey = PublicFromRsaBlob(rsaBlob);
        PKey rsaCert = CertificateKey(rsa, sign);
        ASSERT_TRUE(rsaKey && rsaCert);
        EXPECT_EQ(EVP_PKEY_eq(rsaKey.get(), rsaCert.get()), 1);
    }
}

TEST_F(CSkfKeyTest, RsaSignaturesVerifyInOpenSsl) {
    DEVHANDLE dev = Connect();
    HAPPLICATION app = Login(dev);
    HCONTAINER rsa = OpenContainer(app, kRsaContainer);
    const Bytes message = Random(100);
    const Bytes info = DigestInfoSha256(message);
    ULONG len = 0;
    // Only the length is asked for here; the signature itself is made by the second call, into a
    // buffer of that size.
    ASSERT_EQ(Skf().SKF_RSASignData(rsa, const_cast<BYTE*>(info.data()),
                                    static_cast<ULONG>(info.size()), nullptr, &len),
              SAR_OK);
    // A 2048-bit modulus makes a signature of 2048 / 8 = 256 bytes.
    EXPECT_EQ(len, 256u);
    Bytes signature(len);
    ASSERT_EQ(Skf().SKF_RSASignData(rsa, const_cast<BYTE*>(info.data()),
                                    static_cast<ULONG>(info.size()), signature.data(), &len),
              SAR_OK);
    // The key comes from the signing certificate, so a match also shows that SKF_RSASignData used
    // the signing pair and not the exchange pair.
    PKey key = CertificateKey(rsa, TRUE);
    EXPECT_TRUE(RsaVerifySha256(key.get(), message, signature));

    // The library verifies the same signature, and refuses it once changed.
    RSAPUBLICKEYBLOB blob{};
    ULONG blobLen = sizeof(blob);
    ASSERT_EQ(Skf().SKF_ExportPublicKey(rsa, TRUE, reinterpret_cast<BYTE*>(&blob), &blobLen),
              SAR_OK);
    EXPECT_EQ(Skf().SKF_RSAVerify(dev, &blob, const_cast<BYTE*>(info.data()),
                                  static_cast<ULONG>(info.size()), signature.data(), len),
              SAR_OK);
    // One changed bit is enough: the public-key operation then gives a quite different block,
    // whose padding and digest no longer match.
    signature[10] ^= 1;
    EXPECT_NE(Skf().SKF_RSAVerify(dev, &blob, const_cast<BYTE*>(info.data()),
                                  static_cast<ULONG>(info.size()), signature.data(), len),
              SAR_OK);
    // A raw block longer than the modulus minus 11 bytes is refused.
    Bytes raw(246, 0x5A);
    // 256 - 11 = 245 bytes is the most that fits, so 246 is the first length refused. The output
    // buffer is null, so the refusal has to come at the length query already. The code returned
    // depends on the library, hence the trait.
    EXPECT_EQ(Skf().SKF_RSASignData(rsa, raw.data(), static_cast<ULONG>(raw.size()), nullptr, &len),
              Traits().rsaSignTooLong);
}

TEST_F(CSkfKeyTest, Sm2DigestWithZEqualsOpenSslsAndSignaturesVerifyBothWays) {
    DEVHANDLE dev = Connect();
    HAPPLICATION app = Login(dev);
    HCONTAINER sm2 = OpenContainer(app, kSm2Container);
    // Z covers the public key, so this blob and the certificate's key below must be the same key
    // for the two digests to agree.
    ECCPUBLICKEYBLOB blob = EccBlob(*this, sm2, TRUE);
    PKey key = CertificateKey(sm2, TRUE);
    const Bytes message = Random(1000);
    const Bytes e = SkfSm3WithId(dev, &blob, message);
    // An ASSERT, because the signature checks that follow mean nothing if the two sides disagree
    // on the digest.
    ASSERT_EQ(e, Sm3WithId(key.get(), kDefaultId, message));

    ECCSIGNATUREBLOB signature{};
    ASSERT_EQ(Skf().SKF_ECCSignData(sm2, const_cast<BYTE*>(e.data()), 32, &signature), SAR_OK);
    // The blob's r and s fields have 64 bytes each, with the 32-byte SM2 values right-aligned.
    // OpenSSL's side takes the bare values, so the first 32 bytes of each are skipped.
    EXPECT_TRUE(Sm2VerifyDigest(key.get(), e, signature.r + 32, signature.s + 32));
    EXPECT_EQ(Skf().SKF_ECCVerify(dev, &blob, const_cast<BYTE*>(e.data()), 32, &signature), SAR_OK);
    // An SM2 signature is made over a digest of exactly 32 bytes; 31 is one too few.
    EXPECT_EQ(Skf().SKF_ECCSignData(sm2, const_cast<BYTE*>(e.data()), 31, &signature),
              Traits().eccSignShortDigest);
    // Byte 63 is the last of the right-aligned value, so this flips the lowest bit of s.
    signature.s[63] ^= 1;
    EXPECT_NE(Skf().SKF_ECCVerify(dev, &blob, const_cast<BYTE*>(e.data()), 32, &signature), SAR_OK);
}

TEST_F(CSkfKeyTest, DecryptsOpenSslCiphertextsWithTheExchangeKeys) {
    DEVHANDLE dev = Connect();
    HAPPLICATION app = Login(dev);
    const Bytes plain = Random(24);

    HCONTAINER sm2 = OpenContainer(app, kSm2Container);
    // FALSE takes the exchange certificate. Decryption belongs to the exchange pair, so a
    // ciphertext made for the signing key would not open in the calls below.
    PKey sm2Key = CertificateKey(sm2, FALSE);
    Bytes blob = Sm2EncryptToBlob(sm2Key.get(), plain);
    ASSERT_FALSE(blob.empty());
    auto* cipher = reinterpret_cast<ECCCIPHERBLOB*>(blob.data());
    Bytes out(64);
    ULONG outLen = 0;
    // In SKF_ECCDecrypt the 2 names the exchange pair. SKF_PrvKeyDecrypt, tested further down,
    // counts the other way: there 2 is the signing pair.
    ASSERT_EQ(Skf().SKF_ECCDecrypt(sm2, 2, cipher, nullptr, &outLen), SAR_OK);
    EXPECT_EQ(outLen, plain.size());
    // The room offered is 64 bytes for 24 of plaintext. The call replaces it with the real length,
    // which then bounds the comparison.
    outLen = static_cast<ULONG>(out.size());
    ASSERT_EQ(Skf().SKF_ECCDecrypt(sm2, 2, cipher, out.data(), &outLen), SAR_OK);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + outLen), plain);
    EXPECT_EQ(Skf().SKF_ECCDecrypt(sm2, 3, cipher, out.data(), &outLen),
              Traits().eccDecryptOtherUsage);

    HCONTAINER rsa = OpenContainer(app, kRsaContainer);
    PKey rsaKey = CertificateKey(rsa, FALSE);
    Bytes rsaCipher = RsaEncrypt(rsaKey.get(), plain);
    ASSERT_EQ(rsaCipher.size(), 256u);
    Bytes block(256);
    ULONG blockLen = static_cast<ULONG>(block.size());
    // The key usage is the character '2' and not the number 2, unlike the argument of
    // SKF_ECCDecrypt.
    ASSERT_EQ(Skf().SKF_RSADecrypt(rsa, rsaCipher.data(), 256, block.data(), &blockLen, '2'),
              SAR_OK);
    // This edition hands out the raw private-key result; the padding is the caller's.
    block.resize(blockLen);
    // A full-length result still has its PKCS#1 type 2 padding: 00 02, nonzero filler, 00, then
    // the message. The plaintext is the tail, so 256 - 24 = 232 bytes are dropped from the front.
    // A shorter result has been stripped by the library already and is compared as it is.
    if (blockLen == 256) {
        ASSERT_EQ(block[0], 0x00);
        ASSERT_EQ(block[1], 0x02);
        block.erase(block.begin(), block.begin() + static_cast<long>(block.size() - plain.size()));
    }
    EXPECT_EQ(block, plain);
    blockLen = 256;
    EXPECT_EQ(Skf().SKF_RSADecrypt(rsa, rsaCipher.data(), 256, block.data(), &blockLen, '0'),
              Traits().rsaDecryptOtherUsage);
    // A ciphertext is as long as the modulus, 256 bytes here. What the library answers to 100
    // bytes is its own matter, so the expected code is a trait.
    EXPECT_EQ(Skf().SKF_RSADecrypt(rsa, rsaCipher.data(), 100, block.data(), &blockLen, '2'),
              Traits().rsaDecryptShortInput);
}

TEST_F(CSkfKeyTest, GeneratesPairsInNewContainersThatSignForOpenSsl) {
    DEVHANDLE dev = Connect();
    HAPPLICATION app = WorkLogin(dev);
    HCONTAINER container = CreateContainer(app, "gen");
    ASSERT_NE(container, nullptr);

    ECCPUBLICKEYBLOB eccBlob{};
    // Where the library takes this algorithm too, it makes a pair at this point. The next call
    // makes the pair and fills the blob that the rest of the test uses, so the two calls must stay
    // in this order.
    EXPECT_EQ(Skf().SKF_GenECCKeyPair(container, SGD_SM2_3, &eccBlob),
              Traits().eccPairOtherAlgorithm);
    ASSERT_EQ(Skf().SKF_GenECCKeyPair(container, SGD_SM2_1, &eccBlob), SAR_OK);
    EXPECT_EQ(eccBlob.BitLen, 256u);
    PKey sm2 = PublicFromEccBlob(eccBlob);
    ASSERT_TRUE(sm2);
    // The digest is bound to the public key that the generation call returned. The signature
    // verifies only if that key belongs to the private key now in the container.
    const Bytes e = SkfSm3WithId(dev, &eccBlob, Random(50));
    ECCSIGNATUREBLOB signature{};
    ASSERT_EQ(Skf().SKF_ECCSignData(container, const_cast<BYTE*>(e.data()), 32, &signature),
              SAR_OK);
    EXPECT_TRUE(Sm2VerifyDigest(sm2.get(), e, signature.r + 32, signature.s + 32));

    // A container's two pairs share one algorithm: RSA goes into a container of its own.
    HCONTAINER rsaContainer = CreateContainer(app, "gen-rsa");
    ASSERT_NE(rsaContainer, nullptr);
    RSAPUBLICKEYBLOB rsaBlob{};
    EXPECT_EQ(Skf().SKF_GenRSAKeyPair(rsaContainer, 1536, &rsaBlob), Traits().rsaPairOddBits);
    // The trait tells whether the standard calls make and use an RSA signing pair. If not, the
    // driver's SKF_Ex_ calls do it, with the pair named by number. The signing call below must
    // take the same branch and the same number, 1, or it would not use the pair just made.
    if (Traits().rsaSigningPairByStandardCalls) {
        ASSERT_EQ(Skf().SKF_GenRSAKeyPair(rsaContainer, 1024, &rsaBlob), SAR_OK);
    } else {
        ASSERT_EQ(Skf().SKF_Ex_GenRSAKeyPair(rsaContainer, 1, 1024, &rsaBlob), SAR_OK);
    }
    EXPECT_EQ(rsaBlob.BitLen, 1024u);
    PKey rsa = PublicFromRsaBlob(rsaBlob);
    const Bytes message = Random(64);
    const Bytes info = DigestInfoSha256(message);
    // A 1024-bit key signs into 1024 / 8 = 128 bytes, and the DigestInfo of 51 bytes is well under
    // the 117 that fit.
    Bytes rsaSig(128);
    ULONG len = 128;
    ASSERT_EQ(Traits().rsaSigningPairByStandardCalls
                  ? Skf().SKF_RSASignData(rsaContainer, const_cast<BYTE*>(info.data()),
                                          static_cast<ULONG>(info.size()), rsaSig.data(), &len)
                  : Skf().SKF_Ex_RSASignData(rsaContainer, 1, const_cast<BYTE*>(info.data()),
                                             static_cast<ULONG>(info.size()), rsaSig.data(), &len),
              SAR_OK);
    EXPECT_TRUE(RsaVerifySha256(rsa.get(), message, rsaSig));

    ASSERT_EQ(Skf().SKF_DeleteContainer(app, const_cast<char*>("gen-rsa")), SAR_OK);
    // The handle in container is still open at this point on purpose for the check below; closing
    // it first would leave no orphaned handle to ask about.
    ASSERT_EQ(Skf().SKF_DeleteContainer(app, const_cast<char*>("gen")), SAR_OK);
    // A handle that lives on finds the container gone.
    ULONG type = 99;
    EXPECT_EQ(Skf().SKF_GetContainerType(container, &type), OrphanedHandle());
    if (Traits().handlesLiveUntilClosed) {
        // The variable was set to 99 beforehand, so a 0 can only have been written by the call
        // itself.
        EXPECT_EQ(type, 0u);
    }
}

// GM/T 0016 numbers SGD_SM2_1 0x00020100 where GM/T 0006 has 0x00020200; callers use both.
TEST_F(CSkfKeyTest, Sm2PairsUnderEitherNumberOfSgdSm2_1) {
    if (!Traits().eitherSm2_1Number) {
        GTEST_SKIP() << "the library makes a signing pair whatever algorithm is named";
    }
    DEVHANDLE dev = Connect();
    HAPPLICATION app = Login(dev);
    for (const ULONG alg : {0x00020100u, 0x00020200u}) {
        SCOPED_TRACE(alg);
        // The number goes into the name in decimal, so each round has a container of its own:
        // sm2-alg-131328 for 0x00020100 and sm2-alg-131584 for 0x00020200.
        const std::string name = "sm2-alg-" + std::to_string(alg);
        HCONTAINER container = nullptr;
        ASSERT_EQ(Skf().SKF_CreateContainer(app, const_cast<char*>(name.c_str()), &container),
                  SAR_OK);
        ECCPUBLICKEYBLOB blob{};
        // An EXPECT, so that a refused algorithm still lets the round close and delete its
        // container instead of leaving it on the token.
        EXPECT_EQ(Skf().SKF_GenECCKeyPair(container, alg, &blob), SAR_OK);
        EXPECT_EQ(blob.BitLen, 256u);
        EXPECT_EQ(Skf().SKF_CloseContainer(container), SAR_OK);
        EXPECT_EQ(Skf().SKF_DeleteContainer(app, const_cast<char*>(name.c_str())), SAR_OK);
    }
}

// Every output buffer follows GM/T 0016's two-call rule: a null buffer gets the length, a short
// one SAR_BUFFER_TOO_SMALL with the length, and the call can then be made again with room.
TEST_F(CSkfKeyTest, OutputBuffersFollowTheTwoCallRule) {
    DEVHANDLE dev = Connect();
    HAPPLICATION app = Login(dev);
    HCONTAINER rsa = OpenContainer(app, kRsaContainer);
    HCONTAINER sm2 = OpenContainer(app, kSm2Container);
    Bytes message = Random(64);
    Bytes info = DigestInfoSha256(message);
    HANDLE hash = nullptr;
    // One hash handle serves all three digest calls of the loop: the length query, the short
    // buffer and the full one. The first two must leave the hash state as it was, or the digest
    // compared at the end would be wrong.
    ASSERT_EQ(Skf().SKF_DigestInit(dev, SGD_SHA256, nullptr, nullptr, 0, &hash), SAR_OK);
    using Call = std::function<ULONG(BYTE*, ULONG*)>;
    // Each case wraps one export so that the loop can vary just the buffer and the length. The
    // lambdas capture by reference, so the handles, message and info must outlive the table and
    // the loop.
    const struct {
        const char* what;
        Call call;
    } cases[] = {
        {"public key, RSA",
         [&](BYTE* out, ULONG* len) { return Skf().SKF_ExportPublicKey(rsa, TRUE, out, len); }},
        {"public key, SM2",
         [&](BYTE* out, ULONG* len) { return Skf().SKF_ExportPublicKey(sm2, TRUE, out, len); }},
        {"certificate",
         [&](BYTE* out, ULONG* len) { return Skf().SKF_ExportCertificate(rsa, TRUE, out, len); }},
        {"digest",
         [&](BYTE* out, ULONG* len) {
             return Skf().SKF_Digest(hash, message.data(), static_cast<ULONG>(message.size()), out,
                                     len);
         }},
        {"RSA signature",
         [&](BYTE* out, ULONG* len) {
             return Skf().SKF_RSASignData(rsa, info.data(), static_cast<ULONG>(info.size()), out,
                                          len);
         }},
    };
    std::map<std::string, Bytes> outputs;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ULONG needed = 0;
        ASSERT_EQ(c.call(nullptr, &needed), SAR_OK);
        // More than one byte is needed so that needed - 1 below is a real, nonzero buffer that is
        // too short.
        ASSERT_GT(needed, 1u);
        Bytes out(needed);
        ULONG length = needed - 1;
        EXPECT_EQ(c.call(out.data(), &length), SAR_BUFFER_TOO_SMALL);
        // The failed call must have put the full length back in place of the short one, so that a
        // caller can retry without another query.
        EXPECT_EQ(length, needed);
        length = needed;
        ASSERT_EQ(c.call(out.data(), &length), SAR_OK);
        out.resize(length);
        // The results are kept under the case's name. The lookups after the loop must spell it the
        // same way, as the map gives an empty value for a name it does not hold.
        outputs[c.what] = out;
    }
    // What came out once there was room is right.
    EXPECT_EQ(outputs["digest"], Sha256(message));
    PKey key = CertificateKey(rsa, TRUE);
    EXPECT_TRUE(RsaVerifySha256(key.get(), message, outputs["RSA signature"]));
    // The certificate fetched in the loop must be the same bytes that the fixture's own helper
    // reads from the container.
    EXPECT_EQ(outputs["certificate"], Certificate(rsa, TRUE));
    EXPECT_EQ(Skf().SKF_CloseHandle(hash), SAR_OK);
}

// A signer ID may be as long as SM2's two-byte bit length allows.
TEST_F(CSkfKeyTest, SignerIdsOfAnyLengthSm2Allows) {
    if (!Traits().longSignerIds) {
        GTEST_SKIP() << "the library holds signer IDs of up to 32 bytes";
    }
    DEVHANDLE dev = Connect();
    HAPPLICATION app = OpenApp(dev);
    HCONTAINER sm2 = OpenContainer(app, kSm2Container);
    ECCPUBLICKEYBLOB blob = EccBlob(*this, sm2, TRUE);
    PKey key = CertificateKey(sm2, TRUE);
    const Bytes message = Random(100);
    // Z holds the ID's length in bits in two bytes, at most 65535. 8191 bytes make 65528 bits and
    // still fit; 33 is the first length beyond the 32 bytes at which other libraries stop.
    for (const size_t length : {33, 200, 8191}) {
        SCOPED_TRACE(length);
        std::string id(length, 'i');
        // The first byte differs from the others, so an ID read from a later offset gives a
        // different digest.
        id[0] = 'A';
        EXPECT_EQ(SkfSm3WithId(dev, &blob, message, id), Sm3WithId(key.get(), id, message));
    }
    // 8192 bytes are 65536 bits, one more than two bytes can hold. The length would wrap to 0, so
    // the library has to refuse it when the digest is started.
    std::string tooLong(8192, 'i');
    HANDLE hash = nullptr;
    EXPECT_EQ(
        Skf().SKF_DigestInit(dev, SGD_SM3, &blob, reinterpret_cast<unsigned char*>(tooLong.data()),
                             static_cast<ULONG>(tooLong.size()), &hash),
        SAR_INVALIDPARAMERR);
}

// A pair made by OpenSSL, enveloped as GM/T 0016 describes: the private key under an SM4 key,
// the SM4 key to the container's signing key. It becomes the container's exchange pair.
TEST_F(CSkfKeyTest, ImportsAnEnvelopedSm2PairMadeByOpenSsl) {
    DEVHANDLE dev = Connect();
    HAPPLICATION app = WorkLogin(dev);
    HCONTAINER container = CreateContainer(app, "imported");
    ASSERT_NE(container, nullptr);
    ECCPUBLICKEYBLOB signing{};
    // The signing pair has to be there before the import, because the session key below is
    // encrypted to its public half and the container opens it with the private one.
    ASSERT_EQ(Skf().SKF_GenECCKeyPair(container, SGD_SM2_1, &signing), SAR_OK);
    PKey signingKey = PublicFromEccBlob(signing);

    EVP_PKEY* pair = EVP_PKEY_Q_keygen(nullptr, nullptr, "SM2");
    ASSERT_NE(pair, nullptr);
    // Owns the key from here on, so the ASSERTs below can leave the test early without leaking it.
    // The raw pointer stays usable as long as this object lives.
    PKey owned(pair, EVP_PKEY_free);
    BIGNUM* d = nullptr;
    BIGNUM* x = nullptr;
    BIGNUM* y = nullptr;
    // With a null BIGNUM pointer, OpenSSL allocates the number and the caller has to free it,
    // which is done once the envelope is filled.
    EVP_PKEY_get_bn_param(pair, OSSL_PKEY_PARAM_PRIV_KEY, &d);
    EVP_PKEY_get_bn_param(pair, OSSL_PKEY_PARAM_EC_PUB_X, &x);
    EVP_PKEY_get_bn_param(pair, OSSL_PKEY_PARAM_EC_PUB_Y, &y);
    Bytes privateKey(32);
    // Pads on the left to the full 32 bytes. A private key that happens to start with a zero byte
    // would otherwise come out shorter and shift everything after it.
    BN_bn2binpad(d, privateKey.data(), 32);

    const Bytes sessionKey = Random(16);
    Bytes encrypted(32);
    int outLen = 0;
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex(ctx, EVP_sm4_ecb(), nullptr, sessionKey.data(), nullptr);
    // The key is exactly two 16-byte blocks, so without padding the single update call writes all
    // 32 bytes and no final call is needed.
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    EVP_EncryptUpdate(ctx, encrypted.data(), &outLen, privateKey.data(), 32);
    EVP_CIPHER_CTX_free(ctx);

    const Bytes wrapped = Sm2EncryptToBlob(signingKey.get(), sessionKey);
    // The structure ends in a ciphertext array declared with one byte. An SM2 ciphertext is as
    // long as its plaintext, so that byte is taken off and the 16 of the session key are added.
    Bytes envelope(sizeof(ENVELOPEDKEYBLOB) - 1 + sessionKey.size(), 0);
    auto* env = reinterpret_cast<ENVELOPEDKEYBLOB*>(envelope.data());
    env->Version = 1;
    env->ulSymmAlgID = SGD_SM4_ECB;
    env->ulBits = 256;
    // The field has room for 64 bytes; the encrypted 32-byte key goes into the right half, and the
    // left half keeps the zeros the buffer was made with. The coordinates below are placed the
    // same way.
    std::memcpy(env->cbEncryptedPriKey + 32, encrypted.data(), 32);
    env->PubKey.BitLen = 256;
    BN_bn2binpad(x, env->PubKey.XCoordinate + 32, 32);
    BN_bn2binpad(y, env->PubKey.YCoordinate + 32, 32);
    // The copy runs on past the declared one-byte array into the extra bytes reserved above. The
    // wrapped key must therefore have been made from a session key of the length used for the
    // envelope.
    std::memcpy(&env->ECCCipherBlob, wrapped.data(), wrapped.size());
    BN_free(d);
    BN_free(x);
    BN_free(y);

    ASSERT_EQ(Skf().SKF_ImportECCKeyPair(container, env), SAR_OK);
    const Bytes plain = Random(20);
    // Encrypted to the OpenSSL pair and decrypted below with the exchange pair of the container,
    // so it opens only if the import put the right private key in that place.
    Bytes cipherBlob = Sm2EncryptToBlob(pair, plain);
    Bytes out(64);
    ULONG len = static_cast<ULONG>(out.size());
    ASSERT_EQ(
        Skf().SKF_ECCDecrypt(container, 2, reinterpret_cast<ECCCIPHERBLOB*>(cipherBlob.data()),
                             out.data(), &len),
        SAR_OK);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + len), plain);

    // Longer than an SM2 key.
    env->ulBits = 512;
    // Nothing but the bit length differs from the envelope that was just accepted, so the answer
    // is to that field alone.
    EXPECT_EQ(Skf().SKF_ImportECCKeyPair(container, env), Traits().envelopeLongerKey);
    ASSERT_EQ(Skf().SKF_DeleteContainer(app, const_cast<char*>("imported")), SAR_OK);
}

// The second driver's own exports, called by name (the token library has none of them).
class CSkfDriverExtensionTest : public CSkfClientTest {
protected:
    // The base set-up has to run first, since the function table is filled by then. A null entry
    // means the loaded library lacks the export, and skipping here keeps the test body from
    // calling through it.
    void SetUp() override {
        CSkfClientTest::SetUp();
        if (Skf().SKF_GenExtEccKey == nullptr) {
            GTEST_SKIP() << "extensions of the second driver";
        }
    }
};

// An SM2 pair made by the card for the caller: the two buffers have the pair's sizes, and the
// lengths are told, not read; the private key signs for the public one.
TEST_F(CSkfDriverExtensionTest, GenExtEccKeyHandsOutAPairThatSignsForOpenSsl) {
    DEVHANDLE dev = Connect();
    ULONG publicLen = 0;
    ULONG privateLen = 0;
    // With both buffers null, the one call reports both lengths and hands out no key.
    ASSERT_EQ(Skf().SKF_GenExtEccKey(dev, nullptr, &publicLen, nullptr, &privateLen), SAR_OK);
    EXPECT_EQ(publicLen, 64u);
    EXPECT_EQ(privateLen, 32u);
    BYTE publicKey[64] = {};
    BYTE privateKey[32] = {};
    publicLen = 0;
    privateLen = 0;
    ASSERT_EQ(Skf().SKF_GenExtEccKey(dev, publicKey, &publicLen, privateKey, &privateLen), SAR_OK);
    EXPECT_EQ(publicLen, 64u);
    EXPECT_EQ(privateLen, 32u);

    // The driver gives X and Y as 32 bytes each, one after the other and with no leading format
    // byte. The blob wants each of them right-aligned in a 64-byte field.
    ECCPUBLICKEYBLOB pub{};
    pub.BitLen = 256;
    std::memcpy(pub.XCoordinate + 32, publicKey, 32);
    std::memcpy(pub.YCoordinate + 32, publicKey + 32, 32);
    ECCPRIVATEKEYBLOB priv{};
    priv.BitLen = 256;
    std::memcpy(priv.PrivateKey + 32, privateKey, 32);
    PKey key = PublicFromEccBlob(pub);
    ASSERT_TRUE(key);
    // Signing works on any 32 bytes, so a random value can stand in for a digest; both sides get
    // the same one.
    const Bytes e = Random(32);
    ECCSIGNATUREBLOB signature{};
    ASSERT_EQ(Skf().SKF_ExtECCSign(dev, &priv, const_cast<BYTE*>(e.data()), 32, &signature),
              SAR_OK);
    EXPECT_TRUE(Sm2VerifyDigest(key.get(), e, signature.r + 32, signature.s + 32));
}

// Decryption by key specification: 2 the signing pair, any other the exchange pair. A length
// query decrypts as the call does, so both answer alike: the plaintext's length, or the
// failure of a ciphertext made for the other pair.
TEST_F(CSkfDriverExtensionTest, PrvKeyDecryptQueriesAnswerAsTheCallDoes) {
    DEVHANDLE dev = Connect();
    HCONTAINER sm2 = OpenContainer(Login(dev), kSm2Container);
    const Bytes plain = Random(40);
    for (const BOOL forSigning : {FALSE, TRUE}) {
        PKey key = CertificateKey(sm2, forSigning);
        Bytes blob = Sm2EncryptToBlob(key.get(), plain);
        ASSERT_FALSE(blob.empty());
        auto* cipher = reinterpret_cast<ECCCIPHERBLOB*>(blob.data());
        for (const ULONG spec : {1u, 2u, 3u}) {
            // True when the pair named by the specification is the one the ciphertext was made
            // for. Specifications 1 and 3 open the exchange ciphertext (false == false), and 2
            // opens the signing one (true == true); the other three combinations must fail.
            const bool opens = (spec == 2) == (forSigning == TRUE);
            SCOPED_TRACE(std::string(forSigning ? "signing" : "exchange") + " key, spec " +
                         std::to_string(spec));
            ULONG length = 0;
            EXPECT_EQ(Skf().SKF_PrvKeyDecrypt(sm2, spec, cipher, nullptr, &length),
                      opens ? SAR_OK : SAR_RSADECERR);
            Bytes out(plain.size());
            // 39 bytes for a plaintext of 40. With the wrong pair the decryption error must still
            // come first, and not a complaint about the buffer.
            ULONG room = static_cast<ULONG>(out.size()) - 1;
            EXPECT_EQ(Skf().SKF_PrvKeyDecrypt(sm2, spec, cipher, out.data(), &room),
                      opens ? SAR_BUFFER_TOO_SMALL : SAR_RSADECERR);
            room = static_cast<ULONG>(out.size());
            EXPECT_EQ(Skf().SKF_PrvKeyDecrypt(sm2, spec, cipher, out.data(), &room),
                      opens ? SAR_OK : SAR_RSADECERR);
            if (opens) {
                EXPECT_EQ(length, plain.size());
                EXPECT_EQ(out, plain);
            }
        }
    }
}

// The container type under the driver's two further names, as SKF_GetContainerType gives it.
TEST_F(CSkfDriverExtensionTest, ContainerTypeUnderItsOtherNames) {
    DEVHANDLE dev = Connect();
    HAPPLICATION app = OpenApp(dev);
    // Each container is paired with the type number it must report, so the three calls are checked
    // against a known value and not just against each other.
    for (const auto& c : {std::make_pair(kSm2Container, 2u), std::make_pair(kRsaContainer, 1u)}) {
        SCOPED_TRACE(c.first);
        HCONTAINER container = OpenContainer(app, c.first);
        ULONG type = 0;
        ULONG other = 0;
        ULONG property = 0;
        ASSERT_EQ(Skf().SKF_GetContainerType(container, &type), SAR_OK);
        EXPECT_EQ(type, c.second);
        ASSERT_EQ(Skf().SKF_GetContianerType(container, &other), SAR_OK);
        ASSERT_EQ(Skf().SKF_GetContianerProperty(container, &property), SAR_OK);
        EXPECT_EQ(other, type);
        EXPECT_EQ(property, type);
    }
}

// The token's version as four hexadecimal digits, and the library's.
TEST_F(CSkfDriverExtensionTest, GetVersionTellsTheTokensAndTheLibrarys) {
    DEVHANDLE dev = Connect();
    // Room for the four digits and the terminating NUL. The library's version below has 8
    // characters, which with the NUL fills its 9 bytes exactly.
    char device[5] = {};
    char library[9] = {};
    ASSERT_EQ(Skf().SKF_GetVersion(dev, device, library), SAR_OK);
    EXPECT_EQ(std::strlen(device), 4u);
    // Only lower-case digits pass; a version with A to F in capitals would fail.
    EXPECT_EQ(std::string(device).find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_STREQ(library, "1.21.2.3");
    EXPECT_EQ(Skf().SKF_GetVersion(nullptr, device, library), SAR_INVALIDHANDLEERR);
}

// What goes to standard output, and what to standard error, while `call` runs.
std::pair<std::string, std::string> Streams(const std::function<void()>& call) {
    // Text still buffered from before must go out to the real streams now, or it would end up in
    // the temporary files and be counted as output of the call.
    std::fflush(stdout);
    std::fflush(stderr);
    FILE* files[2] = {std::tmpfile(), std::tmpfile()};
    // Keeps copies of the real descriptors, as dup2 closes 1 and 2 before it points them at the
    // files. Redirecting descriptors and not FILE objects also catches output from a library with
    // its own stdio buffers or direct writes.
    const int saved[2] = {dup(1), dup(2)};
    dup2(fileno(files[0]), 1);
    dup2(fileno(files[1]), 2);
    // The call has to return normally, since the lines after it are what put the two streams back.
    call();
    // Flushed while the descriptors still point at the files. Once they are restored, anything
    // left in the buffers would be written to the real output and be missing from the result.
    std::fflush(stdout);
    std::fflush(stderr);
    dup2(saved[0], 1);
    dup2(saved[1], 2);
    std::string texts[2];
    for (int i = 0; i < 2; ++i) {
        close(saved[i]);
        // The redirected descriptors share the file's position, which now stands after the last
        // byte written, so reading has to start over from the beginning.
        std::rewind(files[i]);
        char buffer[512];
        // Lines longer than 511 characters arrive in several pieces, which the appending joins
        // again.
        while (std::fgets(buffer, sizeof(buffer), files[i]) != nullptr) {
            texts[i] += buffer;
        }
        std::fclose(files[i]);
    }
    return {texts[0], texts[1]};
}

// A program that writes its results to standard output gets nothing else mixed into them: the
// second driver's diagnostic lines go to standard error.
TEST_F(CSkfKeyTest, DiagnosticsStayOffStandardOutput) {
    DEVHANDLE dev = Connect();
    HCONTAINER sm2 = OpenContainer(OpenApp(dev), kSm2Container);
    ECCPUBLICKEYBLOB pub = EccBlob(*this, sm2, TRUE);
    const Bytes e = Random(32);
    ECCSIGNATUREBLOB wrong{};
    // r = 1 and s = 1 lie within the range allowed for SM2 signatures, so this is a well-formed
    // signature that simply does not match the digest.
    wrong.r[63] = 1;
    wrong.s[63] = 1;
    ULONG rc = SAR_OK;
    // The return code is passed out through the captured variable and checked only after the
    // streams are back, so a failure message from the test is not swallowed by the redirection.
    const auto streams = Streams(
        [&] { rc = Skf().SKF_ExtECCVerify(dev, &pub, const_cast<BYTE*>(e.data()), 32, &wrong); });
    EXPECT_NE(rc, SAR_OK);
    EXPECT_EQ(streams.first, "");
    EXPECT_NE(streams.second.find(Traits().verifyFailureLine), std::string::npos) << streams.second;
}

// The private key of an RSA pair as the library's key-pair envelope carries it, in whole
// blocks: the DER RSAPrivateKey with PKCS#7 padding, or GM/T 0016's RSAPRIVATEKEYBLOB.
Bytes RsaPrivateForEnvelope(EVP_PKEY* pair) {
    // Stays empty until the whole key is encoded, and an empty result tells the caller that the
    // encoding failed.
    Bytes out;
    if (Traits().rsaEnvelopeHoldsDer) {
        unsigned char* der = nullptr;
        // With der null, OpenSSL allocates the buffer and points der at it. It holds the private
        // key in the clear, hence the release that wipes it first.
        const int derLen = i2d_PrivateKey(pair, &der);
        if (derLen <= 0) {
            return out;
        }
        out.assign(der, der + derLen);
        OPENSSL_clear_free(der, static_cast<size_t>(derLen));
        // PKCS#7 padding adds between 1 and 16 bytes, each holding the count. 610 bytes of DER
        // leave 2 over, so 14 bytes of value 14 bring them to 624; a length that is already a
        // multiple of 16 gets a whole extra block.
        const size_t pad = 16 - out.size() % 16;
        out.insert(out.end(), pad, static_cast<uint8_t>(pad));
        return out;
    }
    RSAPRIVATEKEYBLOB blob{};
    blob.AlgID = SGD_RSA;
    blob.BitLen = static_cast<ULONG>(EVP_PKEY_get_bits(pair));
    // Pairs OpenSSL's parameter names with the blob's fields. OpenSSL's factor1 must go with
    // exponent1 and the first prime, since the CRT formula would give wrong results with the
    // halves mixed.
    const struct {
        const char* name;
        BYTE* field;
        int size;
    } parts[] = {{"n", blob.Modulus, sizeof(blob.Modulus)},
                 {"e", blob.PublicExponent, sizeof(blob.PublicExponent)},
                 {"d", blob.PrivateExponent, sizeof(blob.PrivateExponent)},
                 {"rsa-factor1", blob.Prime1, sizeof(blob.Prime1)},
                 {"rsa-factor2", blob.Prime2, sizeof(blob.Prime2)},
                 {"rsa-exponent1", blob.Prime1Exponent, sizeof(blob.Prime1Exponent)},
                 {"rsa-exponent2", blob.Prime2Exponent, sizeof(blob.Prime2Exponent)},
                 {"rsa-coefficient1", blob.Coefficient, sizeof(blob.Coefficient)}};
    for (const auto& part : parts) {
        BIGNUM* value = nullptr;
        // Each number is right-aligned in its whole field with zeros in front, so an exponent of
        // 65537 ends in the bytes 01 00 01. A number too large for its field makes BN_bn2binpad
        // fail, and the function then returns the empty result.
        if (EVP_PKEY_get_bn_param(pair, part.name, &value) != 1 ||
            BN_bn2binpad(value, part.field, part.size) != part.size) {
            BN_clear_free(value);
            return out;
        }
        BN_clear_free(value);
    }
    const auto* bytes = reinterpret_cast<const uint8_t*>(&blob);
    out.assign(bytes, bytes + sizeof(blob));
    // Rounds up to whole SM4 blocks with zeros: 100 bytes would become 112, and a multiple of 16
    // stays as it is. The blob's size is fixed, so no count of the added bytes is needed.
    out.resize((out.size() + 15) / 16 * 16, 0);
    OPENSSL_cleanse(&blob, sizeof(blob));
    return out;
}

// An RSA pair made by OpenSSL, enveloped for import: its private key enciphered with an SM4
// key, the SM4 key to the container's RSA signing key. It becomes the container's exchange
// pair, which then opens what OpenSSL encrypts to its public key.
void ImportAndDecrypt(HCONTAINER container, EVP_PKEY* pair) {
    // An ASSERT in this helper ends only the helper. The calling test goes on and still deletes
    // the container, and a failed creation shows up here as a null handle.
    ASSERT_NE(container, nullptr);
    SkfLib& skf = CSkfClientTest::Skf();
    RSAPUBLICKEYBLOB signing{};
    // The signing pair must exist before the import, which unwraps the session key with it. The
    // driver's extension call is given 2 here, where the test that generates and signs passes 1.
    ASSERT_EQ(Traits().rsaSigningPairByStandardCalls
                  ? skf.SKF_GenRSAKeyPair(container, 1024, &signing)
                  : skf.SKF_Ex_GenRSAKeyPair(container, 2, 1024, &signing),
              SAR_OK);
    PKey signingKey = PublicFromRsaBlob(signing);
    ASSERT_TRUE(signingKey);

    const Bytes padded = RsaPrivateForEnvelope(pair);
    ASSERT_FALSE(padded.empty());
    const Bytes sessionKey = Random(16);
    // ECB works on whole blocks, which is why the private key was padded to a multiple of 16
    // beforehand.
    const Bytes encrypted = Sm4Ecb(sessionKey.data(), padded);
    Bytes wrapped = RsaEncrypt(signingKey.get(), sessionKey);
    ASSERT_EQ(skf.SKF_ImportRSAKeyPair(
                  container, SGD_SM4_ECB, wrapped.data(), static_cast<ULONG>(wrapped.size()),
                  const_cast<BYTE*>(encrypted.data()), static_cast<ULONG>(encrypted.size())),
              SAR_OK);

    const Bytes plain = Random(20);
    Bytes cipher = RsaEncrypt(pair, plain);
    // Sized for a modulus of 1024 bits. A test that passes a longer pair has to enlarge this
    // buffer too.
    Bytes block(128);
    ULONG blockLen = static_cast<ULONG>(block.size());
    ASSERT_EQ(skf.SKF_RSADecrypt(container, cipher.data(), static_cast<ULONG>(cipher.size()),
                                 block.data(), &blockLen, '2'),
              SAR_OK);
    block.resize(blockLen);
    // The comparison below steps back 20 bytes from the end, so the result must have at least that
    // many.
    ASSERT_GE(block.size(), plain.size());
    // Comparing only the tail serves both kinds of library: a raw result of 128 bytes ends in the
    // plaintext after its padding, and a stripped result is the plaintext itself.
    EXPECT_EQ(Bytes(block.end() - static_cast<long>(plain.size()), block.end()), plain);
}

TEST_F(CSkfKeyTest, ImportsAnEnvelopedRsaPairMadeByOpenSsl) {
    HAPPLICATION app = WorkLogin(Connect());
    // The bit count is a variadic argument that OpenSSL reads as a size_t, so the cast is needed;
    // a plain int could be read wrongly.
    EVP_PKEY* pair = EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(1024));
    ASSERT_NE(pair, nullptr);
    PKey owned(pair, EVP_PKEY_free);
    ImportAndDecrypt(CreateContainer(app, "imported-rsa"), pair);
    EXPECT_EQ(Skf().SKF_DeleteContainer(app, const_cast<char*>("imported-rsa")), SAR_OK);
}

// A CRT part with a leading zero byte travels without it; the imported pair still decrypts.
TEST_F(CSkfKeyTest, ImportsEnvelopedRsaPairsWithShortCrtParts) {
    HAPPLICATION app = WorkLogin(Connect());
    for (const RsaKeyWithShortPart& key : kRsaKeysWithShortParts) {
        SCOPED_TRACE(key.shortPart);
        // A length of -1 makes OpenSSL take the text up to its NUL. The BIO reads the text in
        // place, so the PEM string has to live as long as the BIO.
        BIO* bio = BIO_new_mem_buf(key.pem, -1);
        ASSERT_NE(bio, nullptr);
        PKey pair(PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr), EVP_PKEY_free);
        // Released before the check below, so that a key that cannot be parsed does not leak it.
        BIO_free(bio);
        ASSERT_TRUE(pair);
        ImportAndDecrypt(CreateContainer(app, "imported-rsa"), pair.get());
        // Every round uses the same container name, so the loop cannot go on if the deletion
        // fails.
        ASSERT_EQ(Skf().SKF_DeleteContainer(app, const_cast<char*>("imported-rsa")), SAR_OK);
    }
}

TEST_F(CSkfKeyTest, ExternalKeysComputeInTheLibraryAgainstOpenSsl) {
    DEVHANDLE dev = Connect();
    EVP_PKEY* pair = EVP_PKEY_Q_keygen(nullptr, nullptr, "SM2");
    PKey owned(pair, EVP_PKEY_free);
    BIGNUM* d = nullptr;
    BIGNUM* x = nullptr;
    BIGNUM* y = nullptr;
    EVP_PKEY_get_bn_param(pair, OSSL_PKEY_PARAM_PRIV_KEY, &d);
    EVP_PKEY_get_bn_param(pair, OSSL_PKEY_PARAM_EC_PUB_X, &x);
    EVP_PKEY_get_bn_param(pair, OSSL_PKEY_PARAM_EC_PUB_Y, &y);
    ECCPRIVATEKEYBLOB priv{};
    priv.BitLen = 256;
    // Right-aligned in the 64-byte field, like the public coordinates below, with leading zeros
    // kept.
    BN_bn2binpad(d, priv.PrivateKey + 32, 32);
    ECCPUBLICKEYBLOB pub{};
    pub.BitLen = 256;
    BN_bn2binpad(x, pub.XCoordinate + 32, 32);
    BN_bn2binpad(y, pub.YCoordinate + 32, 32);
    BN_free(d);
    BN_free(x);
    BN_free(y);

    const Bytes e = Random(32);
    ECCSIGNATUREBLOB signature{};
    ASSERT_EQ(Skf().SKF_ExtECCSign(dev, &priv, const_cast<BYTE*>(e.data()), 32, &signature),
              SAR_OK);
    EXPECT_TRUE(Sm2VerifyDigest(pair, e, signature.r + 32, signature.s + 32));
    EXPECT_EQ(Skf().SKF_ExtECCVerify(dev, &pub, const_cast<BYTE*>(e.data()), 32, &signature),
              SAR_OK);
    // Byte 40 lies in the right half of the field, which holds the value; a change in the first 32
    // bytes would touch only the padding.
    signature.r[40] ^= 1;
    EXPECT_EQ(Skf().SKF_ExtECCVerify(dev, &pub, const_cast<BYTE*>(e.data()), 32, &signature),
              Traits().extEccVerifyWrong);
    EXPECT_EQ(Skf().SKF_ExtECCSign(dev, &priv, const_cast<BYTE*>(e.data()), 20, &signature),
              Traits().extEccSignOtherLength);

    // The library's encryption to the caller's key opens in OpenSSL.
    const Bytes plain = Random(40);
    // The ciphertext blob already counts one byte of ciphertext, so 40 bytes of plaintext need 39
    // more than its size.
    Bytes own(sizeof(ECCCIPHERBLOB) - 1 + plain.size());
    ASSERT_EQ(Skf().SKF_ExtECCEncrypt(dev, &pub, const_cast<BYTE*>(plain.data()), 40,
                                      reinterpret_cast<ECCCIPHERBLOB*>(own.data())),
              SAR_OK);
    EXPECT_EQ(Sm2DecryptBlob(pair, own), plain);

    Bytes blob = Sm2EncryptToBlob(pair, plain);
    Bytes out(40);
    // One byte less than the plaintext needs. The length is set again before the second call, as
    // the first may have changed it.
    ULONG len = 39;
    auto* cipher = reinterpret_cast<ECCCIPHERBLOB*>(blob.data());
    EXPECT_EQ(Skf().SKF_ExtECCDecrypt(dev, &priv, cipher, out.data(), &len),
              Traits().extEccDecryptShortBuffer);
    len = 40;
    ASSERT_EQ(Skf().SKF_ExtECCDecrypt(dev, &priv, cipher, out.data(), &len), SAR_OK);
    EXPECT_EQ(out, plain);

    RSAPRIVATEKEYBLOB rsa{};
    ASSERT_EQ(Skf().SKF_GenExtRSAKey(dev, 1024, &rsa), SAR_OK);
    RSAPUBLICKEYBLOB rsaPub{};
    rsaPub.AlgID = SGD_RSA;
    rsaPub.BitLen = rsa.BitLen;
    // The generated private blob carries the public half as well, and these copies make a public
    // blob of it. Whole fields are copied, so the alignment of the numbers within them is kept.
    std::memcpy(rsaPub.Modulus, rsa.Modulus, sizeof(rsa.Modulus));
    std::memcpy(rsaPub.PublicExponent, rsa.PublicExponent, sizeof(rsa.PublicExponent));
    PKey openssl = PublicFromRsaBlob(rsaPub);
    if (Traits().extRsaIsPkcs1) {
        // The second driver's operations with a caller's RSA key are PKCS#1 v1.5 encryption
        // and decryption: OpenSSL's ciphertext opens, and so does the driver's own.
        const Bytes message = Random(100);
        for (const Bytes& c :
             {RsaEncrypt(openssl.get(), message), ExtRsaEncrypt(dev, rsaPub, message)}) {
            Bytes back(128);
            ULONG backLen = 128;
            ASSERT_EQ(Skf().SKF_ExtRSAPriKeyOperation(dev, &rsa, const_cast<BYTE*>(c.data()),
                                                      static_cast<ULONG>(c.size()), back.data(),
                                                      &backLen),
                      SAR_OK);
            back.resize(backLen);
            EXPECT_EQ(back, message);
        }
        // A 1024-bit key leaves 128 - 11 = 117 bytes for a PKCS#1 v1.5 message, so 118 is the
        // first length refused.
        Bytes tooLong(118);
        Bytes c(128);
        ULONG cLen = 128;
        EXPECT_EQ(
            Skf().SKF_ExtRSAPubKeyOperation(dev, &rsaPub, tooLong.data(), 118, c.data(), &cLen),
            SAR_RSAENCERR);
        // Ends the test for this driver: the raw operations, the bad exponents and the off-curve
        // key below are checked only with the token library.
        return;
    }
    // The token library's are raw modular operations, as OpenSSL's without padding.
    Bytes message = Random(128);
    // A raw RSA input must be a smaller number than the modulus. A 1024-bit modulus has its top
    // bit set, so an input whose first byte is zero is always below it; a fully random one could
    // be too large.
    message[0] = 0;
    Bytes c(128);
    ULONG cLen = 128;
    ASSERT_EQ(Skf().SKF_ExtRSAPubKeyOperation(dev, &rsaPub, message.data(), 128, c.data(), &cLen),
              SAR_OK);
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(openssl.get(), nullptr);
    size_t rawLen = 128;
    Bytes raw(128);
    ASSERT_EQ(EVP_PKEY_encrypt_init(ctx), 1);
    // Has to come after the init call and before the encryption. OpenSSL pads by PKCS#1 unless
    // told otherwise, and the results could then not be compared byte by byte.
    ASSERT_EQ(EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_NO_PADDING), 1);
    ASSERT_EQ(EVP_PKEY_encrypt(ctx, raw.data(), &rawLen, message.data(), 128), 1);
    EVP_PKEY_CTX_free(ctx);
    EXPECT_EQ(raw, c);
    Bytes back(128);
    ULONG backLen = 128;
    ASSERT_EQ(Skf().SKF_ExtRSAPriKeyOperation(dev, &rsa, c.data(), 128, back.data(), &backLen),
              SAR_OK);
    EXPECT_EQ(back, message);
    // Without padding the input has to fill the modulus, so 64 bytes for a 128-byte key are a
    // wrong argument.
    EXPECT_EQ(Skf().SKF_ExtRSAPubKeyOperation(dev, &rsaPub, message.data(), 64, c.data(), &cLen),
              SAR_INVALIDPARAMERR);
    // Exponents that are no RSA exponent (0 would answer 1 to every input, 1 the input itself).
    for (uint8_t exponent : {0, 1, 2}) {
        // The cast makes the trace print the number; a uint8_t would be printed as a character.
        SCOPED_TRACE(static_cast<int>(exponent));
        RSAPUBLICKEYBLOB bad = rsaPub;
        std::memset(bad.PublicExponent, 0, sizeof(bad.PublicExponent));
        // The field is big-endian, so its last byte alone holds these small values. 2 is refused
        // as well: an even exponent shares a factor with the even group order and has no private
        // exponent to undo it.
        bad.PublicExponent[sizeof(bad.PublicExponent) - 1] = exponent;
        // Set back to the full size, so that the refusal is due to the exponent and not to a
        // length left by an earlier call.
        cLen = 128;
        EXPECT_EQ(Skf().SKF_ExtRSAPubKeyOperation(dev, &bad, message.data(), 128, c.data(), &cLen),
                  SAR_INVALIDPARAMERR);
    }
    // A public key off the curve is a wrong argument, not a signature that does not verify.
    ECCPUBLICKEYBLOB offCurve = pub;
    // For a given X only Y and p - Y lie on the curve, so with X kept, flipping the lowest bit of
    // Y takes the point off it.
    offCurve.YCoordinate[63] ^= 1;
    EXPECT_EQ(Skf().SKF_ExtECCVerify(dev, &offCurve, const_cast<BYTE*>(e.data()), 32, &signature),
              SAR_INVALIDPARAMERR);
}

}  // namespace
}  // namespace KvSkfClientTest
