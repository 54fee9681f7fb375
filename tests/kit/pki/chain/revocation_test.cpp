// Revocation through the function interface against the test's loopback servers: CRLs served
// over HTTP (current, listing the certificate, stale, signed by a stranger, unreachable, not a
// CRL), OCSP answers written by the openssl responder from its index (good, revoked, unknown, a
// stranger's signature) or built with OpenSSL (stale, error status, SM2-signed, a delegated
// responder), and the raw downloads with their requests as sent.

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "KitLoopbackServer.h"
#include "KitPrinted.h"
#include "base/drav_c_codes.h"
#include "pki/revocation/drav_c_crl.h"
#include "pki/revocation/drav_c_http_fetch.h"
#include "pki/revocation/drav_c_ocsp.h"
#include "pki/revocation/drav_c_verify_cert.h"
#include "pki_test_authority.h"

namespace {

using KitTest::CKitLoopbackServer;
using KitTest::HttpReply;
using KitTest::KitReplyScript;
using pki_test::Bytes;
using pki_test::Cert;
using pki_test::CertSpec;
using pki_test::L;
using pki_test::Pkey;
using pki_test::U;

// Drives the chain check in its CRL and OCSP modes, and the downloads beneath it, against loopback
// servers with prepared answers. A World shared by the suite holds the authorities, the bundle and
// the running servers. A case prepares its answer, starts a server for it, issues a leaf whose CRL
// or OCSP address names that server's port, and then runs the check; the server has to come before
// the leaf because the address is part of the certificate. Where openssl can judge the same
// answer, its verdict is compared too.
constexpr long kSerial = 0x1001;
// No certificate made here has this serial; it gives a CRL an entry that must not match the leaf.
constexpr long kOtherSerial = 0x2002;

// The path brings its own leading slash. The port is known only once the server exists.
std::string Url(const CKitLoopbackServer& server, const std::string& path) {
    return "http://127.0.0.1:" + std::to_string(server.Port()) + path;
}

// Authorities, and one server per kind of answer; the leaves point at them.
struct World {
    pki_test::CPeer peer;
    // Declaration order matters: keys first, then the certificates made from them, then the bundle
    // that holds the roots.
    Pkey rsaKey = pki_test::RsaKey();
    Pkey sm2Key = pki_test::Sm2Key();
    // Used by the impostor, the stranger and the responder alike. An answer signed with it is
    // therefore accepted or refused because of the certificate behind it, not because of the key.
    Pkey strangerKey = pki_test::RsaKey();
    Pkey leafKey = pki_test::Sm2Key();
    Cert rsaRoot =
        Issue(pki_test::CaSpec("Revocation RSA Root", 1), rsaKey.get(), nullptr, rsaKey.get());
    Cert sm2Root =
        Issue(pki_test::CaSpec("Revocation SM2 Root", 2), sm2Key.get(), nullptr, sm2Key.get());
    // The same name as the RSA root, another key.
    Cert impostor = Issue(pki_test::CaSpec("Revocation RSA Root", 3), strangerKey.get(), nullptr,
                          strangerKey.get());
    // Self-signed and absent from the bundle, so nothing links it to either root.
    Cert stranger =
        Issue(pki_test::CaSpec("Stranger", 4), strangerKey.get(), nullptr, strangerKey.get());
    // Issued by the RSA root and marked for OCSP signing, which entitles it to answer for that
    // root's certificates although its key is not the root's.
    Cert responder = [this] {
        CertSpec spec;
        spec.name = "Delegated responder";
        spec.serial = 5;
        spec.ocspSigning = true;
        return Issue(spec, strangerKey.get(), rsaRoot.get(), rsaKey.get());
    }();
    // Only the two real roots go in. The impostor stays out, so the RSA root's name leads to one
    // key.
    Bytes bundle = pki_test::Bundle({rsaRoot.get(), sm2Root.get()});
    // Servers live here until the World is deleted. The pointers keep a reference returned by
    // Serve valid while the map grows.
    std::map<std::string, std::unique_ptr<CKitLoopbackServer>> servers;

