#include "KvSimDaemonProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <libusb.h>

#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <vector>

#include "KvSimControlClient.h"
#include "KvSimProto.h"
#include "KvTestWait.h"

namespace KvSim {

namespace {
// A daemon that does not listen or end within this long is broken: the test fails.
constexpr int kStartTimeoutMs = 60000;
constexpr int kStopTimeoutMs = 60000;
}  // namespace

const char* VtokendPath() {
    return KV_SIM_VTOKEND;
}
const char* VtokenctlPath() {
    return KV_SIM_VTOKENCTL;
}
const char* StandInPath() {
    return KV_SIM_STANDIN;
}

void ReExecWithStandIn(char** argv) {
    if (std::strcmp(libusb_get_version()->describe, "vtoken simulator") == 0) {
        return;
    }
    std::string dir = StandInPath();
    dir = dir.substr(0, dir.rfind('/'));
    const char* old = std::getenv("LD_LIBRARY_PATH");
    setenv("LD_LIBRARY_PATH", (dir + (old != nullptr ? ":" + std::string(old) : "")).c_str(), 1);
    execv("/proc/self/exe", argv);
    std::perror("exec");
    std::exit(2);
}

CKvSimDaemonProcess::CKvSimDaemonProcess(EnSimBuses buses) {
    if (buses == EnSimBuses::kOwnBuses) {
        lease_ = std::make_unique<CKvSimBusLease>();
    }
    char pattern[] = "/tmp/vtoken.XXXXXX";
    if (mkdtemp(pattern) != nullptr) {
        dir_ = pattern;
        socket_ = dir_ + "/socket";
        stateDir_ = dir_ + "/state";
        usbFiles_ = dir_ + "/usb";
    }
    setenv(kSocketEnv, socket_.c_str(), 1);
    setenv(kDeviceDirEnv, usbFiles_.c_str(), 1);
    setenv(kBusOffsetEnv, std::to_string(BusOffset()).c_str(), 1);
}

CKvSimDaemonProcess::~CKvSimDaemonProcess() {
    if (pid_ > 0 && !Stop()) {
        Kill();
    }
    if (!dir_.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
}

std::string CKvSimDaemonProcess::DeviceFile() const {
    std::string found;
    std::error_code ec;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(usbFiles_, ec)) {
        if (entry.is_regular_file()) {
            found = entry.path();
        }
    }
    return found;
}

bool CKvSimDaemonProcess::Start() {
    int ready[2];
    if (dir_.empty() || pid_ > 0 || pipe2(ready, O_CLOEXEC) != 0) {
        return false;
    }
    // Everything the child needs is prepared before fork: after it only exec follows.
    const std::string fd = std::to_string(ready[1]);
    std::vector<std::string> args = {VtokendPath(),
                                     "--socket",
                                     socket_,
                                     "--state",
                                     stateDir_,
                                     "--bus-offset",
                                     std::to_string(BusOffset()),
                                     "--ready-fd",
                                     fd,
                                     "--usb-files",
                                     usbFiles_};
    std::vector<char*> argv;
    for (std::string& a : args) {
        argv.push_back(&a[0]);
    }
    argv.push_back(nullptr);
    const pid_t parent = getpid();
    pid_ = fork();
    if (pid_ == 0) {
        // A test that dies must not leave its daemon behind (holding ctest's output pipe).
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != parent) {
            _exit(127);
        }
        fcntl(ready[1], F_SETFD, 0);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(ready[1]);
    bool ok = false;
    if (pid_ > 0) {
        const kvtest::CWait wait("vtokend " + std::to_string(pid_) + " listening", kStartTimeoutMs);
        char buf[8] = {};
        ok = kvtest::WaitReadable(ready[0], wait) && read(ready[0], buf, sizeof(buf)) > 0 &&
             wait.Done();
    }
    close(ready[0]);
    if (!ok && pid_ > 0) {
        Kill();
    }
    return ok;
}

bool CKvSimDaemonProcess::Stop() {
    if (pid_ <= 0) {
        return false;
    }
    int status = 0;
    if (!Ctl("shutdown") || !kvtest::WaitExit(pid_, "vtokend " + std::to_string(pid_) + " ending",
                                              kStopTimeoutMs, &status)) {
        Kill();
        return false;
    }
    pid_ = -1;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void CKvSimDaemonProcess::Kill() {
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
    }
}

double CKvSimDaemonProcess::CpuSeconds() const {
    if (pid_ <= 0) {
        return -1;
    }
    std::ifstream in("/proc/" + std::to_string(pid_) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The fields after the command name (which may hold spaces): state is field 3, utime 14
    // and stime 15.
    const size_t end = stat.rfind(')');
    if (end == std::string::npos) {
        return -1;
    }
    std::istringstream fields(stat.substr(end + 2));
    std::string field;
    unsigned long long ticks[2] = {};
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i >= 14) {
            ticks[i - 14] = std::stoull(field);
        }
    }
    return static_cast<double>(ticks[0] + ticks[1]) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

bool CKvSimDaemonProcess::Ctl(const std::string& line, std::string* reply) {
    std::string ignored;
    return ControlCommand(socket_, line, reply != nullptr ? reply : &ignored);
}

bool CKvSimDaemonProcess::CtlOnceTaken(const std::string& line, int timeoutMs,
                                       const std::atomic<bool>* stop) {
    bool taken = false;
    kvtest::WaitUntil(
        "the daemon taking \"" + line + "\"", timeoutMs,
        [&] { return (taken = Ctl(line)) || (stop != nullptr && *stop); }, 25);
    return taken;
}

}  // namespace KvSim
