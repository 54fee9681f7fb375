// The collaborative key with the tests' signing server over loopback HTTP and verified HTTPS: key
// pair and record, PIN verification, signatures OpenSSL verifies under the joint key, OpenSSL's
// ciphertexts to the joint key decrypted; every misbehaviour of the server refused with its code
// and no output.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/drav_c_codes.h"
#include "ptx/client/drav_c_ptx_api.h"
#include "ptx/client/drav_c_ptx_ctx.h"
#include "ptx/client/drav_c_ptx_exchange.h"
#include "ptx/client/drav_ptx.h"
#include "ptx/client/drav_c_ptx_record.h"
#include "gm/sm2/sm2_encrypt.h"
#include "PkiPeers.h"
#include "ptx_openssl_sm2.h"
#include "ptx_signing_server.h"
#include "ptx_test_context.h"
#include "ptx_tls_signing_server.h"

namespace {

using ptx_test::CPtxSigningServer;
using ptx_test::ServerMode;
using Bytes = std::vector<uint8_t>;

using ptx_test::Context;

// An array rather than a pointer, so that sizeof kPin - 1 gives the PIN's length, 6, without the
// terminating zero.
const char kPin[] = "246810";
const Bytes kMessage = {'c', 'o', 'l', 'l', 'a', 'b', 'o', 'r', 'a', 't', 'i', 'v', 'e'};

// Each test has its own signing server and a context that has already greeted it, so the server's
// request count starts at 1. The usual order is CreateKeyPair, PIN verification, then signing or
// decrypting; Loaded does the first two. The server is declared before the context and so outlives
// it.
class Collaborative : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server_.Ready());
        context_ = Open(server_.Url());
        ASSERT_NE(context_, nullptr);
    }

    // After C++ and JSON unescaping the device number is dev"42. The quote is there to show
    // whether the client escapes it again in its own requests.
    static Context Open(const std::string& url) {
        DRAV_PTX_CTX* context = nullptr;
        EXPECT_EQ(DRAV_C_PTX_Initialize(&context, "{\"DeviceNumber\":\"dev\\\"42\"}", 0,
                                        url.c_str(), uint32_t(url.size())),
                  0);
        return Context(context);
    }

    // Both buffers are filled with known values first and are cut to the returned lengths only on
    // success, so after a failure a caller can compare them whole and see that nothing was
    // written. The ID has 64 characters, but the default capacity is 65: exactly 64 is refused, as
    // a later test shows.
    long CreateKeyPair(Bytes* record, std::string* containerId, uint32_t idCapacity = 65) {
        record->assign(1024, 0);
        uint32_t length = uint32_t(record->size());
        containerId->assign(idCapacity, '#');
        uint32_t idLength = idCapacity;
        const long rc =
            DRAV_C_PTX_CreateKeyPair(context_.get(), kPin, sizeof kPin - 1, record->data(), &length,
                                     containerId->data(), &idLength);
        if (rc == 0) {
            record->resize(length);
            EXPECT_EQ(idLength, 64u);
            containerId->resize(idLength);
        }
        return rc;
    }

    // A key pair made and loaded into the context.
    void Loaded() {
        Bytes record;
        std::string id;
        ASSERT_EQ(CreateKeyPair(&record, &id), 0);
        ASSERT_EQ(DRAV_C_PTX_VerifyUserPin(context_.get(), kPin, sizeof kPin - 1, record.data(),
                                           uint32_t(record.size())),
                  0);
        ASSERT_EQ(context_->containerId, id);
    }

    // The length is output only here and starts at 0, unlike the record's length, which passes the
    // capacity in. The call is not told the buffer's size, so the buffer must be large enough
    // beforehand. On failure the signature becomes empty.
    long Sign(Bytes* signature) {
        signature->assign(80, 0);
        uint32_t length = 0;
        const long rc = DRAV_C_PTX_DoSignature(
            context_.get(), kMessage.data(), uint32_t(kMessage.size()), signature->data(), &length);
        signature->resize(rc == 0 ? length : 0);
        return rc;
    }

    // The ciphertext's own size is enough room, since the plaintext is shorter. On failure the
    // buffer keeps its full size and its 0xee filling, which the misbehaviour test relies on.
    long Decrypt(const Bytes& ciphertext, Bytes* message) {
        message->assign(ciphertext.size(), 0xee);
        uint32_t length = 0;
        const long rc =
            DRAV_C_PTX_SM2Decrypt(context_.get(), ciphertext.data(), uint32_t(ciphertext.size()),
                                  message->data(), &length);
        if (rc == 0) {
            message->resize(length);
        }
        return rc;
    }

    // Reads the joint public key from the context, so a key must have been loaded first.
    Bytes OpenSslCiphertext(const Bytes& message) {
        const ptx_test::Pkey key = ptx_test::Sm2PublicKey(context_->publicKey.data());
        Bytes ciphertext;
        EXPECT_TRUE(
            ptx_test::OpenSslSm2Crypt(key.get(), true, message.data(), message.size(), ciphertext));
        return ciphertext;
    }

    CPtxSigningServer server_;
    Context context_;
};

