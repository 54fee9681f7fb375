#pragma once
// GUIService: one UI session. It serves the session's channel on its own thread: each request
// record is verified and decrypted, handled, and answered with the whole record, encrypted
// again when the request was. Dialog requests run their dialog to its end before answering
// (synchronous) or start it on a thread of its own and answer at once (asynchronous, and
// always for the control codes); polls, updates and termination then address that dialog.
// The session ends when its client process is gone, its channel stops answering, or it is
// stopped.

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>

#include "ClientProcess.h"
#include "platform/channel/KvCommunication.h"
#include "platform/channel/uiprotocol/KvUiProtocol.h"

class GUIBase;

struct BlkUiServiceParamTag {
    uint32_t sessionId;
    char channelName[256];
    KvCommHandle channel;
    uint32_t sessionId2;
    uint32_t clientPid;
};

class GUIService {
public:
    explicit GUIService(const BlkUiServiceParamTag& param);
    ~GUIService();
    GUIService(const GUIService&) = delete;
    GUIService& operator=(const GUIService&) = delete;

    // Serves the channel until the session ends, then closes the dialog and the channel.
    uint32_t run();
    // Asks the session to end at its next check (from another thread).
    void stop();

    // One request record into its reply (4,096 bytes each). A request that fails its
    // authentication leaves the reply all zero.
    uint32_t ProcessRequestSvc(tagBlkUiParam* request, tagBlkUiParam* reply);

private:
    bool IsSessionAvaliable();
    uint32_t ProcessRequestAsync(const tagBlkUiParam* request, tagBlkUiParam* reply);
    uint32_t ProcessRequestSync(const tagBlkUiParam* request, tagBlkUiParam* reply);
    uint32_t RunUi(const tagBlkUiParam* request);
    void TerminateUi();
    void GetStatus(tagBlkUiParam* reply);
    uint32_t Update(const tagBlkUiParam* request);

    BlkUiServiceParamTag param_;
    ClientProcess client_;
    std::unique_ptr<GUIBase> dialog_;
    std::thread dialogThread_;  // the asynchronous dialog's run
    std::atomic<uint32_t> stop_{0};
};

// The dialog for a request code, or null for a code without one.
std::unique_ptr<GUIBase> MakeDialog(const tagBlkUiParam* request);
