// The kit's HTTP and HTTPS posts against loopback servers of the test: the request as sent, the
// reply's forms (split, without length, cut short, an error status, no header end, binary),
// replies refused for their status or framing, the limits, and TLS verification with a test CA
// trusted through SSL_CERT_FILE.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <memory>
#include <string>
#include <vector>

#include "KitLoopbackServer.h"
#include "KitTestCa.h"
#include "base/drav_c_codes.h"
#include "net/https_post.h"

namespace {

using KitTest::CKitLoopbackServer;
using KitTest::HttpReply;
using KitTest::KitReplyScript;

const char kBody[] = "{\"action\":\"PTXInit\"}";

// body stays empty unless rc is 0, so a case that expects a failure compares with an empty string.
struct Reply {
    long rc;
    std::string body;
};

// Runs one post through a function pointer, so that http_post and https_post pass the same buffer
// and length checks. capacity is what the post is told it may fill; the request body is kBody.
Reply Post(long (*post)(const char*, int, const char*, const char*, uint32_t, char*, uint32_t*),
           const char* host, int port, uint32_t capacity = 256, const char* path = "/api") {
    // One byte more than the capacity: the terminator check below reads buffer[length], which
    // stays inside the string even for a length equal to the capacity, and a capacity of 0 still
    // has a byte to point to. Because of the '#' filling, a zero found there was written by the
    // post.
    std::string buffer(capacity + 1, '#');
    uint32_t length = capacity;
    // length goes in as the capacity and comes back as the body's size. The request body is 20
    // bytes: sizeof also counts the literal's closing NUL, which must not be sent.
    const long rc = post(host, port, path, kBody, sizeof(kBody) - 1, buffer.data(), &length);
    if (rc != 0) {
        EXPECT_EQ(length, capacity) << "the length is written only on success";
        return {rc, ""};
    }
    EXPECT_EQ(buffer[length], '\0');
    return {rc, buffer.substr(0, length)};
}

TEST(HttpPost, RequestAsSentAndReplyBody) {
    CKitLoopbackServer server(KitReplyScript{{HttpReply(200, "{}")}});
    ASSERT_TRUE(server.Ready());
    const Reply reply = Post(http_post, "127.0.0.1", server.Port());
    EXPECT_EQ(reply.rc, 0);
    EXPECT_EQ(reply.body, "{}");
    // The request is compared as one string, so a header added, dropped, reordered or spelt
    // otherwise fails here. The Host line carries the port, and for this body the Content-Length
    // is 20.
    EXPECT_EQ(server.LastRequest(),
              "POST /api HTTP/1.0\r\nHost: 127.0.0.1:" + std::to_string(server.Port()) + "\r\n" +
                  "User-Agent: Mozilla/4.0 (compatible; MSIE 5.01; Windows NT 5.0)\r\n"
                  "Cache-Control: no-cache\r\nAccept: */*\r\nContent-type: application/json\r\n"
                  "Content-Length: " +
                  std::to_string(sizeof(kBody) - 1) + "\r\n\r\n" + kBody);
}

TEST(HttpPost, ReplyForms) {
    // 18 bytes before the x's, 300 of them and 2 after make a body of 320. The two capacity rows
    // turn on that number: 320 is refused and 321 accepted, because the post needs one byte more
    // for the terminating NUL.
    const std::string body = "{\"code\":0,\"data\":\"" + std::string(300, 'x') + "\"}";
    const std::string whole = HttpReply(200, body);
    const struct {
        const char* name;
        // The script's first member lists the pieces the reply is sent in. In the split row the
        // cuts at 7, 37 and 137 leave no gap and no overlap, so the pieces add up to the same
        // reply as in the row before.
        KitReplyScript script;
        uint32_t capacity;
        long rc;
        std::string body;
    } cases[] = {
        {"one segment", {{whole}}, 1024, 0, body},
        {"split inside the head and the body",
         {{whole.substr(0, 7), whole.substr(7, 30), whole.substr(37, 100), whole.substr(137)}},
         1024,
         0,
         body},
        {"no Content-Length: the body ends with the stream",
         {{HttpReply(200, body, false)}},
         1024,
         0,
         body},
        {"an error status is no reply", {{HttpReply(500, "{\"error\":1}")}}, 1024, DRAV_E_HTTP, ""},
        {"a redirect is no reply", {{HttpReply(302, "")}}, 1024, DRAV_E_HTTP, ""},
        {"no end of the head", {{"HTTP/1.0 200 OK\r\nServer: x\r\n"}}, 1024, DRAV_E_HTTP, ""},
        {"not HTTP", {{"hello\r\n\r\n{}"}}, 1024, DRAV_E_HTTP, ""},
        {"cut short of its Content-Length",
         {{whole.substr(0, whole.size() - 5)}},
         1024,
         DRAV_E_HTTP,
         ""},
        {"a body as long as the capacity",
         {{whole}},
         static_cast<uint32_t>(body.size()),
         DRAV_E_HTTP,
         ""},
        {"a body one shorter than the capacity",
         {{whole}},
         static_cast<uint32_t>(body.size() + 1),
         0,
         body},
        {"nothing at all", {{}}, 1024, DRAV_E_HTTP, ""},
    };
    // Each row gets a server of its own, so no reply carries over. For a refused row the verdict
    // is rc, as Post hands back an empty body for any failure.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CKitLoopbackServer server(c.script);
        ASSERT_TRUE(server.Ready());
        const Reply reply = Post(http_post, "127.0.0.1", server.Port(), c.capacity);
        EXPECT_EQ(reply.rc, c.rc);
        EXPECT_EQ(reply.body, c.body);
    }
}

