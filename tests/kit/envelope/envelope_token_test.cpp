// Envelopes and wrapped keys opened with the token's keys on the virtual token (through the token
// library), for envelopes the kit makes and envelopes OpenSSL makes; and the envelope, cipher and
// file commands through DRAV_C_CI with JSON requests.

#include <cjson/cJSON.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>
#include <sys/stat.h>

#include <cstring>
#include <string>

#include "EnvelopeTestKeys.h"
#include "KitScratch.h"
#include "KitTokenContext.h"
#include "base/drav_c_codes.h"
#include "ci/frame/drav_ci.h"
#include "envelope/api/drav_c_envelope.h"
#include "envelope/codec/pkcs7_enveloper.h"
#include "token/keys/vlto_gm_skf_keys.h"
#include "util/drav_c_base64.h"

namespace {

using EnvTest::Fetch;
using EnvTest::KitEnvelope;
using KitTest::Bytes;
using KitTest::CTokenContext;
using KitTest::kUserPin;

// Cuts a returned long to 32 bits so that it can be compared with the unsigned DRAV_E_ constants.
// The commands in this program report their codes in JSON and go through Signed instead.
uint32_t Code(long rc) {
    return static_cast<uint32_t>(rc);
}

// Creates a pair in the container the context has open and returns the exported public key, cut to
// its real length. The check is an EXPECT because an ASSERT can only be used in a function that
// returns nothing.
Bytes GenKeyPair(CTokenContext& c, uint32_t kind, uint32_t bits) {
    Bytes key(1024);
    uint32_t length = static_cast<uint32_t>(key.size());
    EXPECT_EQ(GM_SKF_CTX_GenKeyPair(c.ctx, kind, bits, key.data(), &length), 0);
    key.resize(length);
    return key;
}

// The token's keys for the whole executable: an RSA-2048 pair in the RSA signing container
// (the token library decrypts with it whatever key flag is asked), one in the RSA encryption
// container, the SM2 signing pair and an SM2 exchange pair imported from OpenSSL; certificates
// of the public keys by a test CA.
struct TokenKeys {
    TokenKeys() {
        CTokenContext c;
        // The token is prepared once, before any key is made. Each container is then opened, used
        // and closed before the next, since the context holds one at a time.
        c.Fresh();
        c.Open(DRAV_USAGE_RSA_SIGN);
        rsa = KitTest::PublicKeyFromSpki(GenKeyPair(c, 2, 2048));
        c.Close();
        c.Open(DRAV_USAGE_RSA_ENC);
        rsaEnc = KitTest::PublicKeyFromSpki(GenKeyPair(c, 2, 2048));
        c.Close();
        c.Open(DRAV_USAGE_SM2_SIGN);
        sm2Sign = KitTest::Sm2PublicKey(GenKeyPair(c, 2, 0));
        // The exchange pair is wrapped for the public key of the signing pair, so the signing pair
        // must exist first and its container must still be open for the import. The private half
        // of sm2Exchange stays available to the tests.
        const Bytes blob = KitTest::Sm2EnvelopedKeyPair(sm2Sign.get(), &sm2Exchange);
        EXPECT_EQ(GM_SKF_CTX_ImportEncKeyPair(c.ctx, 0, blob.data(), 388), 0);
        c.Close();
        // Three different serials keep the certificates apart although one CA issues them all. The
        // CA key is ready by now because its member initialiser runs before the constructor's
        // body.
        rsaCert = EnvTest::Certificate(rsa.get(), ca.get(), 11);
        rsaEncCert = EnvTest::Certificate(rsaEnc.get(), ca.get(), 13);
        sm2Cert = EnvTest::Certificate(sm2Exchange.get(), ca.get(), 12);
    }
    EnvTest::Pkey ca = EnvTest::NewSm2Key();
    KitTest::Pkey rsa;
    KitTest::Pkey rsaEnc;
    KitTest::Pkey sm2Sign;
    KitTest::Pkey sm2Exchange;
    Bytes rsaCert;
    Bytes rsaEncCert;
    Bytes sm2Cert;
};

// The token is set up on the first call and the keys are kept for the rest of the run. The
// certificates fit only while the token holds these pairs, so a test that makes or imports keys in
// the same containers would break the ones after it.
const TokenKeys& Keys() {
    static const TokenKeys* keys = new TokenKeys();
    return *keys;
}

// Ties a token handle to a scope, so it is also released when an assertion leaves a test early. A
// constructor returns nothing, so the result is kept in rc for the caller to check. The object
// must not be copied, because each copy would finalize the same handle.
class Handle {
public:
    Handle() { rc = DRAV_C_Initialize(&handle, 0, KitTest::TokenKeySn().c_str(), 0); }
    ~Handle() { DRAV_C_Finalize(handle); }
    DRAV_HANDLE handle = nullptr;
    long rc = 0;
};

long Open(const Bytes& envelope, uint32_t keyFlag, Bytes* plain, const char* pin = kUserPin) {
    Handle h;
    EXPECT_EQ(h.rc, 0);
    // The plaintext is shorter than its envelope, so this size is enough without a query first.
    plain->assign(envelope.size() + 16, 0);
    uint32_t length = static_cast<uint32_t>(plain->size());
    const long rc = DRAV_C_DecodeEnveloper(h.handle, pin, envelope.data(),
                                           static_cast<uint32_t>(envelope.size()), keyFlag,
                                           plain->data(), &length);
    // On failure plain is cut to nothing, so a plaintext from an earlier call cannot be taken for
    // the result of this one.
    plain->resize(rc == 0 ? length : 0);
    return rc;
}

// The text has 53 bytes, three full blocks and 5 bytes more, so padding brings it to 64. The
// ciphertext length and the plaintext length therefore differ, which the size checks below rely
// on.
const Bytes kData = EnvTest::BytesOf("data in an envelope for the token's key, three blocks");

TEST(TokenEnvelope, Pkcs7FromTheKitAndFromOpenSslOpenWithTheTokensRsaKey) {
    // Key flag non-zero: the RSA signing area's key; 0: the RSA encryption area's.
    for (uint32_t keyFlag : {0u, 1u}) {
        SCOPED_TRACE(keyFlag);
        // The certificate has to be the one for the area that the flag selects, because the
        // envelope is encrypted to that public key.
        const Bytes& cert = keyFlag != 0 ? Keys().rsaCert : Keys().rsaEncCert;
        const Bytes openssl = EnvTest::OpenSslPkcs7Envelope(cert, kData);
        ASSERT_FALSE(openssl.empty());
        for (const Bytes& envelope : {KitEnvelope(cert, kData), openssl}) {
            Bytes plain;
            ASSERT_EQ(Open(envelope, keyFlag, &plain), 0);
            EXPECT_EQ(plain, kData);
        }
    }
    const Bytes kit = KitEnvelope(Keys().rsaCert, kData);
    // A wrong PIN is the token's answer; an envelope for another key never yields a plaintext.
    Bytes plain;
    // The exact code comes from the token and is not fixed here; it only has to be a failure. The
    // same envelope opens with the right PIN in the size query below, so the PIN is the only
    // difference.
    EXPECT_NE(Open(kit, 1, &plain, "00000000"), 0);
    EXPECT_TRUE(plain.empty());
    EnvTest::Pkey other = EnvTest::NewRsaKey(2048);
    // The envelope is well formed but made for a key the token does not hold, so parsing succeeds
    // and the failure has to come from unwrapping the key or from what follows it.
    const Bytes foreign = KitEnvelope(EnvTest::Certificate(other.get(), other.get()), kData);
    EXPECT_NE(Open(foreign, 1, &plain), 0);
    EXPECT_TRUE(plain.empty());
    // The output rule: the size query, and a short buffer.
    Handle h;
    uint32_t length = 0;
    ASSERT_EQ(DRAV_C_DecodeEnveloper(h.handle, kUserPin, kit.data(),
                                     static_cast<uint32_t>(kit.size()), 1, nullptr, &length),
              0);
    // The query gives the exact 53 bytes, not the 64 of the ciphertext. That number depends on the
    // padding, so even a size query has to decrypt and needs the right PIN.
    EXPECT_EQ(length, kData.size());
    length -= 1;
    Bytes out(length);
    // A buffer of 52 bytes is one too short. The call refuses it and puts the full 53 back into
    // length.
    EXPECT_EQ(
        Code(DRAV_C_DecodeEnveloper(h.handle, kUserPin, kit.data(),
                                    static_cast<uint32_t>(kit.size()), 1, out.data(), &length)),
        DRAV_E_BUFFER_TOO_SMALL);
    EXPECT_EQ(length, kData.size());
    // A null handle is answered with a plain -1, not with a DRAV_E_ code.
    EXPECT_EQ(DRAV_C_DecodeEnveloper(nullptr, kUserPin, kit.data(), 10, 1, out.data(), &length),
              -1);
}

TEST(TokenEnvelope, Sm2EnvelopeOpensWithTheTokensExchangeKey) {
    const Bytes kit = KitEnvelope(Keys().sm2Cert, kData);
    // The opener works on the content where it lies in the envelope, so a copy is kept to show
    // that the caller's bytes are not changed by it.
    const Bytes before = kit;
    Bytes plain;
    ASSERT_EQ(Open(kit, 0, &plain), 0);
    EXPECT_EQ(plain, kData);
    EXPECT_EQ(kit, before);
    // Made of OpenSSL's SM2 and SM4 ciphertexts, in the kit's structure.
    const Bytes key = EnvTest::BytesOf("openssl sm4 key!");
    // The key is 16 bytes, as SM4 needs. Wrapping it and encrypting the data with OpenSSL leaves
    // only the outer structure to the kit, so the token is tested on ciphertexts the kit had no
    // part in.
    const Bytes wrapped = EnvTest::Sm2Encrypt(Keys().sm2Exchange.get(), key);
    const Bytes content = EnvTest::Sm4EcbEncrypt(key, kData);
    Bytes envelope(4096);
    uint32_t length = static_cast<uint32_t>(envelope.size());
    // The length goes in as the capacity and comes out as the real size, to which the buffer is
    // then cut.
    ASSERT_EQ(l_encodeSM2EnveloperWithCert_ex(
                  Keys().sm2Cert.data(), static_cast<uint32_t>(Keys().sm2Cert.size()), 2,
                  wrapped.data(), static_cast<uint32_t>(wrapped.size()), 1025, content.data(),
                  static_cast<uint32_t>(content.size()), envelope.data(), &length),
              0);
    envelope.resize(length);
    ASSERT_EQ(Open(envelope, 0, &plain), 0);
    EXPECT_EQ(plain, kData);
    // C3 no longer matches: the token refuses the key, nothing comes out.
    Bytes damaged = EnvTest::Sm2Encrypt(Keys().sm2Exchange.get(), key);
    // The ciphertext ends with the 16 encrypted key bytes, preceded by their 2-byte header and the
    // 32-byte hash. Counting 20 back from the end therefore hits the last but one byte of the
    // hash. The DER stays valid, so the builder accepts it and only the token can notice.
    damaged[damaged.size() - 20] ^= 0x01;
    // The first build shrank the buffer and overwrote length, so both are set back to the full
    // 4096 before the next one.
    length = 4096;
    envelope.resize(length);
    ASSERT_EQ(l_encodeSM2EnveloperWithCert_ex(
                  Keys().sm2Cert.data(), static_cast<uint32_t>(Keys().sm2Cert.size()), 2,
                  damaged.data(), static_cast<uint32_t>(damaged.size()), 1025, content.data(),
                  static_cast<uint32_t>(content.size()), envelope.data(), &length),
              0);
    envelope.resize(length);
    EXPECT_NE(Open(envelope, 0, &plain), 0);
    EXPECT_TRUE(plain.empty());
}

TEST(TokenEnvelope, WrappedKeysDecryptInTheToken) {
    Handle h;
    const Bytes secret = EnvTest::BytesOf("sixteen byte key");
    Bytes plain;
    const Bytes rsaCipher = KitTest::RsaEncrypt(Keys().rsaEnc.get(), secret);
    ASSERT_EQ(Fetch(&plain,
                    [&](unsigned char* out, uint32_t* length) {
                        // The 2 selects the RSA encryption container, which holds the partner of
                        // the public key used just above. The two have to be changed together.
                        return DRAV_C_DoRsaAsymDecrypte(h.handle, kUserPin, rsaCipher.data(),
                                                        static_cast<uint32_t>(rsaCipher.size()), 2,
                                                        out, length);
                    }),
              0);
    EXPECT_EQ(plain, secret);
    // This ciphertext is made for the signing pair, and the 1 in the call below selects that pair,
    // not the exchange one.
    const Bytes blob = KitTest::Sm2CipherBlob(Keys().sm2Sign.get(), secret);
    ASSERT_EQ(Fetch(&plain,
                    [&](unsigned char* out, uint32_t* length) {
                        return DRAV_C_DoSM2DecryptWithCryptoDevice(
                            h.handle, kUserPin, 1, blob.data(), static_cast<uint32_t>(blob.size()),
                            out, length);
                    }),
              0);
    EXPECT_EQ(plain, secret);
}

TEST(TokenEnvelope, VendorEnvelopeWithTheToken) {
    Handle h;
    // 0x402 (SM4-CBC) is no software algorithm: the token runs it with the key as its session key.
    for (uint32_t algorithm : {DRAV_SYM_QRTN, DRAV_SYM_SM4_ECB, 0x402u}) {
        SCOPED_TRACE(algorithm);
        Bytes envelope;
        ASSERT_EQ(Fetch(&envelope,
                        [&](unsigned char* out, uint32_t* length) {
                            // Only the public key from the certificate is needed to seal, so no
                            // PIN is passed. Opening uses the token's private key and takes one.
                            return DRAV_C_EncodeRsaVeltoEnveloperWithCryptoDevice(
                                h.handle, Keys().rsaCert.data(),
                                static_cast<uint32_t>(Keys().rsaCert.size()), algorithm,
                                kData.data(), static_cast<uint32_t>(kData.size()), out, length);
                        }),
                  0);
        Bytes plain;
        ASSERT_EQ(Fetch(&plain,
                        [&](unsigned char* out, uint32_t* length) {
                            return DRAV_C_DecodeRsaVeltoEnveloperWithCryptoDevice(
                                h.handle, kUserPin, algorithm, envelope.data(),
                                static_cast<uint32_t>(envelope.size()), out, length);
                        }),
                  0);
        EXPECT_EQ(plain, kData);
        uint32_t length = 64;
        // The first 256 bytes hold the wrapped key, so an input of that length has no ciphertext.
        // It is refused for the token's algorithm just as for the software ones.
        EXPECT_EQ(Code(DRAV_C_DecodeRsaVeltoEnveloperWithCryptoDevice(
                      h.handle, kUserPin, algorithm, envelope.data(), 256, plain.data(), &length)),
                  DRAV_E_INVALID_ARGUMENT);
    }
}

// --- The commands through DRAV_C_CI ---

struct JsonFree {
    // Lets a unique_ptr release a parsed tree together with its children. Items looked up in a
    // tree are borrowed and must not be freed on their own.
    void operator()(cJSON* json) const { cJSON_Delete(json); }
};
using Json = std::unique_ptr<cJSON, JsonFree>;

// A failed conversion gives an empty string, which then shows up as a failed command or comparison
// in the test. The text comes from OpenSSL's allocator and has to go back to it.
std::string B64(const Bytes& bytes) {
    char* text = nullptr;
    if (drav_c_utils_hex2b64(bytes.data(), static_cast<uint32_t>(bytes.size()), &text) != 0) {
        return std::string();
    }
    std::string out(text);
    OPENSSL_free(text);
    return out;
}

Bytes Unb64(const std::string& text) {
    unsigned char* data = nullptr;
    uint32_t length = 0;
    if (drav_c_utils_b64tohex(text.c_str(), &data, &length) != 0) {
        return Bytes();
    }
    // The length is taken from the decoder because the data may contain zero bytes. As in B64, a
    // failure returns an empty result.
    Bytes out(data, data + length);
    OPENSSL_free(data);
    return out;
}

// A request built with cJSON from string and number members; the answer parsed.
Json Ci(std::initializer_list<std::pair<const char*, std::string>> strings,
        std::initializer_list<std::pair<const char*, double>> numbers) {
    Json request(cJSON_CreateObject());
    for (const auto& member : strings) {
        cJSON_AddStringToObject(request.get(), member.first, member.second.c_str());
    }
    for (const auto& member : numbers) {
        cJSON_AddNumberToObject(request.get(), member.first, member.second);
    }
    char* text = cJSON_PrintUnformatted(request.get());
    // DRAV_C_CI takes no size for the answer, so the caller must supply enough room. One mebibyte
    // is far more than these answers need, and the zeros it starts with end the text for the
    // parser.
    std::string response(1 << 20, '\0');
    DRAV_C_CI(text, &response[0]);
    cJSON_free(text);
    // An answer that is not JSON gives a null pointer. The lookups below accept it and report a
    // missing member.
    return Json(cJSON_Parse(response.c_str()));
}

int64_t CodeOf(const Json& answer) {
    const cJSON* code = cJSON_GetObjectItemCaseSensitive(answer.get(), "code");
    // The value 12345 marks an answer without a code. It is neither 0 nor one of the expected
    // errors, so such an answer cannot pass a check for success.
    return code != nullptr ? static_cast<int64_t>(code->valuedouble) : 12345;
}

std::string DataOf(const Json& answer) {
    const cJSON* data = cJSON_GetObjectItemCaseSensitive(answer.get(), "data");
    // Only a string is returned. Some commands answer with an object under "data", and those are
    // read directly by the test.
    return cJSON_IsString(data) ? data->valuestring : std::string();
}

// The commands write these codes as signed numbers, so a constant with its top bit set appears as
// a negative one; 0xFFFFFFFF would be -1. The step through 32 bits sets the sign before the value
// is widened.
int64_t Signed(uint32_t code) {
    return static_cast<int32_t>(code);
}

TEST(Commands, EnvelopeMadeAndOpenedThroughTheCommandInterface) {
    const std::string sn = KitTest::TokenKeySn();
    for (const Bytes* cert : {&Keys().rsaCert, &Keys().sm2Cert}) {
        // The addresses are compared, not the contents. This works because the keys object stays
        // in place for the whole run.
        const bool rsa = cert == &Keys().rsaCert;
        SCOPED_TRACE(rsa);
        // The member signDataType with value 1 says that "raw" is base64. Without it, as in the
        // request further down, the characters of the text are the data themselves.
        Json made =
            Ci({{"cert", B64(*cert)}, {"raw", B64(kData)}}, {{"type", 302}, {"signDataType", 1}});
        ASSERT_EQ(CodeOf(made), 0);
        // The usage follows the recipient: 1 picks the RSA signing key, and 0 leads to the SM2
        // exchange key for the other certificate.
        Json opened = Ci({{"keySN", sn}, {"pin", kUserPin}, {"raw", DataOf(made)}},
                         {{"type", 303}, {"usage", rsa ? 1 : 0}});
        ASSERT_EQ(CodeOf(opened), 0);
        EXPECT_EQ(Unb64(DataOf(opened)), kData);
    }
    // val as characters (typID 0).
    Json made = Ci({{"cert", B64(Keys().rsaCert)}, {"raw", "plain characters"}}, {{"type", 302}});
    Json opened = Ci({{"keySN", sn}, {"pin", kUserPin}, {"raw", DataOf(made)}},
                     {{"type", 303}, {"usage", 1}});
    EXPECT_EQ(Unb64(DataOf(opened)), EnvTest::BytesOf("plain characters"));
    // Required inputs, bad base64, a wrong PIN.
    EXPECT_EQ(CodeOf(Ci({{"raw", "x"}}, {{"type", 302}})), Signed(DRAV_E_INVALID_ARGUMENT));
    EXPECT_EQ(CodeOf(Ci({{"keySN", sn}}, {{"type", 303}})), Signed(DRAV_E_INVALID_ARGUMENT));
    // The request has no PIN either, but the base64 error is reported, so the input is decoded
    // before the token is asked for anything.
    EXPECT_EQ(CodeOf(Ci({{"keySN", sn}, {"raw", "!!"}}, {{"type", 303}})),
              Signed(DRAV_E_BASE64_DECODE));
    Json wrongPin = Ci({{"keySN", sn}, {"pin", "99999999"}, {"raw", DataOf(made)}},
                       {{"type", 303}, {"usage", 1}});
    EXPECT_NE(CodeOf(wrongPin), 0);
    // A failed command leaves "data" out altogether, so no part of a plaintext reaches the caller.
    EXPECT_EQ(cJSON_GetObjectItemCaseSensitive(wrongPin.get(), "data"), nullptr);
}

TEST(Commands, WrappedKeysDecryptedThroughTheCommandInterface) {
    const std::string sn = KitTest::TokenKeySn();
    const Bytes secret = EnvTest::BytesOf("wrapped secret");
    // Types 901 and 304 are the command forms of the RSA and SM2 calls tested directly above. The
    // usage values 2 and 1 pick the same keys as the flags do there.
    Json rsa = Ci({{"keySN", sn},
                   {"pin", kUserPin},
                   {"raw", B64(KitTest::RsaEncrypt(Keys().rsaEnc.get(), secret))}},
                  {{"type", 901}, {"usage", 2}});
    ASSERT_EQ(CodeOf(rsa), 0);
    EXPECT_EQ(Unb64(DataOf(rsa)), secret);
    Json sm2 = Ci({{"keySN", sn},
                   {"pin", kUserPin},
                   {"raw", B64(KitTest::Sm2CipherBlob(Keys().sm2Sign.get(), secret))}},
                  {{"type", 304}, {"usage", 1}});
    ASSERT_EQ(CodeOf(sm2), 0);
    EXPECT_EQ(Unb64(DataOf(sm2)), secret);
}

TEST(Commands, VendorEnvelopes) {
    // 306 in software for a PEM public key, opened by OpenSSL (key) and the kit's QRTN.
    EnvTest::Pkey rsa = EnvTest::NewRsaKey(2048);
    Json made =
        Ci({{"cert", B64(EnvTest::BytesOf(EnvTest::PublicPem(rsa.get())))}, {"raw", "vendor text"}},
           {{"type", 306}});
    ASSERT_EQ(CodeOf(made), 0);
    const Bytes envelope = Unb64(DataOf(made));
    // The split at 256 below needs at least that many bytes, so a shorter answer has to stop the
    // test here.
    ASSERT_GT(envelope.size(), 256u);
    const Bytes key =
        EnvTest::RsaDecrypt(rsa.get(), Bytes(envelope.begin(), envelope.begin() + 256));
    Bytes plain(envelope.size());
    uint32_t length = static_cast<uint32_t>(plain.size());
    // The request named no algorithm, so opening with 6 also checks which one the command takes by
    // default.
    ASSERT_EQ(DRAV_C_DoSymDecryptWithAlgID(
                  6, envelope.data() + 256, static_cast<uint32_t>(envelope.size() - 256),
                  key.data(), static_cast<uint32_t>(key.size()), plain.data(), &length),
              0);
    plain.resize(length);
    EXPECT_EQ(plain, EnvTest::BytesOf("vendor text"));

    // 313 and 314 with the first plugged token (no keySN), algorithm 6.
    Json sealed = Ci({{"cert", B64(Keys().rsaCert)}, {"raw", B64(kData)}},
                     {{"type", 313}, {"algID", 6}, {"wrapperType", 1}});
    ASSERT_EQ(CodeOf(sealed), 0);
    // Sealing with wrapperType 1 treats "raw" as base64, so the opened data must equal kData and
    // not its base64 text.
    Json opened = Ci({{"pin", kUserPin}, {"raw", DataOf(sealed)}}, {{"type", 314}, {"algID", 6}});
    ASSERT_EQ(CodeOf(opened), 0);
    EXPECT_EQ(Unb64(DataOf(opened)), kData);
    // The number 5 is not accepted by this command, and the answer is the argument error. Command
    // 307 below reports an unknown algorithm differently, as not supported.
    EXPECT_EQ(
        CodeOf(Ci({{"cert", B64(Keys().rsaCert)}, {"raw", "x"}}, {{"type", 313}, {"algID", 5}})),
        Signed(DRAV_E_INVALID_ARGUMENT));
}

TEST(Commands, SymmetricAlgorithmTable) {
    const std::string key = B64(EnvTest::BytesOf("0123456789abcdef"));
    const std::string five = B64(EnvTest::BytesOf("12345"));
    // Usage 0 encrypts and 1 decrypts. Other values are refused, as the table below shows.
    Json sm4 = Ci({{"symKey", key}, {"raw", five}}, {{"type", 307}, {"algID", 1025}, {"usage", 0}});
    ASSERT_EQ(CodeOf(sm4), 0);
    EXPECT_EQ(Unb64(DataOf(sm4)), EnvTest::Sm4EcbEncrypt(EnvTest::BytesOf("0123456789abcdef"),
                                                         EnvTest::BytesOf("12345")));
    Json back =
        Ci({{"symKey", key}, {"raw", DataOf(sm4)}}, {{"type", 307}, {"algID", 1025}, {"usage", 1}});
    EXPECT_EQ(Unb64(DataOf(back)), EnvTest::BytesOf("12345"));
    // Without algID: the message cipher (6), whose ciphertext is 8 bytes for 5.
    Json qrtn = Ci({{"symKey", key}, {"raw", five}}, {{"type", 307}});
    ASSERT_EQ(CodeOf(qrtn), 0);
    // The cipher works in blocks of 8 bytes, so 5 bytes grow to 8, where SM4 would give 16. This
    // tells the two apart without knowing the ciphertext.
    EXPECT_EQ(Unb64(DataOf(qrtn)).size(), 8u);
    struct Case {
        const char* name;
        Json answer;
        uint32_t code;
    };
    // The requests run while the table is being built, so the loop only compares. Json can be
    // moved but not copied, which rules out a vector filled from a braced list. A missing key
    // gives the base64 error, but missing data gives the argument error.
    Case cases[] = {
        {"no key", Ci({{"raw", five}}, {{"type", 307}}), DRAV_E_BASE64_DECODE},
        {"no data", Ci({{"symKey", key}}, {{"type", 307}}), DRAV_E_INVALID_ARGUMENT},
        {"unknown algorithm",
         Ci({{"symKey", key}, {"raw", five}}, {{"type", 307}, {"algID", 0x101}}),
         DRAV_E_NOT_SUPPORTED},
        {"unknown direction", Ci({{"symKey", key}, {"raw", five}}, {{"type", 307}, {"usage", 2}}),
         DRAV_E_INVALID_ARGUMENT},
        {"wrong key",
         Ci({{"symKey", B64(EnvTest::BytesOf("fedcba9876543210"))}, {"raw", DataOf(sm4)}},
            {{"type", 307}, {"algID", 1025}, {"usage", 1}}),
         DRAV_E_PADDING},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CodeOf(c.answer), Signed(c.code));
    }
}