TEST_F(Collaborative, KeyPairRecordAndRequest) {
    Bytes record;
    std::string id;
    ASSERT_EQ(CreateKeyPair(&record, &id), 0);
    EXPECT_EQ(server_.LastPath(), "/ptx/PTXGenKeyPair");
    const std::string body = server_.LastBody();
    // The ID handed to the caller is the one sent to the server, which is how later requests name
    // the same key.
    EXPECT_EQ(body.rfind("{\"containerID\":\"" + id + "\", \"p1\":\"", 0), 0u) << body;
    EXPECT_NE(body.find("\", \"deviceNumber\":\"dev\\\"42\"}"), std::string::npos)
        << "the device number is escaped, not spliced: " << body;

    // A second context for the same device knows nothing of the new key. Opening the record there
    // shows that record, PIN and device number together are enough to restore the key and its
    // container ID.
    const Context other = Open(server_.Url());
    EXPECT_EQ(DRAV_C_PTX_VerifyUserPin(other.get(), "0", 1, record.data(), uint32_t(record.size())),
              DRAV_E_PTX_WRONG_PIN);
    ASSERT_EQ(DRAV_C_PTX_VerifyUserPin(other.get(), kPin, sizeof kPin - 1, record.data(),
                                       uint32_t(record.size())),
              0);
    EXPECT_EQ(other->containerId, id);
}

TEST_F(Collaborative, SignatureVerifiesWithOpenSsl) {
    Bytes signature;
    // The context has a server but no shares, which gives -1; a null context gives
    // DRAV_E_PTX_CONTEXT instead. The request count confirms that the check comes before any
    // traffic.
    EXPECT_EQ(Sign(&signature), -1) << "no verified shares";
    EXPECT_EQ(server_.Requests(), 1) << "only the greeting reached the server";
    Loaded();
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(Sign(&signature), 0);
        // The most a DER-encoded SM2 signature can take: 2 octets of SEQUENCE header plus two
        // INTEGERs of 2 + 33 octets, 72 in all. A leading zero octet accounts for the 33.
        EXPECT_LE(signature.size(), 72u);
        const ptx_test::Pkey key = ptx_test::Sm2PublicKey(context_->publicKey.data());
        EXPECT_TRUE(ptx_test::OpenSslSm2Verify(key.get(), kMessage.data(), kMessage.size(),
                                               signature.data(), signature.size()));
    }
    const std::string body = server_.LastBody();
    EXPECT_EQ(server_.LastPath(), "/ptx/PTXSignature");
    EXPECT_EQ(body.rfind("{\"containerID\":\"" + context_->containerId + "\", \"q1\":\"", 0), 0u);
    EXPECT_NE(body.find("\", \"signType\":2}"), std::string::npos) << body;
}

// The request is signed jointly, so it needs loaded shares and one exchange with the server, made
// on the same path as an ordinary signature.
TEST_F(Collaborative, CertificateRequestOfTheJointKey) {
    Bytes request(2048);
    uint32_t length = uint32_t(request.size());
    EXPECT_EQ(DRAV_C_PTX_GenCSR(context_.get(), "/CN=joint", 0, request.data(), &length), -1)
        << "no verified shares";
    EXPECT_EQ(DRAV_C_PTX_GenCSR(nullptr, "/CN=joint", 0, request.data(), &length),
              DRAV_E_PTX_CONTEXT);
    Loaded();
    ASSERT_EQ(
        DRAV_C_PTX_GenCSR(context_.get(), "/C=CN/O=Kit/CN=Joint Key", 0, request.data(), &length),
        0);
    request.resize(length);
    EXPECT_EQ(server_.LastPath(), "/ptx/PTXSignature");
    // OpenSSL reads the joint key and verifies the request with the default ID.
    EXPECT_TRUE(PkiTest::RequestVerifies(request));
    EXPECT_TRUE(PkiTest::OpensslRequestVerifies(request));
    const ptx_test::Pkey joint = ptx_test::Sm2PublicKey(context_->publicKey.data());
    // Compared with 1 and not just taken as true, because EVP_PKEY_eq reports some mismatches as
    // negative numbers.
    EXPECT_EQ(EVP_PKEY_eq(PkiTest::RequestKey(request).get(), joint.get()), 1);
    // A short buffer gets the size and nothing else.
    Bytes small(100, 0xEE);
    // Set anew before each call, since length carries the capacity in and the needed or written
    // size out.
    length = uint32_t(small.size());
    EXPECT_EQ(uint32_t(DRAV_C_PTX_GenCSR(context_.get(), "/CN=x", 0, small.data(), &length)),
              DRAV_E_BUFFER_TOO_SMALL);
    EXPECT_GT(length, 100u);
    EXPECT_EQ(small, Bytes(100, 0xEE));
    // A refused signature share leaves no request.
    server_.SetMode(ServerMode::kZeroShare);
    // The buffer was cut to the earlier request, whose subject is longer than "/CN=x", so there is
    // room enough and the failure comes from the server's share, not from the size.
    length = uint32_t(request.size());
    EXPECT_NE(DRAV_C_PTX_GenCSR(context_.get(), "/CN=x", 0, request.data(), &length), 0);
}

