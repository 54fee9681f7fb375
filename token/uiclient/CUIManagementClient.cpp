#include "uiclient/CUIManagementClient.h"

#include <cstring>
#include <optional>

#include "platform/base/KvMem.h"
#include "platform/os/KvOs.h"
#include "platform/channel/uiprotocol/KvUiDisplay.h"
#include "platform/channel/uiprotocol/KvUiRecord.h"
#include "uiclient/UiProgramPath.h"
#include "uiclient/UiProgramStarter.h"

namespace {

bool IsDialogCode(uint32_t code) {
    return code >= UI_REQ_VERIFY_PIN && code <= UI_REQ_REMOTE_UNBLOCK;
}

bool ChannelAnswers(KvCommHandle handle) {
    EnBool connected = EN_FALSE;
    return handle != nullptr && KvCommIsConnected(handle, &connected) == KV_OK &&
           connected == EN_TRUE;
}

KvCommHandle ConnectTo(const char* name) {
    BlkCommInitParamTag param;
    KvCommHandle handle = nullptr;
    if (!UiChannelParam(name, &param) ||
        KvCommConnect(&param, CUIManagementClient::kConnectMs, &handle) != KV_OK) {
        return nullptr;
    }
    return handle;
}

// A private copy of a record, cleared whatever happens to it.
struct PrivateRecord {
    explicit PrivateRecord(const tagBlkUiParam* from) { std::memcpy(&record, from, sizeof record); }
    ~PrivateRecord() { KvMemSafeClear(&record, sizeof record); }
    PrivateRecord(const PrivateRecord&) = delete;
    PrivateRecord& operator=(const PrivateRecord&) = delete;
    tagBlkUiParam record;
};

}  // namespace

CUIManagementClient::CUIManagementClient() = default;

CUIManagementClient::~CUIManagementClient() {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    for (auto& entry : sessions_) {
        KvCommDisconnect(entry.second);
    }
    sessions_.clear();
    if (main_ != nullptr) {
        KvCommDisconnect(main_);
        main_ = nullptr;
    }
}

bool CUIManagementClient::Init(const char* name, const void*) {
    enabled_ = false;
    if (name == nullptr || std::strlen(name) > kNameMax) {
        return false;
    }
    // Without a display of its own the process has no screen a dialog could show on: its
    // requests fail at once, whatever programs of the user serve other displays.
    const std::optional<std::string> display = UiDisplayTag();
    if (!display) {
        return false;
    }
    channelName_ = UiMainChannelName(name, *display);
    if (channelName_.size() > KV_UI_MAIN_CHANNEL_MAX) {
        channelName_.clear();
        return false;
    }
    programPath_ = KvUiProgramPath();
    starter_ = std::make_unique<UiProgramStarter>(programPath_, channelName_);
    enabled_ = true;
    return true;
}

bool CUIManagementClient::ConnectMain() {
    if (!enabled_) {
        return false;
    }
    std::lock_guard<std::mutex> guard(mainMutex_);
    if (main_ != nullptr) {
        if (ChannelAnswers(main_)) {
            return true;
        }
        KvCommDisconnect(main_);
        main_ = nullptr;
    }
    main_ = ConnectTo(channelName_.c_str());
    return main_ != nullptr;
}

bool CUIManagementClient::Connect() {
    return ConnectMain();
}

bool CUIManagementClient::ConnectMainRetry(uint32_t tries) {
    for (uint32_t i = 0; i < tries; ++i) {
        if (ConnectMain()) {
            return true;
        }
        // A program that ended will never answer.
        if (starter_->Exited()) {
            return false;
        }
        KvOsSleep(kRetryPauseMs);
    }
    return false;
}

bool CUIManagementClient::StartUiProcess() {
    if (!enabled_ || channelName_.empty()) {
        return false;
    }
    if (starter_->IsRunning()) {
        return true;
    }
    return starter_->Start();
}

bool CUIManagementClient::SendCtrl(BlkUiSessionCtrlTag* message) {
    std::lock_guard<std::mutex> guard(mainMutex_);
    if (main_ == nullptr ||
        KvCommCommit(main_, message, sizeof *message, message, sizeof *message) != KV_OK) {
        return false;
    }
    serverPid_ = message->serverPid;
    return true;
}

bool CUIManagementClient::HasSession(uint32_t id) {
    return Lookup(id) != nullptr;
}

void CUIManagementClient::Drop(uint32_t id, KvCommHandle handle) {
    {
        std::lock_guard<std::recursive_mutex> guard(mutex_);
        auto it = sessions_.find(id);
        if (it == sessions_.end() || it->second != handle) {
            return;
        }
        sessions_.erase(it);
    }
    KvCommDisconnect(handle);
}

KvCommHandle CUIManagementClient::Lookup(uint32_t id) {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    auto it = sessions_.find(id);
    return it != sessions_.end() ? it->second : nullptr;
}

