// A client process for the session tests: opens a session on the main channel given, prints
// the session channel's name and ends without closing anything.
#include <cstdio>
#include <cstdlib>

#include "platform/ipc/KvCommon.h"
#include "ui_test_client.h"

int main(int argc, char** argv) {
    if (argc < 3) {
        return 2;
    }
    KvCommonLibInit();
    uitest::TestClient client(argv[1]);
    if (!client.OpenSession(static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 10)))) {
        return 1;
    }
    std::printf("%s\n", client.sessionChannel().c_str());
    std::fflush(stdout);
    std::_Exit(0);
}
