// PKCS#12 files made by "openssl pkcs12 -export" (OpenSSL 3's PBES2/AES-256 default and the
// -legacy RC2/3DES form) open with the right password and give OpenSSL's key and
// certificate; a wrong password fails at the MAC; files put together with libcrypto show
// how bags without localKeyID, without attributes and an empty AuthenticatedSafe are read.

#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "crypto/encoding/KvDerKey.h"
#include "crypto/pki/KvPkcs12.h"
#include "crypto/pki/KvPkiTree.h"
#include "platform/base/KvResult.h"
#include "PkiTestUtil.h"

namespace {

// The openssl program makes keys, certificates and PKCS#12 files in one directory when a suite
// starts, and the tests read them back through the PKCS#12 reader. Expected values come from the
// .key and .der files beside them, so OpenSSL's view of a key is compared with ours in
// ExpectSameKey. A derived suite assembles files in memory to control single bag attributes; it
// inherits the setup, so googletest runs the generation again for it. The last test leaves the
// container out and hands altered PKCS#8 keys straight to the key parser.
const char kPkcs12Config[] =
    "[req]\ndistinguished_name = dn\n[dn]\n[ext]\nbasicConstraints = critical,CA:TRUE\n";
// Pasted unquoted into the openssl command lines below, so it must hold no space or shell
// character.
const char kPassword[] = "Pa55-w0rd";

// Result of one parse. The key starts zeroed, and cert stays empty unless rc is KV_OK.
struct Pfx {
    uint32_t rc;
    BlkAsymKeyTag key;
    Bytes cert;
};

Pfx ParseBytes(const Bytes& der, const char* password) {
    Pfx p{};
    Bytes cert(8192);
    // In and out: the capacity goes in, the certificate's size comes back.
    uint32_t len = static_cast<uint32_t>(cert.size());
    p.rc = KvPfxParseData(der.data(), static_cast<uint32_t>(der.size()), password, &p.key,
                          cert.data(), &len);
    if (p.rc == KV_OK) {
        cert.resize(len);
        p.cert = cert;
    }
    return p;
}

// Returns a key number as big-endian bytes, padded on the left with zeros to width: a 31-byte
// private value comes out as 00 and then its 31 bytes, the form the record is compared in. If the
// parameter can't be read the result is all zeros, so the comparison fails instead of the program.
Bytes BnBytes(EVP_PKEY* key, const char* name, size_t width) {
    BIGNUM* bn = nullptr;
    Bytes out(width);
    // With bn null, OpenSSL allocates the number and the caller frees it; BN_free accepts null if
    // the call failed.
    if (EVP_PKEY_get_bn_param(key, name, &bn) == 1) {
        BN_bn2binpad(bn, out.data(), static_cast<int>(width));
    }
    BN_free(bn);
    return out;
}

// What OpenSSL holds of a key, in the record's terms.
void ExpectSameKey(EVP_PKEY* theirs, const BlkAsymKeyTag& ours) {
    // An RSA key is compared through its DER encoding, which covers modulus, exponents, primes and
    // CRT values in one step. An ASSERT here leaves this helper, not the test that called it.
    if (EVP_PKEY_get_base_id(theirs) == EVP_PKEY_RSA) {
        ASSERT_EQ(KV_ASYM_RSA, ours.algorithm);
        const Bytes expected = I2d(i2d_PrivateKey, theirs);  // RSAPrivateKey
        Bytes mine(4096);
        uint32_t len = static_cast<uint32_t>(mine.size());
        ASSERT_EQ(KV_OK, KvDerEncodePriKey(&ours, mine.data(), &len));
        mine.resize(len);
        EXPECT_EQ(expected, mine);
        return;
    }
    const size_t l = ours.keyLen;
    // The offsets below rest on 32-byte coordinates, which P-256 and SM2 share.
    ASSERT_EQ(32u, l);
    // Room for 1 + 2 * 66 bytes, an uncompressed point with 66-byte coordinates; the keys here
    // fill 65.
    unsigned char pub[133];
    size_t pubLen = 0;
    ASSERT_EQ(1, EVP_PKEY_get_octet_string_param(theirs, OSSL_PKEY_PARAM_PUB_KEY, pub, sizeof pub,
                                                 &pubLen));
    // An uncompressed point is one format byte, then x, then y: with l = 32, x is at 1 to 32 and y
    // at 33 to 64.
    ASSERT_EQ(2 * l + 1, pubLen);
    // The record keeps SM2 numbers in another member than the other curves, so the algorithm
    // decides which one to read.
    const bool sm2 = ours.algorithm == KV_ASYM_SM2;
    const uint8_t* d = sm2 ? ours.sm2.d : ours.ecc.d;
    const uint8_t* x = sm2 ? ours.sm2.x : ours.ecc.x;
    const uint8_t* y = sm2 ? ours.sm2.y : ours.ecc.y;
    EXPECT_EQ(BnBytes(theirs, OSSL_PKEY_PARAM_PRIV_KEY, l), Bytes(d, d + l));
    EXPECT_EQ(Bytes(pub + 1, pub + 1 + l), Bytes(x, x + l));
    EXPECT_EQ(Bytes(pub + 1 + l, pub + 1 + 2 * l), Bytes(y, y + l));
}

class Pkcs12Openssl : public OpensslSuite {
protected:
    static void SetUpTestSuite() {
        dir_ = new OpensslDir();
        const OpensslDir& d = *dir_;
        const std::string pass = std::string(" -passout pass:") + kPassword;
        // The chain stops at the first failure and ok_ keeps the outcome. req.cnf comes first
        // because it defines the "ext" section that MakeCert names.
        ok_ = d.WriteFile("req.cnf", kPkcs12Config) &&
              MakeCert("rsa", "RSA -pkeyopt rsa_keygen_bits:2048", "") &&
              MakeCert("ec", "EC -pkeyopt ec_paramgen_curve:P-256", "") &&
              MakeCert("sm2", "EC -pkeyopt ec_paramgen_curve:SM2",
                       " -sm3 -sigopt distid:1234567812345678") &&
              MakeCert("explicit",
                       "EC -pkeyopt ec_paramgen_curve:P-256 -pkeyopt ec_param_enc:explicit", "") &&
              MakeCert("ca", "RSA -pkeyopt rsa_keygen_bits:1024", "");
        const std::string exp = "pkcs12 -export" + pass;
        // Files differ from the plain export in one respect: ciphers, MAC digest, no encryption,
        // an extra certificate or no MAC. The empty password file spells out its own command
        // because exp already carries kPassword. The two .p8 files are unencrypted PKCS#8 for the
        // curve test.
        ok_ = ok_ && d.Run(exp + " -inkey rsa.key -in rsa.pem -out rsa.p12") &&
              d.Run(exp + " -legacy -inkey rsa.key -in rsa.pem -out rsa_legacy.p12") &&
              d.Run(exp + " -inkey ec.key -in ec.pem -out ec.p12") &&
              d.Run(exp + " -legacy -inkey ec.key -in ec.pem -out ec_legacy.p12") &&
              d.Run(exp + " -inkey sm2.key -in sm2.pem -out sm2.p12") &&
              d.Run(exp + " -inkey explicit.key -in explicit.pem -out explicit.p12") &&
              d.Run(exp + " -macalg sha1 -inkey rsa.key -in rsa.pem -out rsa_sha1mac.p12") &&
              d.Run(exp + " -keypbe NONE -certpbe NONE -inkey ec.key -in ec.pem -out plain.p12") &&
              d.Run(exp + " -inkey rsa.key -in rsa.pem -certfile ca.pem -out chain.p12") &&
              d.Run(exp + " -nomac -inkey rsa.key -in rsa.pem -out nomac.p12") &&
              d.Run("pkcs12 -export -passout pass: -inkey ec.key -in ec.pem -out empty_pw.p12") &&
              d.Run("pkcs8 -topk8 -nocrypt -in ec.key -outform DER -out ec.p8") &&
              d.Run("pkcs8 -topk8 -nocrypt -in explicit.key -outform DER -out explicit.p8");
    }

