#include "SkfClientFixture.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/param_build.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace KvSkfClientTest {

KvSim::CKvSimDaemonProcess* CSkfClientTest::daemon_ = nullptr;
SkfLib* CSkfClientTest::lib_ = nullptr;

// One daemon and one load of the library for the whole program: the library keeps its device
// layer (and the daemon it reached) for the life of the process.
class CSkfEnvironment : public ::testing::Environment {
public:
    void SetUp() override { CSkfClientTest::StartOnce(); }
    void TearDown() override { CSkfClientTest::StopAll(); }
};

const ::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new CSkfEnvironment());

const SkfClientTarget& Target() {
    static const SkfClientTarget kTargets[] = {
        {"token", KV_TOKEN_LIBRARY, "", false},
        {"skf2-bulk", KV_SKF2_LIBRARY, "family=2 transport=bulk", true},
        {"skf2-hid", KV_SKF2_LIBRARY, "family=2 transport=hid", true},
    };
    static const SkfClientTarget* target = [] {
        const char* wanted = std::getenv("KV_SKF_CLIENT_TARGET");
        for (const SkfClientTarget& t : kTargets) {
            if (wanted == nullptr || std::strcmp(wanted, t.name) == 0) {
                return &t;
            }
        }
        std::fprintf(stderr, "KV_SKF_CLIENT_TARGET=%s names no library\n", wanted);
        std::abort();
        return &kTargets[0];
    }();
    return *target;
}