TEST_F(Collaborative, OpenSslCiphertextsDecrypt) {
    Bytes message;
    // The content does not matter: missing shares are reported before a malformed ciphertext could
    // be.
    EXPECT_EQ(Decrypt(Bytes(120, 1), &message), -1) << "no verified shares";
    Loaded();
    // Covers the smallest message, one of 16 octets and the largest accepted, 130 octets. One
    // octet more is refused below with DRAV_E_INVALID_ARGUMENT and no request.
    for (size_t length : {size_t(1), size_t(16), size_t(130)}) {
        SCOPED_TRACE(length);
        const Bytes plain(length, uint8_t(length));
        ASSERT_EQ(Decrypt(OpenSslCiphertext(plain), &message), 0);
        EXPECT_EQ(message, plain);
    }
    EXPECT_EQ(server_.LastPath(), "/ptx/PTXDecrypt");
    const int before = server_.Requests();
    EXPECT_EQ(Decrypt(OpenSslCiphertext(Bytes(131, 1)), &message), DRAV_E_INVALID_ARGUMENT);
    EXPECT_EQ(server_.Requests(), before) << "refused before the server is asked";

    // The module's own encryption to the joint key.
    Bytes ciphertext(PTX_ComputeSm2CiphertextEncodeLength(16));
    uint32_t length = uint32_t(ciphertext.size());
    const Bytes plain(16, 0x61);
    ASSERT_EQ(PTX_Sm2EncryptWithPubKey(plain.data(), 16, context_->publicKey.data(), 65,
                                       ciphertext.data(), &length),
              0u);
    ciphertext.resize(length);
    ASSERT_EQ(Decrypt(ciphertext, &message), 0);
    EXPECT_EQ(message, plain);
}

// Key and ciphertext are made while the server still behaves, so each row exercises the client's
// reaction alone. The context stays loaded through all rows, and every operation has its own
// expected code because the same bad share is noticed at a different step in each.
TEST_F(Collaborative, ServerMisbehaviourIsRefused) {
    Loaded();
    const Bytes ciphertext = OpenSslCiphertext(kMessage);
    const struct {
        ServerMode mode;
        const char* name;
        // Expected codes for the three operations. With an unknown key, making a pair still
        // succeeds since it needs no earlier key, while signing and decrypting name a key the
        // server denies and get DRAV_E_HTTP.
        long keyPair, signature, decryption;
    } cases[] = {
        {ServerMode::kWrongShare, "wrong shares", 12, 14, 21},
        {ServerMode::kZeroShare, "zero shares", 12, 14, 21},
        {ServerMode::kShortValue, "values a byte short", -1, -1, -1},
        {ServerMode::kNoResult, "no result", DRAV_E_JSON, DRAV_E_JSON, DRAV_E_JSON},
        {ServerMode::kResultNotJson, "a result that is not JSON", DRAV_E_JSON, DRAV_E_JSON,
         DRAV_E_JSON},
        {ServerMode::kOversized, "a reply beyond the capacity", DRAV_E_HTTP, DRAV_E_HTTP,
         DRAV_E_HTTP},
        {ServerMode::kErrorStatus, "an error status", DRAV_E_HTTP, DRAV_E_HTTP, DRAV_E_HTTP},
        {ServerMode::kForgetKeys, "an unknown key", 0, DRAV_E_HTTP, DRAV_E_HTTP},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server_.SetMode(c.mode);
        Bytes record;
        std::string id;
        EXPECT_EQ(CreateKeyPair(&record, &id), c.keyPair);
        // Only failures are compared with the initial filling; a successful call has written and
        // resized both outputs.
        if (c.keyPair != 0) {
            EXPECT_EQ(record, Bytes(1024, 0)) << "no record is written";
            EXPECT_EQ(id, std::string(65, '#')) << "no container ID is written";
        }
        // Calls the API directly because the Sign helper empties its buffer on failure, which
        // would hide a partly written signature.
        Bytes signature(80, 0x77);
        uint32_t signatureLength = 0;
        EXPECT_EQ(DRAV_C_PTX_DoSignature(context_.get(), kMessage.data(), uint32_t(kMessage.size()),
                                         signature.data(), &signatureLength),
                  c.signature);
        EXPECT_EQ(signature, Bytes(80, 0x77)) << "no signature is written";
        Bytes message;
        EXPECT_EQ(Decrypt(ciphertext, &message), c.decryption);
        EXPECT_EQ(message, Bytes(ciphertext.size(), 0xee)) << "no plaintext is written";
    }
    // An honest reply after all the failures must work at once: none of them may have spoiled the
    // loaded shares or the container ID.
    server_.SetMode(ServerMode::kHonest);
    Bytes signature;
    EXPECT_EQ(Sign(&signature), 0);
}

