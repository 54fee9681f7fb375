// vtokenctl: the control tool of the virtual token daemon.
//   vtokenctl [--socket PATH] COMMAND [ARGUMENTS...]     (vtokenctl help lists the commands)
// Without --socket the daemon's socket comes from VTOKEN_SOCKET. A daemon started just before
// (a shell's "vtokend ... &" on the line above) is waited for up to kStartWaitMs, times the
// tests' time scale: long enough for a sanitized daemon's start on a loaded machine. A socket
// whose folder does not exist is refused at once: the daemon makes no folder.

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "KvSimControlClient.h"
#include "KvSimProto.h"
#include "KvSimWire.h"
#include "KvTestWait.h"

namespace {

constexpr int kStartWaitMs = 10000;

bool FolderExists(const std::string& socketPath) {
    const size_t slash = socketPath.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : socketPath.substr(0, slash + 1);
    struct stat st {};
    return stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// True once the daemon accepts connections at the path, within the wait.
bool DaemonListens(const std::string& socketPath) {
    const kvtest::CWait wait("a daemon listening at " + socketPath, kStartWaitMs);
    for (;;) {
        const int fd = KvSim::ConnectUnix(socketPath);
        if (fd >= 0) {
            close(fd);
            return wait.Done();
        }
        if (wait.Over()) {
            return false;
        }
        wait.Pause(20);
    }
}

}  // namespace

int main(int argc, char** argv) {
    int first = 1;
    const char* socketPath = std::getenv(KvSim::kSocketEnv);
    if (argc > 2 && std::strcmp(argv[1], "--socket") == 0) {
        socketPath = argv[2];
        first = 3;
    }
    if (socketPath == nullptr || first >= argc) {
        std::fprintf(stderr,
                     "usage: vtokenctl [--socket PATH] COMMAND [ARGUMENTS...]\n"
                     "       (the socket defaults to $%s)\n",
                     KvSim::kSocketEnv);
        return 2;
    }
    std::string line;
    for (int i = first; i < argc; ++i) {
        line += (i > first ? " " : "") + std::string(argv[i]);
    }
    if (!FolderExists(socketPath)) {
        std::fprintf(stderr, "no daemon listens at %s (no such folder)\n", socketPath);
        return 1;
    }
    if (!DaemonListens(socketPath)) {
        std::fprintf(stderr, "no daemon listens at %s (waited %d ms)\n", socketPath,
                     kvtest::ScaledMs(kStartWaitMs));
        return 1;
    }
    std::string reply;
    const bool ok = KvSim::ControlCommand(socketPath, line, &reply);
    std::fputs(reply.c_str(), ok ? stdout : stderr);
    if (!reply.empty() && reply.back() != '\n') {
        std::fputc('\n', ok ? stdout : stderr);
    }
    return ok ? 0 : 1;
}
