// The collaborative-key commands through the command frame of the build the test is linked with,
// against the tests' signing server over loopback HTTP and verified HTTPS: the key pair and its
// record kept by the application, PIN verification and change, signatures OpenSSL verifies,
// OpenSSL's ciphertexts decrypted, every misbehaviour of the server refused with its code and
// no data, and the commands whose operations the kit does not have answered as unknown.

#include <gtest/gtest.h>

#include <cjson/cJSON.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "KitCiCall.h"
#include "KitPrinted.h"
#include "base/drav_c_codes.h"
#include "ptx/client/drav_c_ptx_api.h"
#include "ptx/client/drav_c_ptx_ctx.h"
#include "ptx/client/drav_c_ptx_record.h"
#include "ptx_ci_base64.h"
#include "PkiPeers.h"
#include "ptx_openssl_sm2.h"
#include "ptx_signing_server.h"
#include "ptx_tls_signing_server.h"

namespace {

using KitTest::CiAnswer;
using KitTest::CiCall;
using KitTest::CiSigned;

using ptx_test::CPtxSigningServer;
using ptx_test::ServerMode;
using Bytes = std::vector<uint8_t>;
using ptx_test::Base64;
using ptx_test::Unbase64;

// An array rather than a pointer, so that `sizeof kPin - 1` in Make gives the PIN's length, 6,
// without the terminator.
constexpr char kPin[] = "135790";
constexpr char kDevice[] = "dev\\\"7";  // JSON text of the device number dev"7
const Bytes kMessage = {'c', 'o', 'm', 'm', 'a', 'n', 'd', 's'};

// A request of the command with the members given (JSON text without braces).
std::string Request(int type, const std::string& members) {
    // With no members the comma is left out too: Request(600, "") gives {"type":600}, and a member
    // "a":1 gives {"type":600,"a":1}.
    return "{\"type\":" + std::to_string(type) + (members.empty() ? "" : "," + members) + "}";
}

// The value goes in as it stands, with no escaping, so the caller passes finished JSON text:
// kDevice brings its own backslash before the quote, while base64 texts, URLs and PINs need none.
std::string Member(const char* name, const std::string& value) {
    return std::string("\"") + name + "\":\"" + value + "\"";
}

// A key made by command 600: the record as the application keeps it, and the joint key.
struct MadeKey {
    // Base64 of the record, sent back unchanged as "prikey" by the commands that use the key.
    std::string keypair;
    std::string containerId;
    // Taken from the context that the record opens; OpenSSL encrypts and verifies with it.
    Bytes publicKey;
};

// The application's side of the commands.
class CommandsClient {
public:
    // The PIN is a parameter so that a test can send a wrong or a changed one with the other
    // members unchanged.
    std::string Common(const std::string& url, const char* pin = kPin) const {
        return Member("deviceID", kDevice) + "," + Member("url", url) + "," + Member("pin", pin);
    }

    // Hands back the bare answer and expects nothing of it, for tests in which the command has to
    // fail; Make is for tests that need a key.
    CiAnswer CreateKey(const std::string& url) { return CiCall(Request(600, Common(url))); }

