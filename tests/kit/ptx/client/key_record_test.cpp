// The PIN-protected key records: a collaborative record whose shares OpenSSL's SM4 decrypts
// under the PIN key computed here, PIN verification loading the context, PIN change, records of
// other PINs, devices and forms refused; the software RSA record against OpenSSL's RSA.

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <memory>
#include <string>
#include <vector>

#include "base/drav_c_codes.h"
#include "joint_key.h"
#include "ptx/client/drav_c_ptx_api.h"
#include "ptx/client/drav_c_ptx_ctx.h"
#include "ptx/client/drav_c_ptx_record.h"
#include "ptx/client/ptx_asn1_def.h"
#include "ptx_test_context.h"

namespace {

using ptx_test::Bytes;

using ptx_test::Context;

// A context without a server is enough here, since making, verifying and changing a record are
// local operations on the PIN and the device number. Parameter length 0 is accepted for a
// zero-terminated text. The number is spliced in unescaped, so it must not contain quotes or
// backslashes.
Context Device(const std::string& number) {
    const std::string parameters = "{\"DeviceNumber\":\"" + number + "\"}";
    DRAV_PTX_CTX* context = nullptr;
    EXPECT_EQ(DRAV_C_PTX_Initialize(&context, parameters.c_str(), 0, nullptr, 0), 0);
    return Context(context);
}

// The buffer starts at OpenSSL's largest digest size and is cut to what was written, 32 octets for
// SM3.
Bytes Digest(const EVP_MD* md, const Bytes& data) {
    Bytes out(EVP_MAX_MD_SIZE);
    unsigned int size = 0;
    EXPECT_EQ(EVP_Digest(data.data(), data.size(), out.data(), &size, md, nullptr), 1);
    out.resize(size);
    return out;
}

// The PIN key, computed independently: SM3(PIN || device number) folded in halves.
Bytes PinKey(const std::string& pin, const std::string& device) {
    // PIN and device number are joined without a separator: "1234" and "N-0042" hash as
    // "1234N-0042". Octet i of the key is h[i] ^ h[i + 16], so the last one is h[15] ^ h[31] and
    // all 32 digest octets take part.
    const Bytes h = Digest(EVP_sm3(), ptx_test::AsBytes(pin + device));
    Bytes key(16);
    for (size_t i = 0; i < 16; ++i) {
        key[i] = h[i] ^ h[i + 16];
    }
    return key;
}

// SM4-ECB in either direction. Unpadded data must be a multiple of 16 octets, or the final step
// fails; this form fits the 32-octet shares. Padding is for data of free length such as the RSA
// key, and can add up to one block, hence the 16 spare octets in the output.
Bytes Sm4Ecb(bool encrypt, bool padded, const Bytes& key, const Bytes& data) {
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(),
                                                                        EVP_CIPHER_CTX_free);
    Bytes out(data.size() + 16);
    int n = 0;
    int tail = 0;
    EXPECT_EQ(EVP_CipherInit_ex(ctx.get(), EVP_sm4_ecb(), nullptr, key.data(), nullptr, encrypt),
              1);
    // Set after the init call, because the padding mode applies to a context whose cipher is
    // already chosen.
    EVP_CIPHER_CTX_set_padding(ctx.get(), padded);
    EXPECT_EQ(EVP_CipherUpdate(ctx.get(), out.data(), &n, data.data(), int(data.size())), 1);
    // The final step may write one more block behind the first n octets, so the result's size is n
    // + tail: 32 + 0 for an unpadded share.
    EXPECT_EQ(EVP_CipherFinal_ex(ctx.get(), out.data() + n, &tail), 1);
    out.resize(size_t(n + tail));
    return out;
}

// Works for BIT STRING and OCTET STRING alike, as both are ASN1_STRING in OpenSSL. For a BIT
// STRING the octet counting unused bits is not part of the data.
Bytes StringBytes(const ASN1_STRING* s) {
    return Bytes(ASN1_STRING_get0_data(s), ASN1_STRING_get0_data(s) + ASN1_STRING_length(s));
}

SealAsn1Ptr<PTXParm> DecodePtx(const Bytes& der) {
    return SealAsn1Decode<PTXParm>(der.data(), der.size());
}

Bytes Encode(const PTXParm& record) {
    std::vector<uint8_t> der;
    EXPECT_TRUE(SealAsn1Encode(record, &der));
    return der;
}

