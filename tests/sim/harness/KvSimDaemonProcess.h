#pragma once
// A virtual token daemon of the test's own. Each instance lives in a fresh temporary
// directory (socket and state directory inside it), so parallel and repeated test runs never
// meet, and sets VTOKEN_SOCKET for the process so that the libusb stand-in loaded here talks
// to it, and KV_USB_DEVICE_DIR for the token library, where the daemon keeps its devices' files
// (vtokend --usb-files). The daemon is stopped and the directory removed with the instance.
//
// Each instance also takes buses of its own (CKvSimBusLease) and sets VTOKEN_BUS_OFFSET, so
// that a device plugged at "1-2" shows on a bus no parallel test's daemon uses; test code finds
// the bus with UsbBusOf (KvSimProto.h). A test that wants the plain numbers (bus 1 for "1-2")
// asks for kSharedBuses, and then shares the token library's device slots with every other
// such daemon of the user.

#include <sys/types.h>

#include <atomic>
#include <memory>
#include <string>

#include "KvSimBusLease.h"

namespace KvSim {

// Where the build put the simulation's programs and the stand-in library.
const char* VtokendPath();
const char* VtokenctlPath();
const char* StandInPath();
// For programs started by hand (benchmarks): runs the program again with the stand-in first on
// the library path, unless the stand-in is what got loaded. Exits with status 2 when it cannot.
void ReExecWithStandIn(char** argv);

enum class EnSimBuses { kOwnBuses, kSharedBuses };

class CKvSimDaemonProcess {
public:
    explicit CKvSimDaemonProcess(EnSimBuses buses = EnSimBuses::kOwnBuses);
    ~CKvSimDaemonProcess();
    CKvSimDaemonProcess(const CKvSimDaemonProcess&) = delete;
    CKvSimDaemonProcess& operator=(const CKvSimDaemonProcess&) = delete;

    // Starts the daemon on this instance's state and waits (bounded) until it listens.
    bool Start();
    // Asks the daemon to shut down and waits (bounded) for it; true for a clean exit.
    bool Stop();
    // Kills the daemon at once, as a crash would.
    void Kill();
    // Runs a control command; true when the daemon carried it out.
    bool Ctl(const std::string& line, std::string* reply = nullptr);
    // Runs a control command the daemon refuses until the token is ready for it (a touch of the
    // sensor once an operation waits for one) until it is carried out; false when that did not
    // happen within the time (times the tests' time scale) or `stop` was set first.
    bool CtlOnceTaken(const std::string& line, int timeoutMs = 60000,
                      const std::atomic<bool>* stop = nullptr);
    const std::string& Socket() const { return socket_; }
    const std::string& StateDir() const { return stateDir_; }
    // The device file of the one device plugged in (KV_USB_DEVICE_DIR's); "" while none is.
    std::string DeviceFile() const;
    pid_t Pid() const { return pid_; }
    // What the daemon adds to a port's bus number (vtokend --bus-offset).
    int BusOffset() const { return lease_ != nullptr ? lease_->Offset() : 0; }
    // Whether no other live daemon of the user shows ports on these buses.
    bool OwnsBuses() const { return lease_ != nullptr && lease_->Leased(); }
    // CPU time (user and system) the daemon has used so far, in seconds; -1 when not running.
    double CpuSeconds() const;

private:
    std::unique_ptr<CKvSimBusLease> lease_;
    std::string dir_;
    std::string socket_;
    std::string stateDir_;
    std::string usbFiles_;
    pid_t pid_ = -1;
};

}  // namespace KvSim