namespace {

SkfLibraryTraits TokenLibraryTraits() {
    SkfLibraryTraits t{};
    t.deviceNameLength = 15;  // "KVTOKEN" and the slot in eight hexadecimal digits
    t.deviceNamePrefix = "KVTOKEN";
    t.namesAreSerialTexts = false;
    t.shortNameList = SAR_BUFFER_TOO_SMALL;  // the project's output rule
    t.fixedListSizeKept = false;
    t.shortEventName = SAR_BUFFER_TOO_SMALL;
    t.eventNameLengthTold = false;
    t.eventNameLength = 16;         // with its NUL
    t.eventsReadTheTokens = false;  // device events are queued as the library sees them
    t.versionMajor = 2;
    t.asymmetricCaps = SGD_RSA;
    t.asymmetricCapsOnly = false;
    t.randomOfNoBytes = SAR_INVALIDPARAMERR;
    t.devAuthKeyTooLong = SAR_PIN_LEN_RANGE;  // the key is checked as the token's PINs are
    t.changesDevAuthKey = false;              // the token loads no plain device key
    t.rawCommands = true;
    t.handlesLiveUntilClosed = false;     // a handle goes with its device handle or its object
    t.devAuthEndsWithLastDevice = false;  // the token keeps it while the library runs
    t.workApp = kApp;
    t.unknownPinType = SAR_USER_TYPE_INVALID;
    t.pinLengthMin = 8;  // the edition's range
    t.pinLengthMax = 20;
    t.pinDefaultUntilChanged = FALSE;  // the token does not tell a default PIN
    t.unblockWithWrongAdminPin = SAR_PIN_INCORRECT;
    t.readBeyondData = SAR_FAIL;        // the token refuses the offset
    t.writePastFileEnd = SAR_FAIL;      // the token refuses the write
    t.readsEndWithDataWritten = false;  // the token's file has its size from the start
    t.rsaSignTooLong = SAR_INVALIDPARAMERR;
    t.eccSignShortDigest = SAR_INVALIDPARAMERR;
    t.eccDecryptOtherUsage = SAR_INVALIDHANDLEERR;  // no key of that specification
    t.rsaDecryptOtherUsage = SAR_INVALIDPARAMERR;
    t.rsaDecryptShortInput = SAR_INVALIDPARAMERR;
    t.eccPairOtherAlgorithm = SAR_INVALIDPARAMERR;
    t.rsaPairOddBits = SAR_INVALIDPARAMERR;
    t.rsaSigningPairByStandardCalls = false;    // the key-spec extensions make the signing pair
    t.envelopeLongerKey = SAR_INVALIDPARAMERR;  // never read past the blob
    t.rsaEnvelopeHoldsDer = false;              // GM/T 0016's RSAPRIVATEKEYBLOB in whole blocks
    t.eitherSm2_1Number = true;
    t.longSignerIds = true;
    t.extEccVerifyWrong = 0x0A100010u;  // the edition's own code for a signature that fails
    t.extEccSignOtherLength = SAR_INVALIDPARAMERR;
    t.extEccDecryptShortBuffer = SAR_INVALIDPARAMERR;
    t.extRsaIsPkcs1 = false;  // raw modular operations, as OpenSSL's without padding
    t.verifyFailureLine = "";
    t.plainKeysOnTheHost = false;  // plain keys go to the token's SM4 after device checks
    t.unknownPaddingType = SAR_INVALIDPARAMERR;
    t.computesMacs = true;
    t.agreementWithSigningKey = FALSE;  // the exchange pair
    t.agreementIdTooLong = 33;          // IDs of up to 32 bytes
    t.churnRounds = 200;
    return t;
}

// The second driver answers as its token family's callers know it (README: the second SKF
// driver), where that harms no caller.
SkfLibraryTraits SecondDriverTraits() {
    SkfLibraryTraits t{};
    t.deviceNameLength = 8;  // the token's serial text
    t.deviceNamePrefix = "";
    t.namesAreSerialTexts = true;
    t.shortNameList = SAR_FAIL;  // the family's answer, with the size needed
    t.fixedListSizeKept = true;  // the family's fixed list leaves the size as given
    t.shortEventName = SAR_NAMELENERR;
    t.eventNameLengthTold = true;  // 9: a serial text and its NUL
    t.eventNameLength = 8;         // without the NUL
    t.eventsReadTheTokens = true;  // a wait compares serial texts it reads from the tokens
    t.versionMajor = 1;
    t.asymmetricCaps = SGD_SM2;  // the family's tokens tell SM2 alone
    t.asymmetricCapsOnly = true;
    t.randomOfNoBytes = SAR_OK;  // nothing asked, nothing sent
    t.devAuthKeyTooLong = SAR_INDATALENERR;
    t.changesDevAuthKey = true;
    t.rawCommands = false;            // no exclusive hold and no raw commands: SAR_NOTSUPPORTYETERR
    t.handlesLiveUntilClosed = true;  // handles carry their token's names
    t.devAuthEndsWithLastDevice = true;  // the process's proofs go with the last device
                                         // handle, unless a user is logged in
    t.workApp = kWorkApp;                // the family's applications hold two containers each
    t.unknownPinType = SAR_OK;           // every type but the administrator's is the user's
    t.pinLengthMin = 2;                  // the range the family's applications are made with
    t.pinLengthMax = 16;
    t.pinDefaultUntilChanged = TRUE;  // the driver's own record of the PIN
    t.unblockWithWrongAdminPin = SAR_FAIL;
    t.readBeyondData = SAR_INVALIDPARAMERR;
    t.writePastFileEnd = SAR_INDATALENERR;  // refused before the card is asked
    t.readsEndWithDataWritten = true;       // the driver records where the data written ends
    t.rsaSignTooLong = SAR_FAIL;            // the card's padding step refuses it
    t.eccSignShortDigest = SAR_FAIL;        // the card signs 32-byte digests only
    t.eccDecryptOtherUsage = SAR_OK;        // every usage but 1 is the exchange pair
    t.rsaDecryptOtherUsage = SAR_OK;
    t.rsaDecryptShortInput = SAR_INDATALENERR;
    t.eccPairOtherAlgorithm = SAR_OK;  // a signing pair whatever algorithm is named
    t.rsaPairOddBits = SAR_FAIL;
    t.rsaSigningPairByStandardCalls = true;
    t.envelopeLongerKey = SAR_OK;  // the 256-bit key is read whatever the envelope says
    t.rsaEnvelopeHoldsDer = true;  // the DER RSAPrivateKey its family's callers envelope
    t.eitherSm2_1Number = false;
    t.longSignerIds = false;
    t.extEccVerifyWrong = SAR_FAIL;
    t.extEccSignOtherLength = SAR_FAIL;  // the card signs what it is given, 32 bytes
    t.extEccDecryptShortBuffer = SAR_BUFFER_TOO_SMALL;
    t.extRsaIsPkcs1 = true;  // PKCS#1 v1.5 encryption and decryption on the card
    t.verifyFailureLine = "SKF_ExtECCVerify libusb MODE end, err07";
    t.plainKeysOnTheHost = true;       // any identifier is kept; unknown ones fail when used
    t.unknownPaddingType = SAR_OK;     // any type but 0 pads
    t.computesMacs = false;            // SAR_NOTSUPPORTYETERR
    t.agreementWithSigningKey = TRUE;  // the card agrees with the signing pair
    t.agreementIdTooLong = 65;         // IDs of up to 64 bytes
    t.churnRounds = 60;                // every call opens the token: slower rounds
    return t;
}

}  // namespace

