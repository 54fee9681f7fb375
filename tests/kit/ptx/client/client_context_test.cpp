// The collaborative API's client context: the device number from the parameters, the signing
// server greeted with "PTXInit" over HTTP and HTTPS (loopback servers of the test, a test CA
// trusted through SSL_CERT_FILE), and every reply that must not give a context.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <memory>
#include <string>

#include "KitLoopbackServer.h"
#include "KitTestCa.h"
#include "api/drav_c_api.h"
#include "base/drav_c_codes.h"
#include "ptx/client/drav_c_ptx_api.h"
#include "ptx/client/drav_c_ptx_ctx.h"
#include "ptx_test_context.h"

namespace {

using KitTest::CKitLoopbackServer;
using KitTest::HttpReply;
using KitTest::KitReplyScript;

using ptx_test::Context;

// Valid parameters for the cases where only the URL or the server's reply varies.
const char kParameters[] = "{\"DeviceNumber\":\"123\"}";

// Return code and context side by side, because the two are checked separately: code 0 can come
// with a null context, as the empty device number below shows.
struct Made {
    long rc;
    Context context;
};

// Runs one DRAV_C_PTX_Initialize and wraps its result. The start value 1 is neither null nor a
// real object, so a failing call that left the pointer untouched would trip the tests' null
// checks; starting from nullptr would hide that. A null url goes in with length 0, since strlen
// must not see a null pointer.
Made Initialize(const std::string& parameters, const char* url) {
    DRAV_PTX_CTX* context = reinterpret_cast<DRAV_PTX_CTX*>(1);  // must be overwritten
    const long rc = DRAV_C_PTX_Initialize(&context, parameters.c_str(),
                                          static_cast<uint32_t>(parameters.size()), url,
                                          url != nullptr ? static_cast<uint32_t>(strlen(url)) : 0);
    return {rc, Context(context)};
}

// The path is appended as given, so it must begin with a slash; the greeting tests also end it
// with one, because "PTXInit" is joined straight onto it.
std::string Url(const char* scheme, int port, const char* path) {
    return std::string(scheme) + "://127.0.0.1:" + std::to_string(port) + path;
}

TEST(PtxContext, DeviceNumberWithoutServer) {
    const struct {
        const char* name;
        std::string parameters;
        const char* url;
        long rc;
        // An empty value here expects a null context whatever rc says. The case of an empty device
        // number needs this: it returns 0 and still yields no context, so callers must test the
        // pointer as well as the code.
        std::string deviceNumber;  // empty: no context
    } cases[] = {
        {"no URL", kParameters, nullptr, 0, "123"},
        {"a URL of 10 characters is no server", kParameters, "http://a:1", 0, "123"},
        {"the member is found ignoring case", "{\"deviceNumber\":\"123\"}", nullptr, 0, "123"},
        {"127 characters", "{\"DeviceNumber\":\"" + std::string(127, 'd') + "\"}", nullptr, 0,
         std::string(127, 'd')},
        {"128 characters are too many", "{\"DeviceNumber\":\"" + std::string(128, 'd') + "\"}",
         nullptr, DRAV_E_INVALID_ARGUMENT, ""},
        {"empty: no context", "{\"DeviceNumber\":\"\"}", nullptr, 0, ""},
        {"missing", "{\"Device\":\"123\"}", nullptr, DRAV_E_JSON, ""},
        {"not a string", "{\"DeviceNumber\":123}", nullptr, DRAV_E_JSON, ""},
        {"not JSON", "DeviceNumber=123", nullptr, DRAV_E_JSON, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Made made = Initialize(c.parameters, c.url);
        EXPECT_EQ(made.rc, c.rc);
        if (!c.deviceNumber.empty()) {
            ASSERT_NE(made.context, nullptr);
            EXPECT_EQ(made.context->deviceNumber, c.deviceNumber);
            EXPECT_FALSE(made.context->HasServer());
        } else {
            EXPECT_EQ(made.context, nullptr);
        }
    }
    // A missing output pointer is refused, whereas finalizing a null context is a successful
    // no-op, so cleanup code may call it unconditionally.
    EXPECT_EQ(DRAV_C_PTX_Initialize(nullptr, kParameters, 0, nullptr, 0), DRAV_E_INVALID_ARGUMENT);
    EXPECT_EQ(DRAV_C_PTX_Finalize(nullptr), 0);
}

TEST(PtxContext, ServerGreetedOverHttp) {
    CKitLoopbackServer server(KitReplyScript{{HttpReply(200, "{\"status\":200}")}});
    ASSERT_TRUE(server.Ready());
    const std::string url = Url("http", server.Port(), "/ptx/");
    const Made made = Initialize(kParameters, url.c_str());
    ASSERT_EQ(made.rc, 0);
    ASSERT_NE(made.context, nullptr);
    EXPECT_EQ(made.context->host, "127.0.0.1");
    EXPECT_EQ(made.context->port, server.Port());
    EXPECT_EQ(made.context->path, "/ptx/");
    EXPECT_FALSE(made.context->tls);
    const std::string request = server.LastRequest();
    // rfind with position 0 can match only at the start, so this is a prefix test. It also pins
    // the joining of "/ptx/" and "PTXInit" without a second slash.
    EXPECT_EQ(request.rfind("POST /ptx/PTXInit HTTP/1.0\r\n", 0), 0u) << request;
    // The last six characters are the blank line ending the headers (four) and the two of "{}", so
    // the body is exactly an empty JSON object.
    EXPECT_EQ(request.substr(request.size() - 6), "\r\n\r\n{}");
}

// The greeting succeeds only if the HTTP status, the JSON and its numeric status member all agree.
// An HTTP 500 is refused even though its body says 200, and a body saying 500 is refused even
// under HTTP 200. A reply that cannot be read as expected gives DRAV_E_JSON; one that reads well
// but reports failure gives DRAV_E_HTTP.
TEST(PtxContext, RefusedGreetingsGiveNoContext) {
    // For the size case, the JSON around the padding takes 23 characters: 21 up to the opening
    // quote of the pad value and 2 to close. So 1024 - 23 = 1001 letters make a body of exactly
    // 1,024 bytes, one more than is accepted.
    const struct {
        const char* name;
        std::string reply;
        long rc;
    } cases[] = {
        {"status 500 in the reply", HttpReply(200, "{\"status\":500}"), DRAV_E_HTTP},
        {"status as a text", HttpReply(200, "{\"status\":\"200\"}"), DRAV_E_HTTP},
        {"no status", HttpReply(200, "{\"result\":\"\"}"), DRAV_E_JSON},
        {"not JSON", HttpReply(200, "status=200"), DRAV_E_JSON},
        {"an error page", HttpReply(500, "{\"status\":200}"), DRAV_E_HTTP},
        {"a reply of 1,024 bytes",
         HttpReply(200, "{\"status\":200,\"pad\":\"" + std::string(1024 - 23, 'p') + "\"}"),
         DRAV_E_HTTP},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CKitLoopbackServer server(KitReplyScript{{c.reply}});
        ASSERT_TRUE(server.Ready());
        const std::string url = Url("http", server.Port(), "/");
        const Made made = Initialize(kParameters, url.c_str());
        EXPECT_EQ(made.rc, c.rc);
        EXPECT_EQ(made.context, nullptr);
        // Shows that the request did arrive, so the refusal comes from the reply and not from a
        // failed connection.
        EXPECT_EQ(server.LastRequest().rfind("POST /PTXInit ", 0), 0u);
    }
    {
        // The other side of the limit: 1000 letters plus 23 make 1,023 bytes, which must still be
        // accepted.
        SCOPED_TRACE("a reply of 1,023 bytes fits");
        CKitLoopbackServer server(KitReplyScript{
            {HttpReply(200, "{\"status\":200,\"pad\":\"" + std::string(1023 - 23, 'p') + "\"}")}});
        const std::string url = Url("http", server.Port(), "/");
        EXPECT_EQ(Initialize(kParameters, url.c_str()).rc, 0);
    }
    {
        // A failed connection reports the same DRAV_E_HTTP as a refused reply, so the code alone
        // does not tell them apart.
        SCOPED_TRACE("nobody listens");
        const std::string url = Url("http", KitTest::UnusedPort(), "/");
        const Made made = Initialize(kParameters, url.c_str());
        EXPECT_EQ(made.rc, DRAV_E_HTTP);
        EXPECT_EQ(made.context, nullptr);
    }
    // A URL that cannot be used gives -1 rather than DRAV_E_HTTP: a scheme other than http or
    // https, a port above 65535, a port that is not a number.
    for (const char* url :
         {"ftp://127.0.0.1/ptx/", "http://127.0.0.1:99999/ptx/", "http://127.0.0.1:http/"}) {
        SCOPED_TRACE(url);
        const Made made = Initialize(kParameters, url);
        EXPECT_EQ(made.rc, -1);
        EXPECT_EQ(made.context, nullptr);
    }
    {
        SCOPED_TRACE("a URL of 130 characters");
        const std::string url = "http://127.0.0.1/" + std::string(130 - 17, 'u');
        EXPECT_EQ(Initialize(kParameters, url.c_str()).rc, DRAV_E_INVALID_ARGUMENT);
    }
}

// Points OpenSSL's default trust store at the test CA. The variable belongs to the whole process,
// so it must be set before the client connects and removed afterwards, or later tests would
// inherit it.
class PtxContextTls : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(ca_.Ready()) << ca_.Error();
        setenv("SSL_CERT_FILE", ca_.CaFile().c_str(), 1);
    }
    void TearDown() override { unsetenv("SSL_CERT_FILE"); }

