// Certificate requests: ours must verify with `openssl req -verify` and show OpenSSL the
// subject and key we put in; requests that `openssl req` makes must parse and verify here; the
// attribute key travels through a request and back; damaged and misshapen requests are
// refused.

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>
#include <string>

#include "EncTestUtil.h"
#include "crypto/asym/KvAsym.h"
#include "crypto/encoding/KvDerKey.h"
#include "crypto/hash/KvHash.h"
#include "base/p10/KvP10.h"

namespace {

// keyLen is in bytes: 256 for a 2048-bit RSA modulus, 32 for the curves used here.
struct KeyCase {
    const char* name;
    uint32_t alg;
    uint32_t keyLen;
    uint32_t hash;
};

const KeyCase kKeys[] = {
    {"RSA-2048 SHA-256", KV_ASYM_RSA, 256, KV_HASH_SHA256},
    {"RSA-1024 SHA-1", KV_ASYM_RSA, 128, KV_HASH_SHA1},
    {"SM2 SM3", KV_ASYM_SM2, 32, KV_HASH_SM3},
    {"P-256 SHA-256", KV_ASYM_SECP256R1, 32, KV_HASH_SHA256},
};

const char kSubject[] = "C=CN,O=Test Org,OU=Unit,CN=Alice";

// The algorithm and length have to be set before the call, which fills in the rest. The record
// starts zeroed, so fields the algorithm does not use have a known value.
BlkAsymKeyTag NewKey(uint32_t alg, uint32_t keyLen) {
    BlkAsymKeyTag key{};
    key.algorithm = alg;
    key.keyLen = keyLen;
    EXPECT_EQ(KvAsymGenKeyPair(&key), KV_OK);
    return key;
}

// The public part of a record only, as a token hands it over.
BlkAsymKeyTag PublicOf(const BlkAsymKeyTag& key) {
    BlkAsymKeyTag pub{};
    uint32_t n = 0;
    // Asks for the size first and then encodes. Going through the public key's DER leaves the
    // private part behind, because that encoding has no place for it.
    EXPECT_EQ(KvDerEncodePubKey(&key, nullptr, &n), KV_OK);
    Bytes der(n);
    EXPECT_EQ(KvDerEncodePubKey(&key, der.data(), &n), KV_OK);
    EXPECT_EQ(KvDerDecodePubKeyEx(der.data(), static_cast<int32_t>(n), key.algorithm, &pub), KV_OK);
    return pub;
}

// Builds the part of a request that gets signed, first for its size and then for real. attrKey may
// be null when the request is to carry no attribute key. A failed call is only recorded, and the
// caller then works with whatever was produced.
Bytes BuildInfo(const BlkAsymKeyTag& key, const BlkAsymKeyTag* attrKey, const char* subject) {
    uint32_t n = 0;
    EXPECT_EQ(KvP10BuildInfoDefault(&key, attrKey, subject, nullptr, &n), KV_OK);
    Bytes info(n);
    EXPECT_EQ(KvP10BuildInfoDefault(&key, attrKey, subject, info.data(), &n), KV_OK);
    // Keeps just the bytes the second call reported, since the signature covers exactly these.
    info.resize(n);
    return info;
}

// Info signed by the key (standing in for the token) and assembled.
Bytes SignedRequest(const BlkAsymKeyTag& key, uint32_t hash, const BlkAsymKeyTag* attrKey) {
    const BlkAsymKeyTag pub = PublicOf(key);
    // The info is built from the public record alone; the private key serves only for signing it.
    const Bytes info = BuildInfo(pub, attrKey, kSubject);
    // More than enough room: the longest signature here, RSA-2048, takes 256 bytes.
    Bytes sig(512);
    uint32_t sigLen = static_cast<uint32_t>(sig.size());
    EXPECT_EQ(KvAsymSignMsg(&key, hash, info.data(), static_cast<int32_t>(info.size()), sig.data(),
                            &sigLen),
              KV_OK);
    uint32_t n = 0;
    // The signature is passed without a length, so sigLen goes no further than the signing call.
    // The hash must be the one signed with, as it determines the algorithm named in the request.
    EXPECT_EQ(KvP10Assemble(info.data(), static_cast<uint32_t>(info.size()), sig.data(), hash,
                            nullptr, &n),
              KV_OK);
    Bytes request(n);
    EXPECT_EQ(KvP10Assemble(info.data(), static_cast<uint32_t>(info.size()), sig.data(), hash,
                            request.data(), &n),
              KV_OK);
    return request;
}

struct ReqFree {
    void operator()(X509_REQ* r) const { X509_REQ_free(r); }
};
struct PkeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};

