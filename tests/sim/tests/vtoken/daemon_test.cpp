// The daemon's service: many client processes at once, a request that waits on the simulated
// bus beside tokens that answer at once, the state written only when it changed, and a daemon
// killed while clients write.

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "KvSim2Apdus.h"
#include "KvSim2Client.h"
#include "KvSim2Layout.h"
#include "KvSimApdus.h"
#include "KvSimDaemonProcess.h"
#include "KvSimHidClient.h"
#include "KvSimProto.h"
#include "KvSimTokenOps.h"
#include "KvTestWait.h"

namespace KvSim {
namespace {

// Past the device record, in the rest of its file.
constexpr uint16_t kRecordOffset = 400;
const std::string kRecordFile = "rec";

uint32_t Be32Of(const Bytes& b) {
    return b.size() == 4 ? static_cast<uint32_t>(b[0] << 24 | b[1] << 16 | b[2] << 8 | b[3])
                         : 0xFFFFFFFFu;
}

// A token of either family with a 4-byte record that anyone may write: the first family's file
// "rec" of the application "APP" (id 1), bytes of the second family's device-record file (EF
// EF01 of the MF) from kRecordOffset. Each client has its own libusb context.
class CRecordClient {
public:
    CRecordClient(std::string port, bool second) : port_(std::move(port)), second_(second) {
        if (second_) {
            two_ = std::make_unique<CKvSim2Client>();
        } else {
            one_ = std::make_unique<CKvSimHidClient>();
        }
    }

    // Creates the first family's application and file (on a fresh token).
    bool Prepare() {
        if (second_) {
            return Open();
        }
        return one_->Open(port_) == 0 &&
               Sw(Apdu::AppCreate("APP", "admin123", 5, "123456", 3, 0xFF)) == 0x9000 &&
               OpenApp(*one_, "APP") == 1 &&
               Sw(Apdu::FileCreate(1, kRecordFile, 4, 0xFF, 0xFF)) == 0x9000;
    }
    // Opens the token as a library does for each use, and reaches the record.
    bool Open() {
        if (second_) {
            return two_->OpenAtPort(port_) == 0 && Sw(Apdu2::SelectMf()) == 0x9000 &&
                   Sw(Apdu2::SelectEf(Layout2::kRecordEf)) == 0x9000;
        }
        return one_->Open(port_) == 0 && Sw(Apdu::AppOpen("APP")) == 0x9000;
    }
    void Close() { second_ ? two_->Close() : one_->Close(); }
    bool Write(uint32_t value) {
        const Bytes data = Apdu::Be32(value);
        return Sw(second_ ? Apdu2::UpdateBinary(kRecordOffset, data)
                          : Apdu::FileWrite(1, kRecordFile, 0, data)) == 0x9000;
    }
    // The record's value; all ones when it cannot be read.
    uint32_t Read() {
        const BlkSimAnswerTag a = Transmit(second_ ? Apdu2::ReadBinary(kRecordOffset, 4)
                                                   : Apdu::FileRead(1, kRecordFile, 0, 4));
        return a.rc == 0 && a.sw == 0x9000 ? Be32Of(a.data) : 0xFFFFFFFFu;
    }
    BlkSimAnswerTag Transmit(const Bytes& apdu) {
        return second_ ? two_->Transmit(apdu) : one_->Transmit(apdu);
    }
    uint16_t Sw(const Bytes& apdu) {
        const BlkSimAnswerTag a = Transmit(apdu);
        return a.rc == 0 ? a.sw : 0;
    }
    CKvSimHidClient& First() { return *one_; }

private:
    std::string port_;
    bool second_;
    std::unique_ptr<CKvSimHidClient> one_;
    std::unique_ptr<CKvSim2Client> two_;
};

struct BlkRecordTokenTag {
    std::string port;
    bool second;
};

// A forked child with a pipe to its parent, which it writes lines to.
class CLineChild {
public:
    explicit CLineChild(const std::function<int(int fd)>& body) {
        int fds[2];
        if (pipe(fds) != 0) {
            return;
        }
        pid_ = fork();
        if (pid_ == 0) {
            close(fds[0]);
            _exit(body(fds[1]));
        }
        close(fds[1]);
        fd_ = fds[0];
        lines_ = kvtest::CLineReader(fd_);
    }
    ~CLineChild() {
        if (fd_ >= 0) {
            close(fd_);
        }
        if (pid_ > 0) {
            kvtest::WaitChild(pid_, 60000);
        }
    }
    // The next line, waiting up to timeoutMs; false at the end of the child's output.
    bool ReadLine(std::string* line, int timeoutMs) {
        return lines_.ReadLine(
            line, kvtest::CWait("a line from child " + std::to_string(pid_), timeoutMs));
    }
    // The child's exit code (-1 when it did not end in time).
    int Wait() {
        const int rc = kvtest::WaitChild(pid_, 60000);
        pid_ = -1;
        return rc;
    }
    bool Started() const { return pid_ > 0; }

private:
    pid_t pid_ = -1;
    int fd_ = -1;
    kvtest::CLineReader lines_{-1};
};

void Say(int fd, const std::string& line) {
    const std::string text = line + "\n";
    if (write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
        _exit(3);
    }
}

class DaemonTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(daemon_.Start()); }
    void TearDown() override { EXPECT_TRUE(daemon_.Stop()); }