    // Command 600 as the application sees it, and the joint key read back from the record.
    MadeKey Make(const std::string& url) {
        // The checks here are EXPECTs because a fatal assertion needs a function returning void.
        // When the data does not parse, the key comes back empty, which a test can detect by the
        // size of publicKey.
        MadeKey key;
        const CiAnswer r = CreateKey(url);
        // Success of command 600 is answered with type 1, not 600; a failure keeps type 600, as
        // ServerMisbehaviourIsRefused expects.
        EXPECT_EQ(r.type, 1);
        EXPECT_EQ(r.code, 0);
        std::unique_ptr<cJSON, decltype(&cJSON_Delete)> data(cJSON_Parse(r.data.c_str()),
                                                             cJSON_Delete);
        EXPECT_NE(data, nullptr) << r.data;
        if (data == nullptr) {
            return key;
        }
        key.keypair = cJSON_GetStringValue(cJSON_GetObjectItem(data.get(), "keypair"));
        // This member is base64 as well; the decoded text is compared below with the ID that the
        // context holds once the record is open.
        const Bytes id =
            Unbase64(cJSON_GetStringValue(cJSON_GetObjectItem(data.get(), "containerID")));
        key.containerId.assign(id.begin(), id.end());
        const Bytes record = Unbase64(key.keypair);
        // The device number has to be the one the key was made under. This literal's JSON reads
        // dev"7, the same as kDevice; a record used with another number is refused.
        DRAV_PTX_CTX* context = nullptr;
        EXPECT_EQ(DRAV_C_PTX_Initialize(&context, "{\"DeviceNumber\":\"dev\\\"7\"}", 0, nullptr, 0),
                  0);
        // Opening the record with its PIN is what gives the context the public key and the
        // container ID read just after.
        EXPECT_EQ(DRAV_C_PTX_VerifyUserPin(context, kPin, sizeof kPin - 1, record.data(),
                                           uint32_t(record.size())),
                  0);
        if (context != nullptr) {
            key.publicKey = context->publicKey;
            EXPECT_EQ(context->containerId, key.containerId);
        }
        // The public key is copied out before this call, since the context must not be used after
        // it.
        DRAV_C_PTX_Finalize(context);
        return key;
    }

    // Joins the common members, the record as "prikey" and the command's own members. An empty
    // `extra` adds no trailing comma, as for command 605, which needs nothing more.
    CiAnswer Keyed(int type, const std::string& url, const MadeKey& key, const std::string& extra,
                   const char* pin = kPin) {
        return CiCall(Request(type, Common(url, pin) + "," + Member("prikey", key.keypair) +
                                        (extra.empty() ? "" : "," + extra)));
    }

    CiAnswer Sign(const std::string& url, const MadeKey& key) {
        return Keyed(601, url, key, Member("raw", Base64(kMessage)));
    }

    // Made by OpenSSL from the public key alone, so the server takes no part and the kit's
    // decryption is measured against an independent implementation.
    Bytes Ciphertext(const MadeKey& key, const Bytes& message) {
        const ptx_test::Pkey pkey = ptx_test::Sm2PublicKey(key.publicKey.data());
        Bytes ciphertext;
        EXPECT_TRUE(ptx_test::OpenSslSm2Crypt(pkey.get(), true, message.data(), message.size(),
                                              ciphertext));
        return ciphertext;
    }