// Replies whose framing or status the kit cannot trust: each would have handed the caller
// something other than the server's body (the first of two lengths, a chunked body with its
// framing, a NUL-cut text), or taken a failure for a success.
TEST(HttpPost, RepliesRefused) {
    const std::string body = "{\"code\":0}";
    const std::string head = "HTTP/1.0 200 OK\r\n";
    // The body is 10 bytes, so the matching header says 10. The first row puts a length of 4 ahead
    // of it: a reader content with the first header would return the four bytes {"co as the body.
    const std::string length = "Content-Length: " + std::to_string(body.size()) + "\r\n";
    // Two rows of this table are accepted and mark the border: a repeated length with the same
    // value, and a status line that ends right after its three digits. The NUL rows build their
    // bodies with an explicit size of 3, since a string made from the bare literal would end at
    // the first zero byte.
    const struct {
        const char* name;
        std::string reply;
        long rc;
    } cases[] = {
        {"two different lengths", head + "Content-Length: 4\r\n" + length + "\r\n" + body,
         DRAV_E_HTTP},
        {"the same length twice", head + length + length + "\r\n" + body, 0},
        {"a length that is not a number", head + "Content-Length: 1x\r\n\r\n" + body, DRAV_E_HTTP},
        {"a signed length", head + "Content-Length: +11\r\n\r\n" + body, DRAV_E_HTTP},
        {"a list of lengths", head + "Content-Length: 11, 11\r\n\r\n" + body, DRAV_E_HTTP},
        {"a length beyond reason", head + "Content-Length: 99999999999999999999999\r\n\r\n" + body,
         DRAV_E_HTTP},
        {"a status of many digits",
         "HTTP/1.0 2000000000000000000000 OK\r\n" + length + "\r\n" + body, DRAV_E_HTTP},
        {"a status of two digits", "HTTP/1.0 20 OK\r\n" + length + "\r\n" + body, DRAV_E_HTTP},
        {"a status run into its reason", "HTTP/1.0 200OK\r\n" + length + "\r\n" + body,
         DRAV_E_HTTP},
        {"a status without a reason", "HTTP/1.0 200\r\n" + length + "\r\n" + body, 0},
        {"no version", "HTTP/ 200 OK\r\n" + length + "\r\n" + body, DRAV_E_HTTP},
        {"chunked, answering an HTTP/1.0 request",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nb\r\n" + body + "\r\n0\r\n\r\n",
         DRAV_E_HTTP},
        {"any transfer coding, with a length",
         head + "transfer-encoding: identity\r\n" + length + "\r\n" + body, DRAV_E_HTTP},
        {"a blank before a header's colon",
         head + "Transfer-Encoding : chunked\r\n\r\nb\r\n" + body + "\r\n0\r\n\r\n", DRAV_E_HTTP},
        {"a header line without a colon", head + "Server\r\n" + length + "\r\n" + body,
         DRAV_E_HTTP},
        {"a NUL in a text body", head + "Content-Length: 3\r\n\r\n" + std::string("{\0}", 3),
         DRAV_E_HTTP},
        {"a NUL in a text body without a length", head + "\r\n" + std::string("{}\0", 3),
         DRAV_E_HTTP},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CKitLoopbackServer server(KitReplyScript{{c.reply}});
        ASSERT_TRUE(server.Ready());
        const Reply reply = Post(http_post, "127.0.0.1", server.Port());
        EXPECT_EQ(reply.rc, c.rc);
        EXPECT_EQ(reply.body, c.rc == 0 ? body : "");
    }
}