// Gives each test a fresh record of one joint key, sealed under PIN "1234" for device "N-0042".
// The context has not verified a PIN yet, so it holds no shares until a test calls Verify
// successfully.
class KeyRecord : public ::testing::Test {
protected:
    void SetUp() override {
        // Must stay a fatal check, because the next statement dereferences the context.
        ASSERT_NE(context_, nullptr);
        ASSERT_EQ(l_ptx_NewRecord(*context_, "1234", 4, key_.d1.data(), key_.d1Inv.data(),
                                  key_.p.data(), &record_),
                  0);
    }
    long Verify(DRAV_PTX_CTX* context, const std::string& pin, const Bytes& record) {
        return DRAV_C_PTX_VerifyUserPin(context, pin.data(), uint32_t(pin.size()), record.data(),
                                        uint32_t(record.size()));
    }

    const ptx_test::JointKey key_ = ptx_test::MakeJointKey();
    Context context_ = Device("N-0042");
    Bytes record_;
};

TEST_F(KeyRecord, RecordAsOpenSslReadsIt) {
    const auto parm = DecodePtx(record_);
    ASSERT_NE(parm, nullptr);
    EXPECT_EQ(ASN1_INTEGER_get(parm->version), 0);
    char oid[64];
    // The last argument 1 asks for the dotted form; otherwise OpenSSL would print a name for
    // identifiers it knows.
    OBJ_obj2txt(oid, sizeof oid, parm->alg->aignAlgID, 1);
    EXPECT_STREQ(oid, "1.2.156.10197.1.104.1");
    OBJ_obj2txt(oid, sizeof oid, parm->hash->ID, 1);
    EXPECT_STREQ(oid, "1.2.156.10197.1.401.1");
    EXPECT_EQ(StringBytes(parm->pubkey), key_.p);
    // The digest is taken over the plain d1, not the encrypted octets. Unpadded SM4 decrypts under
    // any key without an error, so decryption by itself gives no sign of a wrong PIN.
    EXPECT_EQ(StringBytes(parm->hash->digest), Digest(EVP_sm3(), key_.d1));
    const Bytes pinKey = PinKey("1234", "N-0042");
    EXPECT_EQ(Sm4Ecb(false, false, pinKey, StringBytes(parm->d1)), key_.d1);
    EXPECT_EQ(Sm4Ecb(false, false, pinKey, StringBytes(parm->d1_inv)), key_.d1Inv);
    // Both shares as BIT STRINGs of 32 whole octets: tag 03, length 33, unused bits 0.
    const std::string der(record_.begin(), record_.end());
    // The explicit length 3 keeps the trailing zero octet, which would otherwise end the string.
    const std::string head("\x03\x21\x00", 3);
    const size_t first = der.find(head);
    ASSERT_NE(first, std::string::npos);
    // One encoded share takes 35 octets (tag, length and 33 of content), so the search for the
    // second resumes right behind the first.
    EXPECT_NE(der.find(head, first + 35), std::string::npos);
}

TEST_F(KeyRecord, SharesEndingInZeroKeepTheirOctets) {
    // A record whose encrypted d1 ends in a zero octet still carries all 32 octets.
    auto parm = DecodePtx(record_);
    Bytes bits = StringBytes(parm->d1);
    bits[31] = 0;
    ASSERT_EQ(ASN1_BIT_STRING_set(parm->d1, bits.data(), 32), 1);
    // Without this flag OpenSSL's BIT STRING encoder strips trailing zero octets, which would
    // shorten this share to 31 octets or fewer. Decoding had set the flag, and leaving it would
    // hide the case; with it cleared, the encoding helper has to keep the full length itself.
    parm->d1->flags &= ~ASN1_STRING_FLAG_BITS_LEFT;
    const auto again = DecodePtx(Encode(*parm));
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(StringBytes(again->d1), bits);
}

