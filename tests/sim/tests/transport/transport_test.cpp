// Every transport carries commands and answers as its framing defines them: sized HID reports,
// CCID blocks and both mass-storage command sets, with their busy and chaining forms.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "KvSimApdus.h"
#include "KvSimBulkClient.h"
#include "KvSimDaemonProcess.h"
#include "KvSimPkCrypto.h"
#include "KvSimSecureHost.h"

namespace KvSim {
namespace {

constexpr size_t kDevInfoSize = 288;
const Bytes kAtr = {0x3B, 0x86, 0x80, 0x01, 'V', 'T', 'O', 'K', 'E', 'N'};

struct BlkTransportCaseTag {
    const char* name;
    const char* options;
    EnSimTransport transport;
};

const BlkTransportCaseTag kTransports[] = {
    {"sized HID", "variant=1", EnSimTransport::kSized},
    {"CCID", "class=0B", EnSimTransport::kCcid},
    {"mass storage, default set", "class=08 variant=4", EnSimTransport::kScsiDefault},
    {"mass storage, REDODAZOR set", "class=08 variant=2", EnSimTransport::kScsiRedodazor},
};

class TransportTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(daemon_.Start()); }

    std::unique_ptr<CKvSimBulkClient> Plug(const BlkTransportCaseTag& c,
                                           const std::string& extra = "") {
        std::string reply;
        EXPECT_TRUE(daemon_.Ctl(std::string("plug 1-2 ") + c.options + " " + extra, &reply))
            << reply;
        auto client = std::make_unique<CKvSimBulkClient>(c.transport);
        EXPECT_EQ(client->Open("1-2"), 0);
        return client;
    }

    void Unplug() { EXPECT_TRUE(daemon_.Ctl("remove 1-2")); }

    CKvSimDaemonProcess daemon_;
};

TEST_F(TransportTest, EachTransportCarriesCommandsAndTheAnswerToReset) {
    for (const BlkTransportCaseTag& c : kTransports) {
        SCOPED_TRACE(c.name);
        auto client = Plug(c);
        const BlkSimAnswerTag info = client->Transmit(Apdu::DevInfo());
        EXPECT_EQ(info.rc, 0);
        EXPECT_EQ(info.sw, 0x9000);
        EXPECT_EQ(info.data.size(), kDevInfoSize);
        const BlkSimAnswerTag atr = client->Receive();
        EXPECT_EQ(atr.rc, 0);
        EXPECT_EQ(atr.data, kAtr);
        // A long command (an extended APDU of 3000 bytes) arrives whole.
        Bytes label = Apdu::SetLabel(std::string(3000, 'x'));
        EXPECT_EQ(client->Transmit(label).sw, 0x6700);  // the label is 1 to 32 bytes
        EXPECT_EQ(client->Transmit(Apdu::Random(2048)).data.size(), 2048u);
        client.reset();
        Unplug();
    }
}

TEST_F(TransportTest, BusyAnswersComeInEachTransportsOwnForm) {
    for (const BlkTransportCaseTag& c : kTransports) {
        SCOPED_TRACE(c.name);
        auto client = Plug(c);
        ASSERT_TRUE(daemon_.Ctl("fault 1-2 busy 3"));
        const BlkSimAnswerTag a = client->Transmit(Apdu::DevInfo());
        EXPECT_EQ(a.rc, 0);
        EXPECT_EQ(a.data.size(), kDevInfoSize);
        // The "REDODAZOR" set has no busy form: its fetch just waits.
        EXPECT_EQ(client->BusySeen(), c.transport == EnSimTransport::kScsiRedodazor ? 0 : 3);
        client.reset();
        Unplug();
    }
}

TEST_F(TransportTest, EachTransportCarriesTheSecureChannel) {
    for (const BlkTransportCaseTag& c : kTransports) {
        SCOPED_TRACE(c.name);
        auto client = Plug(c);
        CKvSimSecureHost host([&client](const Bytes& apdu) { return client->Transmit(apdu); });
        for (int mode : {3, 4}) {
            std::string failure;
            ASSERT_TRUE(host.Negotiate(mode, &failure)) << failure;
            EXPECT_EQ(host.Send(Apdu::DevInfo()).data.size(), kDevInfoSize);
        }
        client.reset();
        Unplug();
    }
}