// Arguments that must be refused before a connection is made. One server stands for the whole
// table, and its connection count, read after the loop, shows that no row reached it.
TEST(HttpPost, RefusedBeforeConnecting) {
    CKitLoopbackServer server(KitReplyScript{{HttpReply(200, "{}")}});
    // A line break in the host or path would end the line it is written into and start a header of
    // its own, so both are refused as arguments. A capacity of 0 has a separate code, -1.
    const struct {
        const char* name;
        const char* host;
        const char* path;
        uint32_t capacity;
        long rc;
    } cases[] = {
        {"capacity 0", "127.0.0.1", "/api", 0, -1},
        {"CR LF in the path", "127.0.0.1", "/api\r\nX-Injected: 1", 256, DRAV_E_INVALID_ARGUMENT},
        {"LF in the host", "127.0.0.1\nX: 1", "/api", 256, DRAV_E_INVALID_ARGUMENT},
        {"empty path", "127.0.0.1", "", 256, DRAV_E_INVALID_ARGUMENT},
        {"no host", nullptr, "/api", 256, DRAV_E_INVALID_ARGUMENT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Post(http_post, c.host, server.Port(), c.capacity, c.path).rc, c.rc);
    }
    EXPECT_EQ(server.Connections(), 0);
    // The contrast: these arguments are good but nobody listens on the port, so the result is
    // DRAV_E_HTTP and not an argument code.
    EXPECT_EQ(Post(http_post, "127.0.0.1", KitTest::UnusedPort()).rc, DRAV_E_HTTP);
}

TEST(HttpPost, PeerThatLeavesOrNeverAnswers) {
    // A peer that closes while a large body is written: the write fails, no SIGPIPE.
    CKitLoopbackServer closing(KitReplyScript{{}, false, true});
    // 8 << 20 is 8388608 bytes, more than socket buffers usually take in at once, so the post is
    // still writing when the peer closes.
    const std::string large(8 << 20, 'a');
    std::string buffer(256, '\0');
    uint32_t length = 256;
    EXPECT_EQ(http_post("127.0.0.1", closing.Port(), "/api", large.data(),
                        static_cast<uint32_t>(large.size()), buffer.data(), &length),
              DRAV_E_HTTP);

    // The limits are not tied to one post, so the defaults go back in at the end. EXPECT rather
    // than ASSERT in between lets a failed check still reach that line.
    drav_c_net_setTimeouts({2000, 300, 3000});
    CKitLoopbackServer silent(KitReplyScript{{}, true});
    EXPECT_EQ(Post(http_post, "127.0.0.1", silent.Port()).rc, DRAV_E_HTTP);
    drav_c_net_setTimeouts(DRAV_NET_DEFAULT_TIMEOUTS);
}

TEST(TimeStampPost, BinaryReplyKeptWhole) {
    // Zero bytes stand at offsets 2, 6 and 8, the last being the final byte. Text handling would
    // stop after two bytes, so the size of 9 is given here and the reply is checked by its
    // reported length.
    const std::string der("\x30\x82\x00\x05\x02\x01\x00\x30\x00", 9);
    const struct {
        const char* name;
        KitReplyScript script;
        long rc;
        std::string body;
    } cases[] = {
        {"binary body with zero bytes", {{HttpReply(200, der)}}, 0, der},
        {"fewer than 10 bytes", {{std::string("HTTP/1.0", 8)}}, DRAV_E_HTTP, ""},
        {"starting with a zero byte",
         {{std::string(1, '\0') + HttpReply(200, der)}},
         DRAV_E_HTTP,
         ""},
        {"empty body", {{HttpReply(200, "")}}, DRAV_E_HTTP, ""},
    };
    const unsigned char query[] = {0x30, 0x03, 0x02, 0x01, 0x01};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CKitLoopbackServer server(c.script);
        unsigned char reply[64];
        uint32_t length = sizeof(reply);
        EXPECT_EQ(http_post_timestamp("127.0.0.1", server.Port(), "/tsa", query, sizeof(query),
                                      reply, &length),
                  c.rc);
        if (c.rc == 0) {
            EXPECT_EQ(std::string(reinterpret_cast<char*>(reply), length), c.body);
        }
        if (c.rc == 0) {
            // No blank follows the colon in this header; the expected text has to keep that form.
            EXPECT_NE(server.LastRequest().find("Content-Type:application/timestamp-query\r\n"),
                      std::string::npos);
            EXPECT_EQ(server.LastRequest().substr(server.LastRequest().size() - 5),
                      std::string(reinterpret_cast<const char*>(query), 5));
        }
    }
}

