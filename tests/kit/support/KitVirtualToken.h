#pragma once
// The kit on the virtual token: a daemon of the test's own (tests/sim) and the kit's
// configuration naming the token library by its absolute path as type 41. Start the daemon
// before the kit first lists tokens: the token library reaches the daemon it finds then, for the
// life of the process.

#include <string>

#include "KvSimDaemonProcess.h"

namespace KitTest {

constexpr const char* kTokenVid = "VT";
constexpr uint32_t kTokenType = 41;

class CKitVirtualToken {
public:
    bool Start() { return daemon_.Start(); }
    // Plugs a token at port ("1-2", "1-3"...) with the plug options given.
    bool Plug(const std::string& port, const std::string& options = "") {
        return daemon_.Ctl("plug " + port + (options.empty() ? "" : " " + options));
    }
    bool Unplug(const std::string& port) { return daemon_.Ctl("unplug " + port); }
    // The APDU log of a port, one exchange a line; and clearing it.
    std::string ApduLog(const std::string& port);
    bool ClearApduLog(const std::string& port) { return daemon_.Ctl("log " + port + " clear"); }
    KvSim::CKvSimDaemonProcess& Daemon() { return daemon_; }

private:
    KvSim::CKvSimDaemonProcess daemon_;
};

// One configuration record as JSON text: {"type":..,"vid":"..","skfLib":".."}.
std::string ConfigRecord(uint32_t type, const std::string& vid, const std::string& library);
// The token library's record (type 41, vid "VT", the built library's absolute path).
std::string TokenRecord();
// The array of records.
std::string ConfigArray(const std::initializer_list<std::string>& records);

}  // namespace KitTest