    std::string Ctl(const std::string& line) {
        std::string reply;
        EXPECT_TRUE(daemon_.Ctl(line, &reply)) << line << ": " << reply;
        return reply;
    }
    // Plugs the tokens in and prepares their records. The clients are gone afterwards, so
    // that forked children inherit none.
    void PlugRecords(const std::vector<BlkRecordTokenTag>& tokens) {
        for (size_t i = 0; i < tokens.size(); ++i) {
            const BlkRecordTokenTag& t = tokens[i];
            const std::string family =
                t.second ? (i % 2 == 0 ? " family=2 transport=bulk" : " family=2 transport=hid")
                         : "";
            Ctl("plug " + t.port + family);
            CRecordClient client(t.port, t.second);
            ASSERT_TRUE(client.Prepare()) << t.port;
        }
    }
    uint32_t ReadRecord(const BlkRecordTokenTag& t) {
        CRecordClient client(t.port, t.second);
        return client.Open() ? client.Read() : 0xFFFFFFFFu;
    }

    CKvSimDaemonProcess daemon_;
};

std::vector<BlkRecordTokenTag> RecordTokens(int count) {
    std::vector<BlkRecordTokenTag> tokens;
    for (int i = 0; i < count; ++i) {
        tokens.push_back({"1-" + std::to_string(i + 2), i % 3 == 2});
    }
    return tokens;
}

// Every child opens its token for each round, as the library does, so the daemon takes new
// connections all the time besides the children's event streams.
TEST_F(DaemonTest, ManyClientProcessesAreServedAtOnce) {
    constexpr int kTokens = 12;
    constexpr uint32_t kRounds = 25;
    const std::vector<BlkRecordTokenTag> tokens = RecordTokens(kTokens);
    PlugRecords(tokens);
    int gate[2];
    ASSERT_EQ(pipe(gate), 0);
    std::vector<pid_t> children;
    for (const BlkRecordTokenTag& t : tokens) {
        const pid_t child = fork();
        if (child == 0) {
            close(gate[1]);
            char go = 0;
            if (read(gate[0], &go, 1) != 0) {  // the end of the gate: all start at once
                _exit(4);
            }
            CRecordClient client(t.port, t.second);
            for (uint32_t round = 1; round <= kRounds; ++round) {
                if (!client.Open() || !client.Write(round) || client.Read() != round) {
                    _exit(1);
                }
                client.Close();
            }
            _exit(0);
        }
        ASSERT_GT(child, 0);
        children.push_back(child);
    }
    close(gate[0]);
    close(gate[1]);
    for (size_t i = 0; i < children.size(); ++i) {
        EXPECT_EQ(kvtest::WaitChild(children[i], 120000), 0) << tokens[i].port;
    }
    for (const BlkRecordTokenTag& t : tokens) {
        EXPECT_EQ(ReadRecord(t), kRounds) << t.port;
    }
}