// Gives the name in OpenSSL's slash form, such as "/C=CN/O=Org", unlike the comma form that the
// request calls use.
std::string OneLine(const X509_NAME* name) {
    char buf[256];
    X509_NAME_oneline(name, buf, sizeof buf);
    return buf;
}

// The SubjectPublicKeyInfo DER that OpenSSL reads from a request.
Bytes OpensslSpki(const Bytes& request, std::string* subject) {
    // d2i moves the pointer it is given past what it read, hence a copy.
    const unsigned char* p = request.data();
    std::unique_ptr<X509_REQ, ReqFree> req(
        d2i_X509_REQ(nullptr, &p, static_cast<long>(request.size())));
    // A request OpenSSL cannot read gives an empty result and leaves the subject as it was.
    if (!req) {
        return {};
    }
    *subject = OneLine(X509_REQ_get_subject_name(req.get()));
    // A null pointer makes i2d allocate the buffer, which has to be released with OPENSSL_free.
    // The key itself is only borrowed from the request and must not be freed.
    unsigned char* der = nullptr;
    const int n = i2d_PUBKEY(X509_REQ_get0_pubkey(req.get()), &der);
    // The length is negative on an error; the range is then empty instead of running backwards.
    Bytes out(der, der + (n > 0 ? n : 0));
    OPENSSL_free(der);
    return out;
}

// `openssl req -verify` answers 0 whether or not the signature holds: its message tells.
bool OpensslVerifies(const OpensslDir& dir, const Bytes& request, uint32_t alg) {
    if (!dir.WriteFile("ours.der", std::string(request.begin(), request.end()))) {
        return false;
    }
    // OpenSSL verifies SM2 with an empty user ID unless it is told the default one.
    const std::string id = alg == KV_ASYM_SM2 ? " -vfyopt distid:1234567812345678" : "";
    // The file name is reused, so each call checks the request written just before.
    dir.Run("req -verify -noout -inform DER -in ours.der" + id);
    const Bytes log = dir.Read("cmd.log");
    const std::string text(log.begin(), log.end());
    return text.find("verify OK") != std::string::npos;
}

Bytes OurSpki(const BlkAsymKeyTag& key) {
    // The info's third element is the SubjectPublicKeyInfo: take it from a fresh info.
    const Bytes info = BuildInfo(PublicOf(key), nullptr, "CN=x");
    // The tree is made from the info and has to be freed by the caller.
    BlkBerTreeTag* tree = nullptr;
    EXPECT_EQ(KvBerTreeDeflat(info.data(), static_cast<int32_t>(info.size()), &tree), KV_OK);
    // Skips the version and the subject to reach the key. It has to be flattened into a copy
    // before the tree is freed, and it includes its own header, as OpenSSL's output does.
    const Bytes spki = FlatTree(tree->child->next->next);
    KvBerTreeFree(tree);
    return spki;
}