const SkfLibraryTraits& Traits() {
    static const SkfLibraryTraits traits =
        Target().secondDriver ? SecondDriverTraits() : TokenLibraryTraits();
    return traits;
}

void CSkfClientTest::StartOnce() {
    daemon_ = new KvSim::CKvSimDaemonProcess();
    ASSERT_TRUE(daemon_->Start());
    ASSERT_TRUE(daemon_->Ctl(std::string("plug 1-2 app=APP keys=rsa,sm2 userpin=") + kUserPin +
                             " " + Target().tokenOptions));
    if (Target().secondDriver) {
        ASSERT_TRUE(
            daemon_->Ctl(std::string("provision 1-2 app=") + kWorkApp + " userpin=" + kUserPin));
    }
    lib_ = new SkfLib();
    std::string why;
    ASSERT_TRUE(lib_->Open(Target().library, &why)) << why;
}

// The library stays loaded: a GM/T 0016 application has no call that stops the interface.
void CSkfClientTest::StopAll() {
    delete lib_;
    lib_ = nullptr;
    delete daemon_;
    daemon_ = nullptr;
}

void CSkfClientTest::SetUp() {
    ASSERT_NE(lib_, nullptr);
    ASSERT_NE(daemon_, nullptr);
    ASSERT_NE(lib_->handle, nullptr);
}

void CSkfClientTest::TearDown() {
    for (auto it = opened_.rbegin(); it != opened_.rend(); ++it) {
        const ULONG rc = it->second ? Skf().SKF_CloseContainer(it->first)
                                    : Skf().SKF_CloseApplication(it->first);
        // The second driver keeps the handle of a token that went away until SKF_CloseHandle.
        if (rc != SAR_OK && Traits().handlesLiveUntilClosed) {
            Skf().SKF_CloseHandle(it->first);
        }
    }
    for (DEVHANDLE dev : devices_) {
        Skf().SKF_DisConnectDev(dev);
    }
}

std::string CSkfClientTest::FirstDevice() {
    char names[1024] = {};
    ULONG size = sizeof(names);
    EXPECT_EQ(Skf().SKF_EnumDev(TRUE, names, &size), SAR_OK);
    return names;
}

DEVHANDLE CSkfClientTest::Connect() {
    DEVHANDLE dev = nullptr;
    const std::string name = FirstDevice();
    EXPECT_EQ(Skf().SKF_ConnectDev(const_cast<char*>(name.c_str()), &dev), SAR_OK);
    if (dev != nullptr) {
        devices_.push_back(dev);
    }
    return dev;
}

void CSkfClientTest::DevAuth(DEVHANDLE dev, const uint8_t* key) {
    Bytes challenge(16, 0);
    ASSERT_EQ(Skf().SKF_GenRandom(dev, challenge.data(), 8), SAR_OK);
    Bytes proof = Sm4Ecb(key, challenge);
    ASSERT_EQ(Skf().SKF_DevAuth(dev, proof.data(), static_cast<ULONG>(proof.size())), SAR_OK);
}

HAPPLICATION CSkfClientTest::OpenApp(DEVHANDLE dev, const char* name) {
    HAPPLICATION app = nullptr;
    EXPECT_EQ(Skf().SKF_OpenApplication(dev, const_cast<char*>(name), &app), SAR_OK);
    if (app != nullptr) {
        opened_.emplace_back(app, false);
    }
    return app;
}

HAPPLICATION CSkfClientTest::Login(DEVHANDLE dev, const char* name) {
    HAPPLICATION app = OpenApp(dev, name);
    ULONG tries = 0;
    EXPECT_EQ(Skf().SKF_VerifyPIN(app, USER_TYPE, const_cast<char*>(kUserPin), &tries), SAR_OK);
    return app;
}

