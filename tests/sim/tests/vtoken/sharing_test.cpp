// Several clients on one device: a claimed interface keeps the others out, so exchanges of
// different processes never mix, and packet streams that do mix are noticed by the device.

#include <sched.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "KvSimApdus.h"
#include "KvSimDaemonProcess.h"
#include "KvSimHidClient.h"
#include "KvSimTokenOps.h"
#include "KvTestWait.h"

namespace KvSim {
namespace {

constexpr char kPort[] = "1-2";

class SharingTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(daemon_.Start());
        ASSERT_TRUE(daemon_.Ctl(std::string("plug ") + kPort));
    }
    void TearDown() override { EXPECT_TRUE(daemon_.Stop()); }
    // The command and interleaving counts (the packet counts follow them).
    std::string Stats() {
        std::string reply;
        EXPECT_TRUE(daemon_.Ctl(std::string("stats ") + kPort, &reply));
        return reply.substr(0, reply.find(" packets-out"));
    }
    CKvSimDaemonProcess daemon_;
};

TEST_F(SharingTest, InterleavedPacketStreamsAreCounted) {
    CKvSimHidClient a;
    CKvSimHidClient b;  // a second connection, as a second process would have
    ASSERT_EQ(a.Open(kPort, false), 0);
    ASSERT_EQ(b.Open(kPort, false), 0);
    EXPECT_EQ(Stats(), "commands=0 interleaved=0");

    // A's command is cut by B's: the device drops A's part and answers B.
    const Bytes create = Apdu::AppCreate("APP", "admin123", 5, "123456", 3, 0xFF);
    ASSERT_GT(create.size(), 61u);
    ASSERT_EQ(a.WritePacket(0x20, Bytes(create.begin(), create.begin() + 61)), 0);
    EXPECT_EQ(b.Transmit(Apdu::Random(8)).sw, 0x9000);
    EXPECT_EQ(Stats(), "commands=1 interleaved=1");
    EXPECT_EQ(a.WritePacket(0x01, Bytes(create.begin() + 61, create.end())), 0);
    Bytes packet;
    ASSERT_EQ(a.ReadPacket(&packet), 0);
    EXPECT_EQ(packet[1], 0xC3);  // A's continuation is out of sequence now

    // B reads the answer to A's command.
    ASSERT_EQ(a.WritePacket(0x00, Apdu::Random(8)), 0);
    ASSERT_EQ(b.ReadPacket(&packet), 0);
    EXPECT_EQ(Stats(), "commands=2 interleaved=2");
}

// Each child claims the interface for a write and a read of its own file (commands and
// answers of two packets) and checks what comes back.
int Child(int index, int rounds) {
    CKvSimHidClient client;
    const std::string file = "f" + std::to_string(index);
    for (int i = 0; i < rounds; ++i) {
        int rc = LIBUSB_ERROR_BUSY;
        for (int tries = 0; rc == LIBUSB_ERROR_BUSY && tries < 200000; ++tries) {
            rc = client.Open(kPort);
            if (rc == LIBUSB_ERROR_BUSY) {
                sched_yield();
            }
        }
        if (rc != 0) {
            return 2;
        }
        const Bytes data(100, static_cast<uint8_t>(index * 100 + i));
        if (client.Transmit(Apdu::FileWrite(1, file, 0, data)).sw != 0x9000 ||
            client.Transmit(Apdu::FileRead(1, file, 0, 100)).data != data) {
            return 1;
        }
        client.Close();
    }
    return 0;
}

TEST_F(SharingTest, TwoProcessesOnOneDeviceNeverInterleave) {
    constexpr int kRounds = 40;
    {
        CKvSimHidClient setup;
        ASSERT_EQ(setup.Open(kPort), 0);
        ASSERT_EQ(setup.Transmit(Apdu::AppCreate("APP", "admin123", 5, "123456", 3, 0xFF)).sw,
                  0x9000);
        ASSERT_EQ(OpenApp(setup, "APP"), 1);
        for (int i = 0; i < 2; ++i) {
            ASSERT_EQ(
                setup.Transmit(Apdu::FileCreate(1, "f" + std::to_string(i), 100, 0xFF, 0xFF)).sw,
                0x9000);
        }
    }  // closed before forking, so the children do not inherit its claim
    pid_t children[2];
    for (int i = 0; i < 2; ++i) {
        children[i] = fork();
        if (children[i] == 0) {
            _exit(Child(i, kRounds));
        }
        ASSERT_GT(children[i], 0);
    }
    for (pid_t child : children) {
        EXPECT_EQ(kvtest::WaitChild(child, 120000), 0);
    }
    EXPECT_EQ(Stats(), "commands=" + std::to_string(4 + 2 * 2 * kRounds) + " interleaved=0");
}

}  // namespace
}  // namespace KvSim