// A command waiting for the device's button is answered busy in each transport's form until the
// button is pressed, then its answer comes.
TEST_F(TransportTest, PendingAnswersComeThroughEachBusyForm) {
    const Bytes waits = {0x84, 0x1A, 0x00, 0x00, 0x02, 0x00, 0x09};  // unblock, app 9
    const auto kvkey = [](uint8_t op, size_t n) {
        Bytes cb = {0xFF,
                    'K',
                    'V',
                    'K',
                    'E',
                    'Y',
                    op,
                    static_cast<uint8_t>(n >> 8),
                    static_cast<uint8_t>(n)};
        cb.resize(16, 0);
        return cb;
    };
    for (size_t i = 0; i < 3; ++i) {
        const BlkTransportCaseTag& c = kTransports[i];
        SCOPED_TRACE(c.name);
        auto client = Plug(c, "button=1");
        Bytes in;
        Bytes answer;
        if (c.transport == EnSimTransport::kSized) {
            ASSERT_EQ(client->SetReport(SizedFrame(0x04, waits)), 0);
            ASSERT_EQ(client->GetReport(&in), 0);
            EXPECT_EQ(in[2], 0);     // a status report
            EXPECT_EQ(in[7], 0x60);  // busy
            ASSERT_TRUE(daemon_.Ctl("button 1-2 press"));
            ASSERT_EQ(client->GetReport(&in), 0);
            answer.assign(in.begin() + 3, in.end() - in[1]);
        } else if (c.transport == EnSimTransport::kCcid) {
            ASSERT_EQ(client->Out(CcidXfrBlock(waits, 0)), 0);
            ASSERT_EQ(client->In(4112, &in), 0);
            EXPECT_EQ(Bytes(in.begin() + 10, in.end()), Bytes({0x90, 0x60}));
            ASSERT_TRUE(daemon_.Ctl("button 1-2 press"));
            ASSERT_EQ(client->Out(CcidXfrBlock({0x00, 0xC0, 0x00, 0x00, 0x00}, 0)), 0);
            ASSERT_EQ(client->In(4112, &in), 0);
            answer.assign(in.begin() + 10, in.end());
        } else {
            Bytes csw;
            Bytes data = waits;
            ASSERT_EQ(client->Out(ScsiCbw(kvkey(0x04, waits.size()), 7, false, 1)), 0);
            ASSERT_EQ(client->Out(data), 0);
            ASSERT_EQ(client->In(13, &csw), 0);
            const auto fetch = [&] {
                Bytes block;
                EXPECT_EQ(client->Out(ScsiCbw(kvkey(0xC0, 0x1000), 4096, true, 2)), 0);
                EXPECT_EQ(client->In(4096, &block), 0);
                EXPECT_EQ(client->In(13, &csw), 0);
                return block;
            };
            in = fetch();
            EXPECT_EQ(in, Bytes({0x01, 0x00, 0x00, 0x00, 0x00, 0x03, 0x01, 0x60, 0x00, 0x00}));
            ASSERT_TRUE(daemon_.Ctl("button 1-2 press"));
            in = fetch();
            answer.assign(in.begin() + 2, in.end());
        }
        // Run once pressed: application 9 is not open.
        EXPECT_EQ(answer, Bytes({0x6A, 0x88}));
        client.reset();
        Unplug();
    }
}

TEST_F(TransportTest, CcidAnswersComeInChainedBlocks) {
    auto client = Plug(kTransports[1]);
    ASSERT_TRUE(daemon_.Ctl("fault 1-2 piece 100"));
    const BlkSimAnswerTag a = client->Transmit(Apdu::DevInfo());
    EXPECT_EQ(a.rc, 0);
    EXPECT_EQ(a.sw, 0x9000);
    EXPECT_EQ(a.data.size(), kDevInfoSize);
    EXPECT_EQ(client->ChainedSeen(), 2);  // 100 + 100 + 90 bytes
    // A host with a buffer smaller than the answer gets it chained as well.
    ASSERT_EQ(client->Out(CcidXfrBlock(Apdu::Random(100), 0)), 0);
    Bytes block;
    ASSERT_EQ(client->In(60, &block), 0);
    ASSERT_EQ(block.size(), 60u);
    EXPECT_EQ(block[9], 1);  // begins a chain
    ASSERT_EQ(client->Out(CcidXfrBlock({}, 1, 0x0010)), 0);
    ASSERT_EQ(client->In(4112, &block), 0);
    EXPECT_EQ(block[6], 1);
    EXPECT_EQ(block[9], 2);  // ends it
    EXPECT_EQ(block.size(), 10u + 102 - 50);
}

