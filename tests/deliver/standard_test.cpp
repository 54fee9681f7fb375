// What any client of the PKCS#11 standard expects of the token library, asked through its
// function list as conformance suites ask: the standard's codes for unknown and stale handles
// (also of objects another process deleted), empty digests and copies, the random-number
// entries, the token's flags, the mechanisms' flags, secret keys and failed object creation,
// empty input and the end of a failed operation, the attributes of every key, key pairs asked
// for as session objects, PINs outside the token's range and the largest generic secret; and
// that every operation talks to the token in plain, outside the secure channel.

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "DeliverChild.h"
#include "DeliverToken.h"
#include "P11Road.h"

namespace {

using KvDeliver::CDeliverToken;
using KvDeliver::Hex;
using KvP11Road::Bytes;

CK_UTF8CHAR_PTR Pin(const char* pin) {
    return reinterpret_cast<CK_UTF8CHAR_PTR>(const_cast<char*>(pin));
}

// Template values: constants, and texts the caller keeps alive for the call.
const CK_BBOOL kTrue = CK_TRUE;
const CK_BBOOL kFalse = CK_FALSE;
const CK_OBJECT_CLASS kData = CKO_DATA;
const CK_OBJECT_CLASS kSecretKey = CKO_SECRET_KEY;
const CK_OBJECT_CLASS kPublicKey = CKO_PUBLIC_KEY;
const CK_OBJECT_CLASS kCertificate = CKO_CERTIFICATE;
const CK_KEY_TYPE kAes = CKK_AES;
const CK_KEY_TYPE kRsa = CKK_RSA;
const CK_CERTIFICATE_TYPE kX509 = CKC_X_509;

template <typename T>
CK_ATTRIBUTE Attr(CK_ATTRIBUTE_TYPE type, const T& value) {
    return {type, const_cast<T*>(&value), sizeof value};
}
CK_ATTRIBUTE Flag(CK_ATTRIBUTE_TYPE type, bool on) {
    return Attr(type, on ? kTrue : kFalse);
}
CK_ATTRIBUTE Text(CK_ATTRIBUTE_TYPE type, const std::string& text) {
    return {type, const_cast<char*>(text.data()), text.size()};
}

// The same library's SKF face on the token's PKCS#11 application, in a helper process
// (DeliverSkfLines.h): the SKF interface of a process stays up as long as the library is loaded.
class CSkfFace {
public:
    static constexpr uint32_t kAdminType = 0;
    static constexpr uint32_t kUserType = 1;

    explicit CSkfFace(const CDeliverToken& token)
        : helper_({KV_CLIENT_PATH, KV_MODULE_PATH, "skf"}, token.ClientEnv()) {}
    ~CSkfFace() {
        helper_.WriteLine("quit");
        EXPECT_EQ(helper_.Wait(kWaitSeconds), 0);
    }
    CSkfFace(const CSkfFace&) = delete;
    CSkfFace& operator=(const CSkfFace&) = delete;

    // "containers NAME ..." (sorted).
    std::string Containers() { return Ask("containers"); }
    uint32_t VerifyPin(uint32_t type, const std::string& pin) {
        return Rv(Ask("verify " + std::to_string(type) + " " + pin));
    }
    uint32_t ChangePin(uint32_t type, const std::string& oldPin, const std::string& newPin) {
        return Rv(Ask("change " + std::to_string(type) + " " + oldPin + " " + newPin));
    }
    // SKF_UnblockPIN: the administrator PIN gives the user PIN a new value.
    uint32_t UnblockPin(const std::string& adminPin, const std::string& newUserPin) {
        return Rv(Ask("unblock 0 " + adminPin + " " + newUserPin));
    }
    // The tries the token has left for a PIN, and how many it allows.
    void Tries(uint32_t type, uint32_t* left, uint32_t* max) {
        const std::string answer = Ask("tries " + std::to_string(type));
        EXPECT_EQ(std::sscanf(answer.c_str(), "tries %u %u", left, max), 2) << answer;
    }

private:
    static constexpr int kWaitSeconds = 60;

    std::string Ask(const std::string& line) {
        std::string answer;
        if (!helper_.WriteLine(line) || !helper_.ReadLine(kWaitSeconds * 1000, &answer))
            ADD_FAILURE() << "the SKF helper did not answer " << line;
        return answer;
    }
    static uint32_t Rv(const std::string& answer) {
        unsigned rv = 0xFFFFFFFF;
        EXPECT_EQ(std::sscanf(answer.c_str(), "rv %x", &rv), 1) << answer;
        return rv;
    }

    KvDeliver::CChildLines helper_;
};

class StandardAnswers : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(token_.Ready());
        ASSERT_NE(f_, nullptr) << module_.Error();
        // As GnuTLS (through p11-kit) initialises every module: the library starts no thread of
        // its own, so it must not refuse.
        CK_C_INITIALIZE_ARGS args{};
        args.flags = CKF_OS_LOCKING_OK | CKF_LIBRARY_CANT_CREATE_OS_THREADS;
        ASSERT_EQ(f_->C_Initialize(&args), CKR_OK);
        initialised_ = true;
        ASSERT_EQ(KvP11Road::FirstTokenSlot(f_, &slot_), CKR_OK);
        ASSERT_EQ(f_->C_OpenSession(slot_, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr,
                                    &session_),
                  CKR_OK);
    }
    void TearDown() override {
        if (initialised_) {
            EXPECT_EQ(f_->C_Finalize(nullptr), CKR_OK);
        }
    }

    void Login() {
        ASSERT_EQ(f_->C_Login(session_, CKU_USER, Pin(KvP11Road::kUserPin),
                              std::strlen(KvP11Road::kUserPin)),
                  CKR_OK);
    }
    CK_RV Create(std::vector<CK_ATTRIBUTE> attributes, CK_OBJECT_HANDLE* object) {
        return f_->C_CreateObject(session_, attributes.data(), attributes.size(), object);
    }
    CK_OBJECT_HANDLE DataObject(bool onToken, const std::string& label) {
        const std::string value = "value of " + label;
        CK_OBJECT_HANDLE object = 0;
        EXPECT_EQ(Create({Attr(CKA_CLASS, kData), Flag(CKA_TOKEN, onToken), Text(CKA_LABEL, label),
                          Text(CKA_VALUE, value)},
                         &object),
                  CKR_OK);
        return object;
    }
    CK_OBJECT_HANDLE AesKey(bool onToken, bool extractable, const char* label = nullptr) {
        const std::string value(16, '\x5a');
        std::vector<CK_ATTRIBUTE> attributes = {Attr(CKA_CLASS, kSecretKey),
                                                Attr(CKA_KEY_TYPE, kAes),
                                                Flag(CKA_TOKEN, onToken),
                                                Flag(CKA_SENSITIVE, false),
                                                Flag(CKA_EXTRACTABLE, extractable),
                                                Flag(CKA_ENCRYPT, true),
                                                Text(CKA_VALUE, value)};
        const std::string name = label != nullptr ? label : "";
        if (label != nullptr) {
            attributes.push_back(Text(CKA_LABEL, name));
        }
        CK_OBJECT_HANDLE key = 0;
        EXPECT_EQ(Create(attributes, &key), CKR_OK);
        return key;
    }
    CK_RV Value(CK_OBJECT_HANDLE object, Bytes* value) {
        return KvP11Road::Attribute(f_, session_, object, CKA_VALUE, value);
    }
    CK_FLAGS TokenFlags() {
        CK_TOKEN_INFO info{};
        EXPECT_EQ(f_->C_GetTokenInfo(slot_, &info), CKR_OK);
        return info.flags;
    }

    CDeliverToken token_{"rsa"};
    CP11Module module_{KV_MODULE_PATH};
    CK_FUNCTION_LIST* f_ = module_.F();
    CK_SLOT_ID slot_ = 0;
    CK_SESSION_HANDLE session_ = 0;
    bool initialised_ = false;
};

