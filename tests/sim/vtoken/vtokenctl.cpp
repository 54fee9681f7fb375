// vtokenctl: the control tool of the virtual token daemon.
//   vtokenctl [--socket PATH] COMMAND [ARGUMENTS...]     (vtokenctl help lists the commands)
// Without --socket the daemon's socket comes from VTOKEN_SOCKET. A daemon started just before
// (a shell's "vtokend ... &" on the line above) is waited for up to kStartWaitMs.

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "KvSimControlClient.h"
#include "KvSimProto.h"
#include "KvSimWire.h"

namespace {

constexpr int kStartWaitMs = 3000;

// True once the daemon accepts connections at the path, within the wait.
bool DaemonListens(const std::string& socketPath) {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(kStartWaitMs);
    for (;;) {
        const int fd = KvSim::ConnectUnix(socketPath);
        if (fd >= 0) {
            close(fd);
            return true;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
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
    if (!DaemonListens(socketPath)) {
        std::fprintf(stderr, "no daemon listens at %s (waited %d ms)\n", socketPath, kStartWaitMs);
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
