#include "KvSimControlClient.h"

#include <unistd.h>

#include "KvSimProto.h"
#include "KvTestWait.h"

namespace KvSim {

namespace {
// A control command finishes within seconds unless the daemon hangs; then the caller fails. A
// provisioning of many keys by a sanitized daemon on a loaded machine takes minutes.
constexpr int kControlTimeoutMs = 300000;
}  // namespace

bool ControlCommand(const std::string& socketPath, const std::string& line, std::string* reply) {
    const int fd = ConnectUnix(socketPath);
    if (fd < 0) {
        *reply = "daemon not reachable at " + socketPath;
        return false;
    }
    CKvSimWriter hello;
    hello.U8(kHelloControl);
    CKvSimWriter request;
    request.U8(kControl).Text(line);
    Bytes answer;
    int32_t result = 1;
    Bytes text;
    const bool ok =
        SendMessage(fd, hello.Data()) &&
        Exchange(fd, request.Data(), &answer, kvtest::ScaledMs(kControlTimeoutMs)) == EnRecv::kOk &&
        ParseReply(answer, &result, &text);
    close(fd);
    if (!ok) {
        *reply = "no answer from the daemon";
        return false;
    }
    reply->assign(text.begin(), text.end());
    return result == 0;
}

}  // namespace KvSim
