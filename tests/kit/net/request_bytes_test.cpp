// Every HTTP request the kit sends, byte for byte as a loopback server of the test receives it:
// the exported posts (JSON over TCP and TLS, time-stamp queries, directly and through the host
// utilities), the collaborative module's greeting of its signing server over HTTP and HTTPS, the
// time-stamp requests, and the CRL downloads and OCSP requests of the revocation checks. One
// client writes them all: a byte a server would see differently shows here.

#include <gtest/gtest.h>
#include <openssl/ocsp.h>
#include <openssl/pkcs7.h>
#include <openssl/ts.h>
#include <stdlib.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "KitLoopbackServer.h"
#include "KitTestCa.h"
#include "base/drav_c_codes.h"
#include "hostapi/drav_hostapi.h"
#include "net/https_post.h"
#include "pki/revocation/drav_c_crl.h"
#include "pki/revocation/drav_c_ocsp.h"
#include "pki/revocation/drav_c_verify_cert.h"
#include "pki/tsa/drav_c_timestamp.h"
#include "pki_test_authority.h"
#include "ptx/client/drav_c_ptx_api.h"

namespace {

using KitTest::CKitLoopbackServer;
using KitTest::HttpReply;
using KitTest::KitReplyScript;
using pki_test::Bytes;
using pki_test::Cert;
using pki_test::L;
using pki_test::Pkey;
using pki_test::U;

// The header lines that stand between Host and Content-Length in a JSON post. Post places the
// block there as it is, so every line has to bring its own CRLF.
const std::string kJsonBlock =
    "User-Agent: Mozilla/4.0 (compatible; MSIE 5.01; Windows NT 5.0)\r\n"
    "Cache-Control: no-cache\r\n"
    "Accept: */*\r\n"
    "Content-type: application/json\r\n";
// Differs from the JSON block in its last line only, which has no blank after the colon; the
// comparison is by bytes, so the missing blank counts.
const std::string kTimeStampBlock =
    "User-Agent: Mozilla/4.0 (compatible; MSIE 5.01; Windows NT 5.0)\r\n"
    "Cache-Control: no-cache\r\n"
    "Accept: */*\r\n"
    "Content-Type:application/timestamp-query\r\n";
const std::string kOcspBlock = "Content-Type: application/ocsp-request\r\n";

// The bytes of a POST and of a GET as a server must receive them.
std::string Post(const std::string& path, const std::string& host, const std::string& block,
                 const std::string& body) {
    return "POST " + path + " HTTP/1.0\r\nHost: " + host + "\r\n" + block +
           "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}
std::string Get(const std::string& path, const std::string& host) {
    return "GET " + path + " HTTP/1.0\r\nHost: " + host + "\r\n\r\n";
}
// Host with its port, as the posts write it. The CRL and OCSP rows pass the bare address instead,
// since the Host header expected there carries no port.
std::string At(const char* host, int port) {
    return std::string(host) + ":" + std::to_string(port);
}
std::string Url(const char* scheme, int port, const std::string& path) {
    return std::string(scheme) + "://127.0.0.1:" + std::to_string(port) + path;
}

// A post through a function of the posts' form, into a reply buffer of the test's.
template <typename Port, typename In, typename Out>
long Posted(long (*post)(const char*, Port, const char*, const In*, uint32_t, Out*, uint32_t*),
            const char* host, int port, const char* path, const std::string& body) {
    Out out[64];
    uint32_t length = sizeof out;
    return post(host, static_cast<Port>(port), path, reinterpret_cast<const In*>(body.data()),
                L(body), out, &length);
}

// An RSA authority, its CRL, a PKCS#7 signed with its key (to be time-stamped), and the OCSP
// request the kit must send for a leaf of it: SHA-1 ID, no nonce, unsigned.
struct Pki {
    // Members are initialised in the order they are declared, and later ones read earlier ones:
    // root needs key, and bundle, crl and signedData need root. Moving a member up would have it
    // use an object not yet made. The one key serves root, leaf and signature alike.
    Pkey key = pki_test::RsaKey();
    Cert root =
        pki_test::Issue(pki_test::CaSpec("Request Bytes Root", 1), key.get(), nullptr, key.get());
    Bytes bundle = pki_test::Bundle({root.get()});
    Bytes crl = pki_test::Crl(root.get(), key.get(), {}, -1, 7);
    // The value is left empty when signing fails, and the fixture's SetUp tests for that.
    // PKCS7_BINARY keeps OpenSSL from translating the 12 bytes of content as text.
    Bytes signedData = [this] {
        BIO* data = BIO_new_mem_buf("time-stamped", 12);
        PKCS7* p7 = PKCS7_sign(root.get(), key.get(), nullptr, data, PKCS7_BINARY);
        Bytes der = p7 != nullptr ? pki_test::Encode<PKCS7>(p7, i2d_PKCS7) : Bytes();
        PKCS7_free(p7);
        BIO_free(data);
        return der;
    }();

    // A leaf signed by the root that carries the addresses the kit is to contact. A row gives the
    // one address it is about and leaves the other empty. The serial is fixed, so two leaves made
    // apart share it.
    Bytes Leaf(const std::string& crlUrl, const std::string& ocspUrl) const {
        pki_test::CertSpec spec;
        spec.name = "request bytes leaf";
        spec.serial = 0x77;
        spec.crlUrl = crlUrl;
        spec.ocspUrl = ocspUrl;
        return pki_test::Der(pki_test::Issue(spec, key.get(), root.get(), key.get()).get());
    }
    Bytes OcspRequest(const Bytes& leaf) const {
        const unsigned char* p = U(leaf);
        X509* cert = d2i_X509(nullptr, &p, L(leaf));
        OCSP_REQUEST* request = OCSP_REQUEST_new();
        // The ID is made of hashes of the issuer's name and key plus the leaf's serial, and of
        // nothing else in the leaf. A leaf built a second time therefore gives the same request.
        // add0 hands the ID to the request, which frees it; freeing it here as well would be a
        // double free.
        OCSP_request_add0_id(request, OCSP_cert_to_id(EVP_sha1(), cert, root.get()));
        Bytes der = pki_test::Encode<OCSP_REQUEST>(request, i2d_OCSP_REQUEST);
        OCSP_REQUEST_free(request);
        X509_free(cert);
        return der;
    }
};

// The body when it is a time-stamp query for the SHA-256 of signed data's signature, asking for
// the authority's certificate; otherwise a text that matches no request.
Bytes TimeStampQuery(const Bytes& body) {
    const unsigned char* p = U(body);
    TS_REQ* query = d2i_TS_REQ(nullptr, &p, L(body));
    // The order matters: the null test has to come before the fields are read. After parsing, p
    // must stand at the end of the body, so bytes behind the query are refused too.
    const bool ok =
        query != nullptr && p == U(body) + body.size() && TS_REQ_get_version(query) == 1 &&
        TS_REQ_get_cert_req(query) == 1 && TS_REQ_get_nonce(query) != nullptr &&
        OBJ_obj2nid(TS_MSG_IMPRINT_get_algo(TS_REQ_get_msg_imprint(query))->algorithm) ==
            NID_sha256;
    TS_REQ_free(query);
    // Handing the body back puts it into the expected request, which then matches whatever the
    // nonce was. The other text makes the comparison fail and shows the reason in its output.
    return ok ? body : "<not the time-stamp query>";
}

// Initialises a context against url, which makes the kit send its greeting, and finalizes it
// whatever the result. The parameters do not show in the request: the rows expect a body of {}.
long PtxGreeting(const std::string& url) {
    const char parameters[] = "{\"DeviceNumber\":\"123\"}";
    DRAV_PTX_CTX* context = nullptr;
    const long rc = DRAV_C_PTX_Initialize(&context, parameters, sizeof(parameters) - 1, url.c_str(),
                                          static_cast<uint32_t>(url.size()));
    DRAV_C_PTX_Finalize(context);
    return rc;
}

// The CA and the authority are made once and shared by the suite; SetUp points SSL_CERT_FILE at
// the CA before each test so that the TLS rows can verify their server.
class RequestBytes : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ca_ = new KitTest::CKitTestCa();
        pki_ = new Pki();
    }
    static void TearDownTestSuite() {
        delete ca_;
        delete pki_;
    }
    void SetUp() override {
        ASSERT_TRUE(ca_->Ready()) << ca_->Error();
        ASSERT_FALSE(pki_->signedData.empty());
        setenv("SSL_CERT_FILE", ca_->CaFile().c_str(), 1);
    }
    void TearDown() override { unsetenv("SSL_CERT_FILE"); }

