// The chain check against a bundle, with openssl verifying each level as the peer (SM2 levels
// with the default ID): RSA, SM2 and mixed chains, expired and not-yet-valid levels, a forged
// signature, a missing issuer, unusable inputs; the bundle's certificates as JSON; the issuer
// search.

#include <gtest/gtest.h>

#include <cjson/cJSON.h>

#include <string>
#include <vector>

#include "KitPrinted.h"
#include "base/drav_c_codes.h"
#include "pki/chain/drav_c_chain.h"
#include "pki/revocation/drav_c_verify_cert.h"
#include "pki_test_authority.h"
#include "util/drav_c_base64.h"

namespace {

using pki_test::Bytes;
using pki_test::Cert;
using pki_test::CertSpec;
using pki_test::L;
using pki_test::Pkey;
using pki_test::U;

// Holds the chain check, the resolving of a bundle into JSON and the issuer search to certificates
// made for the purpose. One Pki, built before the first test of the suite, supplies keys, roots,
// authorities and leaves; a test packs some of them into a bundle, encodes a leaf as DER and
// compares the returned code. The table of chains also puts each chain to openssl level by level,
// and the two verdicts must agree. Nothing here changes the shared Pki, so the tests do not depend
// on their order.
CertSpec Leaf(const std::string& name, long serial, long notBefore = -1, long notAfter = 30) {
    CertSpec spec;
    spec.name = name;
    spec.serial = serial;
    spec.notBeforeDays = notBefore;
    spec.notAfterDays = notAfter;
    return spec;
}

// RSA and SM2 roots, an RSA authority under the SM2 root, and leaves of every kind under them.
struct Pki {
    // Members are initialised in the order they are declared, so keys stand before the
    // certificates that carry them and issuers before what they sign. A certificate moved above
    // its key or issuer would read a member that does not exist yet.
    Pkey rsaRootKey = pki_test::RsaKey();
    Pkey sm2RootKey = pki_test::Sm2Key();
    Pkey rsaMidKey = pki_test::RsaKey();
    Pkey otherKey = pki_test::RsaKey();
    // The leaves share one key per algorithm; what sets them apart is name, serial, validity,
    // extension, issuer and signing key.
    Pkey rsaLeafKey = pki_test::RsaKey();
    Pkey sm2LeafKey = pki_test::Sm2Key();
    // Issue takes the spec, the subject's key, the issuer's certificate and the signing key. A
    // null issuer makes the certificate name itself. Issuer and signing key are given separately,
    // which is what lets forged and brokenRoot below disagree with their issuer.
    Cert rsaRoot =
        Issue(pki_test::CaSpec("RSA Root", 1), rsaRootKey.get(), nullptr, rsaRootKey.get());
    Cert sm2Root =
        Issue(pki_test::CaSpec("SM2 Root", 2), sm2RootKey.get(), nullptr, sm2RootKey.get());
    Cert rsaMid =
        Issue(pki_test::CaSpec("RSA Mid", 3), rsaMidKey.get(), sm2Root.get(), sm2RootKey.get());
    // The window runs from 20 days ago to yesterday. It carries the same key as rsaMid, so
    // signatures made with rsaMidKey fit it, and its dates are its one defect.
    Cert oldMid = [this] {
        CertSpec spec = pki_test::CaSpec("RSA Mid Old", 4);
        spec.notAfterDays = -1;
        spec.notBeforeDays = -20;
        return Issue(spec, rsaMidKey.get(), sm2Root.get(), sm2RootKey.get());
    }();
    Cert otherRoot =
        Issue(pki_test::CaSpec("Other Root", 5), otherKey.get(), nullptr, otherKey.get());
    Cert rsaLeaf = Issue(Leaf("rsa leaf", 10), rsaLeafKey.get(), rsaRoot.get(), rsaRootKey.get());
    Cert sm2Leaf = Issue(Leaf("sm2 leaf", 11), sm2LeafKey.get(), sm2Root.get(), sm2RootKey.get());
    // The algorithm changes on the way up: an SM2 key certified by an RSA signature, under an
    // authority certified by an SM2 signature.
    Cert mixedLeaf = Issue(Leaf("mixed leaf", 12), sm2LeafKey.get(), rsaMid.get(), rsaMidKey.get());
    Cert rsaUnderSm2 =
        Issue(Leaf("rsa under sm2", 13), rsaLeafKey.get(), sm2Root.get(), sm2RootKey.get());
    // This window closed yesterday and the next one opens tomorrow; issuer and signature are good
    // in both, so only the time can fail them.
    Cert expired =
        Issue(Leaf("expired", 14, -20, -1), rsaLeafKey.get(), rsaRoot.get(), rsaRootKey.get());
    Cert future =
        Issue(Leaf("future", 15, 1, 30), rsaLeafKey.get(), rsaRoot.get(), rsaRootKey.get());
    // Has the default dates, from yesterday to 30 days ahead, so a time error can only come from
    // the authority above it.
    Cert underOldMid =
        Issue(Leaf("under old mid", 16), sm2LeafKey.get(), oldMid.get(), rsaMidKey.get());
    // Names the SM2 root as its issuer but is signed by another key.
    Cert forged = Issue(Leaf("forged", 17), sm2LeafKey.get(), sm2Root.get(), otherKey.get());
    // Dates and signature are good here, leaving the extension as the one reason to refuse it.
    Cert critical = [this] {
        CertSpec spec = Leaf("unknown critical extension", 19);
        spec.unknownCritical = true;
        return Issue(spec, rsaLeafKey.get(), rsaRoot.get(), rsaRootKey.get());
    }();
    // Properly signed by otherRoot, which no test puts into a bundle.
    Cert orphan = Issue(Leaf("orphan", 18), rsaLeafKey.get(), otherRoot.get(), otherKey.get());
    // Names itself as its issuer, carries rsaRootKey, but is signed by otherKey.
    Cert brokenRoot =
        Issue(pki_test::CaSpec("Broken Root", 7), rsaRootKey.get(), nullptr, otherKey.get());
    // Signed with the key brokenRoot carries, so the leaf's own level holds and only the root's
    // self-signature can fail the chain.
    Cert underBrokenRoot =
        Issue(Leaf("under broken root", 20), rsaLeafKey.get(), brokenRoot.get(), rsaRootKey.get());
};

// The Pki is made once for the suite because it needs six new keys, four of them RSA, which are
// slow to generate.
class ChainTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { pki_ = new Pki(); }
    static void TearDownTestSuite() {
        delete pki_;
        pki_ = nullptr;
    }
    static Pki* pki_;
    // Not static: GoogleTest builds a new fixture object for each test, so each one gets its own
    // peer.
    pki_test::CPeer peer_;
};
Pki* ChainTest::pki_ = nullptr;

