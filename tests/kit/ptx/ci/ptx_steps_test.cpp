// The collaborative step functions on command records, played as a test program would: each
// text's values sent back as the request members that fill the next step's slots, the server's
// side from the process-wide record; the signature verified and the ciphertext made by OpenSSL.

#include <gtest/gtest.h>

#include <openssl/crypto.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ci/ptx/drav_c_ci_ptx_steps.h"
#include "ci/record/drav_c_ci_record.h"
#include "ptx/party/sm2_decrypt.h"
#include "ptx/party/sm2_sign.h"
#include "ptx_ci_base64.h"
#include "ptx_openssl_sm2.h"

namespace {

using Bytes = std::vector<uint8_t>;
using ptx_test::Base64;
using ptx_test::Unbase64;

// Differs from the results the steps are expected to give here, such as 0, 12 or 14, so finding it
// in `code` means the step did not write there.
constexpr int64_t kUntouched = 777;

// The value of a member of a step's text: "name":VALUE or name:VALUE, up to "," or "}".
std::string Value(const std::string& text, const std::string& name) {
    // The quoted form is tried first. From {"c2_len":130} the name c2_len gives 130. The value is
    // returned as it stands, and callers add the quotes a request needs; base64 has neither a
    // comma nor a brace, so it is never cut short.
    for (const std::string& key : {"\"" + name + "\":", name + ":"}) {
        const size_t at = text.find(key);
        if (at != std::string::npos) {
            const size_t from = at + key.size();
            return text.substr(from, text.find_first_of(",}", from) - from);
        }
    }
    ADD_FAILURE() << name << " not in " << text;
    return "";
}

// One step's records: the request parsed from a JSON text (or written by the test), the
// response with a code that shows whether the step touched it.
struct Step {
    // make_unique value-initialises the record, so slots the request does not name start as zeros.
    // Being a unique_ptr, it also makes Step uncopyable, so the contents are released once.
    std::unique_ptr<DRAV_REQ_PARAM> req = std::make_unique<DRAV_REQ_PARAM>();
    DRAV_RES_PARAM res{};
    explicit Step(const std::string& request = "{}") {
        EXPECT_EQ(l_GetDRAV_REQ_PARAM(request.c_str(), req.get()), 0u) << request;
        res.code = kUntouched;
    }
    // Releases what the parser and the step allocated inside the records; the records themselves
    // are members and go afterwards.
    ~Step() {
        l_freeMallocInDRAV_REQ_PARAM(req.get());
        l_freeMallocInDRAV_RES_PARAM(&res);
    }
    // Null becomes an empty text, so a step that failed shows up as a missing name in Value; tests
    // for "no data" look at res.data itself.
    std::string Data() const { return res.data != nullptr ? res.data : ""; }
};

// A joint key made by the steps: the client's texts' values and the server's P.
struct JointKey {
    // Kept as the texts the steps gave, ready to be pasted into the next request.
    std::string d1, d1Inv, p, credential;
    Bytes P() const { return Unbase64(p); }
};

JointKey MakeKey() {
    JointKey key;
    Step client;
    EXPECT_EQ(l_ci4doPTX_Client_CreateKeyShare(client.req.get(), &client.res), 0);
    EXPECT_EQ(client.res.code, 0);
    const std::string text = client.Data();
    key.d1 = Value(text, "d1");
    key.d1Inv = Value(text, "d1_inv");
    const Bytes p1 = Unbase64(Value(text, "p1"));
    EXPECT_EQ(p1.size(), 65u);

    Step server;
    // The server step reads P1 as raw bytes from its slot, so the decoded point is copied there
    // without a JSON request.
    std::memcpy(server.req->ptx_P1, p1.data(), p1.size());
    EXPECT_EQ(l_ci4doPTX_Server_CreateKeyShare(server.req.get(), &server.res), 0);
    EXPECT_EQ(server.res.code, kUntouched) << "the server step sets no code";
    key.p = Value(server.Data(), "p");
    key.credential = Value(server.Data(), "c");
    // The server step also leaves its side of the key in the process-wide record. The next key
    // replaces it, so a test has to copy the server's share before making another.
    EXPECT_EQ(key.P(), Bytes(gDRAV_PTX_ALL_PARAM.ptx_pubkey, gDRAV_PTX_ALL_PARAM.ptx_pubkey + 65));
    return key;
}

// The step's code goes out through the pointer because the records are freed on return.
long VerifyShares(const JointKey& key, const std::string& credential, int64_t* code) {
    Step step("{\"ptx_d1\":\"" + key.d1 + "\",\"ptx_pubkey\":\"" + key.p +
              "\",\"ptx_credential\":\"" + credential + "\"}");
    const long rc = l_ci4doPTX_Client_VerifyKeyShares(step.req.get(), &step.res);
    *code = step.res.code;
    return rc;
}

TEST(PtxSteps, KeySharesAreNewAndChecked) {
    const JointKey key = MakeKey();
    const JointKey other = MakeKey();
    EXPECT_NE(key.d1, other.d1);
    int64_t code = kUntouched;
    EXPECT_EQ(VerifyShares(key, key.credential, &code), 0);
    EXPECT_EQ(code, 0);
    // A credential from another key does not fit this key's d1 and P.
    EXPECT_EQ(VerifyShares(key, other.credential, &code), 12);
    EXPECT_EQ(code, 12) << "the code is set whatever the result";
}

TEST(PtxSteps, SignatureAssembledFromTheSharesVerifiesWithOpenSsl) {
    const JointKey key = MakeKey();
    // The server's share of the key just made, needed because its signing function is called
    // directly below.
    Bytes d2(gDRAV_PTX_ALL_PARAM.ptx_d2, gDRAV_PTX_ALL_PARAM.ptx_d2 + 32);
    const Bytes message = {'s', 't', 'e', 'p', 's'};

    Step share("{\"ptx_pubkey\":\"" + key.p + "\",\"raw\":\"" + Base64(message) + "\"}");
    // The ID enters SM2's digest together with the public key, so it must be the one OpenSSL
    // verifies with. The terminator is not copied; the slot is already zeroed.
    std::memcpy(share.req->ptx_userId, ptx_test::kSm2DefaultId, strlen(ptx_test::kSm2DefaultId));
    ASSERT_EQ(l_ci4doPTX_Client_CreateSigShareWithPubKey(share.req.get(), &share.res), 0);
    EXPECT_EQ(share.res.code, 0);
    const std::string text = share.Data();
    const Bytes e = Unbase64(Value(text, "digest"));
    const Bytes q1 = Unbase64(Value(text, "q1"));
    // Both sizes are fatal checks, since the server's function takes bare pointers.
    ASSERT_EQ(e.size(), 32u);
    ASSERT_EQ(q1.size(), 65u);

    uint8_t r[32], s2[32], s3[32];
    ASSERT_EQ(PTX_Server_CreateSigShare(e.data(), q1.data(), d2.data(), r, s2, s3), 0u);
    // The client's secrets d1 and k1 meet the server's r, s2 and s3 only here; neither side's
    // values alone give the signature.
    Step assembly("{\"ptx_d1\":\"" + key.d1 + "\",\"ptx_k1\":\"" + Value(text, "k1") +
                  "\",\"ptx_r\":\"" + Base64(Bytes(r, r + 32)) + "\",\"ptx_s2\":\"" +
                  Base64(Bytes(s2, s2 + 32)) + "\",\"ptx_s3\":\"" + Base64(Bytes(s3, s3 + 32)) +
                  "\"}");
    ASSERT_EQ(l_ci4doPTX_Client_AssemblySigEncode(assembly.req.get(), &assembly.res), 0);
    EXPECT_EQ(assembly.res.code, 0);
    const Bytes signature = Unbase64(assembly.Data());
    const ptx_test::Pkey pkey = ptx_test::Sm2PublicKey(key.P().data());
    EXPECT_TRUE(ptx_test::OpenSslSm2Verify(pkey.get(), message.data(), message.size(),
                                           signature.data(), signature.size()));

    // All slots stay zero, and the assembly refuses them without setting a code or data, unlike
    // the key share check, which sets its code on failure too.
    Step zero;  // no shares at all
    EXPECT_EQ(l_ci4doPTX_Client_AssemblySigEncode(zero.req.get(), &zero.res), 14);
    EXPECT_EQ(zero.res.code, kUntouched);
    EXPECT_EQ(zero.res.data, nullptr);
    Step notBase64("{\"ptx_pubkey\":\"" + key.p + "\",\"raw\":\"*\"}");
    EXPECT_EQ(l_ci4doPTX_Client_CreateSigShareWithPubKey(notBase64.req.get(), &notBase64.res), -1);
    EXPECT_EQ(notBase64.res.code, kUntouched);
}

TEST(PtxSteps, DecryptionCombinesOpenSslCiphertexts) {
    const JointKey key = MakeKey();
    const Bytes d2Inv(gDRAV_PTX_ALL_PARAM.ptx_d2_inv, gDRAV_PTX_ALL_PARAM.ptx_d2_inv + 32);
    const ptx_test::Pkey pkey = ptx_test::Sm2PublicKey(key.P().data());
    // Returns a whole request, with d1's inverse beside the ciphertext, as the plaintext share
    // step needs both.
    const auto encrypt = [&](const Bytes& message) {
        Bytes ciphertext;
        EXPECT_TRUE(ptx_test::OpenSslSm2Crypt(pkey.get(), true, message.data(), message.size(),
                                              ciphertext));
        return "{\"ptx_d1_inv\":\"" + key.d1Inv + "\",\"raw\":\"" + Base64(ciphertext) + "\"}";
    };

    for (size_t length : {size_t(1), size_t(130)}) {
        SCOPED_TRACE(length);
        const Bytes message(length, 0x5a);
        Step share(encrypt(message));
        ASSERT_EQ(l_ci4doPTX_Client_CreatePlaintextShare(share.req.get(), &share.res), 0);
        const std::string text = share.Data();
        // C2 is as long as the message in SM2, so its length gives the plaintext's.
        EXPECT_EQ(Value(text, "c2_len"), std::to_string(length));
        const Bytes t1 = Unbase64(Value(text, "t1"));
        ASSERT_EQ(t1.size(), 65u);
        uint8_t t2[65];
        ASSERT_EQ(PTX_Server_CreatePlaintextShare(t1.data(), d2Inv.data(), t2), 0u);

        // The closing brace is left off so that the right and the wrong T2 can each be appended.
        // The length goes in as a bare number, the rest as strings.
        const std::string shares = "{\"ptx_c1\":\"" + Value(text, "c1") + "\",\"ptx_c2\":\"" +
                                   Value(text, "c2") + "\",\"ptx_c3\":\"" + Value(text, "c3") +
                                   "\",\"ptx_c2_len\":" + Value(text, "c2_len");
        Step combine(shares + ",\"ptx_t2\":\"" + Base64(Bytes(t2, t2 + 65)) + "\"}");
        ASSERT_EQ(l_ci4doPTX_Client_CombinePlaintextShares(combine.req.get(), &combine.res), 0);
        EXPECT_EQ(combine.res.code, 0);
        // The step returns its whole 1024-byte buffer: a message of 130 bytes is followed by 894
        // zeros.
        Bytes expected(1024, 0);
        std::copy(message.begin(), message.end(), expected.begin());
        EXPECT_EQ(Unbase64(combine.Data()), expected) << "the message followed by zeros";

        // T1 has the size of T2 and was accepted as a point by the server's function, so it is the
        // combined result that is refused, not the form of the input.
        Step wrong(shares + ",\"ptx_t2\":\"" + Value(text, "t1") + "\"}");
        EXPECT_EQ(l_ci4doPTX_Client_CombinePlaintextShares(wrong.req.get(), &wrong.res), 21)
            << "T1 where T2 belongs";
        EXPECT_EQ(wrong.res.code, kUntouched);
        EXPECT_EQ(wrong.res.data, nullptr);
    }

    Step tooLong(encrypt(Bytes(131, 1)));
    EXPECT_EQ(l_ci4doPTX_Client_CreatePlaintextShare(tooLong.req.get(), &tooLong.res), 25)
        << "C2 beyond its slot";
    EXPECT_EQ(tooLong.res.code, kUntouched);
    // Only the length is given: 131 is refused with a code of its own, though the other slots are
    // empty.
    Step longLength("{\"ptx_c2_len\":131}");
    EXPECT_EQ(l_ci4doPTX_Client_CombinePlaintextShares(longLength.req.get(), &longLength.res), 24);
    // Valid base64, but only three bytes, so decoding succeeds and reading it as a ciphertext
    // fails.
    Step notCiphertext("{\"ptx_d1_inv\":\"" + key.d1Inv + "\",\"raw\":\"AAEC\"}");
    EXPECT_EQ(l_ci4doPTX_Client_CreatePlaintextShare(notCiphertext.req.get(), &notCiphertext.res),
              18);
}

}  // namespace
