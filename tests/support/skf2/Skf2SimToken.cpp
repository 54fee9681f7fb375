/*
 * Plugs simulated tokens into one shared daemon, reads their logs and opens driver connections to
 * them. Control lines pass through one function that starts the daemon on first use, and the
 * serial read back from the daemon's list is what a connection is opened by. A recorder swaps the
 * exchange pointer in a connection's device entry and must be destroyed before that connection,
 * because its destructor writes to the entry.
 */
#include "Skf2SimToken.h"

#include <cctype>
#include <memory>
#include <sstream>

#include "KvSimDaemonProcess.h"
#include "skf2/apdu/Skf2Commands.h"
#include "skf2/apdu/Skf2Exchange.h"
#include "skf2/card/Skf2Open.h"

namespace Skf2Test {

namespace {

KvSim::CKvSimDaemonProcess& Daemon() {
    static KvSim::CKvSimDaemonProcess daemon;
    return daemon;
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty()) {
            out.push_back(line);
        }
    }
    return out;
}

}  // namespace

bool Skf2SimReady() {
    // The first result is kept for the whole process, so a failed start is not tried again.
    static const bool started = Daemon().Start();
    return started;
}

bool Skf2SimCtl(const std::string& line, std::string* reply) {
    return Skf2SimReady() && Daemon().Ctl(line, reply);
}

CSkf2SimToken::CSkf2SimToken(const std::string& port, const std::string& transport,
                             const std::string& options)
    : port_(port) {
    ok_ = Skf2SimCtl("plug " + port + " family=2 transport=" + transport + " " + options, &reply_);
    std::string list;
    if (!ok_ || !Skf2SimCtl("list", &list)) {
        ok_ = false;
        return;
    }
    for (const std::string& line : Lines(list)) {
        const size_t at = line.find(" serial=");
        // The space after the port keeps "1-2" from matching a line for "1-21". The serial is the
        // eight characters after " serial=", itself eight long; a shorter one fails the size check
        // below.
        if (line.compare(0, port.size() + 1, port + " ") == 0 && at != std::string::npos) {
            serial_ = line.substr(at + 8, 8);
        }
    }
    ok_ = serial_.size() == 8;
}

CSkf2SimToken::~CSkf2SimToken() {
    Skf2SimCtl("remove " + port_);
}

std::vector<std::string> CSkf2SimToken::Log() const {
    std::string text;
    Skf2SimCtl("log " + port_, &text);
    return Lines(text);
}

std::vector<std::string> CSkf2SimToken::Commands() const {
    std::vector<std::string> out;
    for (const std::string& line : Log()) {
        // A line without the arrow is kept whole, since the search then gives npos.
        std::string command = line.substr(0, line.find(" -> "));
        for (char& c : command) {
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
        out.push_back(command);
    }
    return out;
}

void CSkf2SimToken::ClearLog() const {
    Skf2SimCtl("log " + port_ + " clear");
}

CSkf2Connection::CSkf2Connection(const std::string& serial) {
    char name[SKF2_USB_NAME_OUT] = {};
    if (ZQ_Open(serial.c_str(), &h_, name) == 0) {
        usbName_ = name;
    } else {
        h_ = nullptr;
    }
}

CSkf2Connection::~CSkf2Connection() {
    if (h_ != nullptr) {
        zr_disconnect_device(h_);
    }
}

namespace {
CSkf2Recorder* g_recorder = nullptr;
}  // namespace

// The old pointer is saved before it is replaced. The exchange signature has no room for a
// context, so the static function reaches its recorder through the global.
CSkf2Recorder::CSkf2Recorder(zr_handle* h) : h_(h), original_(h->dev->apdu) {
    g_recorder = this;
    h->dev->apdu = Record;
}

CSkf2Recorder::~CSkf2Recorder() {
    h_->dev->apdu = original_;
    g_recorder = nullptr;
}

int64_t CSkf2Recorder::Record(zr_handle* h, const uint8_t* command, int16_t length, uint8_t* reply,
                              uint16_t capacity, uint16_t* replyLength) {
    // Recorded before it is forwarded, so a command whose exchange fails is listed too.
    g_recorder->commands.push_back(ToHex(Bytes(command, command + (length > 0 ? length : 0))));
    return g_recorder->original_(h, command, length, reply, capacity, replyLength);
}

bool Skf2SameCommand(const std::string& logged, const std::string& sent) {
    if (logged.size() != sent.size()) {
        return false;
    }
    for (size_t i = 0; i < logged.size(); ++i) {
        // A star matches any one character, so "00**" accepts "00a1" but not "01a1".
        if (logged[i] != '*' && logged[i] != sent[i]) {
            return false;
        }
    }
    return true;
}

bool Skf2DeviceAuth(zr_handle* h, const Bytes& deviceKey) {
    uint8_t status[2] = {};
    Bytes challenge(8);
    if (Select_File(h, 0, 0, 0, nullptr, status) < 0 || Skf2StatusWord(status) != SKF2_SW_OK ||
        Get_Challenge(h, 8, challenge.data(), status) != 8) {
        return false;
    }
    // Eight challenge bytes and eight zeros fill exactly one SM4 block, whose halves then fold to
    // eight bytes, the first being e[0] ^ e[8]. The key must hold at least 16 bytes, as the cipher
    // reads that many without checking the vector's size.
    challenge.resize(16, 0);
    const Bytes e = OsslCipher("SM4-ECB", deviceKey, {}, challenge, true);
    if (e.size() != 16) {
        return false;
    }
    uint8_t cryptogram[8];
    for (int i = 0; i < 8; ++i) {
        cryptogram[i] = e[i] ^ e[8 + i];
    }
    return External_Authentication(h, 0, cryptogram, status) >= 0 &&
           Skf2StatusWord(status) == SKF2_SW_OK;
}

}  // namespace Skf2Test