TEST_F(Collaborative, ContainerIdCapacityIsCheckedAfterTheExchange) {
    Bytes record;
    std::string id;
    // 64 characters fit the ID but not a terminator as well. The path checked next shows that the
    // server had already been asked by then, so calling again with a larger buffer means a further
    // exchange.
    EXPECT_EQ(CreateKeyPair(&record, &id, 64), DRAV_E_MEMORY);
    EXPECT_EQ(server_.LastPath(), "/ptx/PTXGenKeyPair");
    EXPECT_EQ(id, std::string(64, '#'));

    record.assign(100, 0);
    // Here the ID has room and the record does not. The call fails although the ID has been
    // written, so a filled ID buffer is no proof of success; only the return code is.
    uint32_t length = 100;  // a record is longer
    char containerId[65];
    uint32_t idLength = sizeof containerId;
    EXPECT_EQ(DRAV_C_PTX_CreateKeyPair(context_.get(), kPin, sizeof kPin - 1, record.data(),
                                       &length, containerId, &idLength),
              DRAV_E_MEMORY);
    EXPECT_EQ(idLength, 64u) << "the container ID is written before the record is built";
    EXPECT_EQ(record, Bytes(100, 0));
}

// The whole sequence once more over HTTPS: greeting, key pair, PIN verification, signature and
// decryption, with OpenSSL checking the signature and making the ciphertext.
TEST(CollaborativeOverTls, KeyPairSignatureAndDecryption) {
    ptx_test::CPtxTlsSigningServer tls;
    ASSERT_TRUE(tls.Ready()) << tls.Error();
    CPtxSigningServer& server = tls.Server();
    const std::string url = server.Url();
    ASSERT_EQ(url.rfind("https://", 0), 0u);
    DRAV_PTX_CTX* raw = nullptr;
    ASSERT_EQ(DRAV_C_PTX_Initialize(&raw, "{\"DeviceNumber\":\"t\"}", 0, url.c_str(),
                                    uint32_t(url.size())),
              0);
    const Context context(raw);
    Bytes record(1024);
    uint32_t length = uint32_t(record.size());
    char id[65];
    uint32_t idLength = sizeof id;
    ASSERT_EQ(
        DRAV_C_PTX_CreateKeyPair(context.get(), "1", 1, record.data(), &length, id, &idLength), 0);
    ASSERT_EQ(DRAV_C_PTX_VerifyUserPin(context.get(), "1", 1, record.data(), length), 0);
    // Exactly the largest DER signature, so nothing is left over if the client writes more than it
    // should.
    Bytes signature(72);
    uint32_t signatureLength = 0;
    ASSERT_EQ(DRAV_C_PTX_DoSignature(context.get(), kMessage.data(), uint32_t(kMessage.size()),
                                     signature.data(), &signatureLength),
              0);
    const ptx_test::Pkey key = ptx_test::Sm2PublicKey(context->publicKey.data());
    EXPECT_TRUE(ptx_test::OpenSslSm2Verify(key.get(), kMessage.data(), kMessage.size(),
                                           signature.data(), signatureLength));
    Bytes ciphertext;
    ASSERT_TRUE(
        ptx_test::OpenSslSm2Crypt(key.get(), true, kMessage.data(), kMessage.size(), ciphertext));
    Bytes message(ciphertext.size());
    uint32_t messageLength = 0;
    ASSERT_EQ(DRAV_C_PTX_SM2Decrypt(context.get(), ciphertext.data(), uint32_t(ciphertext.size()),
                                    message.data(), &messageLength),
              0);
    // The buffer has the ciphertext's size, so only the first messageLength octets are the
    // message.
    EXPECT_EQ(Bytes(message.begin(), message.begin() + messageLength), kMessage);
    EXPECT_EQ(server.LastPath(), "/ptx/PTXDecrypt");

    // The trust changes while the context is in use. The next operation fails, so the server's
    // certificate is checked again for each request and the earlier successful ones do not carry
    // over.
    tls.TrustAnotherCa();
    EXPECT_EQ(DRAV_C_PTX_DoSignature(context.get(), kMessage.data(), uint32_t(kMessage.size()),
                                     signature.data(), &signatureLength),
              DRAV_E_HTTP)
        << "a server the trust store does not vouch for gets no request";
}

