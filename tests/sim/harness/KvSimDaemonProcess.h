#pragma once
// A virtual token daemon of the test's own. Each instance lives in a fresh temporary
// directory (socket and state directory inside it), so parallel and repeated test runs never
// meet, and sets VTOKEN_SOCKET for the process so that the libusb stand-in loaded here talks
// to it. The daemon is stopped and the directory removed with the instance.

#include <sys/types.h>

#include <string>

namespace KvSim {

// Where the build put the simulation's programs and the stand-in library.
const char* VtokendPath();
const char* VtokenctlPath();
const char* StandInPath();
// For programs started by hand (benchmarks): runs the program again with the stand-in first on
// the library path, unless the stand-in is what got loaded. Exits with status 2 when it cannot.
void ReExecWithStandIn(char** argv);

class CKvSimDaemonProcess {
public:
    CKvSimDaemonProcess();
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
    const std::string& Socket() const { return socket_; }
    const std::string& StateDir() const { return stateDir_; }
    pid_t Pid() const { return pid_; }
    // CPU time (user and system) the daemon has used so far, in seconds; -1 when not running.
    double CpuSeconds() const;

private:
    bool Reap(int timeoutMs, int* status);
    std::string dir_;
    std::string socket_;
    std::string stateDir_;
    pid_t pid_ = -1;
};

}  // namespace KvSim