    // ASSERT ends this function only, so a calling test goes on after a failure. The signature is
    // checked over kMessage, so `r` has to answer a request that signed kMessage.
    void ExpectVerifies(const MadeKey& key, const CiAnswer& r) {
        ASSERT_EQ(r.code, 0);
        ASSERT_EQ(r.type, 601);
        const Bytes signature = Unbase64(r.data);
        const ptx_test::Pkey pkey = ptx_test::Sm2PublicKey(key.publicKey.data());
        EXPECT_TRUE(ptx_test::OpenSslSm2Verify(pkey.get(), kMessage.data(), kMessage.size(),
                                               signature.data(), signature.size()));
    }
};

// Test bodies derive from the fixture and call the client's helpers unqualified. GoogleTest builds
// a new fixture for each test, so no server mode or key carries over from one to the next.
class PtxCommands : public ::testing::Test, protected CommandsClient {
protected:
    // A fatal failure here keeps the test body from running without a server.
    void SetUp() override { ASSERT_TRUE(server_.Ready()); }
    CPtxSigningServer server_;
};

TEST_F(PtxCommands, KeyPairSignatureDecryptionAndPin) {
    const std::string url = server_.Url();
    const MadeKey key = Make(url);
    // An uncompressed SM2 point: one prefix byte and two coordinates of 32 bytes. Fatal, because
    // Sm2PublicKey below is given only a pointer and no length.
    ASSERT_EQ(key.publicKey.size(), 65u);
    EXPECT_EQ(key.containerId.size(), 64u);
    EXPECT_NE(server_.LastBody().find("\"deviceNumber\":\"dev\\\"7\""), std::string::npos)
        << "the device number travels escaped: " << server_.LastBody();

    EXPECT_EQ(Keyed(605, url, key, "").code, 0);
    EXPECT_EQ(Keyed(605, url, key, "", "000000").code, CiSigned(DRAV_E_PTX_WRONG_PIN));
    // The PIN is right here, so the refusal comes from the device number, dev instead of dev"7,
    // and its code differs from the one for a wrong PIN.
    EXPECT_EQ(CiCall(Request(605, Member("deviceID", "dev") + "," + Member("pin", kPin) + "," +
                                      Member("prikey", key.keypair)))
                  .code,
              -2113404925)
        << "another device number";

    ExpectVerifies(key, Sign(url, key));
    EXPECT_EQ(server_.LastPath(), "/ptx/PTXSignature");

    // The two ends of the accepted range: messages of 1 and 130 bytes are decrypted, while 131
    // bytes, just below, are an invalid argument.
    for (size_t length : {size_t(1), size_t(130)}) {
        SCOPED_TRACE(length);
        const Bytes plain(length, uint8_t(length));
        const CiAnswer r = Keyed(604, url, key, Member("raw", Base64(Ciphertext(key, plain))));
        ASSERT_EQ(r.code, 0);
        EXPECT_EQ(Unbase64(r.data), plain);
    }
    EXPECT_EQ(Keyed(604, url, key, Member("raw", Base64(Ciphertext(key, Bytes(131, 1))))).code,
              CiSigned(DRAV_E_INVALID_ARGUMENT));

    // The PIN changed: the new record answers the new PIN only, and still signs.
    const CiAnswer changed = Keyed(609, url, key, Member("newPin", "24680"));
    ASSERT_EQ(changed.code, 0);
    ASSERT_EQ(changed.type, 609);
    // Only the record text is replaced; the container ID and the public key stay those of the old
    // key.
    MadeKey renewed = key;
    renewed.keypair = changed.data;
    EXPECT_NE(renewed.keypair, key.keypair);
    EXPECT_EQ(Keyed(605, url, renewed, "", "24680").code, 0);
    EXPECT_EQ(Keyed(605, url, renewed, "").code, CiSigned(DRAV_E_PTX_WRONG_PIN));
    // Written out because Sign sends kPin, which no longer opens the new record. The result is
    // verified with the original public key: a new PIN leaves the joint key as it was.
    const CiAnswer r =
        CiCall(Request(601, Common(url, "24680") + "," + Member("prikey", renewed.keypair) + "," +
                                Member("raw", Base64(kMessage))));
    ExpectVerifies(key, r);
    EXPECT_EQ(Keyed(609, url, key, Member("newPin", "1"), "999999").code,
              CiSigned(DRAV_E_PTX_WRONG_PIN));
}

TEST_F(PtxCommands, RefusedRequests) {
    const std::string url = server_.Url();
    const MadeKey key = Make(url);
    // One member list serves the five commands. It has no "newPin" either, yet 609 is expected to
    // answer -1 and not the invalid argument of a missing "newPin", so the device number is
    // checked first.
    const std::string noDevice = Member("url", url) + "," + Member("pin", kPin) + "," +
                                 Member("prikey", key.keypair) + "," +
                                 Member("raw", Base64(kMessage));
    // Two stages of reading "prikey" are told apart: "%%%%" fails as base64, while 40 equal bytes
    // decode well and fail only when opened as a record.
    const struct {
        const char* name;
        std::string request;
        int64_t code;
    } cases[] = {
        {"600 without deviceID", Request(600, noDevice), -1},
        {"601 without deviceID", Request(601, noDevice), -1},
        {"604 without deviceID", Request(604, noDevice), -1},
        {"605 without deviceID", Request(605, noDevice), -1},
        {"609 without deviceID", Request(609, noDevice), -1},
        {"601 without raw", Request(601, Common(url) + "," + Member("prikey", key.keypair)),
         CiSigned(DRAV_E_INVALID_ARGUMENT)},
        {"604 raw not base64",
         Request(604, Common(url) + "," + Member("prikey", key.keypair) + ",\"raw\":\"**\""),
         CiSigned(DRAV_E_BASE64_DECODE)},
        {"605 without prikey", Request(605, Common(url)), CiSigned(DRAV_E_INVALID_ARGUMENT)},
        {"605 prikey not base64", Request(605, Common(url) + "," + Member("prikey", "%%%%")),
         CiSigned(DRAV_E_BASE64_DECODE)},
        {"605 prikey not a record",
         Request(605, Common(url) + "," + Member("prikey", Base64(Bytes(40, 0x30)))),
         CiSigned(DRAV_E_PTX_CONTEXT)},
        {"609 without newPin", Request(609, Common(url) + "," + Member("prikey", key.keypair)),
         CiSigned(DRAV_E_INVALID_ARGUMENT)},
        {"601 without url",
         Request(601, Member("deviceID", kDevice) + "," + Member("pin", kPin) + "," +
                          Member("prikey", key.keypair) + "," + Member("raw", Base64(kMessage))),
         CiSigned(DRAV_E_PTX_CONTEXT)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const CiAnswer r = CiCall(c.request);
        EXPECT_EQ(r.code, c.code);
        // A refusal must not carry a data member at all, not even an empty one.
        EXPECT_FALSE(r.hasData);
    }
}

TEST_F(PtxCommands, CertificateRequestOfTheJointKey) {
    const std::string url = server_.Url();
    const MadeKey key = Make(url);
    CiAnswer r;
    // The lambda fills `r` by reference, so the answer and the text printed while it was made can
    // be compared.
    const KitTest::Printed printed =
        KitTest::WhilePrinting([&] { r = Keyed(602, url, key, Member("dn", "/C=CN/CN=Joint")); });
    ASSERT_EQ(r.code, 0);
    EXPECT_EQ(r.type, 602);
    // The command also prints the request to the error stream, prefixed and ended by a newline,
    // and leaves standard output empty.
    EXPECT_EQ(printed.err, "P10:" + r.data + "\n");
    EXPECT_EQ(printed.out, "");
    const Bytes request = Unbase64(r.data);
    EXPECT_TRUE(PkiTest::OpensslRequestVerifies(request));
    const ptx_test::Pkey joint = ptx_test::Sm2PublicKey(key.publicKey.data());
    // EVP_PKEY_eq returns 1 only for equal keys and 0 or a negative value otherwise, hence the
    // comparison with 1. It ties the request to the joint key, which its own valid signature alone
    // would not show.
    EXPECT_EQ(EVP_PKEY_eq(PkiTest::RequestKey(request).get(), joint.get()), 1);
    // A wrong PIN on the record: no request.
    const CiAnswer wrong = Keyed(602, url, key, Member("dn", "/CN=x"), "000000");
    EXPECT_EQ(wrong.code, CiSigned(DRAV_E_PTX_WRONG_PIN));
    EXPECT_FALSE(wrong.hasData);
}

TEST_F(PtxCommands, ServerMisbehaviourIsRefused) {
    const std::string url = server_.Url();
    // The key and the ciphertext are made while the server is still honest, so the failures below
    // come from the mode and not from bad input.
    const MadeKey key = Make(url);
    const std::string ciphertext = Member("raw", Base64(Ciphertext(key, kMessage)));
    // Expected codes for commands 600, 601 and 604 in turn. 12, 14 and 21 are the codes the
    // client's own share checks return in ptx_steps_test.cpp; the others report the transport or
    // the reply's JSON. With kForgetKeys a key is still made, and only its later use fails.
    const struct {
        ServerMode mode;
        const char* name;
        int64_t keyPair, signature, decryption;
    } cases[] = {
        {ServerMode::kWrongShare, "wrong shares", 12, 14, 21},
        {ServerMode::kZeroShare, "zero shares", 12, 14, 21},
        {ServerMode::kShortValue, "values a byte short", -1, -1, -1},
        {ServerMode::kNoResult, "no result", CiSigned(DRAV_E_JSON), CiSigned(DRAV_E_JSON),
         CiSigned(DRAV_E_JSON)},
        {ServerMode::kResultNotJson, "a result that is not JSON", CiSigned(DRAV_E_JSON),
         CiSigned(DRAV_E_JSON), CiSigned(DRAV_E_JSON)},
        {ServerMode::kOversized, "a reply beyond the capacity", CiSigned(DRAV_E_HTTP),
         CiSigned(DRAV_E_HTTP), CiSigned(DRAV_E_HTTP)},
        {ServerMode::kErrorStatus, "an error status", CiSigned(DRAV_E_HTTP), CiSigned(DRAV_E_HTTP),
         CiSigned(DRAV_E_HTTP)},
        {ServerMode::kForgetKeys, "an unknown key", 0, CiSigned(DRAV_E_HTTP),
         CiSigned(DRAV_E_HTTP)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server_.SetMode(c.mode);
        const CiAnswer made = CreateKey(url);
        EXPECT_EQ(made.code, c.keyPair);
        EXPECT_EQ(made.type, c.keyPair == 0 ? 1 : 600);
        EXPECT_EQ(made.hasData, c.keyPair == 0);
        const CiAnswer signed_ = Sign(url, key);
        EXPECT_EQ(signed_.code, c.signature);
        EXPECT_FALSE(signed_.hasData);
        const CiAnswer decrypted = Keyed(604, url, key, ciphertext);
        EXPECT_EQ(decrypted.code, c.decryption);
        EXPECT_FALSE(decrypted.hasData);
    }
    // The same key signs again once the server is honest, so none of the failed exchanges,
    // kForgetKeys included, has spoiled the record or lost the server's share.
    server_.SetMode(ServerMode::kHonest);
    ExpectVerifies(key, Sign(url, key));
}

TEST(PtxCommandsOverTls, KeyPairSignatureAndDecryption) {
    ptx_test::CPtxTlsSigningServer tls;
    ASSERT_TRUE(tls.Ready()) << tls.Error();
    CPtxSigningServer& server = tls.Server();
    const std::string url = server.Url();
    // Without this check the test would also pass over plain HTTP and show nothing about TLS.
    ASSERT_EQ(url.rfind("https://", 0), 0u);

    CommandsClient commands;
    const MadeKey key = commands.Make(url);
    ASSERT_EQ(key.publicKey.size(), 65u);
    commands.ExpectVerifies(key, commands.Sign(url, key));
    const CiAnswer r =
        commands.Keyed(604, url, key, Member("raw", Base64(commands.Ciphertext(key, kMessage))));
    ASSERT_EQ(r.code, 0);
    EXPECT_EQ(Unbase64(r.data), kMessage);
    EXPECT_EQ(server.LastPath(), "/ptx/PTXDecrypt");

    tls.TrustAnotherCa();
    // Counted after the trust change, so an equal count at the end shows that both commands
    // stopped before any request was sent, not merely that they failed.
    const int before = server.Requests();
    EXPECT_EQ(commands.Sign(url, key).code, CiSigned(DRAV_E_HTTP))
        << "a server the trust store does not vouch for";
    EXPECT_EQ(commands.CreateKey(url).code, CiSigned(DRAV_E_HTTP));
    EXPECT_EQ(server.Requests(), before) << "no request reaches it";
}

}  // namespace