TEST_F(TransportTest, SizedFramesTakeTheSizeOfTheirClass) {
    auto client = Plug(kTransports[0]);
    ASSERT_EQ(client->SetReport(SizedFrame(0x04, Apdu::DevInfo())), 0);
    Bytes frame;
    ASSERT_EQ(client->GetReport(&frame), 0);
    // 288 data bytes, the status word and 3 bytes of frame: 293, in a 336-byte frame (id 35).
    EXPECT_EQ(frame.size(), 336u);
    EXPECT_EQ(frame[0], 35);
    EXPECT_EQ(frame[1], 336 - 293);
    EXPECT_EQ(frame[2], 0x04);
    // Report id 2 (16 bytes) with 8 padding bytes is no frame the card reads.
    Bytes bad = SizedFrame(0x04, {0x80, 0x50, 0x00, 0x00, 0x08, 0x00});
    ASSERT_EQ(bad.size(), 16u);
    bad[1] = 8;
    ASSERT_EQ(client->SetReport(bad), 0);
    ASSERT_EQ(client->GetReport(&frame), 0);
    EXPECT_EQ(Bytes(frame.begin() + 3, frame.begin() + 5), Bytes({0x6F, 0xFB}));
    // Nothing asked: a status report with an error.
    ASSERT_EQ(client->GetReport(&frame), 0);
    EXPECT_EQ(frame[2], 0);
    EXPECT_EQ(frame[7], 0);
}

// The host offers an RSA-1024 modulus; the card answers the link key in a block to it, and
// commands enciphered under that key are answered enciphered.
TEST_F(TransportTest, SizedReportsCarryLinkEncryptedCommands) {
    auto client = Plug(kTransports[0]);
    SimPkey host = RsaGenerate(1024);
    Bytes offer = {0x00};
    const Bytes n = RsaModulus(host.get());
    offer.insert(offer.end(), n.begin(), n.end());
    ASSERT_EQ(client->SetReport(SizedFrame(0x20, offer)), 0);
    Bytes frame;
    ASSERT_EQ(client->GetReport(&frame), 0);
    ASSERT_EQ(frame[2], 0x20);
    ASSERT_GE(frame.size() - 3 - frame[1], 129u);
    Bytes q;
    ASSERT_TRUE(RsaRawPrivate(host.get(), Bytes(frame.begin() + 4, frame.begin() + 4 + 128), &q));
    const Bytes sid(q.begin() + 108, q.begin() + 112);
    const Bytes key(q.begin() + 112, q.end());

    Bytes padded = Apdu::DevInfo();  // 7 bytes: one byte of padding
    padded.push_back(0x80);
    Bytes cipher;
    ASSERT_TRUE(Cipher("DES-EDE-ECB", key, {}, true, padded, &cipher));
    Bytes payload = {0x01};
    payload.insert(payload.end(), sid.begin(), sid.end());
    payload.insert(payload.end(), cipher.begin(), cipher.end());
    ASSERT_EQ(client->SetReport(SizedFrame(0x24, payload)), 0);
    ASSERT_EQ(client->GetReport(&frame), 0);
    ASSERT_EQ(frame[2], 0x24);
    const Bytes body(frame.begin() + 3, frame.end() - frame[1]);
    ASSERT_GE(body.size(), 13u);
    EXPECT_EQ(Bytes(body.begin() + 1, body.begin() + 5), sid);
    Bytes plain;
    ASSERT_TRUE(Cipher("DES-EDE-ECB", key, {}, false, Bytes(body.begin() + 5, body.end()), &plain));
    plain.resize(plain.size() - body[0]);
    ASSERT_EQ(plain.size(), kDevInfoSize + 2);
    EXPECT_EQ(Bytes(plain.end() - 2, plain.end()), Bytes({0x90, 0x00}));

    // An unknown link session is answered plainly with 6FFB: the host sets up a new key.
    payload[1] ^= 0xFF;
    ASSERT_EQ(client->SetReport(SizedFrame(0x24, payload)), 0);
    ASSERT_EQ(client->GetReport(&frame), 0);
    EXPECT_EQ(frame[2], 0x04);
    EXPECT_EQ(Bytes(frame.begin() + 3, frame.begin() + 5), Bytes({0x6F, 0xFB}));
}

TEST_F(TransportTest, MassStorageWrappersMustBeWellFormed) {
    for (size_t i = 2; i < 4; ++i) {
        SCOPED_TRACE(kTransports[i].name);
        auto client = Plug(kTransports[i]);
        Bytes cbw = ScsiCbw(Bytes(16, 0), 0, false, 7);
        cbw[0] = 'X';
        EXPECT_EQ(client->Out(cbw), LIBUSB_ERROR_PIPE);
        // An unknown command block is carried, and failed in its status.
        ASSERT_EQ(client->Out(ScsiCbw(Bytes(16, 0x42), 0, false, 7)), 0);
        Bytes csw;
        ASSERT_EQ(client->In(13, &csw), 0);
        ASSERT_EQ(csw.size(), 13u);
        EXPECT_EQ(csw[4], 7);
        EXPECT_EQ(csw[12], 1);
        // The transport goes on working.
        EXPECT_EQ(client->Transmit(Apdu::DevInfo()).sw, 0x9000);
        client.reset();
        Unplug();
    }
}

}  // namespace
}  // namespace KvSim