TEST_F(ChainTest, ChainsAgreeWithOpenssl) {
    Pki& p = *pki_;
    // One bundle serves all cases, so the check has to pick the right issuers out of four. oldMid
    // is among them so that its case fails on time and not on a missing issuer.
    const Bytes bundle =
        pki_test::Bundle({p.rsaRoot.get(), p.sm2Root.get(), p.rsaMid.get(), p.oldMid.get()});
    const struct {
        const char* name;
        X509* leaf;
        // Read only by the openssl walk below; the checked function gets the bundle and no hint of
        // the path.
        std::vector<X509*> issuers;  // the chain above the leaf, the root last
        uint32_t expected;
    } cases[] = {
        {"RSA under RSA", p.rsaLeaf.get(), {p.rsaRoot.get()}, DRAV_OK},
        {"SM2 under SM2", p.sm2Leaf.get(), {p.sm2Root.get()}, DRAV_OK},
        {"RSA under SM2", p.rsaUnderSm2.get(), {p.sm2Root.get()}, DRAV_OK},
        {"SM2 under RSA under SM2", p.mixedLeaf.get(), {p.rsaMid.get(), p.sm2Root.get()}, DRAV_OK},
        {"expired leaf", p.expired.get(), {p.rsaRoot.get()}, DRAV_E_CERT_TIME},
        {"leaf not yet valid", p.future.get(), {p.rsaRoot.get()}, DRAV_E_CERT_TIME},
        {"expired authority",
         p.underOldMid.get(),
         {p.oldMid.get(), p.sm2Root.get()},
         DRAV_E_CERT_TIME},
        {"forged signature", p.forged.get(), {p.sm2Root.get()}, DRAV_E_CHAIN_VERIFY},
        {"unhandled critical extension", p.critical.get(), {p.rsaRoot.get()}, DRAV_E_CHAIN_VERIFY},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NE(c.leaf, nullptr);
        const Bytes cert = pki_test::Der(c.leaf);
        // The last argument is the revocation mode; with 0 the chain alone decides. The function
        // returns a signed long, hence the cast of the unsigned code.
        EXPECT_EQ(DRAV_C_VerifyCertWithCertChain(U(bundle), L(bundle), U(cert), L(cert), 0),
                  long(c.expected));
        // Climbs one level per step. For the mixed leaf that is leaf against rsaMid, rsaMid
        // against sm2Root, and after the loop sm2Root against itself. Once a level fails, the &&
        // skips the remaining openssl runs.
        bool peerAgrees = true;
        X509* subject = c.leaf;
        for (X509* issuer : c.issuers) {
            peerAgrees = peerAgrees && peer_.VerifiesLevel(subject, issuer);
            subject = issuer;
        }
        peerAgrees = peerAgrees && peer_.VerifiesLevel(subject, subject);
        // Only accepted or refused is compared; the particular error code is checked by the
        // expectation above.
        EXPECT_EQ(peerAgrees, c.expected == DRAV_OK) << "openssl verify disagrees";
    }
}

