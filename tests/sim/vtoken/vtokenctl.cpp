// vtokenctl: the control tool of the virtual token daemon.
//   vtokenctl [--socket PATH] COMMAND [ARGUMENTS...]     (vtokenctl help lists the commands)
// Without --socket the daemon's socket comes from VTOKEN_SOCKET.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "KvSimControlClient.h"
#include "KvSimProto.h"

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
    std::string reply;
    const bool ok = KvSim::ControlCommand(socketPath, line, &reply);
    std::fputs(reply.c_str(), ok ? stdout : stderr);
    if (!reply.empty() && reply.back() != '\n') {
        std::fputc('\n', ok ? stdout : stderr);
    }
    return ok ? 0 : 1;
}