// Every entry that takes an object or a key answers a handle that names nothing with the
// standard's code, whatever the handle looks like and however it came to name nothing.
TEST_F(StandardAnswers, UnknownAndStaleHandles) {
    Login();
    const CK_OBJECT_HANDLE sessionGone = DataObject(false, "session, destroyed");
    const CK_OBJECT_HANDLE tokenGone = DataObject(true, "token, destroyed");
    const CK_OBJECT_HANDLE keyGone = AesKey(true, true, "key, destroyed");
    for (const CK_OBJECT_HANDLE h : {sessionGone, tokenGone, keyGone}) {
        ASSERT_EQ(f_->C_DestroyObject(session_, h), CKR_OK);
    }
    const struct {
        const char* what;
        CK_OBJECT_HANDLE handle;
    } handles[] = {
        {"never made, data-object form", 0x12345}, {"never made, file form", 0x9ABCDEF0},
        {"never made, high bit", 0x80000123},      {"never made, unknown kind", 0x7FFF0001},
        {"destroyed session object", sessionGone}, {"destroyed token object", tokenGone},
        {"destroyed token key", keyGone},
    };
    CK_MECHANISM aes = {CKM_AES_ECB, nullptr, 0};
    CK_MECHANISM rsa = {CKM_SHA256_RSA_PKCS, nullptr, 0};
    for (const auto& h : handles) {
        SCOPED_TRACE(h.what);
        char buffer[64];
        CK_ATTRIBUTE read = {CKA_LABEL, buffer, sizeof buffer};
        CK_ATTRIBUTE change = {CKA_LABEL, buffer, 4};
        CK_ULONG size = 0;
        CK_OBJECT_HANDLE copy = 0;
        EXPECT_EQ(f_->C_GetAttributeValue(session_, h.handle, &read, 1), CKR_OBJECT_HANDLE_INVALID);
        EXPECT_EQ(f_->C_SetAttributeValue(session_, h.handle, &change, 1),
                  CKR_OBJECT_HANDLE_INVALID);
        EXPECT_EQ(f_->C_GetObjectSize(session_, h.handle, &size), CKR_OBJECT_HANDLE_INVALID);
        EXPECT_EQ(f_->C_CopyObject(session_, h.handle, nullptr, 0, &copy),
                  CKR_OBJECT_HANDLE_INVALID);
        EXPECT_EQ(f_->C_DestroyObject(session_, h.handle), CKR_OBJECT_HANDLE_INVALID);
        EXPECT_EQ(f_->C_EncryptInit(session_, &aes, h.handle), CKR_KEY_HANDLE_INVALID);
        EXPECT_EQ(f_->C_DecryptInit(session_, &aes, h.handle), CKR_KEY_HANDLE_INVALID);
        EXPECT_EQ(f_->C_SignInit(session_, &rsa, h.handle), CKR_KEY_HANDLE_INVALID);
        EXPECT_EQ(f_->C_VerifyInit(session_, &rsa, h.handle), CKR_KEY_HANDLE_INVALID);
    }
}

// Another application deletes what this one holds handles of: the handles go stale, and say so
// in the standard's words.
TEST_F(StandardAnswers, ObjectsAnotherProcessDeletedAreStale) {
    Login();
    const CK_OBJECT_HANDLE data = DataObject(true, "shared data");
    const CK_OBJECT_HANDLE key = AesKey(true, true, "shared key");
    CK_OBJECT_HANDLE certificate = 0;
    CK_OBJECT_HANDLE privateKey = 0;
    ASSERT_EQ(
        KvP11Road::FindById(f_, session_, CKO_CERTIFICATE, KvP11Road::kRsaSignId, &certificate),
        CKR_OK);
    ASSERT_EQ(
        KvP11Road::FindById(f_, session_, CKO_PRIVATE_KEY, KvP11Road::kRsaSignId, &privateKey),
        CKR_OK);
    const std::string id = Hex(KvP11Road::kRsaSignId);
    for (const std::vector<std::string>& deletion :
         std::vector<std::vector<std::string>>{{"--type", "data", "--label", "shared data"},
                                               {"--type", "secrkey", "--label", "shared key"},
                                               {"--type", "cert", "--id", id},
                                               {"--type", "privkey", "--id", id}}) {
        std::vector<std::string> args = {"--login", "--pin", KvP11Road::kUserPin,
                                         "--delete-object"};
        args.insert(args.end(), deletion.begin(), deletion.end());
        std::string output;
        ASSERT_EQ(token_.Pkcs11Tool(args, &output), 0) << output;
    }
    Bytes value;
    EXPECT_EQ(Value(data, &value), CKR_OBJECT_HANDLE_INVALID);
    EXPECT_EQ(Value(certificate, &value), CKR_OBJECT_HANDLE_INVALID);
    CK_MECHANISM aes = {CKM_AES_ECB, nullptr, 0};
    EXPECT_EQ(f_->C_EncryptInit(session_, &aes, key), CKR_KEY_HANDLE_INVALID);
    CK_MECHANISM rsa = {CKM_SHA256_RSA_PKCS, nullptr, 0};
    EXPECT_EQ(f_->C_SignInit(session_, &rsa, privateKey), CKR_KEY_HANDLE_INVALID);
}