    KitTest::CKitTestCa ca_;
};

TEST_F(PtxContextTls, ServerGreetedOverVerifiedTls) {
    const KitTest::KitTlsFiles files = ca_.Server();
    CKitLoopbackServer server(KitReplyScript{{HttpReply(200, "{\"status\":200}")}}, &files);
    ASSERT_TRUE(server.Ready());
    const std::string url = Url("https", server.Port(), "/ptx/");
    const Made made = Initialize(kParameters, url.c_str());
    ASSERT_EQ(made.rc, 0);
    ASSERT_NE(made.context, nullptr);
    EXPECT_TRUE(made.context->tls);
    EXPECT_EQ(server.LastRequest().rfind("POST /ptx/PTXInit HTTP/1.0\r\n", 0), 0u);

    // Only the trusted CA changes; the second server presents the same certificate files. The
    // refusal therefore comes from verification, and it shows that the trust file is read again
    // for a new context instead of being kept from the first one.
    setenv("SSL_CERT_FILE", ca_.OtherCaFile().c_str(), 1);
    CKitLoopbackServer untrusted(KitReplyScript{{HttpReply(200, "{\"status\":200}")}}, &files);
    const std::string other = Url("https", untrusted.Port(), "/ptx/");
    const Made refused = Initialize(kParameters, other.c_str());
    EXPECT_EQ(refused.rc, DRAV_E_HTTP);
    EXPECT_EQ(refused.context, nullptr);
    // No request may have been recorded: the handshake has to fail before the greeting is sent.
    EXPECT_EQ(untrusted.LastRequest(), "");
}

TEST(PtxContext, JsonMemberAndVersion) {
    char out[8] = {};
    EXPECT_EQ(l_GetCStringFromJsonByKey("{\"Key\":\"abc\"}", "key", out), 0);
    // Compares all eight bytes, not just the text. The expected string needs its explicit length
    // because construction from a plain literal would stop at the first zero.
    EXPECT_EQ(std::string(out, sizeof out), std::string("abc\0\0\0\0\0", 8));
    EXPECT_EQ(l_GetCStringFromJsonByKey("{\"Key\":1}", "Key", out), DRAV_E_JSON);
    EXPECT_EQ(l_GetCStringFromJsonByKey(nullptr, "Key", out), DRAV_E_JSON);
    EXPECT_EQ(l_GetCStringFromJsonByKey("{}", "Key", nullptr), DRAV_E_INVALID_ARGUMENT);

    uint32_t version = 0;
    EXPECT_EQ(DRAV_C_PTX_GetVersion(&version), 0);
    EXPECT_EQ(version, DRAV_KIT_VERSION);
    // The literal is checked besides the macro, so changing the header's version alone makes this
    // test fail until the number here is updated too.
    EXPECT_EQ(version, 0x95560u);
}

}  // namespace