    // A leaf of kSerial under issuer, with a CRL point and an OCSP address when given.
    Cert LeafUnder(X509* issuer, EVP_PKEY* issuerKey, const std::string& crlUrl,
                   const std::string& ocspUrl = "") {
        CertSpec spec;
        spec.name = "revocation leaf";
        // The same serial for every leaf, whichever issuer signs it. That is why CRLs and OCSP
        // answers can be made before the leaf they are meant for.
        spec.serial = kSerial;
        spec.crlUrl = crlUrl;
        spec.ocspUrl = ocspUrl;
        return Issue(spec, leafKey.get(), issuer, issuerKey);
    }
    // Serves body with status 200 (or status) on every connection, under name.
    const CKitLoopbackServer& Serve(const std::string& name, const Bytes& body, int status = 200) {
        // Using a name again destroys the earlier server and leaves references to it dangling, so
        // names must be unique across the suite's tests, not just within one.
        servers[name] =
            std::make_unique<CKitLoopbackServer>(KitReplyScript{{HttpReply(status, body)}});
        return *servers[name];
    }
};

// The World is built once, before the first test of the suite. Servers started by one test keep
// running through the later ones.
class RevocationTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { world_ = new World(); }
    static void TearDownTestSuite() {
        delete world_;
        world_ = nullptr;
    }
    static World* world_;
};
World* RevocationTest::world_ = nullptr;

// Returns the plain code of the chain check. Mode 0 checks the chain alone; DRAV_CHECK_CRL and
// DRAV_CHECK_OCSP add the revocation step.
long Check(const Bytes& bundle, X509* leaf, uint32_t mode) {
    const Bytes cert = pki_test::Der(leaf);
    return DRAV_C_VerifyCertWithCertChain(U(bundle), L(bundle), U(cert), L(cert), mode);
}