// Fixture for the TLS posts: one CA for the whole suite, with trust in it set anew before each
// test through SSL_CERT_FILE, which OpenSSL consults for its default CA file. Taking the variable
// away afterwards keeps the test CA out of the trust of later suites.
class HttpsPost : public ::testing::Test {
public:
    static void SetUpTestSuite() { ca_ = std::make_unique<KitTest::CKitTestCa>(); }
    static void TearDownTestSuite() { ca_.reset(); }

protected:
    void SetUp() override {
        ASSERT_TRUE(ca_->Ready()) << ca_->Error();
        Trust(ca_->CaFile());
    }
    void TearDown() override { unsetenv("SSL_CERT_FILE"); }
    // The last argument, 1, lets setenv replace a value already there; switching to the other CA
    // within a test depends on it.
    static void Trust(const std::string& file) { setenv("SSL_CERT_FILE", file.c_str(), 1); }

    static std::unique_ptr<KitTest::CKitTestCa> ca_;
};
std::unique_ptr<KitTest::CKitTestCa> HttpsPost::ca_;

TEST_F(HttpsPost, VerifiedServerAnswers) {
    const KitTest::KitTlsFiles files = ca_->Server();
    CKitLoopbackServer server(KitReplyScript{{HttpReply(200, "{\"code\":0}")}}, &files);
    ASSERT_TRUE(server.Ready());
    const Reply reply = Post(https_post, "127.0.0.1", server.Port());
    EXPECT_EQ(reply.rc, 0);
    EXPECT_EQ(reply.body, "{\"code\":0}");
    EXPECT_EQ(server.LastServerName(), "");  // no SNI for an address
    EXPECT_NE(server.LastRequest().find("Host: 127.0.0.1:"), std::string::npos);

    // By name: the name is sent (SNI) and checked.
    const Reply named = Post(https_post, "localhost", server.Port());
    EXPECT_EQ(named.rc, 0);
    EXPECT_EQ(server.LastServerName(), "localhost");
}

TEST_F(HttpsPost, UnverifiedServersRefused) {
    // Short limits: a plain HTTP server waits for the rest of a request that never comes.
    drav_c_net_setTimeouts({2000, 300, 3000});
    const KitTest::KitTlsFiles good = ca_->Server();
    const KitTest::KitTlsFiles wrongName = ca_->WrongName();
    {
        SCOPED_TRACE("a certificate for another name");
        CKitLoopbackServer server(KitReplyScript{{HttpReply(200, "{}")}}, &wrongName);
        EXPECT_EQ(Post(https_post, "127.0.0.1", server.Port()).rc, DRAV_E_HTTP);
        // An empty request shows that the post gave up in the handshake: no header or body went to
        // a server that was not verified.
        EXPECT_EQ(server.LastRequest(), "");
    }
    {
        SCOPED_TRACE("a CA that is not trusted");
        // The server keeps its good certificate and only the trusted CA changes. Later blocks need
        // the right CA again, hence the second Trust call.
        Trust(ca_->OtherCaFile());
        CKitLoopbackServer server(KitReplyScript{{HttpReply(200, "{}")}}, &good);
        EXPECT_EQ(Post(https_post, "127.0.0.1", server.Port()).rc, DRAV_E_HTTP);
        EXPECT_EQ(server.LastRequest(), "");
        Trust(ca_->CaFile());
    }
    {
        SCOPED_TRACE("a plain HTTP server");
        CKitLoopbackServer server(KitReplyScript{{HttpReply(200, "{}")}});
        EXPECT_EQ(Post(https_post, "127.0.0.1", server.Port()).rc, DRAV_E_HTTP);
    }
    {
        SCOPED_TRACE("an error status over TLS");
        // The handshake succeeds here, so the failure comes from the status 500, as it does over
        // plain HTTP.
        CKitLoopbackServer server(KitReplyScript{{HttpReply(500, "{}")}}, &good);
        EXPECT_EQ(Post(https_post, "127.0.0.1", server.Port()).rc, DRAV_E_HTTP);
    }
    {
        SCOPED_TRACE("a server that never answers");
        CKitLoopbackServer server(KitReplyScript{{}, true}, &good);
        EXPECT_EQ(Post(https_post, "127.0.0.1", server.Port()).rc, DRAV_E_HTTP);
    }
    drav_c_net_setTimeouts(DRAV_NET_DEFAULT_TIMEOUTS);
}

}  // namespace