    // The name serves as file stem and as common name. md is joined directly to "ext", so it must
    // be empty or begin with a space: " -sm3" gives "-extensions ext -sm3".
    static bool MakeCert(const std::string& name, const std::string& alg, const std::string& md) {
        return MakeKeyAndCert(*dir_, name, alg,
                              "-extensions ext" + md + " -days 30 -subj /CN=" + name);
    }

    // Reads the key file that openssl wrote, independently of the PKCS#12 file under test.
    static PkeyPtr Key(const std::string& name) {
        return LoadPrivateKey(dir_->Path(name + ".key"));
    }
};

TEST_F(Pkcs12Openssl, FilesOpenWithTheRightPasswordOnly) {
    struct Case {
        const char* file;
        const char* key;  // whose key and certificate it holds
        uint32_t algorithm;
    };
    const Case cases[] = {
        {"rsa.p12", "rsa", KV_ASYM_RSA},         // PBES2 AES-256, MAC with SHA-256
        {"rsa_legacy.p12", "rsa", KV_ASYM_RSA},  // RC2-40 and 3DES, MAC with SHA-1
        {"rsa_sha1mac.p12", "rsa", KV_ASYM_RSA},
        {"ec.p12", "ec", KV_ASYM_SECP256R1},
        {"ec_legacy.p12", "ec", KV_ASYM_SECP256R1},
        {"sm2.p12", "sm2", KV_ASYM_SM2},
        {"explicit.p12", "explicit", KV_ASYM_SECP256R1},  // explicit curve parameters
        {"plain.p12", "ec", KV_ASYM_SECP256R1},           // unencrypted key bag
        {"chain.p12", "rsa", KV_ASYM_RSA},                // the CA's certificate too
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        Bytes cert(8192);
        uint32_t len = static_cast<uint32_t>(cert.size());
        BlkAsymKeyTag key{};
        // A failed ASSERT ends the whole loop, so later files are not tried.
        ASSERT_EQ(KV_OK,
                  KvPfxParse(dir_->Path(c.file).c_str(), kPassword, &key, cert.data(), &len));
        cert.resize(len);
        // For chain.p12 this also shows that the certificate belonging to the key is returned and
        // not the CA's.
        EXPECT_EQ(dir_->Read(std::string(c.key) + ".der"), cert);
        EXPECT_EQ(c.algorithm, key.algorithm);
        PkeyPtr theirs = Key(c.key);
        ExpectSameKey(theirs.get(), key);

        // The buffer was trimmed to the certificate, so the capacity is set again to its present
        // size.
        len = static_cast<uint32_t>(cert.size());
        // The wrong password differs only in the case of its last letter. plain.p12 is refused as
        // well although nothing in it is encrypted, because the MAC depends on the password too.
        EXPECT_EQ(KV_ERR_INVALID_DATA,
                  KvPfxParse(dir_->Path(c.file).c_str(), "Pa55-w0rD", &key, cert.data(), &len));
    }
}

TEST_F(Pkcs12Openssl, EmptyPasswordAsOpensslWritesIt) {
    // OpenSSL's MAC key comes from the BMP terminator alone; PBES2 sees an empty password.
    const Pfx p = ParseBytes(dir_->Read("empty_pw.p12"), "");
    ASSERT_EQ(KV_OK, p.rc);
    EXPECT_EQ(dir_->Read("ec.der"), p.cert);
    PkeyPtr theirs = Key("ec");
    ExpectSameKey(theirs.get(), p.key);
    // Empty and non-empty passwords must not stand in for each other, in either direction.
    EXPECT_EQ(KV_ERR_INVALID_DATA, ParseBytes(dir_->Read("empty_pw.p12"), "x").rc);
    EXPECT_EQ(KV_ERR_INVALID_DATA, ParseBytes(dir_->Read("rsa.p12"), "").rc);
}

TEST_F(Pkcs12Openssl, CertificateOutputAndArguments) {
    const std::string path = dir_->Path("rsa.p12");
    const uint32_t certSize = static_cast<uint32_t>(dir_->Read("rsa.der").size());
    BlkAsymKeyTag key{};
    // With a null buffer the capacity doesn't matter: 0 is accepted and the needed size comes
    // back.
    uint32_t len = 0;
    EXPECT_EQ(KV_OK, KvPfxParse(path.c_str(), kPassword, &key, nullptr, &len));
    EXPECT_EQ(certSize, len);
    // Too small for a certificate; the call fails but still reports the size to allocate.
    uint8_t small[16];
    len = sizeof small;
    EXPECT_EQ(KV_ERR_BUFFER_TOO_SMALL, KvPfxParse(path.c_str(), kPassword, &key, small, &len));
    EXPECT_EQ(certSize, len);

    // One pointer is null in each of these four calls. The length pointer is required even when no
    // certificate buffer is given, while the buffer itself may be null.
    EXPECT_EQ(KV_ERR_INVALID_PARAM, KvPfxParse(nullptr, kPassword, &key, nullptr, &len));
    EXPECT_EQ(KV_ERR_INVALID_PARAM, KvPfxParse(path.c_str(), nullptr, &key, nullptr, &len));
    EXPECT_EQ(KV_ERR_INVALID_PARAM, KvPfxParse(path.c_str(), kPassword, nullptr, nullptr, &len));
    EXPECT_EQ(KV_ERR_INVALID_PARAM, KvPfxParse(path.c_str(), kPassword, &key, nullptr, nullptr));
    EXPECT_EQ(KV_ERR_OPEN_FAILED,
              KvPfxParse(dir_->Path("missing.p12").c_str(), kPassword, &key, nullptr, &len));
    // An empty file can be opened, so it is reported as bad data and not as KV_ERR_OPEN_FAILED.
    ASSERT_TRUE(dir_->WriteFile("empty.p12", ""));
    EXPECT_EQ(KV_ERR_INVALID_DATA,
              KvPfxParse(dir_->Path("empty.p12").c_str(), kPassword, &key, nullptr, &len));
    // The MAC is required.
    EXPECT_EQ(KV_ERR_INVALID_DATA,
              KvPfxParse(dir_->Path("nomac.p12").c_str(), kPassword, &key, nullptr, &len));
}

TEST_F(Pkcs12Openssl, TruncatedFilesAreRefused) {
    const Bytes file = dir_->Read("rsa_legacy.p12");
    // Cuts fall at 0, 97, 194 and so on. Which error comes back depends on where the cut lands, so
    // the test asks just for a failure.
    for (size_t cut = 0; cut < file.size(); cut += 97) {
        SCOPED_TRACE(cut);
        Bytes part(file.begin(), file.begin() + cut);
        part.push_back(0);  // never an empty buffer
        EXPECT_NE(KV_OK, ParseBytes(part, kPassword).rc);
    }
}

// Files put together bag by bag with libcrypto.
class Pkcs12Built : public Pkcs12Openssl {
protected:
    using Bags = STACK_OF(PKCS12_SAFEBAG);