TEST_F(StandardAnswers, EmptyDigestCopyRandomAndInitialisation) {
    CK_MECHANISM sha256 = {CKM_SHA256, nullptr, 0};
    uint8_t expected[32];
    unsigned int expectedLength = 0;
    ASSERT_EQ(EVP_Digest("", 0, expected, &expectedLength, EVP_sha256(), nullptr), 1);
    for (const bool withBuffer : {true, false}) {
        SCOPED_TRACE(withBuffer ? "empty buffer" : "no buffer");
        CK_BYTE empty[1] = {};
        CK_BYTE digest[32] = {};
        CK_ULONG length = sizeof digest;
        ASSERT_EQ(f_->C_DigestInit(session_, &sha256), CKR_OK);
        ASSERT_EQ(f_->C_Digest(session_, withBuffer ? empty : nullptr, 0, digest, &length), CKR_OK);
        EXPECT_EQ(Bytes(digest, digest + length), Bytes(expected, expected + expectedLength));
    }

    // An empty template copies the object as it is.
    for (const bool onToken : {false, true}) {
        SCOPED_TRACE(onToken ? "token object" : "session object");
        if (onToken) {
            Login();
        }
        const CK_OBJECT_HANDLE original = DataObject(onToken, "original");
        CK_OBJECT_HANDLE copy = 0;
        ASSERT_EQ(f_->C_CopyObject(session_, original, nullptr, 0, &copy), CKR_OK);
        EXPECT_NE(copy, original);
        Bytes a;
        Bytes b;
        EXPECT_EQ(Value(original, &a), CKR_OK);
        EXPECT_EQ(Value(copy, &b), CKR_OK);
        EXPECT_EQ(a, b);
    }

    CK_BYTE seed[4] = {1, 2, 3, 4};
    EXPECT_EQ(f_->C_SeedRandom(session_ + 1000, seed, sizeof seed), CKR_SESSION_HANDLE_INVALID);
    EXPECT_EQ(f_->C_SeedRandom(session_, nullptr, 5), CKR_ARGUMENTS_BAD);
    EXPECT_EQ(f_->C_SeedRandom(session_, seed, sizeof seed), CKR_OK);

    // This edition offers no initialisation; a client is told so in the standard's words.
    CK_UTF8CHAR label[32];
    std::memset(label, ' ', sizeof label);
    EXPECT_EQ(f_->C_InitToken(slot_, Pin("12345678"), 8, label), CKR_FUNCTION_NOT_SUPPORTED);
}

// The token says it has a generator, and its PIN flags follow the tries the token counts.
TEST_F(StandardAnswers, TokenFlagsFollowTheRetryCounters) {
    constexpr CK_FLAGS kUserFlags =
        CKF_USER_PIN_COUNT_LOW | CKF_USER_PIN_FINAL_TRY | CKF_USER_PIN_LOCKED;
    constexpr CK_FLAGS kSoFlags = CKF_SO_PIN_COUNT_LOW | CKF_SO_PIN_FINAL_TRY | CKF_SO_PIN_LOCKED;
    ASSERT_TRUE(TokenFlags() & CKF_RNG);
    EXPECT_EQ(TokenFlags() & (kUserFlags | kSoFlags), 0u);
    const struct {
        CK_USER_TYPE user;
        CK_FLAGS countLow;
        CK_FLAGS finalTry;
        CK_FLAGS locked;
    } roles[] = {
        {CKU_USER, CKF_USER_PIN_COUNT_LOW, CKF_USER_PIN_FINAL_TRY, CKF_USER_PIN_LOCKED},
        {CKU_SO, CKF_SO_PIN_COUNT_LOW, CKF_SO_PIN_FINAL_TRY, CKF_SO_PIN_LOCKED},
    };
    for (const auto& role : roles) {
        SCOPED_TRACE(role.user == CKU_USER ? "user" : "SO");
        const CK_FLAGS mask = role.countLow | role.finalTry | role.locked;
        // The provisioned PINs have 10 tries.
        for (int wrong = 1; wrong <= 10; ++wrong) {
            SCOPED_TRACE(wrong);
            ASSERT_NE(f_->C_Login(session_, role.user, Pin("00000000"), 8), CKR_OK);
            const CK_FLAGS expected = wrong < 9    ? role.countLow
                                      : wrong == 9 ? role.countLow | role.finalTry
                                                   : role.locked;
            EXPECT_EQ(TokenFlags() & mask, expected);
        }
    }
}

// A mechanism is listed with a function only where the call can work: the block ciphers wrap
// but C_UnwrapKey takes none of them, and the token's own 16-byte cipher takes no plain key.
TEST_F(StandardAnswers, MechanismFlagsTellWhatWorks) {
    for (const CK_MECHANISM_TYPE type :
         {CKM_DES_ECB, CKM_DES_CBC, CKM_DES_CBC_PAD, CKM_DES3_ECB, CKM_DES3_CBC, CKM_DES3_CBC_PAD,
          CKM_AES_ECB, CKM_AES_CBC, CKM_AES_CBC_PAD}) {
        SCOPED_TRACE(type);
        CK_MECHANISM_INFO info{};
        ASSERT_EQ(f_->C_GetMechanismInfo(slot_, type, &info), CKR_OK);
        EXPECT_TRUE(info.flags & CKF_WRAP);
        EXPECT_FALSE(info.flags & CKF_UNWRAP);
    }
    Login();
    const CK_OBJECT_HANDLE key = AesKey(false, true);
    CK_MECHANISM aes = {CKM_AES_ECB, nullptr, 0};
    CK_BYTE wrapped[16] = {};
    CK_OBJECT_HANDLE unwrapped = 0;
    EXPECT_EQ(f_->C_UnwrapKey(session_, &aes, key, wrapped, sizeof wrapped, nullptr, 0, &unwrapped),
              CKR_MECHANISM_INVALID);
    CK_MECHANISM_INFO info{};
    ASSERT_EQ(f_->C_GetMechanismInfo(slot_, CKM_RSA_PKCS, &info), CKR_OK);
    EXPECT_TRUE(info.flags & CKF_UNWRAP);

    CK_ULONG count = 0;
    ASSERT_EQ(f_->C_GetMechanismList(slot_, nullptr, &count), CKR_OK);
    std::vector<CK_MECHANISM_TYPE> list(count);
    ASSERT_EQ(f_->C_GetMechanismList(slot_, list.data(), &count), CKR_OK);
    // The vendor cipher of 16-byte keys: ECB, CBC, the second CBC and CBC with padding.
    for (const CK_MECHANISM_TYPE type : {0x80000001UL, 0x80000002UL, 0x80000003UL, 0x8FFFFFFFUL}) {
        SCOPED_TRACE(type);
        EXPECT_EQ(std::count(list.begin(), list.end(), type), 0);
        EXPECT_EQ(f_->C_GetMechanismInfo(slot_, type, &info), CKR_MECHANISM_INVALID);
    }
}