// For each key the request is checked from both sides: OpenSSL verifies it and reads its subject
// and key, then KvP10ParseVerify does the same.
TEST(P10, OurRequestsVerifyWithOpenssl) {
    OpensslDir dir;
    for (const KeyCase& kc : kKeys) {
        SCOPED_TRACE(kc.name);
        const BlkAsymKeyTag key = NewKey(kc.alg, kc.keyLen);
        const Bytes request = SignedRequest(key, kc.hash, nullptr);
        ASSERT_FALSE(request.empty());
        EXPECT_TRUE(OpensslVerifies(dir, request, kc.alg));
        Bytes bad = request;
        // One flipped bit in the middle. Whether it breaks the structure or just the signature,
        // "verify OK" must not appear.
        bad[bad.size() / 2] ^= 0x01;
        EXPECT_FALSE(OpensslVerifies(dir, bad, kc.alg));
        std::string subject;
        // Compares the complete key encodings, including the algorithm, not just the key numbers.
        EXPECT_EQ(OpensslSpki(request, &subject), OurSpki(key));
        EXPECT_EQ(subject, "/C=CN/O=Test Org/OU=Unit/CN=Alice");

        // And it reads back here with the same key and subject.
        BlkAsymKeyTag parsed{};
        char text[256];
        uint32_t textLen = sizeof text;
        // The attribute key may be null when the caller does not want it. textLen carries the room
        // in.
        ASSERT_EQ(KvP10ParseVerify(request.data(), static_cast<uint32_t>(request.size()), &parsed,
                                   nullptr, text, &textLen),
                  KV_OK);
        EXPECT_STREQ(text, kSubject);
        const BlkAsymKeyTag pub = PublicOf(key);
        // Compares the whole records byte by byte. This works because both start zeroed and
        // neither ever held a private key.
        EXPECT_EQ(Bytes(reinterpret_cast<const uint8_t*>(&parsed),
                        reinterpret_cast<const uint8_t*>(&parsed) + sizeof parsed),
                  Bytes(reinterpret_cast<const uint8_t*>(&pub),
                        reinterpret_cast<const uint8_t*>(&pub) + sizeof pub));
    }
}

TEST(P10, OpensslRequestsVerifyHere) {
    OpensslDir dir;
    struct GenCase {
        const char* name;
        const char* genpkey;
        const char* reqArgs;
        uint32_t alg;
    };
    // The SM2 request is signed with the default user ID given explicitly, since OpenSSL would
    // otherwise use an empty one and the check here would fail.
    const GenCase cases[] = {
        {"RSA-2048", "-algorithm RSA -pkeyopt rsa_keygen_bits:2048", "-sha256", KV_ASYM_RSA},
        {"SM2", "-algorithm EC -pkeyopt ec_paramgen_curve:SM2",
         "-sm3 -sigopt distid:1234567812345678", KV_ASYM_SM2},
        {"P-384", "-algorithm EC -pkeyopt ec_paramgen_curve:P-384", "-sha384", KV_ASYM_SECP384R1},
    };
    for (const GenCase& gc : cases) {
        SCOPED_TRACE(gc.name);
        // Each round writes over the key and the request of the round before, so a failed command
        // must end the test or old files would be read.
        ASSERT_TRUE(dir.Run(std::string("genpkey ") + gc.genpkey + " -out k.pem"));
        ASSERT_TRUE(dir.Run(std::string("req -new -key k.pem ") + gc.reqArgs +
                            " -subj /C=CN/O=Org/CN=Bob -outform DER -out r.der"));
        const Bytes request = dir.Read("r.der");
        BlkAsymKeyTag key{};
        BlkAsymKeyTag attrKey{};
        char text[256];
        uint32_t textLen = sizeof text;
        ASSERT_EQ(KvP10ParseVerify(request.data(), static_cast<uint32_t>(request.size()), &key,
                                   &attrKey, text, &textLen),
                  KV_OK);
        EXPECT_STREQ(text, "C=CN,O=Org,CN=Bob");
        EXPECT_EQ(key.algorithm, gc.alg);
        EXPECT_EQ(attrKey.algorithm, 0u);  // none in the request
        // One changed byte of the signed info breaks the signature.
        Bytes bad = request;
        bad[bad.size() / 3] ^= 0x01;
        // The earlier call changed it to the length of the text, so the room has to be set again.
        textLen = sizeof text;
        // The exact error is left open, because the changed byte may spoil the encoding or only
        // the signature.
        EXPECT_NE(KvP10ParseVerify(bad.data(), static_cast<uint32_t>(bad.size()), &key, nullptr,
                                   text, &textLen),
                  KV_OK);
        // The record still held the key from the good request, so the 0 shows that a failed call
        // clears it.
        EXPECT_EQ(key.algorithm, 0u);
    }
}