// A connection of the test's own speaks the daemon's protocol directly, so that its request is
// on its way before the other token's exchanges start, and its reply can be looked for without
// waiting.
class CRawHandle {
public:
    ~CRawHandle() {
        if (fd_ >= 0) {
            close(fd_);
        }
    }
    // Opens the device's current session and claims interface 0.
    bool Open(const std::string& socket, uint64_t session) {
        fd_ = ConnectUnix(socket);
        CKvSimWriter hello;
        hello.U8(kHelloHandle).U64(session);
        CKvSimWriter claim;
        claim.U8(kClaim).U8(0).U8(1);
        return fd_ >= 0 && SendMessage(fd_, hello.Data()) && Result() == 0 &&
               SendMessage(fd_, claim.Data()) && Result() == 0;
    }
    // A feature report of the HID framing: out with a packet, or in.
    bool SendReport(const Bytes* packet) {
        CKvSimWriter w;
        w.U8(kControlTransfer)
            .U8(packet != nullptr ? 0x21 : 0xA1)
            .U8(packet != nullptr ? 0x09 : 0x01);
        w.U16(0x0321).U16(0).U16(64).U32(0).Blob(packet != nullptr ? *packet : Bytes());
        return SendMessage(fd_, w.Data());
    }
    bool Answered() {
        pollfd p{fd_, POLLIN, 0};
        return poll(&p, 1, 0) == 1;
    }
    // The result of the reply that comes next; a large negative number when none comes.
    int Result(int timeoutMs = 10000) {
        Bytes reply;
        Bytes data;
        int32_t result = -1000;
        if (ReceiveMessage(fd_, &reply, kvtest::ScaledMs(timeoutMs)) != EnRecv::kOk ||
            !ParseReply(reply, &result, &data)) {
            return -1000;
        }
        return result;
    }

private:
    int fd_ = -1;
};

// The session of the device at a port, from the control tool's list.
uint64_t SessionOf(const std::string& list, const std::string& port) {
    const size_t line = list.find(port + " ");
    const size_t at = list.find("session=", line);
    return line != std::string::npos && at != std::string::npos
               ? std::strtoull(list.c_str() + at + 8, nullptr, 10)
               : 0;
}

// The slow token's request waits a minute; the other token's exchanges go on meanwhile, and
// unplugging the slow token ends its wait at once.
TEST_F(DaemonTest, ARequestWaitingOnTheBusHoldsUpNoOtherToken) {
    struct {
        const char* what;
        const char* slowOptions;
        const char* fault;
        int result;  // of the waiting request once the token is unplugged
    } const cases[] = {
        {"a read behind a delay fault", "", "delay 60000", LIBUSB_ERROR_NO_DEVICE},
        {"a packet's time under the timing model", "timing=on packetms=60000", nullptr, 64},
    };
    int bus = 2;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string slow = std::to_string(bus) + "-1";
        const std::string fast = std::to_string(bus++) + "-2";
        Ctl("plug " + slow + " " + c.slowOptions);
        Ctl("plug " + fast);
        CRawHandle waiting;
        ASSERT_TRUE(waiting.Open(daemon_.Socket(), SessionOf(Ctl("list"), slow)));
        Bytes packet(64, 0);
        const Bytes command = Apdu::Random(8);
        packet[0] = 0x21;
        packet[2] = static_cast<uint8_t>(command.size());
        std::copy(command.begin(), command.end(), packet.begin() + 3);
        if (c.fault != nullptr) {
            // The command goes out at once; the read of its answer waits.
            Ctl("fault " + slow + " " + c.fault);
            ASSERT_TRUE(waiting.SendReport(&packet));
            ASSERT_EQ(waiting.Result(), 64);
            ASSERT_TRUE(waiting.SendReport(nullptr));
        } else {
            ASSERT_TRUE(waiting.SendReport(&packet));
        }
        // The request went out before the first exchange below, so the daemon took it up by
        // the time that exchange was answered.
        CKvSimHidClient other;
        ASSERT_EQ(other.Open(fast), 0);
        for (int i = 0; i < 20; ++i) {
            ASSERT_EQ(other.Transmit(Apdu::Random(8)).sw, 0x9000);
        }
        EXPECT_FALSE(waiting.Answered());
        Ctl("unplug " + slow);
        EXPECT_EQ(waiting.Result(), c.result);
    }
}

// The file's identity: each save writes a new file and renames it over the old one.
ino_t Inode(const std::string& path) {
    struct stat s {};
    return stat(path.c_str(), &s) == 0 ? s.st_ino : 0;
}