    // Makes an unencrypted key bag. The create0 call hands p8 to the bag, so p8 is not freed here;
    // the bag itself goes to Build, which frees it.
    static PKCS12_SAFEBAG* KeyBag(EVP_PKEY* key, bool localKeyId, bool friendlyName) {
        PKCS8_PRIV_KEY_INFO* p8 = EVP_PKEY2PKCS8(key);
        PKCS12_SAFEBAG* bag = PKCS12_SAFEBAG_create0_p8inf(p8);
        // The same two bytes as in CertBag, which is what ties key and certificate together.
        if (localKeyId) {
            PKCS12_add_localkeyid(
                bag, const_cast<unsigned char*>(reinterpret_cast<const unsigned char*>("id")), 2);
        }
        // A name without localKeyID gives a bag that has attributes, but not the one used for
        // pairing. The -1 lets OpenSSL measure the string.
        if (friendlyName) {
            PKCS12_add_friendlyname_asc(bag, "key", -1);
        }
        return bag;
    }

    static PKCS12_SAFEBAG* CertBag(const std::string& name) {
        X509Ptr x = LoadX509(dir_->Read(name + ".der"));
        // The bag holds its own encoding of the certificate, so x may be released on return.
        PKCS12_SAFEBAG* bag = PKCS12_SAFEBAG_create_cert(x.get());
        PKCS12_add_localkeyid(
            bag, const_cast<unsigned char*>(reinterpret_cast<const unsigned char*>("id")), 2);
        return bag;
    }

