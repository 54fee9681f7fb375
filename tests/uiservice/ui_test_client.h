#pragma once
// A client of the UI program for the tests, speaking the real protocol: session control on the
// main channel, then encrypted and authenticated request records on the session's channel.

#include <cstdint>
#include <memory>
#include <string>

#include "platform/channel/KvCommunication.h"
#include "platform/channel/uiprotocol/KvUiProtocol.h"

namespace uitest {

// How long a test waits for a dialog's answer (times the tests' time scale).
constexpr int kAnswerWaitMs = 60000;

// A zeroed request record.
std::unique_ptr<tagBlkUiParam> NewRecord(uint32_t code, uint32_t async = 0);

class TestClient {
public:
    explicit TestClient(const std::string& mainChannel);
    ~TestClient();
    TestClient(const TestClient&) = delete;
    TestClient& operator=(const TestClient&) = delete;

    // One session-control exchange; the reply in *reply. False when the commit failed.
    bool Control(uint32_t type, uint32_t sessionId, BlkUiSessionCtrlTag* reply);
    // Sends `size` bytes of any content on the main channel.
    bool RawControl(const void* message, uint32_t size, BlkUiSessionCtrlTag* reply);
    // Opens a session (start message, then a connection to its channel).
    bool OpenSession(uint32_t sessionId);
    // Sends the record on the session's channel, protected, and replaces it with the reply,
    // decrypted. False when the exchange failed; the record is then the raw reply.
    bool Exchange(tagBlkUiParam* record, uint32_t limitMs = 60000, bool protect = true);

    uint32_t serverPid() const { return serverPid_; }
    uint32_t sessionId() const { return sessionId_; }
    const std::string& sessionChannel() const { return sessionChannel_; }

private:
    KvCommHandle main_ = nullptr;
    KvCommHandle session_ = nullptr;
    uint32_t sessionId_ = 0;
    uint32_t serverPid_ = 0;
    std::string sessionChannel_;
};

}  // namespace uitest