std::string FileText(const std::string& path) {
    return KitTest::ReadFile(path);
}

TEST(Commands, FilesUnderAPinKeyAndUnderAnEnvelope) {
    KitTest::CKitScratch scratch;
    const std::string path = scratch.Path("report.bin");
    std::string content(70000, '\0');
    for (size_t i = 0; i < content.size(); ++i) {
        // The pattern contains zero bytes, so a file command that treated the content as text
        // would cut it short. With 70000 bytes the file is exactly 4375 blocks of 16.
        content[i] = static_cast<char>(i * 31);
    }
    ASSERT_TRUE(KitTest::WriteFile(path, content));

    // 311 then 312 with the same PIN; a second 311 finds the ".enc" file and refuses.
    Json enc = Ci({{"pin", "file pin"}, {"raw", path}}, {{"type", 311}});
    ASSERT_EQ(CodeOf(enc), 0);
    // Here "data" is a string that itself contains JSON, so it is parsed a second time. Command
    // 308 further down returns a real object instead.
    Json encData(cJSON_Parse(DataOf(enc).c_str()));
    ASSERT_NE(encData, nullptr);
    EXPECT_STREQ(cJSON_GetObjectItemCaseSensitive(encData.get(), "encpath")->valuestring,
                 (path + ".enc").c_str());
    // The file key is SHA-256 of the PIN folded to 16 bytes; OpenSSL's SM4-ECB decrypts.
    unsigned char h[32];
    EVP_Digest("file pin", 8, h, nullptr, EVP_sha256(), nullptr);
    Bytes fileKey(16);
    for (int i = 0; i < 16; ++i) {
        // The second half of the hash is XORed onto the first, so byte 0 is h[0] ^ h[16] and byte
        // 15 is h[15] ^ h[31].
        fileKey[i] = h[i] ^ h[i + 16];
    }
    const std::string encrypted = FileText(path + ".enc");
    EXPECT_EQ(EnvTest::Sm4EcbDecrypt(fileKey, EnvTest::BytesOf(encrypted)),
              EnvTest::BytesOf(content));
    // The code for an existing output file is compared by its unsigned value here, without Signed,
    // unlike the errors of the other commands.
    EXPECT_EQ(CodeOf(Ci({{"pin", "file pin"}, {"raw", path}}, {{"type", 311}})),
              static_cast<int64_t>(DRAV_E_HOST_FILE_OPEN));
    Json dec = Ci({{"pin", "file pin"}, {"raw", path + ".enc"}}, {{"type", 312}});
    ASSERT_EQ(CodeOf(dec), 0);
    Json decData(cJSON_Parse(DataOf(dec).c_str()));
    ASSERT_NE(decData, nullptr);
    EXPECT_STREQ(cJSON_GetObjectItemCaseSensitive(decData.get(), "raw")->valuestring,
                 (path + ".enc.dec").c_str());
    // The output name is the input name with ".dec" added, so the original file is neither
    // overwritten nor needed for the comparison.
    EXPECT_EQ(FileText(path + ".enc.dec"), content);
    // A wrong PIN leaves no ".dec" file behind.
    ASSERT_EQ(rename((path + ".enc.dec").c_str(), scratch.Path("kept").c_str()), 0);
    // The good output was moved away first. Left in place it would make the stat below succeed,
    // and the check could not tell an old file from a new one.
    EXPECT_NE(CodeOf(Ci({{"pin", "other pin"}, {"raw", path + ".enc"}}, {{"type", 312}})), 0);
    struct stat st;
    EXPECT_NE(stat((path + ".enc.dec").c_str(), &st), 0);

    // 310: digests against OpenSSL (SHA-256 by default, SM3 by code 1).
    unsigned char digest[32];
    EVP_Digest(content.data(), content.size(), digest, nullptr, EVP_sha256(), nullptr);
    EXPECT_EQ(DataOf(Ci({{"raw", path}}, {{"type", 310}})), B64(Bytes(digest, digest + 32)));
    EVP_Digest(content.data(), content.size(), digest, nullptr, EVP_sm3(), nullptr);
    const std::string sm3 = DataOf(Ci({{"raw", path}}, {{"type", 310}, {"algID", 1}}));
    EXPECT_EQ(sm3, B64(Bytes(digest, digest + 32)));
    // 32 bytes fill eleven groups of three, the last one padded, and each group becomes four
    // characters. 44 therefore also means that there is no line break in the text.
    EXPECT_EQ(sm3.size(), 44u);

    // 308 for the token's RSA certificate, with the digest of the ".enc" file; 309 opens it.
    const std::string other = scratch.Path("other.bin");
    ASSERT_TRUE(KitTest::WriteFile(other, content));
    // Usage 4 asks for "encdigest" in the answer. The file is a second copy under another name
    // because the ".enc" output of the first one already exists.
    Json composite =
        Ci({{"cert", B64(Keys().rsaCert)}, {"raw", other}}, {{"type", 308}, {"usage", 4}});
    ASSERT_EQ(CodeOf(composite), 0);
    const cJSON* data = cJSON_GetObjectItemCaseSensitive(composite.get(), "data");
    ASSERT_TRUE(cJSON_IsObject(data));
    EXPECT_STREQ(cJSON_GetObjectItemCaseSensitive(data, "encpath")->valuestring,
                 (other + ".enc").c_str());
    const std::string env = cJSON_GetObjectItemCaseSensitive(data, "env")->valuestring;
    // The expected digest is taken over the encrypted file, not over the original, so a receiver
    // can check the file before opening it.
    EVP_Digest(FileText(other + ".enc").data(), FileText(other + ".enc").size(), digest, nullptr,
               EVP_sha256(), nullptr);
    EXPECT_STREQ(cJSON_GetObjectItemCaseSensitive(data, "encdigest")->valuestring,
                 B64(Bytes(digest, digest + 32)).c_str());
    // The envelope from the answer goes into "raw" and the encrypted file into "filepath". Usage 1
    // picks the RSA signing key, the partner of the certificate used for sealing.
    Json opened = Ci({{"keySN", KitTest::TokenKeySn()},
                      {"pin", kUserPin},
                      {"raw", env},
                      {"filepath", other + ".enc"}},
                     {{"type", 309}, {"usage", 1}});
    ASSERT_EQ(CodeOf(opened), 0);
    EXPECT_EQ(DataOf(opened), other + ".enc.dec");
    EXPECT_EQ(FileText(other + ".enc.dec"), content);
    // Without usage: no "encdigest"; the existing ".enc" output is refused first.
    EXPECT_EQ(CodeOf(Ci({{"cert", B64(Keys().rsaCert)}, {"raw", other}}, {{"type", 308}})),
              static_cast<int64_t>(DRAV_E_HOST_FILE_OPEN));
    // A fresh name gives a free output path, so the request refused just above can now succeed and
    // show the answer without a digest.
    const std::string third = scratch.Path("third.bin");
    ASSERT_TRUE(KitTest::WriteFile(third, "x"));
    Json plainComposite = Ci({{"cert", B64(Keys().rsaCert)}, {"raw", third}}, {{"type", 308}});
    ASSERT_EQ(CodeOf(plainComposite), 0);
    EXPECT_EQ(cJSON_GetObjectItemCaseSensitive(
                  cJSON_GetObjectItemCaseSensitive(plainComposite.get(), "data"), "encdigest"),
              nullptr);
}

}  // namespace