// The value of a key that may not be extracted stays on the token, whatever CKA_SENSITIVE says;
// a token key needs no label.
TEST_F(StandardAnswers, SecretKeyValues) {
    Login();
    for (const bool onToken : {false, true}) {
        SCOPED_TRACE(onToken ? "token key without a label" : "session key");
        const CK_OBJECT_HANDLE locked = AesKey(onToken, false);
        const CK_OBJECT_HANDLE open = AesKey(onToken, true);
        Bytes value;
        EXPECT_EQ(Value(locked, &value), CKR_ATTRIBUTE_SENSITIVE);
        ASSERT_EQ(Value(open, &value), CKR_OK);
        EXPECT_EQ(value, Bytes(16, 0x5a));
    }
}

// An object refused leaves nothing on the token and answers the code of the attribute at fault.
TEST_F(StandardAnswers, FailedCreationLeavesNothingBehind) {
    Login();
    CSkfFace skf(token_);
    const std::string before = skf.Containers();
    ASSERT_NE(before, "containers");
    const std::string label = "fresh";
    const std::string modulus(256, '\xc3');
    const std::string exponent("\x01\x00\x01", 3);
    const std::vector<CK_ATTRIBUTE> publicKey = {
        Attr(CKA_CLASS, kPublicKey), Attr(CKA_KEY_TYPE, kRsa),
        Flag(CKA_TOKEN, true),       Text(CKA_LABEL, label),
        Text(CKA_MODULUS, modulus),  Text(CKA_PUBLIC_EXPONENT, exponent)};
    const std::string notAnId = "not a key id";
    std::vector<CK_ATTRIBUTE> badId = publicKey;
    badId.push_back(Text(CKA_ID, notAnId));
    CK_OBJECT_HANDLE object = 0;
    EXPECT_EQ(Create(publicKey, &object), CKR_TEMPLATE_INCOMPLETE);
    EXPECT_EQ(Create(badId, &object), CKR_ATTRIBUTE_VALUE_INVALID);
    // A certificate the token cannot take, after its container was made for it.
    const std::string id = "fresh#1";
    const std::string subject = "subject";
    const std::string tooLong(5000, '\x30');
    EXPECT_NE(Create({Attr(CKA_CLASS, kCertificate), Attr(CKA_CERTIFICATE_TYPE, kX509),
                      Flag(CKA_TOKEN, true), Text(CKA_LABEL, label), Text(CKA_ID, id),
                      Text(CKA_SUBJECT, subject), Text(CKA_VALUE, tooLong)},
                     &object),
              CKR_OK);
    EXPECT_EQ(skf.Containers(), before);
}

