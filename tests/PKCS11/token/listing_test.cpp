// Listing a token's objects through the function list: a token of many containers, up to as
// many as a token holds, listed in full and a container beyond them refused.

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "p11_fixture.h"
#include "p11_template.h"
#include "token_blob.h"

namespace {

using KvP11Test::CP11Test;
using KvP11Test::kUserPin;

constexpr size_t kTokenContainers = 128;  // what a token holds, over all its applications

// A token certificate of the signing side of a container named as the label.
Tmpl SigningCertificate(const std::string& label, const std::string& der) {
    Tmpl t;
    t.Ulong(CKA_CLASS, CKO_CERTIFICATE)
        .Ulong(CKA_CERTIFICATE_TYPE, CKC_X_509)
        .Bool(CKA_TOKEN, true)
        .Text(CKA_LABEL, label)
        .Text(CKA_ID, label + "#1")
        .Bytes(CKA_SUBJECT, {0x30, 0x00})
        .Text(CKA_VALUE, der);
    return t;
}

class TokenListingTest : public CP11Test {
protected:
    // The token made anew with one application "VeltoRsa" of `containers` containers, each
    // with both key pairs and their certificates: SM2 mostly, every eighth RSA-1024.
    void Fill(size_t containers) {
        std::string keys;
        for (size_t i = 0; i < containers; ++i) {
            keys += std::string(i == 0 ? "" : ",") + (i % 8 == 7 ? "rsa1024" : "sm2");
            names_.push_back((i % 8 == 7 ? "rsa1024-" : "sm2-") + std::to_string(i + 1));
        }
        Ctl(std::string("reset ") + KvSlotTest::kPort);
        Ctl(std::string("provision ") + KvSlotTest::kPort + " app=" + KvP11Test::kApp +
            " userpin=" + kUserPin + " adminpin=" + KvP11Test::kSoPin + " keys=" + keys);
    }
    std::vector<CK_OBJECT_HANDLE> OfClass(CK_SESSION_HANDLE s, CK_OBJECT_CLASS cls) {
        return Find(s, {{CKA_CLASS, &cls, sizeof(cls)}});
    }

    std::vector<std::string> names_;  // of the containers Fill made, in order
};

// The edition names a container's keys and certificates "<container>#1" (signing) and "#2"
// (exchange); a full token lists six objects for each of its containers.
TEST_F(TokenListingTest, EveryContainerOfALargeTokenIsListed) {
    for (const size_t containers : {size_t{100}, kTokenContainers}) {
        SCOPED_TRACE(containers);
        names_.clear();
        Fill(containers);
        ASSERT_EQ(Init(), CKR_OK);
        const CK_SESSION_HANDLE s = UserSession();
        EXPECT_EQ(Find(s).size(), 6 * containers);
        std::set<std::string> expected;
        for (const std::string& name : names_) {
            expected.insert(name + "#1");
            expected.insert(name + "#2");
        }
        for (const CK_OBJECT_CLASS cls : {CKO_CERTIFICATE, CKO_PUBLIC_KEY, CKO_PRIVATE_KEY}) {
            SCOPED_TRACE(cls);
            std::set<std::string> ids;
            for (const CK_OBJECT_HANDLE h : OfClass(s, cls)) {
                ids.insert(Attr(s, h, CKA_ID));
            }
            EXPECT_EQ(ids, expected);
        }
        ASSERT_EQ(fl_->C_Finalize(nullptr), CKR_OK);
        initialised_ = false;
    }
}

// A token holds no container beyond its capacity: a certificate for a new container is
// refused as the token's memory being full, and the token lists as it was.
TEST_F(TokenListingTest, AContainerBeyondAFullTokenIsRefused) {
    Fill(kTokenContainers);
    ASSERT_EQ(Init(), CKR_OK);
    const CK_SESSION_HANDLE s = UserSession();
    const std::vector<CK_OBJECT_HANDLE> certs = OfClass(s, CKO_CERTIFICATE);
    ASSERT_FALSE(certs.empty());
    Tmpl oneMore = SigningCertificate("one-more", Attr(s, certs[0], CKA_VALUE));
    CK_OBJECT_HANDLE h = 0;
    EXPECT_EQ(fl_->C_CreateObject(s, oneMore.data(), oneMore.size(), &h), CKR_DEVICE_MEMORY);
    EXPECT_EQ(Find(s).size(), 6 * kTokenContainers);
}

}  // namespace
