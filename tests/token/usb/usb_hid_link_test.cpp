// Link encryption of sized HID frames against the virtual token. The key agreement itself is
// the device layer's; here a routine written with OpenSSL plays its part.

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <cstring>
#include <memory>

#include "KvSimApdus.h"
#include "crypto/symm/KvSymm.h"
#include "base/usb/KvHidSizedFrame.h"
#include "base/usb/KvUsbResult.h"
#include "usb_framing_fixture.h"

namespace KvUsbTest {
namespace {

int g_agreements = 0;

// The host's side of the key frame: an RSA-1024 modulus out, the key block back.
uint32_t AgreeWithOpenSsl(KvUsb::KvHidLink* link) {
    ++g_agreements;
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_RSA_gen(1024), EVP_PKEY_free);
    BIGNUM* n = nullptr;
    if (!key || EVP_PKEY_get_bn_param(key.get(), OSSL_PKEY_PARAM_RSA_N, &n) != 1) {
        return 1;
    }
    uint8_t frame[KvUsb::KV_HID_SIZED_MAX];
    const uint32_t size = KvUsb::KvHidFrameSize(frame, 129);
    frame[2] = KvUsb::KV_HID_CMD_LINK_KEY;
    frame[3] = 0;
    BN_bn2binpad(n, frame + 4, 128);
    BN_free(n);
    uint8_t reply[KvUsb::KV_HID_SIZED_READ];
    uint32_t received = 0;
    uint8_t payload[512];
    uint32_t length = sizeof payload;
    if (KvUsb::KvHidExchange(link, reply, &received, frame, size) != KV_OK ||
        KvUsb::KvHidParseReply(link, payload, &length, reply, received) != KV_OK || length < 129) {
        return 2;
    }
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(
        EVP_PKEY_CTX_new(key.get(), nullptr), EVP_PKEY_CTX_free);
    uint8_t q[128];
    size_t qLen = sizeof q;
    if (EVP_PKEY_decrypt_init(ctx.get()) != 1 ||
        EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_NO_PADDING) != 1 ||
        EVP_PKEY_decrypt(ctx.get(), q, &qLen, payload + 1, 128) != 1 || qLen != 128) {
        return 3;
    }
    std::memcpy(&link->linkSession, q + 108, 4);
    std::memcpy(link->linkKey, q + 112, 16);
    return KV_OK;
}

uint32_t RefuseToAgree(KvUsb::KvHidLink*) {
    ++g_agreements;
    return 1;
}

class UsbHidLink : public CKvUsbFramingTest {
protected:
    void SetUp() override {
        CKvUsbFramingTest::SetUp();
        if (!HasFatalFailure()) {
            Use(kFramings[1]);  // sized reports
        }
        KvUsb::KvHidLinkInit(&link_, device_.Get(), KV_VARIANT_SIZED);
        g_agreements = 0;
    }
    void TearDown() override {
        KvUsb::KvHidLinkClear(&link_);
        CKvUsbFramingTest::TearDown();
    }
    uint32_t Send(uint32_t mode, const KvSim::Bytes& command, KvSim::Bytes* data) {
        uint8_t buffer[4096];
        uint32_t n = sizeof buffer;
        uint32_t rc = device_->Open();
        if (rc == KV_OK) {
            rc = KvUsb::KvHidTransmit(&link_, mode, command.empty() ? nullptr : command.data(),
                                      static_cast<uint32_t>(command.size()), buffer, &n);
            device_->Close();
        }
        data->assign(buffer, buffer + n);
        return rc;
    }
    KvUsb::KvHidLink link_;
};