// Empty input is input like any other, whether the client hands over an empty buffer or a null
// pointer with length 0.
TEST_F(StandardAnswers, EmptyInputIsAMessageLikeAnyOther) {
    Login();
    CK_OBJECT_HANDLE signKey = 0;
    CK_OBJECT_HANDLE verifyKey = 0;
    CK_OBJECT_HANDLE certificate = 0;
    ASSERT_EQ(KvP11Road::FindById(f_, session_, CKO_PRIVATE_KEY, KvP11Road::kRsaSignId, &signKey),
              CKR_OK);
    ASSERT_EQ(KvP11Road::FindById(f_, session_, CKO_PUBLIC_KEY, KvP11Road::kRsaSignId, &verifyKey),
              CKR_OK);
    ASSERT_EQ(
        KvP11Road::FindById(f_, session_, CKO_CERTIFICATE, KvP11Road::kRsaSignId, &certificate),
        CKR_OK);
    Bytes der;
    ASSERT_EQ(Value(certificate, &der), CKR_OK);
    const KvP11Road::PKey publicKey = KvP11Road::CertificateKey(der);
    ASSERT_NE(publicKey, nullptr);
    const CK_OBJECT_HANDLE aes = AesKey(false, true);
    CK_BYTE iv[16] = {};
    CK_MECHANISM sha256 = {CKM_SHA256, nullptr, 0};
    CK_MECHANISM rsa = {CKM_SHA256_RSA_PKCS, nullptr, 0};
    CK_MECHANISM cbcPad = {CKM_AES_CBC_PAD, iv, sizeof iv};
    uint8_t emptyDigest[32];
    unsigned int emptyDigestLength = 0;
    ASSERT_EQ(EVP_Digest("", 0, emptyDigest, &emptyDigestLength, EVP_sha256(), nullptr), 1);

    CK_BYTE buffer[1] = {};
    for (CK_BYTE* empty : {buffer, static_cast<CK_BYTE*>(nullptr)}) {
        SCOPED_TRACE(empty != nullptr ? "empty buffer" : "null pointer");
        // Multi-part: empty parts change nothing.
        CK_BYTE digest[32] = {};
        CK_ULONG length = sizeof digest;
        ASSERT_EQ(f_->C_DigestInit(session_, &sha256), CKR_OK);
        EXPECT_EQ(f_->C_DigestUpdate(session_, empty, 0), CKR_OK);
        ASSERT_EQ(f_->C_DigestFinal(session_, digest, &length), CKR_OK);
        EXPECT_EQ(Bytes(digest, digest + length), Bytes(emptyDigest, emptyDigest + 32));

        // A signature of the empty message, made and checked by the token, checked by OpenSSL.
        CK_BYTE signature[256] = {};
        length = sizeof signature;
        ASSERT_EQ(f_->C_SignInit(session_, &rsa, signKey), CKR_OK);
        ASSERT_EQ(f_->C_Sign(session_, empty, 0, signature, &length), CKR_OK);
        const Bytes made(signature, signature + length);
        EXPECT_TRUE(KvP11Road::VerifyRsaSha256(publicKey.get(), Bytes(), made));
        ASSERT_EQ(f_->C_VerifyInit(session_, &rsa, verifyKey), CKR_OK);
        EXPECT_EQ(f_->C_Verify(session_, empty, 0, signature, length), CKR_OK);
        ASSERT_EQ(f_->C_SignInit(session_, &rsa, signKey), CKR_OK);
        EXPECT_EQ(f_->C_SignUpdate(session_, empty, 0), CKR_OK);
        length = sizeof signature;
        ASSERT_EQ(f_->C_SignFinal(session_, signature, &length), CKR_OK);
        ASSERT_EQ(f_->C_VerifyInit(session_, &rsa, verifyKey), CKR_OK);
        EXPECT_EQ(f_->C_VerifyUpdate(session_, empty, 0), CKR_OK);
        EXPECT_EQ(f_->C_VerifyFinal(session_, signature, length), CKR_OK);

        // The padded cipher of the empty message is one block of padding, and back.
        CK_BYTE cipher[32] = {};
        length = sizeof cipher;
        ASSERT_EQ(f_->C_EncryptInit(session_, &cbcPad, aes), CKR_OK);
        ASSERT_EQ(f_->C_Encrypt(session_, empty, 0, cipher, &length), CKR_OK);
        EXPECT_EQ(length, 16u);
        CK_BYTE plain[32] = {};
        CK_ULONG plainLength = sizeof plain;
        ASSERT_EQ(f_->C_DecryptInit(session_, &cbcPad, aes), CKR_OK);
        EXPECT_EQ(f_->C_Decrypt(session_, cipher, length, plain, &plainLength), CKR_OK);
        EXPECT_EQ(plainLength, 0u);
        ASSERT_EQ(f_->C_EncryptInit(session_, &cbcPad, aes), CKR_OK);
        length = sizeof cipher;
        EXPECT_EQ(f_->C_EncryptUpdate(session_, empty, 0, cipher, &length), CKR_OK);
        EXPECT_EQ(length, 0u);
        length = sizeof cipher;
        EXPECT_EQ(f_->C_EncryptFinal(session_, cipher, &length), CKR_OK);
        EXPECT_EQ(length, 16u);
    }
}