    // One data ContentInfo per SafeContents, and the MAC.
    static Bytes Build(const std::vector<std::vector<PKCS12_SAFEBAG*>>& contents) {
        STACK_OF(PKCS7)* safes = sk_PKCS7_new_null();
        for (const auto& bags : contents) {
            Bags* stack = sk_PKCS12_SAFEBAG_new_null();
            for (PKCS12_SAFEBAG* b : bags) {
                sk_PKCS12_SAFEBAG_push(stack, b);
            }
            // Packing encodes the bags into the ContentInfo, so it has to come before they are
            // freed. Build owns the bags it is given, and a bag can't be passed to it twice.
            sk_PKCS7_push(safes, PKCS12_pack_p7data(stack));
            sk_PKCS12_SAFEBAG_pop_free(stack, PKCS12_SAFEBAG_free);
        }
        PKCS12* p12 = PKCS12_init(NID_pkcs7_data);
        PKCS12_pack_authsafes(p12, safes);
        sk_PKCS7_pop_free(safes, PKCS7_free);
        // The MAC covers the packed AuthenticatedSafe, so it is set after PKCS12_pack_authsafes. A
        // null salt makes OpenSSL draw a random one, and the bytes therefore differ from run to
        // run.
        PKCS12_set_mac(p12, kPassword, -1, nullptr, 0, 2048, EVP_sha256());
        Bytes out = I2d(i2d_PKCS12, p12);
        PKCS12_free(p12);
        return out;
    }
};

TEST_F(Pkcs12Built, BagsAndAttributes) {
    PkeyPtr ec = Key("ec");
    struct Case {
        const char* name;
        Bytes file;
        uint32_t rc;
    };
    // Key and certificate are the same throughout; only the attributes, order and grouping of the
    // bags change. A friendlyName alone is not enough for pairing, and a file with no contents
    // gets a different code from one with a missing partner.
    const Case cases[] = {
        {"key and certificate", Build({{KeyBag(ec.get(), true, false)}, {CertBag("ec")}}), KV_OK},
        {"both in one SafeContents, certificate first",
         Build({{CertBag("ec"), KeyBag(ec.get(), true, true)}}), KV_OK},
        {"key bag without localKeyID", Build({{KeyBag(ec.get(), false, true)}, {CertBag("ec")}}),
         KV_ERR_INVALID_DATA},
        {"key bag without attributes", Build({{KeyBag(ec.get(), false, false)}, {CertBag("ec")}}),
         KV_ERR_INVALID_DATA},
        {"no certificate", Build({{KeyBag(ec.get(), true, false)}}), KV_ERR_INVALID_DATA},
        {"empty AuthenticatedSafe", Build({}), KV_ERR_NOT_FOUND},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Catches a failed build, which would otherwise look like a refusal by the reader.
        ASSERT_FALSE(c.file.empty());
        const Pfx p = ParseBytes(c.file, kPassword);
        EXPECT_EQ(c.rc, p.rc);
        if (p.rc == KV_OK) {
            EXPECT_EQ(dir_->Read("ec.der"), p.cert);
            ExpectSameKey(ec.get(), p.key);
        }
    }
}

// PrivateKeyInfo { version, AlgorithmIdentifier { algorithm, parameters }, OCTET STRING
// ECPrivateKey } with one part changed.
struct Pkcs8Parts {
    // Declared first because the other two are initialised from it. Der() replaces elements 1 and
    // 2, so edits to those belong in alg and ecKey.
    std::vector<Bytes> outer;
    // Element 0 is the algorithm OID, element 1 the curve, as an OID or as full ECParameters.
    std::vector<Bytes> alg;
    // Element 0 is the version, element 1 the OCTET STRING with the private value.
    std::vector<Bytes> ecKey;