TEST_F(DaemonTest, StateIsWrittenOnlyWhenItChanged) {
    PlugRecords({{"1-2", false}, {"1-3", true}});
    CRecordClient first("1-2", false);
    CRecordClient second("1-3", true);
    ASSERT_TRUE(first.Open());
    ASSERT_TRUE(second.Open());
    CKvSimHidClient& one = first.First();
    const auto pin = [&one](const char* value, uint16_t sw) {
        return [&one, value, sw] { return VerifyPin(one, 1, 1, value).sw == sw; };
    };
    const auto run = [](CRecordClient& client, const Bytes& apdu) {
        return [&client, apdu] { return client.Sw(apdu) == 0x9000; };
    };
    struct {
        const char* what;
        const char* port;
        std::function<bool()> command;
        bool written;
    } const steps[] = {
        {"device information", "1-2", run(first, Apdu::DevInfo()), false},
        {"the right PIN, all tries left", "1-2", pin("123456", 0x9000), false},
        {"a wrong PIN", "1-2", pin("000000", 0x63C2), true},
        {"the right PIN restoring the tries", "1-2", pin("123456", 0x9000), true},
        {"the right PIN again", "1-2", pin("123456", 0x9000), false},
        {"a new label", "1-2", run(first, Apdu::SetLabel("changed")), true},
        {"the same label", "1-2", run(first, Apdu::SetLabel("changed")), false},
        {"a read", "1-3", run(second, Apdu2::ReadBinary(kRecordOffset, 4)), false},
        {"a new record", "1-3", run(second, Apdu2::UpdateBinary(kRecordOffset, {1, 2, 3, 4})),
         true},
        {"the same record", "1-3", run(second, Apdu2::UpdateBinary(kRecordOffset, {1, 2, 3, 4})),
         false},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        const std::string path = daemon_.StateDir() + "/" + step.port + ".vtoken";
        const ino_t before = Inode(path);
        ASSERT_NE(before, 0u);
        ASSERT_TRUE(step.command());
        EXPECT_EQ(Inode(path) != before, step.written);
    }
}

// Each child writes 1, 2, 3... to its token's record and reports each value the token
// answered; the daemon is killed at whatever moment the fiftieth reports arrive. After a
// restart each record holds the last answered value, or the one whose answer the kill cut off.
TEST_F(DaemonTest, AKilledDaemonRestartsWithEachRecordAsAnsweredOrOneAfter) {
    constexpr int kBeforeKill = 50;
    const std::vector<BlkRecordTokenTag> tokens = {{"1-2", false}, {"1-3", true}, {"1-4", true}};
    PlugRecords(tokens);
    std::vector<std::unique_ptr<CLineChild>> children;
    for (const BlkRecordTokenTag& t : tokens) {
        children.push_back(std::make_unique<CLineChild>([t](int fd) {
            CRecordClient client(t.port, t.second);
            if (!client.Open()) {
                return 1;
            }
            for (uint32_t value = 1; value < 1000000 && client.Write(value); ++value) {
                Say(fd, std::to_string(value));
            }
            return 0;  // the daemon went away
        }));
        ASSERT_TRUE(children.back()->Started());
    }
    std::vector<uint32_t> answered(tokens.size(), 0);
    std::string line;
    for (size_t i = 0; i < children.size(); ++i) {
        while (answered[i] < kBeforeKill && children[i]->ReadLine(&line, 60000)) {
            answered[i] = static_cast<uint32_t>(std::stoul(line));
        }
        ASSERT_EQ(answered[i], static_cast<uint32_t>(kBeforeKill)) << tokens[i].port;
    }
    daemon_.Kill();
    for (size_t i = 0; i < children.size(); ++i) {
        while (children[i]->ReadLine(&line, 60000)) {
            answered[i] = static_cast<uint32_t>(std::stoul(line));
        }
        EXPECT_EQ(children[i]->Wait(), 0);
    }
    ASSERT_TRUE(daemon_.Start());  // every state file loads
    for (size_t i = 0; i < tokens.size(); ++i) {
        SCOPED_TRACE(tokens[i].port);
        const uint32_t kept = ReadRecord(tokens[i]);
        EXPECT_TRUE(kept == answered[i] || kept == answered[i] + 1)
            << "kept " << kept << ", last answered " << answered[i];
    }
}

}  // namespace
}  // namespace KvSim