HAPPLICATION CSkfClientTest::WorkLogin(DEVHANDLE dev) {
    return Login(dev, Traits().workApp);
}

HCONTAINER CSkfClientTest::OpenContainer(HAPPLICATION app, const char* name) {
    HCONTAINER container = nullptr;
    EXPECT_EQ(Skf().SKF_OpenContainer(app, const_cast<char*>(name), &container), SAR_OK);
    if (container != nullptr) {
        opened_.emplace_back(container, true);
    }
    return container;
}

HCONTAINER CSkfClientTest::CreateContainer(HAPPLICATION app, const char* name) {
    HCONTAINER container = nullptr;
    EXPECT_EQ(Skf().SKF_CreateContainer(app, const_cast<char*>(name), &container), SAR_OK);
    if (container != nullptr) {
        opened_.emplace_back(container, true);
    }
    return container;
}

Bytes CSkfClientTest::Certificate(HCONTAINER container, bool sign) {
    ULONG length = 0;
    EXPECT_EQ(Skf().SKF_ExportCertificate(container, sign, nullptr, &length), SAR_OK);
    Bytes cert(length);
    EXPECT_EQ(Skf().SKF_ExportCertificate(container, sign, cert.data(), &length), SAR_OK);
    cert.resize(length);
    return cert;
}

PKey CSkfClientTest::CertificateKey(HCONTAINER container, bool sign) {
    const Bytes cert = Certificate(container, sign);
    const unsigned char* p = cert.data();
    X509* x509 = d2i_X509(nullptr, &p, static_cast<long>(cert.size()));
    if (x509 == nullptr) {
        return PKey(nullptr, EVP_PKEY_free);
    }
    PKey key(X509_get_pubkey(x509), EVP_PKEY_free);
    X509_free(x509);
    return key;
}

const uint8_t kDeviceKey[16] = {'1', '2', '3', '4', '5', '6', '7', '8',
                                '1', '2', '3', '4', '5', '6', '7', '8'};

Bytes Sm4Ecb(const uint8_t* key, const Bytes& data) {
    Bytes out(data.size() + 16);
    int len = 0;
    int tail = 0;
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex(ctx, EVP_sm4_ecb(), nullptr, key, nullptr);
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    EVP_EncryptUpdate(ctx, out.data(), &len, data.data(), static_cast<int>(data.size()));
    EVP_EncryptFinal_ex(ctx, out.data() + len, &tail);
    EVP_CIPHER_CTX_free(ctx);
    out.resize(static_cast<size_t>(len + tail));
    return out;
}

PKey PublicFromEccBlob(const ECCPUBLICKEYBLOB& blob) {
    uint8_t point[65] = {0x04};
    std::memcpy(point + 1, blob.XCoordinate + 32, 32);
    std::memcpy(point + 33, blob.YCoordinate + 32, 32);
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, const_cast<char*>("SM2"), 0),
        OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PUB_KEY, point, sizeof(point)),
        OSSL_PARAM_construct_end()};
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "SM2", nullptr);
    EVP_PKEY* key = nullptr;
    if (ctx != nullptr && EVP_PKEY_fromdata_init(ctx) == 1) {
        EVP_PKEY_fromdata(ctx, &key, EVP_PKEY_PUBLIC_KEY, params);
    }
    EVP_PKEY_CTX_free(ctx);
    return PKey(key, EVP_PKEY_free);
}

PKey PublicFromRsaBlob(const RSAPUBLICKEYBLOB& blob) {
    const uint32_t k = blob.BitLen / 8;
    BIGNUM* n = BN_bin2bn(blob.Modulus + sizeof(blob.Modulus) - k, static_cast<int>(k), nullptr);
    BIGNUM* e = BN_bin2bn(blob.PublicExponent, sizeof(blob.PublicExponent), nullptr);
    OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
    OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_N, n);
    OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_E, e);
    OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(bld);
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
    EVP_PKEY* key = nullptr;
    if (ctx != nullptr && EVP_PKEY_fromdata_init(ctx) == 1) {
        EVP_PKEY_fromdata(ctx, &key, EVP_PKEY_PUBLIC_KEY, params);
    }
    EVP_PKEY_CTX_free(ctx);
    OSSL_PARAM_free(params);
    OSSL_PARAM_BLD_free(bld);
    BN_free(n);
    BN_free(e);
    return PKey(key, EVP_PKEY_free);
}

