// Listing a token's objects through the function list: a token of many containers, up to as
// many as a token holds, listed in full and a container beyond them refused; a listing with
// nothing changed on the token reads nothing from it, and what another process writes to the
// token or destroys on it is seen at the next listing.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "ossl_interop.h"
#include "p11_fixture.h"
#include "p11_template.h"
#include "token_blob.h"

namespace {

using KvP11Test::ChildSession;
using KvP11Test::CP11Test;
using KvP11Test::kUserPin;
using KvP11Test::Text;

constexpr size_t kTokenContainers = 128;  // what a token holds, over all its applications

// All a process asks of a token that nothing changed, once the window in which its cache trusts
// itself has passed (a loaded machine may take that long between two listings): whether another
// host session changed it, i.e. its device information, its open application by name and that
// application's container names. Within the window it asks nothing.
bool NothingButAChangeCheck(const std::vector<std::string>& commands) {
    return commands.empty() || commands == std::vector<std::string>{"80 04", "80 26", "80 46"};
}

// Every object a search with this template finds, in a child's session.
std::vector<CK_OBJECT_HANDLE> FindIn(CK_FUNCTION_LIST* fl, CK_SESSION_HANDLE session,
                                     std::vector<CK_ATTRIBUTE> tmpl = {}) {
    std::vector<CK_OBJECT_HANDLE> found(1024);
    CK_ULONG n = 0;
    if (fl->C_FindObjectsInit(session, tmpl.empty() ? nullptr : tmpl.data(), tmpl.size()) !=
            CKR_OK ||
        fl->C_FindObjects(session, found.data(), found.size(), &n) != CKR_OK ||
        fl->C_FindObjectsFinal(session) != CKR_OK) {
        return {};
    }
    found.resize(n);
    return found;
}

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
    // The commands the token received since the last call.
    std::vector<std::string> Commands() { return TakeLog(); }
    // A child process with the provider started and a session on the token (the user logged in
    // when asked) that runs body; the child's status is body's, 2 when C_Finalize fails.
    using SessionBody =
        std::function<int(CK_FUNCTION_LIST*, CK_SESSION_HANDLE, KvSlotTest::CChild&)>;
    std::unique_ptr<KvSlotTest::CChild> RunWithSession(bool login, const SessionBody& body) {
        return RunChild([&](KvSlotTest::CChild& self) {
            CK_FUNCTION_LIST* fl = nullptr;
            CK_SESSION_HANDLE session = 0;
            if (!ChildSession(&fl, &session, login)) {
                self.Say("no session");
                return 1;
            }
            const int rc = body(fl, session, self);
            return fl->C_Finalize(nullptr) == CKR_OK ? rc : 2;
        });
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

// One process lists while another changes the token: the listing after no change reads nothing
// from the token (at most whether it changed); a certificate and data objects another process
// writes are listed next time (the private one not before a login, and not asked for again), and a
// data object it destroys is gone.
TEST_F(TokenListingTest, AnotherProcessesChangesAreListedAndNothingElseIsAsked) {
    Pkey key = OsslGenerate(KV_ASYM_SM2, 256);
    const std::vector<uint8_t> cert = SelfSignedCert(key.get(), "digitalSignature");
    const std::string label = "written by b";
    KvCtxTest::CGate lister;
    auto a = RunWithSession(
        false, [&](CK_FUNCTION_LIST* fl, CK_SESSION_HANDLE session, KvSlotTest::CChild& self) {
            std::string word;
            while (lister.Wait(&word) && word != "done") {
                const size_t all = FindIn(fl, session).size();
                const size_t written = FindIn(fl, session, {Text(CKA_LABEL, label)}).size();
                self.Say(std::to_string(all) + " " + std::to_string(written));
            }
            return 0;
        });
    auto listed = [&] {
        lister.Open("list");
        std::string line;
        EXPECT_TRUE(a->ReadLine(&line));
        return line;
    };
    // B: writes a certificate of a new container and a public and a private data object, or
    // destroys the public one, then ends.
    auto b = [&](bool write) {
        auto child = RunWithSession(true, [&](CK_FUNCTION_LIST* fl, CK_SESSION_HANDLE session,
                                              KvSlotTest::CChild& self) {
            CK_RV rv = CKR_OK;
            CK_OBJECT_HANDLE h = 0;
            if (write) {
                Tmpl certificate = SigningCertificate(label, std::string(cert.begin(), cert.end()));
                rv = fl->C_CreateObject(session, certificate.data(), certificate.size(), &h);
                for (const bool isPrivate : {false, true}) {
                    Tmpl data = Tmpl()
                                    .Ulong(CKA_CLASS, CKO_DATA)
                                    .Bool(CKA_TOKEN, true)
                                    .Bool(CKA_PRIVATE, isPrivate)
                                    .Text(CKA_LABEL, label)
                                    .Text(CKA_VALUE, "data");
                    if (rv == CKR_OK) {
                        rv = fl->C_CreateObject(session, data.data(), data.size(), &h);
                    }
                }
            } else {
                CK_OBJECT_CLASS cls = CKO_DATA;
                CK_BBOOL no = CK_FALSE;
                const std::vector<CK_OBJECT_HANDLE> data = FindIn(fl, session,
                                                                  {Text(CKA_LABEL, label),
                                                                   {CKA_CLASS, &cls, sizeof(cls)},
                                                                   {CKA_PRIVATE, &no, sizeof(no)}});
                rv = data.size() == 1 ? fl->C_DestroyObject(session, data[0]) : CKR_GENERAL_ERROR;
            }
            self.Say(rv == CKR_OK ? "ok" : "failed");
            return 0;
        });
        std::vector<std::string> lines;
        EXPECT_TRUE(child->Wait(&lines));
        EXPECT_EQ(lines, std::vector<std::string>{"ok"});
    };

    const std::string first = listed();
    ASSERT_EQ(first, "8 0") << "a user's token before a login: certificates and public keys";
    Commands();
    EXPECT_EQ(listed(), first);
    EXPECT_PRED1(NothingButAChangeCheck, Commands()) << "a listing with nothing changed reads "
                                                        "nothing from the token";

    b(true);
    Commands();
    EXPECT_EQ(listed(), "10 2") << "another process's certificate and public data object";
    EXPECT_FALSE(NothingButAChangeCheck(Commands()));
    EXPECT_EQ(listed(), "10 2");
    EXPECT_PRED1(NothingButAChangeCheck, Commands());

    b(false);
    EXPECT_EQ(listed(), "9 1") << "the data object another process destroyed";
    lister.Open("done");
    std::vector<std::string> rest;
    EXPECT_TRUE(a->Wait(&rest));
}

}  // namespace