TEST(RevocationAddress, OnlyPlainHttpAddressesWithoutControlCharacters) {
    // The address ends up in the request line and the Host header, so a CR LF inside it would add
    // a header of its own, and a space would split the request line. A missing port becomes 80 and
    // a missing path becomes a slash.
    const struct {
        const char* url;
        bool ok;
        const char* host;
        const char* port;
        const char* path;
    } cases[] = {
        {"http://ca.example/root.crl", true, "ca.example", "80", "/root.crl"},
        {"http://127.0.0.1:8080", true, "127.0.0.1", "8080", "/"},
        {"http://ca.example/crl?id=7", true, "ca.example", "80", "/crl?id=7"},
        {"https://ca.example/root.crl", false, "", "", ""},
        {"ldap://ca.example/cn=root", false, "", "", ""},
        {"http://ca.example/a\r\nX-Injected: 1", false, "", "", ""},
        {"http://ca.example/a b", false, "", "", ""},
        {"http://ca.example/a\tb", false, "", "", ""},
        {"http:///path", false, "", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        DravHttpUrl parts;
        // ASSERT ends the test at a wrong verdict, so the parts are read only after a successful
        // parse. For a refused address their content is left open.
        ASSERT_EQ(drav_c_parseHttpUrl(c.url, &parts), c.ok);
        if (c.ok) {
            EXPECT_EQ(parts.host, c.host);
            EXPECT_EQ(parts.port, c.port);
            EXPECT_EQ(parts.path, c.path);
        }
    }
}

// What the revocation checks take from a server, through the kit's client with their bounds:
// one whole DER value, no longer than the limit, under a head whose lines are at most 1 KiB.
TEST(RevocationFetch, AnswersAndBounds) {
    // The length is given because a literal with a zero byte would otherwise be cut there; the
    // values below that contain zeros need it, and this one follows the same form.
    const std::string der("\x30\x03\x02\x01\x01", 5);
    // Status line only: each case adds its header lines and the blank line that ends the head.
    const std::string head = "HTTP/1.0 200 OK\r\n";
    // Announces the body's true length, so a case built with it can only fail on the body itself
    // or on the limit.
    const auto sized = [&](const std::string& body) {
        return head + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    };
    // A header line of n bytes with its CR LF.
    const auto line = [](size_t n) { return "X-Pad: " + std::string(n - 9, 'p') + "\r\n"; };
    // Four bytes of tag and length, then 256 bytes of content (0x0100), 260 in all. A limit of 260
    // lets it through and 259 refuses it.
    const std::string big = std::string("\x30\x82\x01\x00", 4) + std::string(256, '\x04');
    // The padded header lines count their CR LF: line(1024) is 7 bytes of name, 1015 of padding
    // and 2 of line end. That is the longest line accepted; one byte more is refused.
    const struct {
        const char* name;
        std::string reply;
        size_t limit;
        DravHttpResult result;
    } cases[] = {
        {"one DER value", sized(der), 64, DravHttpResult::kOk},
        {"one DER value, no Content-Length", head + "\r\n" + der, 64, DravHttpResult::kOk},
        {"a long-form length, as long as the limit", sized(big), 260, DravHttpResult::kOk},
        {"one byte over the limit", sized(big), 259, DravHttpResult::kNoAnswer},
        {"a length announced over the limit", head + "Content-Length: 1000000\r\n\r\n" + der, 64,
         DravHttpResult::kNoAnswer},
        {"a byte after the value", sized(der + std::string(1, '\0')), 64,
         DravHttpResult::kNoAnswer},
        {"cut short of its length", sized(big.substr(0, 100)), 260, DravHttpResult::kNoAnswer},
        {"an indefinite length", sized(std::string("\x30\x80\x02\x01\x01\0\0", 7)), 64,
         DravHttpResult::kNoAnswer},
        {"five length octets", sized(std::string("\x30\x85\0\0\0\0\x01\x05", 8)), 64,
         DravHttpResult::kNoAnswer},
        {"not DER", sized("<html>not found</html>"), 64, DravHttpResult::kNoAnswer},
        {"an empty body", sized(""), 64, DravHttpResult::kNoAnswer},
        {"an error status", "HTTP/1.0 404 Not Found\r\nContent-Length: 5\r\n\r\n" + der, 64,
         DravHttpResult::kNoAnswer},
        {"a head line of 1 KiB", head + line(1024) + "\r\n" + der, 64, DravHttpResult::kOk},
        {"a head line over 1 KiB", head + line(1025) + "\r\n" + der, 64, DravHttpResult::kNoAnswer},
        {"chunked", head + "Transfer-Encoding: chunked\r\n\r\n5\r\n" + der + "\r\n0\r\n\r\n", 64,
         DravHttpResult::kNoAnswer},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Local to the round and not kept in a World: this test needs no certificates, and the
        // server may stop as soon as the exchange is over.
        CKitLoopbackServer server(KitReplyScript{{c.reply}});
        ASSERT_TRUE(server.Ready());
        DravHttpUrl url;
        ASSERT_TRUE(drav_c_parseHttpUrl(Url(server, "/x.crl").c_str(), &url));
        std::string reply;
        EXPECT_EQ(drav_c_httpExchange(url, nullptr, nullptr, c.limit, &reply), c.result);
        if (c.result == DravHttpResult::kOk) {
            // A successful exchange hands out the body alone, which is what follows the first
            // blank line; the 4 skips its CR LF CR LF.
            EXPECT_EQ(reply, c.reply.substr(c.reply.find("\r\n\r\n") + 4));
        }
    }
    // A port without a listener gives kNoConnection, not kNoAnswer. The OCSP codes further down
    // make the same distinction between unreachable and a bad reply.
    DravHttpUrl nowhere;
    ASSERT_TRUE(drav_c_parseHttpUrl(
        ("http://127.0.0.1:" + std::to_string(KitTest::UnusedPort()) + "/").c_str(), &nowhere));
    std::string reply;
    EXPECT_EQ(drav_c_httpExchange(nowhere, nullptr, nullptr, 64, &reply),
              DravHttpResult::kNoConnection);
}

TEST_F(RevocationTest, CrlModeAgainstServedCrls) {
    World& w = *world_;
    X509* rsa = w.rsaRoot.get();
    X509* sm2 = w.sm2Root.get();
    EVP_PKEY* rsaKey = w.rsaKey.get();
    EVP_PKEY* sm2Key = w.sm2Key.get();
    // Validity is given in days from now: -1 to 7 is current, -10 to -1 has run out, 1 to 7 has
    // not begun. The impostor's CRL does list the certificate, yet the result is DRAV_E_CRL and
    // not DRAV_E_REVOKED, because a CRL that fails its signature check may not decide anything.
    const struct {
        const char* name;
        Bytes crl;  // empty: no server at the address
        X509* issuer;
        EVP_PKEY* issuerKey;
        uint32_t expected;
    } cases[] = {
        {"current, lists another serial", pki_test::Crl(rsa, rsaKey, {kOtherSerial}, -1, 7), rsa,
         rsaKey, DRAV_OK},
        {"lists the certificate", pki_test::Crl(rsa, rsaKey, {kOtherSerial, kSerial}, -1, 7), rsa,
         rsaKey, DRAV_E_REVOKED},
        {"SM2 issuer lists the certificate", pki_test::Crl(sm2, sm2Key, {kSerial}, -1, 7), sm2,
         sm2Key, DRAV_E_REVOKED},
        {"SM2 issuer, current", pki_test::Crl(sm2, sm2Key, {}, -1, 7), sm2, sm2Key, DRAV_OK},
        {"nextUpdate passed", pki_test::Crl(rsa, rsaKey, {}, -10, -1), rsa, rsaKey, DRAV_E_CRL},
        {"lastUpdate ahead", pki_test::Crl(rsa, rsaKey, {}, 1, 7), rsa, rsaKey, DRAV_E_CRL},
        {"signed by another key of the issuer's name",
         pki_test::Crl(w.impostor.get(), w.strangerKey.get(), {kSerial}, -1, 7), rsa, rsaKey,
         DRAV_E_CRL},
        {"another issuer's CRL", pki_test::Crl(sm2, sm2Key, {}, -1, 7), rsa, rsaKey, DRAV_E_CRL},
        {"not a CRL", Bytes("\x30\x03\x02\x01\x01", 5), rsa, rsaKey, DRAV_E_CRL},
        {"unreachable", Bytes(), rsa, rsaKey, DRAV_E_CRL},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts out as an address where nobody listens; it is replaced only if the case has
        // something to serve.
        std::string url = "http://127.0.0.1:" + std::to_string(KitTest::UnusedPort()) + "/c.crl";
        if (!c.crl.empty()) {
            // Verified CRLs are kept in the process by address and issuer key. As the World keeps
            // each of these servers running, their ports differ, and no case is answered with the
            // CRL of another.
            const CKitLoopbackServer& server = w.Serve(c.name, c.crl);
            ASSERT_TRUE(server.Ready());
            url = Url(server, "/ca/current.crl");
        }
        // Issued only now, since the certificate has to contain the port of the running server.
        const Cert leaf = w.LeafUnder(c.issuer, c.issuerKey, url);
        EXPECT_EQ(Check(w.bundle, leaf.get(), DRAV_CHECK_CRL), long(c.expected));
        // openssl checks the certificates of the RSA issuer with the CRL served (it has no ID
        // for an SM2 issuer's CRL).
        if (c.issuer == rsa && !c.crl.empty()) {
            // Only accepted or refused is compared. A revoked certificate and an unusable CRL both
            // count as a refusal by openssl.
            EXPECT_EQ(w.peer.VerifiesWithCrl(leaf.get(), rsa, c.crl), c.expected == DRAV_OK)
                << "openssl verify disagrees";
        }
        // Without the revocation mode the chain alone decides.
        EXPECT_EQ(Check(w.bundle, leaf.get(), 0), 0);
    }
}

TEST_F(RevocationTest, CrlModeWithoutAnHttpPointPasses) {
    World& w = *world_;
    // Either no CRL point at all, or one whose scheme the address parser refuses. With nothing to
    // download the check passes, unlike OCSP mode, where a leaf without a responder is an error.
    for (const std::string& url : {std::string(), std::string("https://127.0.0.1:9/ca.crl")}) {
        SCOPED_TRACE(url);
        const Cert leaf = w.LeafUnder(w.rsaRoot.get(), w.rsaKey.get(), url);
        EXPECT_EQ(Check(w.bundle, leaf.get(), DRAV_CHECK_CRL), 0);
    }
}

TEST_F(RevocationTest, CrlDownloadAsServed) {
    World& w = *world_;
    // Lists the very certificate asked about, and the download still succeeds: DRAV_C_GetCRL hands
    // the CRL out without judging the certificate by it.
    const Bytes crl = pki_test::Crl(w.rsaRoot.get(), w.rsaKey.get(), {kSerial}, -1, 7);
    const CKitLoopbackServer& server = w.Serve("download", crl);
    ASSERT_TRUE(server.Ready());
    const Bytes cert = pki_test::Der(
        w.LeafUnder(w.rsaRoot.get(), w.rsaKey.get(), Url(server, "/a/b.crl?x=1")).get());
    uint32_t length = 0;
    // Asks for the size first. The CRL is binary, so the size is exactly its length, with no
    // terminating zero added.
    ASSERT_EQ(DRAV_C_GetCRL(U(cert), L(cert), nullptr, &length), 0);
    EXPECT_EQ(length, crl.size());
    Bytes out(length, '\0');
    // One byte too few, in a variable of its own: the failing call must write the full size into
    // it, while length stays ready for the good call.
    uint32_t shortLength = length - 1;
    EXPECT_EQ(
        DRAV_C_GetCRL(U(cert), L(cert), reinterpret_cast<unsigned char*>(&out[0]), &shortLength),
        long(DRAV_E_BUFFER_TOO_SMALL));
    EXPECT_EQ(shortLength, length);
    ASSERT_EQ(DRAV_C_GetCRL(U(cert), L(cert), reinterpret_cast<unsigned char*>(&out[0]), &length),
              0);
    EXPECT_EQ(out, crl);
    const std::string request = server.LastRequest();
    // rfind with position 0 matches only at the start, so this means "begins with". The query part
    // after the path has to be sent along.
    EXPECT_EQ(request.rfind("GET /a/b.crl?x=1 HTTP/1.0\r\n", 0), 0u) << request;
    // The leading CR LF makes sure that Host starts a header line and is not part of some other
    // value.
    EXPECT_NE(request.find("\r\nHost: 127.0.0.1"), std::string::npos) << request;

    // Asking for a CRL that the certificate does not point to is an error here, although the check
    // in CRL mode lets such a certificate pass.
    const Bytes bare = pki_test::Der(w.LeafUnder(w.rsaRoot.get(), w.rsaKey.get(), "").get());
    EXPECT_EQ(DRAV_C_GetCRL(U(bare), L(bare), nullptr, &length), long(DRAV_E_CRL));
    // A CRL given in place of the certificate does not parse as one, and ends in the same code.
    EXPECT_EQ(DRAV_C_GetCRL(U(crl), L(crl), nullptr, &length), long(DRAV_E_CRL));
}

TEST_F(RevocationTest, OcspModeAgainstResponderAnswers) {
    World& w = *world_;
    X509* rsa = w.rsaRoot.get();
    EVP_PKEY* rsaKey = w.rsaKey.get();
    // The answers name the certificate by issuer and serial: a leaf without addresses stands in
    // for the ones made below.
    const Cert rsaTemplate = w.LeafUnder(rsa, rsaKey, "");
    // Same serial as the RSA template but another issuer. An answer made for it must not count for
    // the RSA leaf, which proves that the issuer is compared as well as the serial.
    const Cert sm2Template = w.LeafUnder(w.sm2Root.get(), w.sm2Key.get(), "");
    X509* leaf = rsaTemplate.get();
    // The stranger and the delegated responder sign with the same key. One is refused and the
    // other accepted, so the difference lies in the certificate that came from the RSA root.
    const struct {
        const char* name;
        Bytes answer;  // empty: no server at the address
        // The server error case sends an OCSP body under status 500; the status alone makes it
        // fail.
        int httpStatus;
        X509* issuer;
        EVP_PKEY* issuerKey;
        // Three kinds of failure are kept apart: no connection is UNREACHABLE, a reply that is no
        // OCSP answer or has a bad HTTP status is REQUEST, and an OCSP answer that cannot be
        // relied on is RESPONSE.
        uint32_t expected;
        const char* peerSays;  // in what openssl ocsp says of the answer (null: not asked)
    } cases[] = {
        {"good", w.peer.ResponderAnswer(leaf, rsa, pki_test::IndexLine(leaf, false), rsa, rsaKey),
         200, rsa, rsaKey, DRAV_OK, ": good"},
        {"revoked", w.peer.ResponderAnswer(leaf, rsa, pki_test::IndexLine(leaf, true), rsa, rsaKey),
         200, rsa, rsaKey, DRAV_E_REVOKED, ": revoked"},
        {"unknown", w.peer.ResponderAnswer(leaf, rsa, "", rsa, rsaKey), 200, rsa, rsaKey,
         DRAV_E_OCSP_UNKNOWN, ": unknown"},
        {"signed by a stranger",
         w.peer.ResponderAnswer(leaf, rsa, pki_test::IndexLine(leaf, false), w.stranger.get(),
                                w.strangerKey.get()),
         200, rsa, rsaKey, DRAV_E_OCSP_RESPONSE, "Response Verify Failure"},
        {"delegated responder",
         pki_test::OcspAnswer(leaf, rsa, V_OCSP_CERTSTATUS_GOOD, 0, 1, w.responder.get(),
                              w.strangerKey.get()),
         200, rsa, rsaKey, DRAV_OK, ": good"},
        {"stale", pki_test::OcspAnswer(leaf, rsa, V_OCSP_CERTSTATUS_GOOD, -10, -1, rsa, rsaKey),
         200, rsa, rsaKey, DRAV_E_OCSP_RESPONSE, "Status times invalid"},
        {"SM2 issuer, revoked",
         pki_test::OcspAnswer(sm2Template.get(), w.sm2Root.get(), V_OCSP_CERTSTATUS_REVOKED, 0, 1,
                              w.sm2Root.get(), w.sm2Key.get()),
         200, w.sm2Root.get(), w.sm2Key.get(), DRAV_E_REVOKED, nullptr},
        {"another certificate's answer",
         pki_test::OcspAnswer(sm2Template.get(), w.sm2Root.get(), V_OCSP_CERTSTATUS_GOOD, 0, 1,
                              w.sm2Root.get(), w.sm2Key.get()),
         200, rsa, rsaKey, DRAV_E_OCSP_RESPONSE, nullptr},
        {"try later", pki_test::OcspError(OCSP_RESPONSE_STATUS_TRYLATER), 200, rsa, rsaKey,
         DRAV_E_OCSP_RESPONSE, "trylater"},
        {"server error", Bytes("\x30\x03\x0a\x01\x00", 5), 500, rsa, rsaKey, DRAV_E_OCSP_REQUEST,
         nullptr},
        {"not an answer", Bytes("\x30\x03\x02\x01\x01", 5), 200, rsa, rsaKey, DRAV_E_OCSP_REQUEST,
         nullptr},
        {"unreachable", Bytes(), 200, rsa, rsaKey, DRAV_E_OCSP_UNREACHABLE, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string url = "http://127.0.0.1:" + std::to_string(KitTest::UnusedPort()) + "/";
        if (!c.answer.empty()) {
            const CKitLoopbackServer& server = w.Serve(c.name, c.answer, c.httpStatus);
            ASSERT_TRUE(server.Ready());
            url = Url(server, "/ocsp");
        }
        // Has the issuer and serial of the template the answer was made for, so the answer fits
        // although this certificate did not exist then.
        const Cert cert = w.LeafUnder(c.issuer, c.issuerKey, "", url);
        // The check runs inside the capture, so its return code and its output are tested on the
        // same call.
        const KitTest::Printed printed = KitTest::WhilePrinting(
            [&] { EXPECT_EQ(Check(w.bundle, cert.get(), DRAV_CHECK_OCSP), long(c.expected)); });
        // The responder's chain is checked quietly: one line, the certificate's chain check.
        EXPECT_EQ(printed.err, "cert_verify start...\n");
        EXPECT_EQ(printed.out, "");
        if (c.peerSays != nullptr) {
            const std::string verdict = w.peer.OcspVerdict(c.answer, cert.get(), c.issuer);
            // Looks for a piece of openssl's text, and prints the whole text when it is absent.
            EXPECT_NE(verdict.find(c.peerSays), std::string::npos) << verdict;
            // Good, revoked and unknown are statements about the certificate and count only if the
            // signature holds, so openssl must confirm that too. In the other cases the answer
            // itself is at fault.
            if (c.expected == DRAV_OK || c.expected == DRAV_E_REVOKED ||
                c.expected == DRAV_E_OCSP_UNKNOWN) {
                EXPECT_NE(verdict.find("Response verify OK"), std::string::npos) << verdict;
            }
        }
    }
    // No responder named: there is nowhere to connect to.
    EXPECT_EQ(Check(w.bundle, leaf, DRAV_CHECK_OCSP), long(DRAV_E_OCSP_UNREACHABLE));
}

TEST_F(RevocationTest, OcspDownloadSendsTheRequestOpensslMakes) {
    World& w = *world_;
    X509* rsa = w.rsaRoot.get();
    // An error answer on purpose: the raw download has to return it unchanged, whereas the OCSP
    // check turns an answer of this kind into DRAV_E_OCSP_RESPONSE.
    const Bytes answer = pki_test::OcspError(OCSP_RESPONSE_STATUS_INTERNALERROR);
    const CKitLoopbackServer& server = w.Serve("raw", answer);
    ASSERT_TRUE(server.Ready());
    const Cert leaf = w.LeafUnder(rsa, w.rsaKey.get(), "", Url(server, "/status"));
    const Bytes cert = pki_test::Der(leaf.get());
    const Bytes issuer = pki_test::Der(rsa);
    uint32_t length = 0;
    ASSERT_EQ(DRAV_C_GetOCSP(U(cert), L(cert), U(issuer), L(issuer), nullptr, &length), 0);
    EXPECT_EQ(length, answer.size());
    Bytes out(length, '\0');
    // As with the CRL, one byte short in a separate variable, so that length still holds the right
    // size for the call that follows.
    uint32_t shortLength = length - 1;
    EXPECT_EQ(DRAV_C_GetOCSP(U(cert), L(cert), U(issuer), L(issuer),
                             reinterpret_cast<unsigned char*>(&out[0]), &shortLength),
              long(DRAV_E_BUFFER_TOO_SMALL));
    ASSERT_EQ(DRAV_C_GetOCSP(U(cert), L(cert), U(issuer), L(issuer),
                             reinterpret_cast<unsigned char*>(&out[0]), &length),
              0);
    EXPECT_EQ(out, answer) << "the answer is handed out whatever its status";

    // The body is the request openssl makes for the certificate: SHA-1 ID, no nonce.
    int rc = -1;
    // Creates an empty file to get a path in the peer's folder; openssl then writes its request
    // there.
    const std::string requestFile = w.peer.File("request.der", "");
    // A nonce is random and would make two requests for the same certificate differ; without it
    // they can be compared byte by byte.
    w.peer.Openssl(
        {"ocsp", "-issuer", w.peer.File("issuer.pem", pki_test::Pem(rsa)), "-cert",
         w.peer.File("cert.pem", pki_test::Pem(leaf.get())), "-no_nonce", "-reqout", requestFile},
        &rc);
    ASSERT_EQ(rc, 0);
    const Bytes expected = KitTest::ReadFile(requestFile);
    const std::string request = server.LastRequest();
    EXPECT_EQ(request.rfind("POST /status HTTP/1.0\r\n", 0), 0u) << request;
    EXPECT_NE(request.find("application/ocsp-request"), std::string::npos);
    EXPECT_NE(request.find("\r\nHost: 127.0.0.1"), std::string::npos) << request;
    // Guards the subtraction below: with a shorter request the unsigned difference would wrap
    // round and substr would throw.
    ASSERT_GE(request.size(), expected.size());
    // The body is the last part of a request, so the tail of that length must equal openssl's
    // request.
    EXPECT_EQ(request.substr(request.size() - expected.size()), expected);

    // No responder named is DRAV_E_OCSP_RESPONSE in this function but DRAV_E_OCSP_UNREACHABLE in
    // the chain check.
    const Bytes bare = pki_test::Der(w.LeafUnder(rsa, w.rsaKey.get(), "").get());
    const Bytes unreachable =
        pki_test::Der(w.LeafUnder(rsa, w.rsaKey.get(), "",
                                  "http://127.0.0.1:" + std::to_string(KitTest::UnusedPort()) + "/")
                          .get());
    const Bytes none;
    // Loses its first byte, so the encoding no longer begins where a certificate does.
    const Bytes broken = issuer.substr(1);
    const struct {
        const char* name;
        const Bytes& cert;
        const Bytes& issuer;
        uint32_t expected;
    } cases[] = {
        {"no responder named", bare, issuer, DRAV_E_OCSP_RESPONSE},
        {"no issuer", cert, none, DRAV_E_OCSP_RESPONSE},
        {"certificate does not parse", broken, issuer, DRAV_E_OCSP_RESPONSE},
        {"unreachable", unreachable, issuer, DRAV_E_OCSP_UNREACHABLE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The output is null throughout, so these errors already come from the size query; the
        // unreachable case shows that this query contacts the responder.
        EXPECT_EQ(DRAV_C_GetOCSP(U(c.cert), L(c.cert), U(c.issuer), L(c.issuer), nullptr, &length),
                  long(c.expected));
    }
}

}  // namespace
