#include "GUIService.h"

#include <cstring>
#include <system_error>

#include "Config.h"
#include "GUIBase.h"
#include "GUIPinDialogs.h"
#include "UiNoThrow.h"
#include "GUIchangelabel.h"
#include "GUIconfirm.h"
#include "GUImessage.h"
#include "GUIverify.h"
#include "platform/base/KvMem.h"
#include "platform/channel/uiprotocol/KvUiRecord.h"

namespace {

bool IsControlCode(uint32_t code) {
    return code == UI_REQ_UPDATE || code == UI_REQ_TERMINATE || code == UI_REQ_GET_STATUS;
}

bool IsDialogCode(uint32_t code) {
    return code >= UI_REQ_VERIFY_PIN && code <= UI_REQ_SET_LANGUAGE;
}

// The session's request and reply buffers, cleared whenever they are let go.
struct RecordBuffer {
    RecordBuffer() { std::memset(&record, 0, sizeof record); }
    ~RecordBuffer() { Clear(); }
    void Clear() { KvMemSafeClear(&record, sizeof record); }
    tagBlkUiParam record;
};

}  // namespace

std::unique_ptr<GUIBase> MakeDialog(const tagBlkUiParam* request) {
    auto config = std::make_unique<CConfig>();
    CConfig::SelectProductLanguage(config.get());
    switch (request->code) {
        case UI_REQ_VERIFY_PIN:
            return std::make_unique<GUIverify>(request, std::move(config));
        case UI_REQ_GET_PIN_CONFIRM:
            return std::make_unique<GUIgetpinconfirm>(request, std::move(config));
        case UI_REQ_MESSAGE:
            return std::make_unique<GUImessage>(request, std::move(config));
        case UI_REQ_CONFIRM:
            return std::make_unique<GUIconfirm>(request, std::move(config));
        case UI_REQ_CHANGE_PIN:
        case UI_REQ_FORCE_CHANGE_PIN:
            return std::make_unique<GUIchangepin>(request, std::move(config));
        case UI_REQ_UNBLOCK_PIN:
            return std::make_unique<GUIunblock>(request, std::move(config));
        case UI_REQ_CHANGE_LABEL:
            return std::make_unique<GUIchangelabel>(request, std::move(config));
        default:
            return nullptr;
    }
}

GUIService::GUIService(const BlkUiServiceParamTag& param)
    : param_(param), client_(param.clientPid) {}

GUIService::~GUIService() {
    TerminateUi();
}

void GUIService::stop() {
    stop_ = 1;
}

bool GUIService::IsSessionAvaliable() {
    if (!client_.IsAlive()) {
        return false;
    }
    EnBool connected = EN_FALSE;
    return KvCommIsConnected(param_.channel, &connected) == KV_OK && connected == EN_TRUE;
}

uint32_t GUIService::run() {
    if (param_.channel == nullptr) {
        return KV_ERR_INVALID_DATA;
    }
    stop_ = 0;
    uint32_t rv = KV_OK;
    RecordBuffer request;
    RecordBuffer reply;
    while (stop_ == 0 && IsSessionAvaliable()) {
        uint32_t length = sizeof request.record;
        rv = KvCommListen(param_.channel, &request.record, &length);
        if (rv != KV_OK) {
            continue;
        }
        reply.Clear();
        if (length == sizeof request.record) {
            ProcessRequestSvc(&request.record, &reply.record);
        }
        const BlkCommNotifyDataTag answer{COMM_SIGNAL_UI, &reply.record, sizeof reply.record};
        rv = KvCommNotify(param_.channel, &answer);
        request.Clear();
        reply.Clear();
    }
    TerminateUi();
    KvCommDisconnect(param_.channel);
    param_.channel = nullptr;
    return rv;
}

uint32_t GUIService::ProcessRequestSvc(tagBlkUiParam* request, tagBlkUiParam* reply) {
    // Every record must carry the authentication of its payload: a plain or changed one is
    // answered with nothing.
    if (request->encrypted != 1) {
        return KV_ERR_VERIFY_FAILED;
    }
    uint32_t rv = UiParamDec(request);
    if (rv != KV_OK) {
        return rv;
    }
    std::memcpy(reply, request, sizeof *reply);
    rv = IsControlCode(request->code) || request->async == 1 ? ProcessRequestAsync(request, reply)
                                                             : ProcessRequestSync(request, reply);
    if (rv != KV_OK) {
        return rv;
    }
    return UiParamEnc(reply);
}

uint32_t GUIService::ProcessRequestAsync(const tagBlkUiParam* request, tagBlkUiParam* reply) {
    switch (request->code) {
        case UI_REQ_UPDATE:
            reply->status = Update(request) == KV_OK ? UI_STATUS_OK : UI_STATUS_RUNNING;
            return KV_OK;
        case UI_REQ_TERMINATE:
            TerminateUi();
            reply->status = UI_STATUS_OK;
            return KV_OK;
        case UI_REQ_GET_STATUS:
            GetStatus(reply);
            return KV_OK;
        default:
            break;
    }
    if (!IsDialogCode(request->code)) {
        reply->status = UI_STATUS_NONE;
        return KV_OK;
    }
    const uint32_t rv = RunUi(request);
    reply->status = rv == KV_OK ? UI_STATUS_RUNNING : UI_STATUS_FAILED;
    return rv;
}

uint32_t GUIService::ProcessRequestSync(const tagBlkUiParam* request, tagBlkUiParam* reply) {
    if (!IsDialogCode(request->code)) {
        reply->status = UI_STATUS_NONE;
        return KV_OK;
    }
    uint32_t rv = RunUi(request);
    if (rv == KV_OK && dialog_ != nullptr) {
        uint32_t size = sizeof *reply;
        rv = dialog_->GetResponse(reply, &size);
        dialog_.reset();
        return rv;
    }
    reply->status = UI_STATUS_NONE;
    return rv != KV_OK ? rv : KV_ERR_INVALID_DATA;
}

uint32_t GUIService::RunUi(const tagBlkUiParam* request) {
    TerminateUi();
    dialog_ = MakeDialog(request);
    if (dialog_ == nullptr) {
        return KV_ERR_NOT_SUPPORTED;
    }
    if (request->async != 1) {
        return dialog_->run();
    }
    try {
        GUIBase* dialog = dialog_.get();
        dialogThread_ = std::thread([dialog] { UiThreadBody([dialog] { dialog->run(); }); });
    } catch (const std::system_error&) {
        dialog_.reset();
        return KV_ERR_THREAD_START;
    }
    return KV_OK;
}

void GUIService::TerminateUi() {
    if (dialog_ == nullptr) {
        return;
    }
    dialog_->stop();
    if (dialogThread_.joinable()) {
        dialogThread_.join();
    }
    dialog_.reset();
}

void GUIService::GetStatus(tagBlkUiParam* reply) {
    if (dialog_ == nullptr) {
        reply->status = UI_STATUS_NONE;
        return;
    }
    // Finished is set only after the answer was written, so it is read first.
    const bool finished = dialog_->IsFinished();
    uint32_t size = sizeof *reply;
    if (dialog_->GetResponse(reply, &size) != KV_OK) {
        reply->status = UI_STATUS_CANCELLED;
    } else if (!finished) {
        reply->status = UI_STATUS_RUNNING;
    }
}

uint32_t GUIService::Update(const tagBlkUiParam* request) {
    return dialog_ != nullptr ? dialog_->update(request, sizeof *request) : KV_OK;
}