TEST_F(KeyRecord, VerifiedPinLoadsTheShares) {
    ASSERT_EQ(Verify(context_.get(), "1234", record_), 0);
    EXPECT_EQ(Bytes(context_->d1.data(), context_->d1.data() + 32), key_.d1);
    EXPECT_EQ(Bytes(context_->d1Inv.data(), context_->d1Inv.data() + 32), key_.d1Inv);
    EXPECT_EQ(context_->publicKey, key_.p);
    // The container ID is SM3(d1) in uppercase hex, 64 characters. It follows from the share
    // alone, so verifying a record restores it without a separate field.
    std::string upper = ptx_test::ToHex(Digest(EVP_sm3(), key_.d1));
    for (char& c : upper) {
        c = char(toupper(c));
    }
    EXPECT_EQ(context_->containerId, upper);
}

TEST_F(KeyRecord, OtherPinsDevicesAndFormsAreRefused) {
    // Same PIN, other device: the number is part of the PIN key, so a record copied to another
    // device is refused just like a wrong PIN.
    const Context other = Device("N-0043");
    EXPECT_EQ(Verify(context_.get(), "1235", record_), DRAV_E_PTX_WRONG_PIN);
    EXPECT_EQ(Verify(other.get(), "1234", record_), DRAV_E_PTX_WRONG_PIN);
    // An empty SEQUENCE is well-formed DER but lacks the record's fields, so it gets the code for
    // an unusable record, not for a wrong PIN.
    EXPECT_EQ(Verify(context_.get(), "1234", Bytes{0x30, 0x00}), DRAV_E_PTX_CONTEXT);
    EXPECT_EQ(Verify(nullptr, "1234", record_), DRAV_E_PTX_CONTEXT);
    EXPECT_EQ(DRAV_C_PTX_VerifyUserPin(context_.get(), nullptr, 0, record_.data(),
                                       uint32_t(record_.size())),
              DRAV_E_INVALID_ARGUMENT);

    // Only d1_inv is replaced, so the PIN and the digest of d1 are still right. Lengths 16 and 48
    // are whole SM4 blocks and would decrypt, so only a check of the length can refuse them; 31 is
    // no multiple of 16 and fails as a cipher error instead.
    const struct {
        const char* name;
        size_t shareLength;
        long rc;
    } shares[] = {
        {"a share of 16 bytes", 16, DRAV_E_PTX_CONTEXT},
        {"a share of 48 bytes", 48, DRAV_E_PTX_CONTEXT},
        {"a share of 31 bytes", 31, DRAV_E_CRYPTO},
    };
    for (const auto& c : shares) {
        SCOPED_TRACE(c.name);
        auto parm = DecodePtx(record_);
        const Bytes bits(c.shareLength, 0x5a);
        ASSERT_EQ(
            ASN1_BIT_STRING_set(parm->d1_inv, const_cast<uint8_t*>(bits.data()), int(bits.size())),
            1);
        EXPECT_EQ(Verify(context_.get(), "1234", Encode(*parm)), c.rc);
    }
    // In those cases d1 itself was good, yet it must not be loaded: the context gets both shares
    // or none.
    EXPECT_FALSE(context_->HasShares()) << "a refused record loads nothing";
}

// The record is rewritten in the caller's buffer. The eight 0xee octets behind it act as a guard,
// and length goes in as the record's size and comes out as the new one. The size stays the same,
// because the PIN only changes the key that encrypts the shares.
TEST_F(KeyRecord, ChangedPinReplacesTheRecordInPlace) {
    Bytes record = record_;
    record.resize(record_.size() + 8, 0xee);
    uint32_t length = uint32_t(record_.size());
    // The wrong old PIN comes first, while the buffer still holds the original, so the comparison
    // below proves that a failed change leaves the record usable.
    EXPECT_EQ(
        DRAV_C_PTX_ChangeUserPin(context_.get(), "1235", 4, "98765", 5, record.data(), &length),
        DRAV_E_PTX_WRONG_PIN);
    EXPECT_EQ(Bytes(record.begin(), record.begin() + long(record_.size())), record_);

    ASSERT_EQ(
        DRAV_C_PTX_ChangeUserPin(context_.get(), "1234", 4, "98765", 5, record.data(), &length), 0);
    EXPECT_EQ(length, record_.size());
    EXPECT_EQ(record[length], 0xee) << "nothing beyond the new record is written";
    record.resize(length);
    EXPECT_NE(record, record_);
    EXPECT_FALSE(context_->HasShares()) << "the change loads nothing";
    EXPECT_EQ(Verify(context_.get(), "1234", record), DRAV_E_PTX_WRONG_PIN);
    ASSERT_EQ(Verify(context_.get(), "98765", record), 0);
    EXPECT_EQ(Bytes(context_->d1.data(), context_->d1.data() + 32), key_.d1);

    Bytes copy = record;
    // One octet less than the encoding announces, so the outer SEQUENCE runs past the end. A PIN
    // change reports an undecodable record as DRAV_E_PTX_PIN_CHANGE, where verification uses
    // DRAV_E_PTX_CONTEXT.
    uint32_t shortLength = uint32_t(copy.size()) - 1;
    EXPECT_EQ(
        DRAV_C_PTX_ChangeUserPin(context_.get(), "98765", 5, "1", 1, copy.data(), &shortLength),
        DRAV_E_PTX_PIN_CHANGE)
        << "a record cut short does not decode";
    uint32_t garbageLength = 2;
    uint8_t garbage[2] = {0x30, 0x00};
    EXPECT_EQ(DRAV_C_PTX_ChangeUserPin(context_.get(), "1", 1, "2", 1, garbage, &garbageLength),
              DRAV_E_PTX_PIN_CHANGE);
    EXPECT_EQ(DRAV_C_PTX_ChangeUserPin(context_.get(), "1", 1, "2", 1, nullptr, &garbageLength),
              DRAV_E_MEMORY);
}