    static KitTest::CKitTestCa* ca_;
    static Pki* pki_;
};
KitTest::CKitTestCa* RequestBytes::ca_ = nullptr;
Pki* RequestBytes::pki_ = nullptr;

// One table drives all uses the same way: call makes the kit send a request to the row's server,
// and request builds the bytes expected. Both take the port because it is known only once the
// server exists, and the Host lines and the addresses inside the leaves depend on it.
TEST_F(RequestBytes, EveryUseAsTheServerReceivesIt) {
    const Pki& pki = *pki_;
    const std::string json = "{\"q\":1}";
    const std::string query("\x30\x03\x02\x01\x01", 5);
    // A time-stamp authority's rejection: a whole answer that carries no token to check.
    const std::string rejection("\x30\x05\x30\x03\x02\x01\x02", 7);
    // An OCSP error answer, try later, holds no certificate status. Fetching it counts as success
    // in the DRAV_C_GetOCSP row, while the check, which needs a status, returns
    // DRAV_E_OCSP_RESPONSE. Both rows are about the request sent.
    const Bytes ocspAnswer = pki_test::OcspError(OCSP_RESPONSE_STATUS_TRYLATER);
    const struct Case {
        const char* name;
        bool tls;
        std::string reply;  // the body of the server's 200 reply
        std::function<long(int port)> call;
        long rc;
        // The request expected, given the body received (only the time-stamp query's nonce is
        // not the test's to know).
        std::function<std::string(int port, const std::string& body)> request;
    } cases[] = {
        {"http_post", false, "{}",
         [&](int port) { return Posted(http_post, "127.0.0.1", port, "/api/v1?x=1", json); }, 0,
         [&](int port, const std::string&) {
             return Post("/api/v1?x=1", At("127.0.0.1", port), kJsonBlock, json);
         }},
        {"https_post", true, "{}",
         [&](int port) { return Posted(https_post, "localhost", port, "/api", json); }, 0,
         [&](int port, const std::string&) {
             return Post("/api", At("localhost", port), kJsonBlock, json);
         }},
        {"http_post_timestamp", false, rejection,
         [&](int port) { return Posted(http_post_timestamp, "127.0.0.1", port, "/tsa", query); }, 0,
         [&](int port, const std::string&) {
             return Post("/tsa", At("127.0.0.1", port), kTimeStampBlock, query);
         }},
        {"DRAV_C_HttpPost", false, "{}",
         [&](int port) { return Posted(DRAV_C_HttpPost, "127.0.0.1", port, "/api", json); }, 0,
         [&](int port, const std::string&) {
             return Post("/api", At("127.0.0.1", port), kJsonBlock, json);
         }},
        {"DRAV_C_HttpsPost", true, "{}",
         [&](int port) { return Posted(DRAV_C_HttpsPost, "127.0.0.1", port, "/api", json); }, 0,
         [&](int port, const std::string&) {
             return Post("/api", At("127.0.0.1", port), kJsonBlock, json);
         }},
        {"DRAV_C_HttpTimeStampPost", false, rejection,
         [&](int port) {
             return Posted(DRAV_C_HttpTimeStampPost, "127.0.0.1", port, "/tsa", query);
         },
         0,
         [&](int port, const std::string&) {
             return Post("/tsa", At("127.0.0.1", port), kTimeStampBlock, query);
         }},
        {"signing server greeted over HTTP", false, "{\"status\":200}",
         [&](int port) { return PtxGreeting(Url("http", port, "/ptx/")); }, 0,
         [&](int port, const std::string&) {
             // The method's name is put behind the URL's path: /ptx/ gives /ptx/PTXInit here, and
             // / gives /PTXInit in the HTTPS row.
             return Post("/ptx/PTXInit", At("127.0.0.1", port), kJsonBlock, "{}");
         }},
        {"signing server greeted over HTTPS", true, "{\"status\":200}",
         [&](int port) { return PtxGreeting(Url("https", port, "/")); }, 0,
         [&](int port, const std::string&) {
             return Post("/PTXInit", At("127.0.0.1", port), kJsonBlock, "{}");
         }},
        {"DRAV_C_GetTimeStamp", false, rejection,
         [&](int port) {
             unsigned char out[64];
             uint32_t length = sizeof out;
             const std::string url = Url("http", port, "/ts?p=1");
             return DRAV_C_GetTimeStamp(U(pki.signedData), L(pki.signedData), 0x10004, url.c_str(),
                                        out, &length);
         },
         0,
         [&](int port, const std::string& body) {
             return Post("/ts?p=1", At("127.0.0.1", port), kTimeStampBlock, TimeStampQuery(body));
         }},
        {"DRAV_C_GetTimeStampBySeq", false, rejection,
         [&](int port) {
             // The call below takes no address, so the built-in authority is first pointed at the
             // row's server. The path is the kit's own and is expected as a fixed text.
             drav_c_tsa_setBuiltIn("127.0.0.1", port);
             unsigned char* out = nullptr;
             uint32_t length = 0;
             const long rc = DRAV_C_GetTimeStampBySeq(U(query), L(query), &out, &length);
             OPENSSL_free(out);
             return rc;
         },
         0,
         [&](int port, const std::string&) {
             return Post("/timestamp/Timestamp/rfctime.do", At("127.0.0.1", port), kTimeStampBlock,
                         query);
         }},
        {"DRAV_C_GetCRL", false, pki.crl,
         [&](int port) {
             const Bytes leaf = pki.Leaf(Url("http", port, "/ca/root.crl?v=2"), "");
             uint32_t length = 0;
             // No buffer and a length of 0 are passed, and the row still expects success and one
             // download.
             return DRAV_C_GetCRL(U(leaf), L(leaf), nullptr, &length);
         },
         0, [&](int, const std::string&) { return Get("/ca/root.crl?v=2", "127.0.0.1"); }},
        {"CRL check", false, pki.crl,
         [&](int port) {
             const Bytes leaf = pki.Leaf(Url("http", port, "/root.crl"), "");
             // The CRL's address comes from the leaf and the issuer from the bundle. The CRL the
             // server hands out is signed with that issuer's key, and the row expects the check to
             // pass.
             return DRAV_C_VerifyCertWithCertChain(U(pki.bundle), L(pki.bundle), U(leaf), L(leaf),
                                                   DRAV_CHECK_CRL);
         },
         0, [&](int, const std::string&) { return Get("/root.crl", "127.0.0.1"); }},
        {"DRAV_C_GetOCSP", false, ocspAnswer,
         [&](int port) {
             const Bytes leaf = pki.Leaf("", Url("http", port, "/ocsp"));
             const Bytes issuer = pki_test::Der(pki.root.get());
             uint32_t length = 0;
             return DRAV_C_GetOCSP(U(leaf), L(leaf), U(issuer), L(issuer), nullptr, &length);
         },
         0,
         [&](int port, const std::string&) {
             return Post("/ocsp", "127.0.0.1", kOcspBlock,
                         pki.OcspRequest(pki.Leaf("", Url("http", port, "/ocsp"))));
         }},
        {"OCSP check", false, ocspAnswer,
         [&](int port) {
             const Bytes leaf = pki.Leaf("", Url("http", port, "/"));
             return DRAV_C_VerifyCertWithCertChain(U(pki.bundle), L(pki.bundle), U(leaf), L(leaf),
                                                   DRAV_CHECK_OCSP);
         },
         long(DRAV_E_OCSP_RESPONSE),
         [&](int port, const std::string&) {
             return Post("/", "127.0.0.1", kOcspBlock,
                         pki.OcspRequest(pki.Leaf("", Url("http", port, "/"))));
         }},
    };
    const KitTest::KitTlsFiles files = ca_->Server();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CKitLoopbackServer server(KitReplyScript{{HttpReply(200, c.reply)}},
                                  c.tls ? &files : nullptr);
        ASSERT_TRUE(server.Ready());
        // Captured output has to be released before the next row captures again. The check in
        // between is an EXPECT, which does not return from the test, so the release is reached.
        testing::internal::CaptureStdout();  // the chain checks' line
        EXPECT_EQ(c.call(server.Port()), c.rc);
        testing::internal::GetCapturedStdout();
        // Exactly one connection: a retry or a second fetch would show here, where LastRequest
        // alone would hide it.
        EXPECT_EQ(server.Connections(), 1);
        const std::string received = server.LastRequest();
        const size_t head = received.find("\r\n\r\n");
        // Has to stop the test: without the end of the head, find gives npos, and npos + 4 wraps
        // round to 3, which would cut a false body out of the request line.
        ASSERT_NE(head, std::string::npos) << received;
        EXPECT_EQ(received, c.request(server.Port(), received.substr(head + 4)));
    }
}

}  // namespace
