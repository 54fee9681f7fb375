// vtokend: the virtual token daemon.
//   vtokend --socket PATH --state DIR [--timing on|off] [--bus-offset N] [--ready-fd N]
//           [--usb-files DIR]
// With --ready-fd it writes "ready" to that descriptor once it listens, so that a test never
// has to guess when it may connect.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "KvSimDaemon.h"
#include "KvSimDeviceFiles.h"
#include "KvSimTiming.h"

int main(int argc, char** argv) {
    std::string socketPath;
    std::string stateDir;
    int readyFd = -1;
    bool badOffset = false;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--socket") == 0) {
            socketPath = argv[i + 1];
        } else if (std::strcmp(argv[i], "--state") == 0) {
            stateDir = argv[i + 1];
        } else if (std::strcmp(argv[i], "--timing") == 0) {
            KvSim::SetDaemonTiming(std::strcmp(argv[i + 1], "on") == 0);
        } else if (std::strcmp(argv[i], "--bus-offset") == 0) {
            char* end = nullptr;
            const unsigned long offset = std::strtoul(argv[i + 1], &end, 10);
            badOffset = *end != '\0' || offset > 254;
            KvSim::SetBusOffset(static_cast<uint8_t>(offset));
        } else if (std::strcmp(argv[i], "--ready-fd") == 0) {
            readyFd = std::atoi(argv[i + 1]);
        } else if (std::strcmp(argv[i], "--usb-files") == 0) {
            KvSim::SetDeviceFileDir(argv[i + 1]);
        }
    }
    if (socketPath.empty() || stateDir.empty() || argc % 2 == 0 || badOffset) {
        std::fprintf(stderr,
                     "usage: vtokend --socket PATH --state DIR [--timing on|off] "
                     "[--bus-offset 0-254] [--ready-fd N] [--usb-files DIR]\n");
        return 2;
    }
    KvSim::CKvSimDaemon daemon(socketPath, stateDir);
    std::string error;
    if (!daemon.Start(&error)) {
        std::fprintf(stderr, "vtokend: %s\n", error.c_str());
        return 1;
    }
    if (readyFd >= 0) {
        const char ready[] = "ready\n";
        if (write(readyFd, ready, sizeof(ready) - 1) < 0) {
            std::fprintf(stderr, "vtokend: cannot report readiness\n");
        }
        close(readyFd);
    }
    daemon.Run();
    return 0;
}