TEST(P10, AttributeKeyTravelsWithTheRequest) {
    const BlkAsymKeyTag signer = NewKey(KV_ASYM_SM2, 32);
    // SM2 and RSA are the two kinds of attribute key written here. Only their public parts are
    // passed on, and the signer is an SM2 key in both rounds.
    const BlkAsymKeyTag attrKeys[] = {PublicOf(NewKey(KV_ASYM_SM2, 32)),
                                      PublicOf(NewKey(KV_ASYM_RSA, 128))};
    // The setting belongs to no context and stays in force for later requests, so the test changes
    // it again at the end.
    ASSERT_EQ(KvP10SetChallengePassword("314159"), KV_OK);
    for (const BlkAsymKeyTag& attr : attrKeys) {
        SCOPED_TRACE(attr.algorithm == KV_ASYM_SM2 ? "SM2 attribute key" : "RSA attribute key");
        const Bytes request = SignedRequest(signer, KV_HASH_SM3, &attr);
        BlkAsymKeyTag key{};
        BlkAsymKeyTag back{};
        // No text buffer is given, so the length is 0 and the subject is not returned.
        uint32_t textLen = 0;
        ASSERT_EQ(KvP10ParseVerify(request.data(), static_cast<uint32_t>(request.size()), &key,
                                   &back, nullptr, &textLen),
                  KV_OK);
        EXPECT_EQ(back.algorithm, attr.algorithm);
        EXPECT_EQ(back.keyLen, attr.keyLen);
        // In the RSA round these 64 bytes are compared as plain record bytes, not as a curve
        // point.
        EXPECT_EQ(Bytes(back.sm2.x, back.sm2.x + 64), Bytes(attr.sm2.x, attr.sm2.x + 64));
        // The challenge password setting is what the request carries.
        const std::string der(request.begin(), request.end());
        // 0x13 is the tag of a PrintableString and 0x06 its length. The literal is split because
        // the digits would otherwise be read as part of the hex escape.
        EXPECT_NE(der.find("\x13\x06"
                           "314159"),
                  std::string::npos);
    }
    // An empty password, one with a line break and one of 65 characters are all refused. The
    // ASSERT after them shows that the setting can still be changed.
    EXPECT_EQ(KvP10SetChallengePassword(""), KV_ERR_INVALID_PARAM);
    EXPECT_EQ(KvP10SetChallengePassword("pass\nword"), KV_ERR_INVALID_PARAM);
    EXPECT_EQ(KvP10SetChallengePassword(std::string(65, '1').c_str()), KV_ERR_INVALID_PARAM);
    ASSERT_EQ(KvP10SetChallengePassword("000000"), KV_OK);
    // An attribute key of another algorithm cannot be written.
    const BlkAsymKeyTag curve = PublicOf(NewKey(KV_ASYM_SECP256R1, 32));
    uint32_t n = 0;
    EXPECT_EQ(KvP10BuildInfoDefault(&signer, &curve, "CN=x", nullptr, &n), KV_ERR_INVALID_DATA);
}