Bytes Sha256(const Bytes& data) {
    Bytes out(32);
    unsigned int n = 0;
    EVP_Digest(data.data(), data.size(), out.data(), &n, EVP_sha256(), nullptr);
    return out;
}

namespace {

Bytes Bn(const BIGNUM* b) {
    Bytes out(32);
    BN_bn2binpad(b, out.data(), 32);
    return out;
}

}  // namespace

// Z = SM3(ENTL || ID || a || b || xG || yG || xA || yA), from OpenSSL's curve and the key.
Bytes Sm3WithId(EVP_PKEY* key, const std::string& id, const Bytes& message) {
    EC_GROUP* group = EC_GROUP_new_by_curve_name(NID_sm2);
    BIGNUM* a = BN_new();
    BIGNUM* b = BN_new();
    BIGNUM* gx = BN_new();
    BIGNUM* gy = BN_new();
    BIGNUM* x = nullptr;
    BIGNUM* y = nullptr;
    EC_GROUP_get_curve(group, nullptr, a, b, nullptr);
    EC_POINT_get_affine_coordinates(group, EC_GROUP_get0_generator(group), gx, gy, nullptr);
    EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_EC_PUB_X, &x);
    EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_EC_PUB_Y, &y);
    Bytes z;
    const uint16_t entl = static_cast<uint16_t>(id.size() * 8);
    z.push_back(static_cast<uint8_t>(entl >> 8));
    z.push_back(static_cast<uint8_t>(entl));
    z.insert(z.end(), id.begin(), id.end());
    const BIGNUM* parts[] = {a, b, gx, gy, x, y};
    for (const BIGNUM* n : parts) {
        const Bytes part = Bn(n);
        z.insert(z.end(), part.begin(), part.end());
    }
    Bytes zHash(32);
    unsigned int len = 0;
    EVP_Digest(z.data(), z.size(), zHash.data(), &len, EVP_sm3(), nullptr);
    zHash.insert(zHash.end(), message.begin(), message.end());
    Bytes e(32);
    EVP_Digest(zHash.data(), zHash.size(), e.data(), &len, EVP_sm3(), nullptr);
    BIGNUM* owned[] = {a, b, gx, gy, x, y};
    for (BIGNUM* n : owned) {
        BN_free(n);
    }
    EC_GROUP_free(group);
    return e;
}

bool Sm2VerifyDigest(EVP_PKEY* key, const Bytes& digest, const uint8_t* r, const uint8_t* s) {
    ECDSA_SIG* sig = ECDSA_SIG_new();
    ECDSA_SIG_set0(sig, BN_bin2bn(r, 32, nullptr), BN_bin2bn(s, 32, nullptr));
    unsigned char* der = nullptr;
    const int derLen = i2d_ECDSA_SIG(sig, &der);
    ECDSA_SIG_free(sig);
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key, nullptr);
    const bool ok =
        ctx != nullptr && EVP_PKEY_verify_init(ctx) == 1 &&
        EVP_PKEY_verify(ctx, der, static_cast<size_t>(derLen), digest.data(), digest.size()) == 1;
    EVP_PKEY_CTX_free(ctx);
    OPENSSL_free(der);
    return ok;
}

bool RsaVerifySha256(EVP_PKEY* key, const Bytes& message, const Bytes& signature) {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    const bool ok = EVP_DigestVerifyInit(ctx, nullptr, EVP_sha256(), nullptr, key) == 1 &&
                    EVP_DigestVerify(ctx, signature.data(), signature.size(), message.data(),
                                     message.size()) == 1;
    EVP_MD_CTX_free(ctx);
    return ok;
}

namespace {

Bytes PublicEncrypt(EVP_PKEY* key, const Bytes& plain, bool rsa) {
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key, nullptr);
    size_t len = 0;
    Bytes out;
    if (ctx != nullptr && EVP_PKEY_encrypt_init(ctx) == 1 &&
        (!rsa || EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) == 1) &&
        EVP_PKEY_encrypt(ctx, nullptr, &len, plain.data(), plain.size()) == 1) {
        out.resize(len);
        if (EVP_PKEY_encrypt(ctx, out.data(), &len, plain.data(), plain.size()) == 1) {
            out.resize(len);
        } else {
            out.clear();
        }
    }
    EVP_PKEY_CTX_free(ctx);
    return out;
}

}  // namespace