// A root's own signature is checked once per parsed certificate and remembered only when it
// verified: a broken one fails every check, and a good root of the same key is not vouched for by
// the broken one (nor the other way round).
TEST_F(ChainTest, RootSignatureIsRememberedOnlyWhenItVerified) {
    Pki& p = *pki_;
    const Bytes broken = pki_test::Bundle({p.brokenRoot.get()});
    const Bytes good = pki_test::Bundle({p.rsaRoot.get()});
    const Bytes underBroken = pki_test::Der(p.underBrokenRoot.get());
    const Bytes underGood = pki_test::Der(p.rsaLeaf.get());
    // The second round is the one that meets remembered results: the broken root is checked again
    // after the good root with the same key has verified, and must still fail.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        EXPECT_EQ(
            DRAV_C_VerifyCertWithCertChain(U(broken), L(broken), U(underBroken), L(underBroken), 0),
            long(DRAV_E_CHAIN_VERIFY));
        EXPECT_EQ(DRAV_C_VerifyCertWithCertChain(U(good), L(good), U(underGood), L(underGood), 0),
                  0);
    }
    EXPECT_FALSE(peer_.VerifiesLevel(p.brokenRoot.get(), p.brokenRoot.get()));
}

TEST_F(ChainTest, OneStepPerCheckOnStandardError) {
    const Bytes bundle = pki_test::Bundle({pki_->rsaRoot.get()});
    const Bytes cert = pki_test::Der(pki_->rsaLeaf.get());
    // The comparisons below are exact, so a second step line, or any progress text on standard
    // output, fails the test.
    const KitTest::Printed printed = KitTest::WhilePrinting([&] {
        EXPECT_EQ(DRAV_C_VerifyCertWithCertChain(U(bundle), L(bundle), U(cert), L(cert), 0), 0);
    });
    EXPECT_EQ(printed.err, "cert_verify start...\n");
    EXPECT_EQ(printed.out, "");
}