// The member sits in a JSON text that is itself a string inside the reply, so two rounds of
// parsing come before the base64. A member that is present but does not decode to exactly four
// octets gives -1; a wrong structure at either level gives DRAV_E_JSON. Replies without a status
// still get as far as the member check.
TEST(ServerReply, MembersAreReadByTheirExactLength) {
    // "AAECAw==" is 00 01 02 03.
    const struct {
        const char* name;
        std::string reply;
        long rc;
    } cases[] = {
        {"four bytes", R"({"status":200,"result":"{\"v\":\"AAECAw==\"}"})", 0},
        {"three bytes", R"({"result":"{\"v\":\"AAEC\"}"})", -1},
        {"five bytes", R"({"result":"{\"v\":\"AAECAwQ=\"}"})", -1},
        {"not base64", R"({"result":"{\"v\":\"AA*CAw==\"}"})", -1},
        {"empty", R"({"result":"{\"v\":\"\"}"})", -1},
        {"a number", R"({"result":"{\"v\":4}"})", DRAV_E_JSON},
        {"missing", R"({"result":"{\"w\":\"AAECAw==\"}"})", DRAV_E_JSON},
        {"result not a text", R"({"result":{"v":"AAECAw=="}})", DRAV_E_JSON},
        {"result not JSON", R"({"result":"v=AAECAw=="})", DRAV_E_JSON},
        {"reply not JSON", "<html>", DRAV_E_JSON},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // One octet more than the four asked for. On success the fifth must still be 9, giving 0,
        // 1, 2, 3, 9; on failure all five must be untouched, so a value of the wrong length is
        // never copied in part.
        uint8_t value[5] = {9, 9, 9, 9, 9};
        EXPECT_EQ(ptx_result_members(c.reply, {{"v", value, 4}}), c.rc);
        const Bytes expected = c.rc == 0 ? Bytes{0, 1, 2, 3, 9} : Bytes{9, 9, 9, 9, 9};
        EXPECT_EQ(Bytes(value, value + 5), expected);
    }
}

// A context without a server is valid for record work but cannot make a key pair, and it gets the
// same DRAV_E_PTX_CONTEXT as a null context.
TEST(CollaborativeWithoutServer, OperationsNeedAServer) {
    DRAV_PTX_CTX* raw = nullptr;
    ASSERT_EQ(DRAV_C_PTX_Initialize(&raw, "{\"DeviceNumber\":\"d\"}", 0, nullptr, 0), 0);
    const Context context(raw);
    uint8_t record[1024];
    uint32_t length = sizeof record;
    char id[65];
    uint32_t idLength = sizeof id;
    EXPECT_EQ(DRAV_C_PTX_CreateKeyPair(context.get(), "1", 1, record, &length, id, &idLength),
              DRAV_E_PTX_CONTEXT);
    EXPECT_EQ(DRAV_C_PTX_CreateKeyPair(nullptr, "1", 1, record, &length, id, &idLength),
              DRAV_E_PTX_CONTEXT);
    // One buffer serves as both input and output, since the null context has to be refused before
    // either is used.
    EXPECT_EQ(DRAV_C_PTX_DoSignature(nullptr, record, 1, record, &length), DRAV_E_PTX_CONTEXT);
    EXPECT_EQ(DRAV_C_PTX_SM2Decrypt(nullptr, record, 1, record, &length), DRAV_E_PTX_CONTEXT);
}

}  // namespace