// A single-part or final call ends its operation whatever it answers, except a short buffer or
// a length query: the session can start the next operation, and log in, at once.
TEST_F(StandardAnswers, AFailedCallEndsItsOperation) {
    const CK_OBJECT_HANDLE aes = AesKey(false, true);
    CK_MECHANISM sha256 = {CKM_SHA256, nullptr, 0};
    CK_MECHANISM ecb = {CKM_AES_ECB, nullptr, 0};
    CK_BYTE data[15] = {};
    CK_BYTE out[64] = {};
    CK_ULONG length = 0;
    const auto digestInit = [&] { return f_->C_DigestInit(session_, &sha256); };
    const auto encryptInit = [&] { return f_->C_EncryptInit(session_, &ecb, aes); };
    const auto decryptInit = [&] { return f_->C_DecryptInit(session_, &ecb, aes); };
    const struct {
        const char* what;
        std::function<CK_RV()> init;
        std::function<CK_RV()> call;
        CK_RV answer;
        bool ends;
    } cases[] = {
        {"C_Digest without a length", digestInit,
         [&] { return f_->C_Digest(session_, data, sizeof data, out, nullptr); }, CKR_ARGUMENTS_BAD,
         true},
        {"C_Digest with a length but no data", digestInit,
         [&] {
             length = sizeof out;
             return f_->C_Digest(session_, nullptr, 5, out, &length);
         },
         CKR_ARGUMENTS_BAD, true},
        {"C_DigestFinal without a length", digestInit,
         [&] { return f_->C_DigestFinal(session_, out, nullptr); }, CKR_ARGUMENTS_BAD, true},
        {"C_Digest into a short buffer", digestInit,
         [&] {
             length = 4;
             return f_->C_Digest(session_, data, sizeof data, out, &length);
         },
         CKR_BUFFER_TOO_SMALL, false},
        {"C_Encrypt of a part block", encryptInit,
         [&] {
             length = sizeof out;
             return f_->C_Encrypt(session_, data, sizeof data, out, &length);
         },
         CKR_DATA_LEN_RANGE, true},
        {"C_EncryptFinal with a part block left", encryptInit,
         [&] {
             length = sizeof out;
             CK_RV rv = f_->C_EncryptUpdate(session_, data, sizeof data, out, &length);
             length = sizeof out;
             return rv != CKR_OK ? rv : f_->C_EncryptFinal(session_, out, &length);
         },
         CKR_DATA_LEN_RANGE, true},
        {"C_Decrypt of a part block", decryptInit,
         [&] {
             length = sizeof out;
             return f_->C_Decrypt(session_, data, sizeof data, out, &length);
         },
         CKR_ENCRYPTED_DATA_LEN_RANGE, true},
        {"C_DecryptFinal without a length", decryptInit,
         [&] { return f_->C_DecryptFinal(session_, out, nullptr); }, CKR_ARGUMENTS_BAD, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(c.init(), CKR_OK);
        EXPECT_EQ(c.call(), c.answer);
        EXPECT_EQ(c.init(), c.ends ? CKR_OK : CKR_OPERATION_ACTIVE);
        // Whatever is left ends with the next failure.
        EXPECT_EQ(c.call(), c.answer);
        if (!c.ends) {
            length = sizeof out;
            EXPECT_EQ(f_->C_DigestFinal(session_, out, &length), CKR_OK);
        }
    }
    Login();

    // The token's keys: a signature without a length, a wrong signature.
    CK_OBJECT_HANDLE signKey = 0;
    CK_OBJECT_HANDLE verifyKey = 0;
    ASSERT_EQ(KvP11Road::FindById(f_, session_, CKO_PRIVATE_KEY, KvP11Road::kRsaSignId, &signKey),
              CKR_OK);
    ASSERT_EQ(KvP11Road::FindById(f_, session_, CKO_PUBLIC_KEY, KvP11Road::kRsaSignId, &verifyKey),
              CKR_OK);
    CK_MECHANISM rsa = {CKM_SHA256_RSA_PKCS, nullptr, 0};
    CK_BYTE wrong[256] = {1};
    const auto signInit = [&] { return f_->C_SignInit(session_, &rsa, signKey); };
    const auto verifyInit = [&] { return f_->C_VerifyInit(session_, &rsa, verifyKey); };
    const struct {
        const char* what;
        std::function<CK_RV()> init;
        std::function<CK_RV()> call;
        CK_RV answer;
    } tokenCases[] = {
        {"C_Sign without a length", signInit,
         [&] { return f_->C_Sign(session_, data, sizeof data, out, nullptr); }, CKR_ARGUMENTS_BAD},
        {"C_SignFinal without a length", signInit,
         [&] { return f_->C_SignFinal(session_, out, nullptr); }, CKR_ARGUMENTS_BAD},
        {"C_Verify of a wrong signature", verifyInit,
         [&] { return f_->C_Verify(session_, data, sizeof data, wrong, sizeof wrong); },
         CKR_SIGNATURE_INVALID},
        {"C_VerifyFinal of a wrong signature", verifyInit,
         [&] { return f_->C_VerifyFinal(session_, wrong, sizeof wrong); }, CKR_SIGNATURE_INVALID},
    };
    for (const auto& c : tokenCases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(c.init(), CKR_OK);
        EXPECT_EQ(c.call(), c.answer);
        EXPECT_EQ(c.init(), CKR_OK);
        EXPECT_EQ(c.call(), c.answer);
    }
    // Nothing is left running: a logout goes through.
    EXPECT_EQ(f_->C_Logout(session_), CKR_OK);
}

// Every key object answers CKA_DERIVE and CKA_LOCAL, and a private key also
// CKA_ALWAYS_AUTHENTICATE and the extraction and sensitivity flags: the truth where the token
// knows it (a pair it generated is local), false where it cannot say otherwise.
TEST_F(StandardAnswers, KeysAnswerTheAttributesOfEveryKey) {
    Login();
    const std::string label = "VELTO_PKCS11_PRI_SIG";
    const std::string generatedId = "generated";
    const CK_ULONG bits = 1024;
    const std::string exponent("\x01\x00\x01", 3);
    CK_MECHANISM generate = {CKM_RSA_PKCS_KEY_PAIR_GEN, nullptr, 0};
    std::vector<CK_ATTRIBUTE> publicTemplate = {
        Flag(CKA_TOKEN, true), Text(CKA_LABEL, label), Text(CKA_ID, generatedId),
        Attr(CKA_MODULUS_BITS, bits), Text(CKA_PUBLIC_EXPONENT, exponent)};
    std::vector<CK_ATTRIBUTE> privateTemplate = {Flag(CKA_TOKEN, true), Text(CKA_LABEL, label),
                                                 Text(CKA_ID, generatedId)};
    CK_OBJECT_HANDLE generatedPublic = 0;
    CK_OBJECT_HANDLE generatedPrivate = 0;
    ASSERT_EQ(f_->C_GenerateKeyPair(session_, &generate, publicTemplate.data(),
                                    publicTemplate.size(), privateTemplate.data(),
                                    privateTemplate.size(), &generatedPublic, &generatedPrivate),
              CKR_OK);
    CK_OBJECT_HANDLE provisionedPublic = 0;
    CK_OBJECT_HANDLE provisionedPrivate = 0;
    ASSERT_EQ(KvP11Road::FindById(f_, session_, CKO_PUBLIC_KEY, KvP11Road::kRsaSignId,
                                  &provisionedPublic),
              CKR_OK);
    ASSERT_EQ(KvP11Road::FindById(f_, session_, CKO_PRIVATE_KEY, KvP11Road::kRsaSignId,
                                  &provisionedPrivate),
              CKR_OK);
    const struct {
        const char* key;
        CK_OBJECT_HANDLE handle;
        bool isPrivate;
        CK_BBOOL local;
    } keys[] = {
        {"provisioned public key", provisionedPublic, false, CK_FALSE},
        {"provisioned private key", provisionedPrivate, true, CK_FALSE},
        {"generated public key", generatedPublic, false, CK_TRUE},
        {"generated private key", generatedPrivate, true, CK_TRUE},
        {"session secret key", AesKey(false, true), false, CK_FALSE},
        {"token secret key", AesKey(true, true), false, CK_FALSE},
    };
    for (const auto& k : keys) {
        SCOPED_TRACE(k.key);
        CK_BBOOL derive = CK_TRUE;
        CK_BBOOL local = 2;
        CK_BBOOL always = CK_TRUE;
        CK_BBOOL extractable = CK_TRUE;
        CK_BBOOL neverExtractable = 2;
        CK_BBOOL alwaysSensitive = 2;
        std::vector<CK_ATTRIBUTE> read = {{CKA_DERIVE, &derive, sizeof derive},
                                          {CKA_LOCAL, &local, sizeof local}};
        if (k.isPrivate) {
            read.push_back({CKA_ALWAYS_AUTHENTICATE, &always, sizeof always});
            read.push_back({CKA_EXTRACTABLE, &extractable, sizeof extractable});
            read.push_back({CKA_NEVER_EXTRACTABLE, &neverExtractable, sizeof neverExtractable});
            read.push_back({CKA_ALWAYS_SENSITIVE, &alwaysSensitive, sizeof alwaysSensitive});
        }
        ASSERT_EQ(f_->C_GetAttributeValue(session_, k.handle, read.data(), read.size()), CKR_OK);
        EXPECT_EQ(derive, CK_FALSE);
        EXPECT_EQ(local, k.local);
        if (k.isPrivate) {
            EXPECT_EQ(always, CK_FALSE);
            EXPECT_EQ(extractable, CK_FALSE);
            EXPECT_LE(neverExtractable, CK_TRUE);
            EXPECT_LE(alwaysSensitive, CK_TRUE);
        }
    }
}

// The token keeps every key pair it makes: a pair asked for as session objects, which the
// caller expects to vanish with the session, is refused and nothing is made.
TEST_F(StandardAnswers, ASessionKeyPairIsRefused) {
    Login();
    CSkfFace skf(token_);
    const std::string before = skf.Containers();
    const std::string label = "VELTO_PKCS11_PRI_SIG";
    const std::string id = "session pair";
    const CK_ULONG bits = 1024;
    CK_MECHANISM generate = {CKM_RSA_PKCS_KEY_PAIR_GEN, nullptr, 0};
    const struct {
        const char* which;
        bool publicOnToken;
        bool privateOnToken;
    } cases[] = {{"both", false, false}, {"public key", false, true}, {"private key", true, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.which);
        std::vector<CK_ATTRIBUTE> publicTemplate = {Flag(CKA_TOKEN, c.publicOnToken),
                                                    Text(CKA_LABEL, label), Text(CKA_ID, id),
                                                    Attr(CKA_MODULUS_BITS, bits)};
        std::vector<CK_ATTRIBUTE> privateTemplate = {Flag(CKA_TOKEN, c.privateOnToken),
                                                     Text(CKA_LABEL, label), Text(CKA_ID, id)};
        CK_OBJECT_HANDLE pub = 0;
        CK_OBJECT_HANDLE priv = 0;
        EXPECT_EQ(
            f_->C_GenerateKeyPair(session_, &generate, publicTemplate.data(), publicTemplate.size(),
                                  privateTemplate.data(), privateTemplate.size(), &pub, &priv),
            CKR_TEMPLATE_INCONSISTENT);
        EXPECT_EQ(pub, 0u);
        EXPECT_EQ(priv, 0u);
    }
    EXPECT_EQ(skf.Containers(), before);
    CK_OBJECT_HANDLE found = 0;
    EXPECT_EQ(KvP11Road::FindById(f_, session_, CKO_PRIVATE_KEY, id, &found), CKR_GENERAL_ERROR);
}

// A PIN the token can never take (it keeps 8 to 20 characters) is refused by the library, through
// either face: typing it costs no try.
TEST_F(StandardAnswers, PinsOutsideTheTokensRangeCostNoTry) {
    constexpr uint32_t kSarPinLenRange = 0x0A000027;
    const std::string soPin = "12345678";
    CSkfFace skf(token_);
    uint32_t userMax = 0;
    uint32_t adminMax = 0;
    uint32_t left = 0;
    skf.Tries(CSkfFace::kUserType, &left, &userMax);
    ASSERT_EQ(left, userMax);
    skf.Tries(CSkfFace::kAdminType, &left, &adminMax);
    ASSERT_EQ(left, adminMax);
    for (const std::string& pin : {std::string("abc"), std::string(21, '7')}) {
        SCOPED_TRACE(pin.size());
        const CK_ULONG n = pin.size();
        EXPECT_EQ(f_->C_Login(session_, CKU_USER, Pin(pin.c_str()), n), CKR_PIN_INCORRECT);
        EXPECT_EQ(f_->C_Login(session_, CKU_SO, Pin(pin.c_str()), n), CKR_PIN_INCORRECT);
        EXPECT_EQ(f_->C_SetPIN(session_, Pin(pin.c_str()), n, Pin(KvP11Road::kUserPin), 8),
                  CKR_PIN_LEN_RANGE);
        EXPECT_EQ(f_->C_SetPIN(session_, Pin(KvP11Road::kUserPin), 8, Pin(pin.c_str()), n),
                  CKR_PIN_LEN_RANGE);
        EXPECT_EQ(skf.VerifyPin(CSkfFace::kUserType, pin), kSarPinLenRange);
        EXPECT_EQ(skf.VerifyPin(CSkfFace::kAdminType, pin), kSarPinLenRange);
        EXPECT_EQ(skf.ChangePin(CSkfFace::kUserType, pin, KvP11Road::kUserPin), kSarPinLenRange);
    }
    // The security officer sets no user PIN the token would not take either.
    ASSERT_EQ(f_->C_Login(session_, CKU_SO, Pin(soPin.c_str()), soPin.size()), CKR_OK);
    EXPECT_EQ(f_->C_InitPIN(session_, Pin("abc"), 3), CKR_PIN_LEN_RANGE);
    ASSERT_EQ(f_->C_Logout(session_), CKR_OK);

    skf.Tries(CSkfFace::kUserType, &left, &userMax);
    EXPECT_EQ(left, userMax);
    skf.Tries(CSkfFace::kAdminType, &left, &adminMax);
    EXPECT_EQ(left, adminMax);
    EXPECT_EQ(TokenFlags() & (CKF_USER_PIN_COUNT_LOW | CKF_SO_PIN_COUNT_LOW), 0u);
    Login();
}

// A user PIN typed wrong until it is blocked is told as blocked through either face, also when
// the PIN typed next is one the library refuses before the token (out of range: no try is
// counted); the SO's PIN, not blocked, is still merely wrong. The SO unblocks it.
TEST_F(StandardAnswers, ABlockedPinIsToldAsBlockedWhateverItsLength) {
    constexpr uint32_t kSarPinLocked = 0x0A000025;
    const std::string wrong = "wrong123";
    CK_RV rv = CKR_OK;
    for (int i = 0; i < 16 && rv != CKR_PIN_LOCKED; ++i) {
        rv = f_->C_Login(session_, CKU_USER, Pin(wrong.c_str()), wrong.size());
        ASSERT_TRUE(rv == CKR_PIN_INCORRECT || rv == CKR_PIN_LOCKED) << rv;
    }
    ASSERT_EQ(rv, CKR_PIN_LOCKED) << "16 wrong PINs did not block the user PIN";
    CSkfFace skf(token_);
    for (const std::string& pin : {std::string("abc"), std::string(21, '7'), wrong}) {
        SCOPED_TRACE(pin.size());
        const CK_ULONG n = pin.size();
        EXPECT_EQ(f_->C_Login(session_, CKU_USER, Pin(pin.c_str()), n), CKR_PIN_LOCKED);
        EXPECT_EQ(skf.VerifyPin(CSkfFace::kUserType, pin), kSarPinLocked);
        EXPECT_EQ(f_->C_Login(session_, CKU_SO, Pin(pin.c_str()), n), CKR_PIN_INCORRECT);
    }
    uint32_t left = 1;
    uint32_t max = 0;
    skf.Tries(CSkfFace::kUserType, &left, &max);
    EXPECT_EQ(left, 0u);
    ASSERT_EQ(f_->C_Login(session_, CKU_SO, Pin("12345678"), 8), CKR_OK);
    ASSERT_EQ(f_->C_InitPIN(session_, Pin(KvP11Road::kUserPin), std::strlen(KvP11Road::kUserPin)),
              CKR_OK);
    ASSERT_EQ(f_->C_Logout(session_), CKR_OK);
    Login();
}

// The largest generic secret the mechanism information announces (its sizes are in bits for
// this mechanism) is the largest that can be made.
TEST_F(StandardAnswers, GenericSecretsUpToTheAnnouncedSize) {
    CK_MECHANISM_INFO info{};
    ASSERT_EQ(f_->C_GetMechanismInfo(slot_, CKM_GENERIC_SECRET_KEY_GEN, &info), CKR_OK);
    ASSERT_EQ(info.ulMaxKeySize % 8, 0u);
    CK_MECHANISM generate = {CKM_GENERIC_SECRET_KEY_GEN, nullptr, 0};
    for (const CK_ULONG bytes : {info.ulMaxKeySize / 8, info.ulMaxKeySize / 8 + 1}) {
        SCOPED_TRACE(bytes);
        std::vector<CK_ATTRIBUTE> secret = {Attr(CKA_VALUE_LEN, bytes)};
        CK_OBJECT_HANDLE key = 0;
        const CK_RV rv = f_->C_GenerateKey(session_, &generate, secret.data(), secret.size(), &key);
        if (bytes * 8 <= info.ulMaxKeySize) {
            ASSERT_EQ(rv, CKR_OK);
            Bytes value;
            EXPECT_EQ(Value(key, &value), CKR_OK);
            EXPECT_EQ(value.size(), bytes);
        } else {
            EXPECT_EQ(rv, CKR_KEY_SIZE_RANGE);
        }
    }
}

// The edition sends every command to the token in plain: no operation opens the secure channel
// (80 33 4B 4E negotiates it, 80 33 53 4D carries a protected command), so none depends on the
// device-authentication keys a build trusts (README, Installation). The PIN commands still carry
// no PIN in plain (challenge responses and PIN-keyed blocks).
TEST_F(StandardAnswers, EveryOperationTalksToTheTokenInPlain) {
    constexpr CK_MECHANISM_TYPE kSm2KeyPairGen = 0x10009;  // the provider's default number
    const std::string soPin = "12345678";
    const std::string newPin = "user5678";
    const std::string log = std::string("log ") + KvDeliver::kPort;
    const auto setUserPin = [&](const std::string& from, const std::string& to) {
        EXPECT_EQ(
            f_->C_SetPIN(session_, Pin(from.c_str()), from.size(), Pin(to.c_str()), to.size()),
            CKR_OK);
    };
    const struct {
        const char* what;
        std::function<void()> run;
    } operations[] = {
        {"C_Login as the user", [&] { Login(); }},
        {"C_Sign with the RSA key",
         [&] {
             CK_OBJECT_HANDLE key = 0;
             ASSERT_EQ(
                 KvP11Road::FindById(f_, session_, CKO_PRIVATE_KEY, KvP11Road::kRsaSignId, &key),
                 CKR_OK);
             Bytes signature;
             EXPECT_EQ(
                 KvP11Road::Sign(f_, session_, CKM_SHA256_RSA_PKCS, key, Bytes(32, 1), &signature),
                 CKR_OK);
         }},
        {"C_GenerateKeyPair of an SM2 pair",
         [&] {
             CK_MECHANISM mechanism = {kSm2KeyPairGen, nullptr, 0};
             const std::string label = "VELTO_PKCS11_PRI_ENV";
             std::vector<CK_ATTRIBUTE> pub = {Flag(CKA_TOKEN, true), Text(CKA_LABEL, label)};
             std::vector<CK_ATTRIBUTE> priv = {Flag(CKA_TOKEN, true), Text(CKA_LABEL, label)};
             CK_OBJECT_HANDLE keys[2] = {};
             EXPECT_EQ(f_->C_GenerateKeyPair(session_, &mechanism, pub.data(), pub.size(),
                                             priv.data(), priv.size(), &keys[0], &keys[1]),
                       CKR_OK);
         }},
        {"C_SetPIN and back",
         [&] {
             setUserPin(KvP11Road::kUserPin, newPin);
             setUserPin(newPin, KvP11Road::kUserPin);
         }},
        {"C_Login as the SO and C_InitPIN, which unblocks the user PIN",
         [&] {
             ASSERT_EQ(f_->C_Logout(session_), CKR_OK);
             ASSERT_EQ(f_->C_Login(session_, CKU_SO, Pin(soPin.c_str()), soPin.size()), CKR_OK);
             EXPECT_EQ(f_->C_InitPIN(session_, Pin(KvP11Road::kUserPin), 8), CKR_OK);
             EXPECT_EQ(f_->C_Logout(session_), CKR_OK);
         }},
        {"SKF_VerifyPIN, SKF_ChangePIN and back, SKF_UnblockPIN",
         [&] {
             CSkfFace skf(token_);
             EXPECT_EQ(skf.VerifyPin(CSkfFace::kUserType, KvP11Road::kUserPin), 0u);
             EXPECT_EQ(skf.ChangePin(CSkfFace::kUserType, KvP11Road::kUserPin, newPin), 0u);
             EXPECT_EQ(skf.ChangePin(CSkfFace::kUserType, newPin, KvP11Road::kUserPin), 0u);
             EXPECT_EQ(skf.UnblockPin(soPin, KvP11Road::kUserPin), 0u);
         }},
    };
    for (const auto& operation : operations) {
        SCOPED_TRACE(operation.what);
        ASSERT_TRUE(token_.Daemon().Ctl(log + " clear"));
        operation.run();
        std::string text;
        ASSERT_TRUE(token_.Daemon().Ctl(log, &text));
        size_t commands = 0;
        size_t secure = 0;
        std::istringstream lines(text);
        for (std::string line; std::getline(lines, line);) {
            std::transform(line.begin(), line.end(), line.begin(), ::toupper);
            ++commands;
            secure += line.rfind("80334B4E", 0) == 0 || line.rfind("8033534D", 0) == 0;
        }
        EXPECT_GT(commands, 0u);
        EXPECT_EQ(secure, 0u) << text;
    }
}

}  // namespace