bool CUIManagementClient::IsSessionAlive(uint32_t id) {
    KvCommHandle handle = Lookup(id);
    if (handle == nullptr) {
        return false;
    }
    if (ChannelAnswers(handle)) {
        return true;
    }
    Drop(id, handle);
    return false;
}

bool CUIManagementClient::OpenSession(uint32_t id) {
    if (!ConnectMain()) {
        return false;
    }
    if (IsSessionAlive(id)) {
        return true;
    }
    BlkUiSessionCtrlTag message;
    std::memset(&message, 0, sizeof message);
    message.type = UI_SESSION_START;
    message.sessionId = id;
    message.clientPid = KvOsGetCurrentPid();
    char name[KV_UI_SESSION_NAME_MAX + 1];
    if (!SendCtrl(&message) || !UiCtrlReplyChannel(&message, name)) {
        return false;
    }
    KvCommHandle handle = ConnectTo(name);
    if (handle == nullptr) {
        return false;
    }
    {
        std::lock_guard<std::recursive_mutex> guard(mutex_);
        if (sessions_.emplace(id, handle).second) {
            return true;
        }
    }
    // Another thread of the same session id was quicker: its entry stays.
    KvCommDisconnect(handle);
    return true;
}

bool CUIManagementClient::EnsureSession(uint32_t id) {
    if (IsSessionAlive(id) || OpenSession(id)) {
        return true;
    }
    // A program that cannot start fails the request now, not after the retries.
    if (!StartUiProcess() || !ConnectMainRetry(kRetries)) {
        return false;
    }
    for (uint32_t i = 0; i < kRetries; ++i) {
        if (OpenSession(id)) {
            return true;
        }
        if (starter_->Exited()) {
            return false;
        }
        KvOsSleep(kRetryPauseMs);
    }
    return false;
}

bool CUIManagementClient::Transact(uint32_t id, tagBlkUiParam* record) {
    KvCommHandle handle = Lookup(id);
    if (handle == nullptr) {
        return false;
    }
    PrivateRecord exchange(record);
    exchange.record.encrypted = 0;
    if (UiEnsureSeed(&exchange.record) != KV_OK || UiParamEnc(&exchange.record) != KV_OK) {
        return false;
    }
    const bool waitsForUser = IsDialogCode(record->code) && record->async != 1;
    const uint32_t rv =
        waitsForUser ? KvCommCommitEx(handle, &exchange.record, sizeof exchange.record,
                                      &exchange.record, sizeof exchange.record, kDialogLimitMs)
                     : KvCommCommit(handle, &exchange.record, sizeof exchange.record,
                                    &exchange.record, sizeof exchange.record);
    if (rv != KV_OK || !UiAcceptReply(&exchange.record)) {
        return false;
    }
    std::memcpy(record, &exchange.record, sizeof *record);
    return true;
}

bool CUIManagementClient::Request(tagBlkUiParam* record) {
    if (!enabled_ || record == nullptr || !EnsureSession(record->sessionId)) {
        return false;
    }
    return Transact(record->sessionId, record) && record->status != UI_STATUS_NONE;
}

bool CUIManagementClient::PrepareSession(tagBlkUiParam* record) {
    if (!enabled_ || record == nullptr) {
        return false;
    }
    const bool ready = EnsureSession(record->sessionId);
    record->status = ready ? UI_STATUS_PREPARED : UI_STATUS_FAILED;
    return ready;
}

bool CUIManagementClient::RequestPrepared(tagBlkUiParam* record) {
    if (!enabled_ || record == nullptr || record->status != UI_STATUS_PREPARED) {
        return false;
    }
    if (!EnsureSession(record->sessionId)) {
        return false;
    }
    record->status = UI_STATUS_NONE;
    return Transact(record->sessionId, record) && record->status != UI_STATUS_NONE;
}

bool CUIManagementClient::GetStatus(tagBlkUiParam* record) {
    if (!enabled_ || record == nullptr) {
        return false;
    }
    if (record->status == UI_STATUS_PREPARED) {
        return true;
    }
    if (!HasSession(record->sessionId)) {
        record->status = UI_STATUS_NO_SESSION;
        return false;
    }
    record->code = UI_REQ_GET_STATUS;
    record->async = 1;
    record->status = UI_STATUS_NONE;
    return Transact(record->sessionId, record);
}

bool CUIManagementClient::Update(tagBlkUiParam* record) {
    if (!enabled_ || record == nullptr) {
        return false;
    }
    PrivateRecord copy(record);
    copy.record.code = UI_REQ_UPDATE;
    copy.record.status = UI_STATUS_NONE;
    return Transact(copy.record.sessionId, &copy.record);
}

bool CUIManagementClient::Terminate(tagBlkUiParam* record) {
    if (!enabled_ || record == nullptr) {
        return false;
    }
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    if (sessions_.count(record->sessionId) == 0) {
        return false;
    }
    record->code = UI_REQ_TERMINATE;
    record->async = 1;
    Transact(record->sessionId, record);
    return true;
}
