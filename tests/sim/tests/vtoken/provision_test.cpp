// Provisioning: a token plugged with an application, PINs and containers of keys and
// certificates is usable at once, and its certificates chain to the test CA written for it.

#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>

#include <cstdio>
#include <sstream>

#include "KvSimApdus.h"
#include "KvSimPkCrypto.h"
#include "KvSimTokenFixture.h"
#include "KvSimTokenOps.h"
#include "KvSimVerify.h"

namespace KvSim {
namespace {

using Apdu::Cat;

class ProvisionTest : public CKvSimTokenTest {
protected:
    std::string PlugOptions() const override { return "app=SIGN userpin=sign4321 keys=rsa,sm2"; }

    // The CA file the plug reply named for an algorithm ("rsa" or "sm2").
    X509* Ca(const std::string& reply, const std::string& alg) {
        std::istringstream in(reply);
        std::string word;
        while (in >> word) {
            if (word.rfind("ca-" + alg + "=", 0) == 0) {
                FILE* f = std::fopen(word.substr(7).c_str(), "r");
                X509* ca = f != nullptr ? PEM_read_X509(f, nullptr, nullptr, nullptr) : nullptr;
                if (f != nullptr) {
                    std::fclose(f);
                }
                return ca;
            }
        }
        return nullptr;
    }
};

TEST_F(ProvisionTest, ProvisionedTokenSignsWithKeysItsCertificatesCertify) {
    // The fixture's plug reply is gone; provisioning another application names its CA files.
    const std::string reply = Ctl("provision 1-2 app=MORE keys=sm2,rsa1024");
    EXPECT_NE(reply.find("ca-sm2="), std::string::npos);
    std::string refused;
    EXPECT_FALSE(daemon_.Ctl("provision 1-2 app=MORE", &refused));
    // The card holds 128 containers over all its applications: with four there, 125 more do not
    // fit.
    std::string tooMany = "sm2";
    for (int i = 1; i < 125; ++i) {
        tooMany += ",sm2";
    }
    EXPECT_FALSE(daemon_.Ctl("provision 1-2 app=FULL keys=" + tooMany, &refused));
    EXPECT_NE(refused.find("128 containers"), std::string::npos) << refused;

    const uint16_t app = OpenApp(*client_, "MORE");
    ASSERT_NE(app, 0);
    ASSERT_EQ(VerifyPin(*client_, app, 1, "user1234").sw, 0x9000);  // the default user PIN
    ASSERT_EQ(VerifyPin(*client_, app, 2, "12345678").sw, 0x9000);
    EXPECT_EQ(Run(Apdu::CntList(app)).data, Bytes({'s', 'm', '2', '-', '1', 0, 'r', 's', 'a', '1',
                                                   '0', '2', '4', '-', '2', 0, 0}));

    for (const auto& c : {std::make_pair(std::string("sm2"), uint16_t{1}),
                          std::make_pair(std::string("rsa"), uint16_t{2})}) {
        SCOPED_TRACE(c.first);
        X509* ca = Ca(reply, c.first);
        ASSERT_NE(ca, nullptr);
        for (bool signing : {true, false}) {
            const Bytes answer = Run(Apdu::CertRead(app, c.second, signing)).data;
            ASSERT_GT(answer.size(), 4u);
            const unsigned char* p = answer.data() + 4;
            X509* cert = d2i_X509(nullptr, &p, static_cast<long>(answer.size() - 4));
            ASSERT_NE(cert, nullptr);
            EXPECT_TRUE(CertIssuedBy(cert, ca));
            if (signing) {
                // The certificate's key is the container's signing key pair.
                const Bytes pub =
                    Run(Apdu::Extended({0x80, 0x88, 0, 0}, Apdu::Ids(app, c.second))).data;
                EVP_PKEY* key = X509_get0_pubkey(cert);
                if (c.first == "sm2") {
                    EXPECT_EQ(Bytes(pub.begin() + 4, pub.end()), Sm2PublicXY(key));
                } else {
                    EXPECT_EQ(Bytes(pub.begin() + 4, pub.end() - 4), RsaModulus(key));
                }
            }
            X509_free(cert);
        }
        X509_free(ca);
    }
}

// The kit's areas: its four applications with the PINs given, the RSA and SM2 containers with
// their certificates on the sides the kit reads them from, and the CA chains. profile=kit makes
// its own applications, once.
TEST_F(ProvisionTest, KitProfileMakesTheKitsAreas) {
    std::string refused;
    EXPECT_FALSE(daemon_.Ctl("provision 1-2 profile=kit app=MORE", &refused));
    EXPECT_FALSE(daemon_.Ctl("provision 1-2 profile=kid", &refused));
    const std::string reply = Ctl("provision 1-2 profile=kit userpin=kit12345");
    EXPECT_FALSE(daemon_.Ctl("provision 1-2 profile=kit", &refused));
    EXPECT_NE(reply.find("-kit-ca-rsa.pem"), std::string::npos) << reply;

    // The seal area's user PIN is the keySN of vid "VT", cut to 16 characters.
    std::string list;
    ASSERT_TRUE(daemon_.Ctl("list", &list));
    const size_t serial = list.find("serial=") + 7;
    const std::string sealPin =
        ("VT_" + list.substr(serial, list.find(' ', serial) - serial)).substr(0, 16);
    for (const char* name : {"VeltoRsa", "VeltoEcc", "VeltoStamp", "VeltoLicence"}) {
        SCOPED_TRACE(name);
        const uint16_t app = OpenApp(*client_, name);
        ASSERT_NE(app, 0);
        const bool stamp = std::string(name) == "VeltoStamp";
        EXPECT_EQ(VerifyPin(*client_, app, 1, stamp ? sealPin : "kit12345").sw, 0x9000);
        EXPECT_EQ(VerifyPin(*client_, app, 2, "12345678").sw, 0x9000);
    }
    const uint16_t rsa = OpenApp(*client_, "VeltoRsa");
    const uint16_t ecc = OpenApp(*client_, "VeltoEcc");
    EXPECT_EQ(Run(Apdu::CntList(rsa)).data,
              Bytes({'R', 'S', 'A', '1', 0, 'R', 'S', 'A', '2', 0, 0}));
    EXPECT_EQ(Run(Apdu::CntList(ecc)).data, Bytes({'E', 'C', 'C', 0, 0}));
    const struct {
        uint16_t app;
        uint16_t cnt;
        bool signing;
        const char* ca;
    } certs[] = {{rsa, 1, false, "rsa"},
                 {rsa, 2, false, "rsa"},
                 {ecc, 1, true, "sm2"},
                 {ecc, 1, false, "sm2"}};
    for (const auto& c : certs) {
        SCOPED_TRACE(std::string(c.ca) + " " + std::to_string(c.cnt) + (c.signing ? " sign" : ""));
        const Bytes answer = Run(Apdu::CertRead(c.app, c.cnt, c.signing)).data;
        ASSERT_GT(answer.size(), 4u);
        const unsigned char* p = answer.data() + 4;
        X509* cert = d2i_X509(nullptr, &p, static_cast<long>(answer.size() - 4));
        X509* ca = Ca(reply, c.ca);
        ASSERT_NE(cert, nullptr);
        ASSERT_NE(ca, nullptr);
        EXPECT_TRUE(CertIssuedBy(cert, ca));
        X509_free(cert);
        // The area's chain is that CA alone.
        const Bytes chain = Run(Apdu::FileRead(c.app, "CertChain", 0, 4096)).data;
        p = chain.data();
        PKCS7* bundle = d2i_PKCS7(nullptr, &p, static_cast<long>(chain.size()));
        ASSERT_NE(bundle, nullptr);
        ASSERT_EQ(sk_X509_num(bundle->d.sign->cert), 1);
        EXPECT_EQ(X509_cmp(sk_X509_value(bundle->d.sign->cert, 0), ca), 0);
        PKCS7_free(bundle);
        X509_free(ca);
    }
}

// A PIN the token library never sends (its range is 8 to 20 characters) would make a token no
// application can log in to: refused, with the range; both ends of the range are taken.
TEST_F(ProvisionTest, PinsOutsideTheLibrarysRangeAreRefused) {
    const struct {
        const char* options;
        bool taken;
    } cases[] = {
        {"app=P1 userpin=1234", false},
        {"app=P2 userpin=1234567", false},
        {"app=P3 userpin=123456789012345678901", false},
        {"app=P4 adminpin=1234567", false},
        {"profile=kit userpin=1234", false},
        {"app=P5 userpin=12345678 adminpin=12345678901234567890", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options);
        std::string reply;
        EXPECT_EQ(daemon_.Ctl(std::string("provision 1-2 ") + c.options, &reply), c.taken);
        if (!c.taken) {
            EXPECT_NE(reply.find("8 to 20 characters"), std::string::npos) << reply;
        }
    }
    std::string reply;
    EXPECT_FALSE(daemon_.Ctl("plug 1-3 app=A userpin=1234", &reply));
    EXPECT_NE(reply.find("userpin refused"), std::string::npos) << reply;
}

TEST_F(ProvisionTest, PlugOptionsProvisionTheFirstApplication) {
    const uint16_t app = OpenApp(*client_, "SIGN");
    ASSERT_NE(app, 0);
    EXPECT_EQ(VerifyPin(*client_, app, 1, "sign4321").sw, 0x9000);
    const Bytes info = Run(Apdu::CntInfo(app, "rsa-1")).data;
    ASSERT_EQ(info.size(), 19u);
    EXPECT_EQ(Bytes(info.begin(), info.begin() + 11), Bytes({1, 0, 0, 0, 1, 0, 0, 0, 1, 1, 1}));
    // The key signs.
    const Bytes sig =
        Run(Apdu::Extended({0x80, 0x74, 0x02, 0x00}, Cat({Apdu::Ids(app, 2), Bytes(32, 0x42)})))
            .data;
    EXPECT_EQ(sig.size(), 68u);
}

}  // namespace
}  // namespace KvSim
