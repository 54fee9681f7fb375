// ptxd: a signing server to try the client kit's collaborative SM2 with (commands 600 to 605).
//   ptxd [--port N] [--tls CERTIFICATE KEY]
// Serves 127.0.0.1 on port N (default 8443; 0 takes a free one) over HTTP, or over TLS with the
// PEM certificate and key given, prints the URL the kit's requests name ("url") on standard
// output, and runs until SIGINT or SIGTERM. The server's key shares live in its memory only:
// key pairs made with it serve as long as it runs. A trial server, not a product: it asks no
// client who it is.
#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "ptx_signing_server.h"

namespace {

constexpr uint16_t kDefaultPort = 8443;

int Usage(const char* program) {
    std::fprintf(stderr, "usage: %s [--port N] [--tls CERTIFICATE KEY]\n", program);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    unsigned long port = kDefaultPort;
    const char* certificate = nullptr;
    const char* key = nullptr;
    for (int i = 1; i < argc; ++i) {
        char* end = nullptr;
        if (std::strcmp(argv[i], "--port") == 0 && i + 1 < argc) {
            port = std::strtoul(argv[++i], &end, 10);
            if (*end != '\0' || port > 65535) {
                return Usage(argv[0]);
            }
        } else if (std::strcmp(argv[i], "--tls") == 0 && i + 2 < argc) {
            certificate = argv[++i];
            key = argv[++i];
        } else {
            return Usage(argv[0]);
        }
    }
    // The server's thread is made with these blocked, so that only sigwait below takes them.
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);
    const auto portNumber = static_cast<uint16_t>(port);
    const auto server =
        certificate != nullptr
            ? std::make_unique<ptx_test::CPtxSigningServer>(certificate, key, portNumber)
            : std::make_unique<ptx_test::CPtxSigningServer>(portNumber);
    if (!server->Ready()) {
        std::fprintf(stderr, "%s: cannot serve 127.0.0.1:%lu%s\n", argv[0], port,
                     certificate != nullptr ? " with that certificate and key" : "");
        return 1;
    }
    std::printf("%s\n", server->Url().c_str());
    std::fflush(stdout);
    int signal = 0;
    sigwait(&stop, &signal);
    return 0;
}