// OpenSSL's SM2 ciphertext is SEQUENCE {x, y, C3, C2}; the blob holds x and y right-aligned in
// 64-byte fields, then C3, the cipher length and C2.
Bytes Sm2EncryptToBlob(EVP_PKEY* key, const Bytes& plain) {
    const Bytes der = PublicEncrypt(key, plain, false);
    const unsigned char* p = der.data();
    ASN1_SEQUENCE_ANY* seq = d2i_ASN1_SEQUENCE_ANY(nullptr, &p, static_cast<long>(der.size()));
    if (seq == nullptr || sk_ASN1_TYPE_num(seq) != 4) {
        sk_ASN1_TYPE_pop_free(seq, ASN1_TYPE_free);
        return {};
    }
    Bytes blob(164 + plain.size(), 0);
    for (int i = 0; i < 2; ++i) {
        BIGNUM* n = ASN1_INTEGER_to_BN(sk_ASN1_TYPE_value(seq, i)->value.integer, nullptr);
        BN_bn2binpad(n, blob.data() + 64 * i + 32, 32);
        BN_free(n);
    }
    const ASN1_OCTET_STRING* hash = sk_ASN1_TYPE_value(seq, 2)->value.octet_string;
    const ASN1_OCTET_STRING* cipher = sk_ASN1_TYPE_value(seq, 3)->value.octet_string;
    std::memcpy(blob.data() + 128, ASN1_STRING_get0_data(hash), 32);
    const uint32_t cipherLen = static_cast<uint32_t>(ASN1_STRING_length(cipher));
    std::memcpy(blob.data() + 160, &cipherLen, 4);
    std::memcpy(blob.data() + 164, ASN1_STRING_get0_data(cipher), cipherLen);
    sk_ASN1_TYPE_pop_free(seq, ASN1_TYPE_free);
    return blob;
}

Bytes Sm2DecryptBlob(EVP_PKEY* key, const Bytes& blob) {
    uint32_t cipherLen = 0;
    std::memcpy(&cipherLen, blob.data() + 160, 4);
    if (blob.size() < 164 + cipherLen) {
        return {};
    }
    ASN1_SEQUENCE_ANY* seq = sk_ASN1_TYPE_new_null();
    auto push = [&](int type, void* value) {
        ASN1_TYPE* t = ASN1_TYPE_new();
        ASN1_TYPE_set(t, type, value);
        sk_ASN1_TYPE_push(seq, t);
    };
    for (int i = 0; i < 2; ++i) {
        BIGNUM* n = BN_bin2bn(blob.data() + 64 * i + 32, 32, nullptr);
        push(V_ASN1_INTEGER, BN_to_ASN1_INTEGER(n, nullptr));
        BN_free(n);
    }
    ASN1_OCTET_STRING* hash = ASN1_OCTET_STRING_new();
    ASN1_OCTET_STRING_set(hash, blob.data() + 128, 32);
    push(V_ASN1_OCTET_STRING, hash);
    ASN1_OCTET_STRING* cipher = ASN1_OCTET_STRING_new();
    ASN1_OCTET_STRING_set(cipher, blob.data() + 164, static_cast<int>(cipherLen));
    push(V_ASN1_OCTET_STRING, cipher);
    unsigned char* der = nullptr;
    const int derLen = i2d_ASN1_SEQUENCE_ANY(seq, &der);
    sk_ASN1_TYPE_pop_free(seq, ASN1_TYPE_free);
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key, nullptr);
    Bytes plain(cipherLen + 16);
    size_t len = plain.size();
    if (ctx == nullptr || EVP_PKEY_decrypt_init(ctx) != 1 ||
        EVP_PKEY_decrypt(ctx, plain.data(), &len, der, static_cast<size_t>(derLen)) != 1) {
        len = 0;
    }
    EVP_PKEY_CTX_free(ctx);
    OPENSSL_free(der);
    plain.resize(len);
    return plain;
}

Bytes RsaEncrypt(EVP_PKEY* key, const Bytes& plain) {
    return PublicEncrypt(key, plain, true);
}

Bytes Random(size_t n) {
    Bytes out(n);
    RAND_bytes(out.data(), static_cast<int>(n));
    return out;
}

}  // namespace KvSkfClientTest