TEST_F(ChainTest, UnusableInputs) {
    Pki& p = *pki_;
    const Bytes bundle = pki_test::Bundle({p.rsaRoot.get()});
    // A bundle that holds no certificate, unlike junk, which is no bundle at all; both must end in
    // DRAV_E_BUNDLE.
    const Bytes empty = pki_test::Bundle({});
    const Bytes leaf = pki_test::Der(p.rsaLeaf.get());
    const Bytes orphan = pki_test::Der(p.orphan.get());
    // No zero byte among the five, so the conversion from a literal keeps them all.
    const Bytes junk = "\x30\x03\x02\x01\x01";
    const struct {
        const char* name;
        // The table refers to the locals above instead of copying them, so they have to outlive
        // it.
        const Bytes& bundle;
        const Bytes& cert;
        uint32_t expected;
    } cases[] = {
        {"issuer not in the bundle", bundle, orphan, DRAV_E_CHAIN_VERIFY},
        {"bundle without certificates", empty, leaf, DRAV_E_BUNDLE},
        {"bundle not PKCS#7", junk, leaf, DRAV_E_BUNDLE},
        {"certificate does not parse", bundle, junk, DRAV_E_CERT_PARSE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(DRAV_C_VerifyCertWithCertChain(U(c.bundle), L(c.bundle), U(c.cert), L(c.cert), 0),
                  long(c.expected));
    }
    // Null with length 0 is reported like unreadable content: the code tells which of the two
    // inputs was at fault.
    EXPECT_EQ(DRAV_C_VerifyCertWithCertChain(nullptr, 0, U(leaf), L(leaf), 0), long(DRAV_E_BUNDLE));
    EXPECT_EQ(DRAV_C_VerifyCertWithCertChain(U(bundle), L(bundle), nullptr, 0, 0),
              long(DRAV_E_CERT_PARSE));
}

TEST_F(ChainTest, ResolvedBundleIsTheFormattedArrayOfItsCertificates) {
    Pki& p = *pki_;
    // The expected array is built in this same order, so the order of the output is tested too.
    const std::vector<X509*> certs = {p.sm2Root.get(), p.rsaMid.get(), p.rsaRoot.get()};
    const Bytes bundle = pki_test::Bundle(certs);
    cJSON* array = cJSON_CreateArray();
    for (X509* cert : certs) {
        const Bytes der = pki_test::Der(cert);
        char* text = nullptr;
        // The base64 text is allocated by the call and released here with OPENSSL_free;
        // cJSON_CreateString keeps its own copy.
        ASSERT_EQ(drav_c_utils_hex2b64(U(der), L(der), &text), 0);
        cJSON_AddItemToArray(array, cJSON_CreateString(text));
        OPENSSL_free(text);
    }
    // cJSON_Print gives the indented form, so the whitespace of the result has to match as well.
    // The text is copied before cJSON_free releases it.
    char* printed = cJSON_Print(array);
    const std::string expected = printed;
    cJSON_free(printed);
    cJSON_Delete(array);

    // A null output asks for the size, which counts the terminating zero: hence the + 1.
    uint32_t needed = 0;
    ASSERT_EQ(DRAV_C_ResolveCertificateChain(U(bundle), L(bundle), nullptr, &needed), 0);
    EXPECT_EQ(needed, expected.size() + 1);
    std::string text(needed, '#');
    // One byte short. The failing call must write the needed size back into capacity, and the
    // successful call below relies on that value.
    uint32_t capacity = needed - 1;
    EXPECT_EQ(DRAV_C_ResolveCertificateChain(U(bundle), L(bundle), &text[0], &capacity),
              long(DRAV_E_BUFFER_TOO_SMALL));
    EXPECT_EQ(capacity, needed);
    EXPECT_EQ(text, std::string(needed, '#')) << "nothing written into a short buffer";
    ASSERT_EQ(DRAV_C_ResolveCertificateChain(U(bundle), L(bundle), &text[0], &capacity), 0);
    EXPECT_EQ(text, expected + '\0');

    const Bytes empty = pki_test::Bundle({});
    // The second value needs its length spelled out, since it contains a zero byte. All three give
    // DRAV_E_INVALID_ARGUMENT here, whereas the chain check answers an empty bundle with
    // DRAV_E_BUNDLE.
    for (const Bytes& bad : {empty, Bytes("\x30\x00", 2), Bytes()}) {
        // Set anew each round because a call may overwrite it; the buffer is large enough, so its
        // size cannot be the cause of the error.
        capacity = needed;
        EXPECT_EQ(DRAV_C_ResolveCertificateChain(U(bad), L(bad), &text[0], &capacity),
                  long(DRAV_E_INVALID_ARGUMENT));
    }
}

TEST_F(ChainTest, IssuerSearchFindsTheLastCertificateNamedAsTheIssuer) {
    Pki& p = *pki_;
    const Bytes mixed = pki_test::Der(p.mixedLeaf.get());
    const Bytes mid = pki_test::Der(p.rsaMid.get());
    // The issuer sits in the middle, so taking simply the first or the last certificate would be
    // wrong.
    const Bytes bundle = pki_test::Bundle({p.sm2Root.get(), p.rsaMid.get(), p.rsaRoot.get()});
    uint32_t length = 0;
    ASSERT_EQ(drav_c_cert_getIssuerCertFromChainWithCert(U(mixed), L(mixed), U(bundle), L(bundle),
                                                         nullptr, &length),
              0);
    EXPECT_EQ(length, mid.size());
    Bytes issuer(length, '\0');
    // A separate variable, as the failing call overwrites it; length stays right for the call
    // after it.
    uint32_t shortLength = length - 1;
    EXPECT_EQ(drav_c_cert_getIssuerCertFromChainWithCert(
                  U(mixed), L(mixed), U(bundle), L(bundle),
                  reinterpret_cast<unsigned char*>(&issuer[0]), &shortLength),
              long(DRAV_E_BUFFER_TOO_SMALL));
    EXPECT_EQ(shortLength, length);
    ASSERT_EQ(drav_c_cert_getIssuerCertFromChainWithCert(
                  U(mixed), L(mixed), U(bundle), L(bundle),
                  reinterpret_cast<unsigned char*>(&issuer[0]), &length),
              0);
    EXPECT_EQ(issuer, mid);

    // Two certificates with the issuer's name: the later one of the bundle is taken.
    const Bytes sm2Leaf = pki_test::Der(p.sm2Leaf.get());
    // Same name as the SM2 root but another key, so it did not sign sm2Leaf. It is still the
    // expected answer: the search goes by name and does not check the signature.
    const Cert twin = pki_test::Issue(pki_test::CaSpec("SM2 Root", 40), p.otherKey.get(), nullptr,
                                      p.otherKey.get());
    const Bytes twins = pki_test::Bundle({p.sm2Root.get(), twin.get()});
    length = L(issuer);
    ASSERT_EQ(drav_c_cert_getIssuerCertFromChainWithCert(U(sm2Leaf), L(sm2Leaf), U(twins), L(twins),
                                                         nullptr, &length),
              0);
    Bytes found(length, '\0');
    ASSERT_EQ(drav_c_cert_getIssuerCertFromChainWithCert(
                  U(sm2Leaf), L(sm2Leaf), U(twins), L(twins),
                  reinterpret_cast<unsigned char*>(&found[0]), &length),
              0);
    EXPECT_EQ(found, pki_test::Der(twin.get()));

    const Bytes orphan = pki_test::Der(p.orphan.get());
    // An absent issuer is DRAV_E_BUNDLE here but DRAV_E_CHAIN_VERIFY in the chain check.
    EXPECT_EQ(drav_c_cert_getIssuerCertFromChainWithCert(U(orphan), L(orphan), U(bundle), L(bundle),
                                                         nullptr, &length),
              long(DRAV_E_BUNDLE));
    // A certificate passed where the bundle belongs gives the same code as an absent issuer, so
    // callers cannot tell the two apart.
    EXPECT_EQ(drav_c_cert_getIssuerCertFromChainWithCert(U(mixed), L(mixed), U(mixed), L(mixed),
                                                         nullptr, &length),
              long(DRAV_E_BUNDLE));
}

}  // namespace