    explicit Pkcs8Parts(const Bytes& der)
        : outer(Elements(Content(der))),
          alg(Elements(Content(outer.at(1)))),
          ecKey(Elements(Content(Content(outer.at(2))))) {}
    // Rebuilds from the inside out with fresh lengths, so a part of another size still gives
    // well-formed DER.
    Bytes Der() const {
        std::vector<Bytes> o = outer;
        o[1] = Tlv(0x30, Join(alg));
        o[2] = Tlv(0x04, Tlv(0x30, Join(ecKey)));
        return Tlv(0x30, Join(o));
    }
};

// Returns the decoder's error if the bytes are no valid tree, else the result of the key parser.
uint32_t ParsePkcs8(const Bytes& der, BlkAsymKeyTag* key) {
    KvTree tree;
    const uint32_t rc = KvBerTreeDeflat(der.data(), static_cast<int32_t>(der.size()), tree.out());
    return rc == KV_OK ? PKCS8_parse_prikey(tree.get(), key) : rc;
}

TEST_F(Pkcs12Openssl, Pkcs8CurvesByNameAndByParameters) {
    const Bytes named = dir_->Read("ec.p8");
    const Bytes explicitP8 = dir_->Read("explicit.p8");
    Pkcs8Parts unknownCurve(named);
    unknownCurve.alg[1] = Hex("06 05 2B 81 04 00 27");  // sect571r1
    Pkcs8Parts noParameters(named);
    // Leaves the algorithm OID and drops the curve.
    noParameters.alg.resize(1);
    Pkcs8Parts unknownAlgorithm(named);
    unknownAlgorithm.alg[0] = Hex("06 03 2A 03 04");
    Pkcs8Parts shortD(named);
    // A private value of 31 bytes, where P-256 calls for 32.
    shortD.ecKey[1] = Tlv(0x04, Bytes(31, 0x11));
    // ECParameters { version, fieldID, curve { a, b, ... }, base, order, cofactor }
    Pkcs8Parts otherB(explicitP8);
    std::vector<Bytes> params = Elements(Content(otherB.alg[1]));
    std::vector<Bytes> curve = Elements(Content(params[2]));
    // Flips the lowest bit of b. Its length stays, and so do field, a, base point and order, so
    // the refusal can come from b alone.
    curve[1].back() ^= 1;
    params[2] = Tlv(0x30, Join(curve));
    otherB.alg[1] = Tlv(0x30, Join(params));
    Pkcs8Parts otherCofactor(explicitP8);
    params = Elements(Content(otherCofactor.alg[1]));
    // P-256 has cofactor 1; the other parameters are left as they were.
    params[5] = Hex("02 01 02");
    otherCofactor.alg[1] = Tlv(0x30, Join(params));
    struct Case {
        const char* name;
        Bytes der;
        uint32_t rc;
    };
    // KV_ERR_NOT_SUPPORTED marks a curve that is missing or not recognised, KV_ERR_INVALID_DATA a
    // wrong algorithm or shape. The last entry is well-formed DER, a SEQUENCE with a single
    // INTEGER, so decoding it as DER raises no objection.
    const Case cases[] = {
        {"named curve", named, KV_OK},
        {"explicit parameters", explicitP8, KV_OK},
        {"curve outside the table", unknownCurve.Der(), KV_ERR_NOT_SUPPORTED},
        {"no parameters", noParameters.Der(), KV_ERR_NOT_SUPPORTED},
        {"unknown algorithm", unknownAlgorithm.Der(), KV_ERR_INVALID_DATA},
        {"private key one byte short", shortD.Der(), KV_ERR_INVALID_DATA},
        {"explicit curve with another b", otherB.Der(), KV_ERR_NOT_SUPPORTED},
        {"explicit curve with cofactor 2", otherCofactor.Der(), KV_ERR_NOT_SUPPORTED},
        {"not a PrivateKeyInfo", Hex("30 03 02 01 00"), KV_ERR_INVALID_DATA},
    };
    PkeyPtr theirs = Key("ec");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BlkAsymKeyTag key{};
        EXPECT_EQ(c.rc, ParsePkcs8(c.der, &key));
        if (c.rc == KV_OK) {
            EXPECT_EQ(static_cast<uint32_t>(KV_ASYM_SECP256R1), key.algorithm);
        }
    }
    // The loop compares the algorithm only; here the numbers are checked too, against the key file
    // that ec.p8 was made from.
    BlkAsymKeyTag key{};
    ASSERT_EQ(KV_OK, ParsePkcs8(named, &key));
    ExpectSameKey(theirs.get(), key);
}

}  // namespace