// Builds the record with OpenSSL alone, then lets the module open and reseal it. The same two API
// calls serve both record kinds; here they load an RSA private key instead of shares.
TEST(SoftwareRsaRecord, VerifiedAndChangedAgainstOpenSsl) {
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> rsa(EVP_RSA_gen(1024), EVP_PKEY_free);
    ASSERT_NE(rsa, nullptr);
    // Starting from a null pointer makes i2d allocate the buffer, which then has to be released
    // with OPENSSL_free once copied.
    unsigned char* der = nullptr;
    const int derLength = i2d_PrivateKey(rsa.get(), &der);
    ASSERT_GT(derLength, 0);
    const Bytes privateKey(der, der + derLength);
    OPENSSL_free(der);
    unsigned char* spki = nullptr;
    const int spkiLength = i2d_PUBKEY(rsa.get(), &spki);
    const Bytes publicKey(spki, spki + spkiLength);
    OPENSSL_free(spki);

    const SealAsn1Ptr<RSAParm> parm(RSAParm_new());
    // The new structure already owns an object identifier; it is freed first because the
    // assignment below would otherwise leak it.
    ASN1_OBJECT_free(parm->encAlg->ID);
    parm->encAlg->ID = OBJ_txt2obj("1.2.156.10197.1.104", 1);
    const Bytes sealed = Sm4Ecb(true, true, PinKey("pin", "D7"), privateKey);
    ASSERT_EQ(ASN1_OCTET_STRING_set(parm->encryptedData, sealed.data(), int(sealed.size())), 1);
    std::vector<uint8_t> record;
    ASSERT_TRUE(SealAsn1Encode(*parm, &record));

    const Context context = Device("D7");
    // Asks only for a nonzero code. Under a wrong key the padding is usually invalid but can look
    // right by chance, so no particular code is expected.
    EXPECT_NE(
        DRAV_C_PTX_VerifyUserPin(context.get(), "pim", 3, record.data(), uint32_t(record.size())),
        0);
    ASSERT_EQ(
        DRAV_C_PTX_VerifyUserPin(context.get(), "pin", 3, record.data(), uint32_t(record.size())),
        0);
    EXPECT_EQ(Bytes(context->rsaPrivateKey.data(),
                    context->rsaPrivateKey.data() + context->rsaPrivateKey.size()),
              privateKey);
    // The test puts no public key into the record, so this one has to be derived from the
    // decrypted private key.
    EXPECT_EQ(context->publicKey, publicKey);
    EXPECT_FALSE(context->HasShares());

    uint32_t length = uint32_t(record.size());
    ASSERT_EQ(DRAV_C_PTX_ChangeUserPin(context.get(), "pin", 3, "nip", 3, record.data(), &length),
              0);
    const auto changed = SealAsn1Decode<RSAParm>(record.data(), length);
    ASSERT_NE(changed, nullptr);
    EXPECT_EQ(Sm4Ecb(false, true, PinKey("nip", "D7"), StringBytes(changed->encryptedData)),
              privateKey);
}

}  // namespace