TEST(P10, ArgumentAndShapeRefusals) {
    char oid[KV_P10_OID_TEXT_MAX];
    // SM2 does not go with SHA-1, and RSA needs a hash to be named.
    EXPECT_EQ(KvP10SignAlgOid(KV_ASYM_SM2, KV_HASH_SHA1, oid), KV_ERR_INVALID_PARAM);
    EXPECT_EQ(KvP10SignAlgOid(KV_ASYM_RSA, 0, oid), KV_ERR_INVALID_PARAM);
    // Without a hash the curve gets the general identifier of ECDSA with SHA-2, one level above
    // those that name a hash: SHA-256, for example, adds ".2".
    ASSERT_EQ(KvP10SignAlgOid(KV_ASYM_SECP256R1, 0, oid), KV_OK);
    EXPECT_STREQ(oid, "1.2.840.10045.4.3");
    ASSERT_EQ(KvP10SignAlgOid(KV_ASYM_RSA, KV_HASH_SM3, oid), KV_OK);
    EXPECT_STREQ(oid, "1.2.156.10197.1.504");

    BlkAsymKeyTag key = PublicOf(NewKey(KV_ASYM_RSA, 128));
    const Bytes info = BuildInfo(key, nullptr, "CN=x");
    ASSERT_GE(info.size(), 2u);
    // With no attribute key the attributes are still written, as an empty element: tag A0, length
    // 0.
    EXPECT_EQ(Bytes(info.end() - 2, info.end()), (Bytes{0xA0, 0x00}));
    uint32_t n = 0;
    EXPECT_EQ(KvP10BuildInfo(2, &key, nullptr, "CN=x", nullptr, &n), KV_ERR_INVALID_PARAM);
    EXPECT_EQ(KvP10BuildInfo(1, &key, nullptr, nullptr, nullptr, &n), KV_ERR_INVALID_PARAM);
    // 192 bytes would be a 1536-bit RSA key, a size that is not taken even though the rest of the
    // record is valid.
    key.keyLen = 192;
    KvP10Ctx* ctx = nullptr;
    ASSERT_EQ(KvP10CtxNew(0, &ctx), KV_OK);
    EXPECT_EQ(KvP10SetKey(ctx, &key), KV_ERR_INVALID_PARAM);
    const uint8_t sig[512] = {};
    // The context has neither subject nor key, as the key was just refused. Signing, encoding the
    // info and encoding the request all depend on them and say so with an error of their own.
    EXPECT_EQ(KvP10SetSignature(ctx, sig, KV_HASH_SHA256), KV_ERR_NOT_SET_UP);
    EXPECT_EQ(KvP10EncodeInfo(ctx, nullptr, &n), KV_ERR_NOT_SET_UP);
    EXPECT_EQ(KvP10EncodeSigned(ctx, nullptr, &n), KV_ERR_NOT_SET_UP);
    KvP10Free(ctx);

    // Requests of two and of four elements.
    const BlkAsymKeyTag signer = NewKey(KV_ASYM_SM2, 32);
    const Bytes request = SignedRequest(signer, KV_HASH_SM3, nullptr);
    BlkBerTreeTag* tree = nullptr;
    ASSERT_EQ(KvBerTreeDeflat(request.data(), static_cast<int32_t>(request.size()), &tree), KV_OK);
    // The three parts are copied out as complete elements with their headers, so they can be put
    // together in other ways after the tree is freed.
    const Bytes infoDer = FlatTree(tree->child);
    const Bytes algDer = FlatTree(tree->child->next);
    const Bytes sigDer = FlatTree(tree->child->next->next);
    KvBerTreeFree(tree);
    struct ShapeCase {
        const char* name;
        Bytes content;
        uint32_t expected;
    };
    // Too many elements give a different error from too few. The last case puts the algorithm
    // where the signature should be, so the count is right and only the type is wrong.
    const ShapeCase shapes[] = {
        {"two elements", infoDer + algDer, KV_ERR_INVALID_DATA},
        {"four elements", infoDer + algDer + sigDer + sigDer, KV_ERR_BUFFER_TOO_SMALL},
        {"signature not a BIT STRING", infoDer + algDer + algDer, KV_ERR_INVALID_DATA},
    };
    for (const ShapeCase& sc : shapes) {
        SCOPED_TRACE(sc.name);
        // Wraps the parts in a SEQUENCE whose length takes two bytes, high byte first: 300 bytes
        // of content would give 30 82 01 2C.
        Bytes der = Bytes{0x30, 0x82, static_cast<uint8_t>(sc.content.size() >> 8),
                          static_cast<uint8_t>(sc.content.size())} +
                    sc.content;
        BlkAsymKeyTag out{};
        uint32_t textLen = 0;
        EXPECT_EQ(KvP10ParseVerify(der.data(), static_cast<uint32_t>(der.size()), &out, nullptr,
                                   nullptr, &textLen),
                  sc.expected);
    }
    // The request itself is valid, so only the extra byte behind it can cause the refusal.
    Bytes trailing = request + Bytes{0x00};
    BlkAsymKeyTag out{};
    uint32_t textLen = 0;
    EXPECT_NE(KvP10ParseVerify(trailing.data(), static_cast<uint32_t>(trailing.size()), &out,
                               nullptr, nullptr, &textLen),
              KV_OK);
}