TEST_F(UsbHidLink, CommandsTravelEncryptedUnderOneKeyUntilTheTokenLosesIt) {
    link_.setupLinkKey = AgreeWithOpenSsl;
    KvSim::Bytes data;
    ASSERT_EQ(Send(1, KvSim::Apdu::DevInfo(), &data), KV_OK);
    EXPECT_EQ(data.size(), 288u);
    EXPECT_NE(link_.linkSession, 0u);
    EXPECT_EQ(Send(1, KvSim::Apdu::Random(13), &data), KV_OK) << "13 bytes: padded answers";
    EXPECT_EQ(data.size(), 13u);
    EXPECT_EQ(g_agreements, 1);

    // A token that lost power forgets its link keys: the next command is refused with 6FFB,
    // which clears the channel's key, and the one after agrees a new one.
    Ctl("replug 1-2");
    device_ = Find(NameAt("1-2", 3, 0));
    ASSERT_TRUE(device_);
    link_.device = device_.Get();
    EXPECT_EQ(Send(1, KvSim::Apdu::DevInfo(), &data), KV_ERR_CARD_BASE | 0x6FFB);
    EXPECT_EQ(link_.linkSession, 0u);
    EXPECT_EQ(Send(1, KvSim::Apdu::DevInfo(), &data), KV_OK);
    EXPECT_EQ(g_agreements, 2);
}

TEST_F(UsbHidLink, AFailedAgreementGivesEncryptionUpForGood) {
    link_.setupLinkKey = RefuseToAgree;
    KvSim::Bytes data;
    EXPECT_EQ(Send(1, KvSim::Apdu::DevInfo(), &data), KV_OK) << "sent plainly";
    EXPECT_EQ(Send(1, KvSim::Apdu::DevInfo(), &data), KV_OK);
    EXPECT_EQ(g_agreements, 1);
    EXPECT_EQ(link_.linkOff, 1u);
}

TEST(UsbHidLinkFrames, EncryptedCommandsAndAnswersRoundTrip) {
    KvUsb::KvHidLink link;
    KvUsb::KvHidLinkInit(&link, nullptr, KV_VARIANT_SIZED);
    link.linkSession = 0x01020384;
    std::memset(link.linkKey, 0x5A, sizeof link.linkKey);
    const uint8_t apdu[] = {0x80, 0x04, 0x00, 0x00, 0x00, 0x01, 0x20, 0x00, 0x00};  // 9 bytes
    uint8_t frame[KvUsb::KV_HID_SIZED_MAX];
    const uint32_t size = KvUsb::KvHidEncryptCmd(&link, frame, apdu, sizeof apdu);
    EXPECT_EQ(frame[2], KvUsb::KV_HID_CMD_ENCRYPTED);
    EXPECT_EQ(frame[3], 7) << "9 bytes padded to 16";
    EXPECT_EQ(size - frame[1], 3u + 5 + 16);

    // An answer encrypted the same way decodes; another session id or a bad padding count is
    // malformed.
    KvSim::Bytes answer = {0xAA, 0x90, 0x00, 0x80, 0, 0, 0, 0};  // g = 5
    uint8_t payload[5 + 8] = {5};
    std::memcpy(payload + 1, &link.linkSession, 4);
    uint32_t outLen = 8;
    ASSERT_EQ(KvSymmEncEcb(KV_SYMM_3DES_2KEY, link.linkKey, answer.data(), 8, payload + 5, &outLen),
              KV_OK);
    uint8_t out[16];
    uint32_t n = sizeof out;
    EXPECT_EQ(KvUsb::KvHidDecryptReply(&link, payload, sizeof payload, out, &n), KV_OK);
    EXPECT_EQ(KvSim::Bytes(out, out + n), KvSim::Bytes{0xAA});
    payload[0] = 7;
    n = sizeof out;
    EXPECT_EQ(KvUsb::KvHidDecryptReply(&link, payload, sizeof payload, out, &n),
              KV_ERR_LINK_MALFORMED);
    payload[0] = 5;
    payload[1] ^= 1;
    EXPECT_EQ(KvUsb::KvHidDecryptReply(&link, payload, sizeof payload, out, &n),
              KV_ERR_LINK_MALFORMED);
}

}  // namespace
}  // namespace KvUsbTest
