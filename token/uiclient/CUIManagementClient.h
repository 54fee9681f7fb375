#pragma once
// CUIManagementClient: the token library's side of the UI protocol. It finds the UI service
// program of the process's own display by its main channel ("<name>_Korvanite@<display>",
// KvUiDisplay.h), starting the program when none answers, opens one UI session per session id (a
// thread of the calling process) and carries request records to the program and back. A
// process without a display (neither DISPLAY nor WAYLAND_DISPLAY) gets no client: Init fails
// and every request fails at once.
//
// Exchanges: a record is copied into a private buffer, given a payload seed when it has none,
// encrypted with a fresh authentication, sent, and the reply accepted only when it verifies
// (KvUiRecord.h); then the reply replaces the caller's record, decrypted. A failed exchange
// leaves the caller's record as it was. A synchronous dialog request may wait for its user up
// to kDialogLimitMs; everything else gives up after the channel's default limit, and a program
// that went away is noticed within about a second.
//
// Starting: when the program neither answers nor runs, it is started once from the path fixed
// at build time; a program that cannot start (no file) or ends at once (a display it cannot
// open) fails the request at once. A program that starts but answers late is waited for up to
// 10 x 500 ms for its channel and 10 x 500 ms for the session.
//
// Threads: any thread may call; each session has its own channel, so exchanges of different
// sessions run side by side. The client mutex guards the session map and is not held during
// an exchange, except by Terminate.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/channel/KvCommunication.h"
#include "platform/channel/uiprotocol/KvUiProtocol.h"

class UiProgramStarter;

class CUIManagementClient {
public:
    static constexpr uint32_t kNameMax = 128;
    static constexpr uint32_t kRetries = 10;
    static constexpr uint32_t kRetryPauseMs = 500;
    static constexpr uint32_t kConnectMs = 500;
    static constexpr uint32_t kDialogLimitMs = 30 * 60 * 1000;

    CUIManagementClient();
    virtual ~CUIManagementClient();
    CUIManagementClient(const CUIManagementClient&) = delete;
    CUIManagementClient& operator=(const CUIManagementClient&) = delete;

    // Names the main channel of this process's display (`name` at most 128 characters, the
    // channel's name at most KV_UI_MAIN_CHANNEL_MAX) and the program path; enables the client.
    // Fails without a display. `param` is not used.
    bool Init(const char* name, const void* param);
    bool IsEnabled() const { return enabled_; }
    const std::string& ChannelName() const { return channelName_; }

    // Connects (again) to the main channel: true when it answers.
    bool Connect();
    // Starts the program unless it runs: true when it runs or was started.
    bool StartUiProcess();

    bool Request(tagBlkUiParam* record);
    bool PrepareSession(tagBlkUiParam* record);
    bool RequestPrepared(tagBlkUiParam* record);
    bool GetStatus(tagBlkUiParam* record);
    bool Update(tagBlkUiParam* record);
    bool Terminate(tagBlkUiParam* record);

    uint32_t ServerPid() const { return serverPid_; }
    bool HasSession(uint32_t id);

private:
    bool ConnectMain();
    bool ConnectMainRetry(uint32_t tries);
    bool SendCtrl(BlkUiSessionCtrlTag* message);
    bool OpenSession(uint32_t id);
    KvCommHandle Lookup(uint32_t id);  // the session's channel, null without one
    bool IsSessionAlive(uint32_t id);
    bool EnsureSession(uint32_t id);
    bool Transact(uint32_t id, tagBlkUiParam* record);
    void Drop(uint32_t id, KvCommHandle handle);

    std::string channelName_;
    std::string programPath_;
    std::recursive_mutex mutex_;  // the session map
    std::map<uint32_t, KvCommHandle> sessions_;
    bool enabled_ = false;
    uint32_t serverPid_ = 0;
    std::mutex mainMutex_;  // the main channel handle
    KvCommHandle main_ = nullptr;
    std::unique_ptr<UiProgramStarter> starter_;
};