// Shows the order a context needs: subject and key, then the info, then the signature over that
// info, then the signed request.
TEST(P10, ContextBuildsTheSameSignedRequestAsAssembly) {
    const BlkAsymKeyTag key = NewKey(KV_ASYM_SECP256R1, 32);
    const BlkAsymKeyTag pub = PublicOf(key);
    KvP10Ctx* ctx = nullptr;
    ASSERT_EQ(KvP10CtxNew(1, &ctx), KV_OK);
    ASSERT_EQ(KvP10SetSubject(ctx, kSubject), KV_OK);
    ASSERT_EQ(KvP10SetKey(ctx, &pub), KV_OK);
    uint32_t n = 0;
    ASSERT_EQ(KvP10EncodeInfo(ctx, nullptr, &n), KV_OK);
    Bytes info(n);
    ASSERT_EQ(KvP10EncodeInfo(ctx, info.data(), &n), KV_OK);
    // Two halves of 32 bytes each for P-256.
    uint8_t sig[64];
    uint32_t sigLen = sizeof sig;
    ASSERT_EQ(
        KvAsymSignMsg(&key, KV_HASH_SHA256, info.data(), static_cast<int32_t>(n), sig, &sigLen),
        KV_OK);
    ASSERT_EQ(KvP10SetSignature(ctx, sig, KV_HASH_SHA256), KV_OK);
    ASSERT_EQ(KvP10EncodeSigned(ctx, nullptr, &n), KV_OK);
    Bytes fromCtx(n);
    ASSERT_EQ(KvP10EncodeSigned(ctx, fromCtx.data(), &n), KV_OK);
    // The info and the signature are in buffers of the test, so they can be used after the context
    // is gone.
    KvP10Free(ctx);
    // Uses the same signature again instead of signing anew: ECDSA normally takes a fresh random
    // number each time, so a second signature would differ and the comparison would fail.
    ASSERT_EQ(KvP10Assemble(info.data(), static_cast<uint32_t>(info.size()), sig, KV_HASH_SHA256,
                            nullptr, &n),
              KV_OK);
    Bytes assembled(n);
    ASSERT_EQ(KvP10Assemble(info.data(), static_cast<uint32_t>(info.size()), sig, KV_HASH_SHA256,
                            assembled.data(), &n),
              KV_OK);
    EXPECT_EQ(fromCtx, assembled);
    BlkAsymKeyTag back{};
    uint32_t textLen = 0;
    // Equal bytes could still be equally wrong, so the signature is verified as well.
    EXPECT_EQ(KvP10ParseVerify(fromCtx.data(), static_cast<uint32_t>(fromCtx.size()), &back,
                               nullptr, nullptr, &textLen),
              KV_OK);
}

}  // namespace
