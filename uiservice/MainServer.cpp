#include "MainServer.h"

#include <unistd.h>

#include <chrono>
#include <cstring>
#include <system_error>
#include <vector>

#include "GUIService.h"
#include "platform/os/KvOs.h"
#include "crypto/rand/KvRandom.h"
#include "platform/base/KvSafeStr.h"
#include "platform/channel/uiprotocol/KvUiRecord.h"
#include "UiNoThrow.h"

namespace {

constexpr auto kKeepAlivePeriod = std::chrono::seconds(60);
constexpr uint32_t kIdleMs = 20;

}  // namespace

MainServer::MainServer(const char* name) {
    char bounded[KV_UI_MAIN_CHANNEL_MAX + 1] = {};
    if (name != nullptr) {
        KvStrCopy(bounded, sizeof bounded, name);
    }
    name_ = bounded;
}

MainServer::~MainServer() {
    {
        std::lock_guard<std::mutex> guard(keepAliveMutex_);
        keepAliveEnd_ = true;
    }
    keepAliveWake_.notify_all();
    if (keepAlive_.joinable()) {
        keepAlive_.join();
    }
    StopAllSessions();
    {
        std::lock_guard<std::mutex> guard(sessionMutex_);
        ReapSessionThreads(true);
    }
    DisconnectMain();
}

uint32_t MainServer::CreateMainSession() {
    BlkCommInitParamTag param;
    if (!UiChannelParam(name_.c_str(), &param)) {
        return KV_ERR_INVALID_DATA;
    }
    KvCommHandle handle = nullptr;
    const uint32_t rv = KvCommConnectAsServer(&param, &handle);
    if (rv == KV_OK) {
        server_ = handle;
    }
    return rv;
}

void MainServer::DisconnectMain() {
    KvCommHandle handle = server_.exchange(nullptr);
    if (handle != nullptr) {
        KvCommDisconnect(handle);
    }
}

uint32_t MainServer::StartKeepAlive() {
    if (name_.empty()) {
        return KV_ERR_INVALID_DATA;
    }
    try {
        keepAlive_ = std::thread([this] { UiThreadBody([this] { KeepAlive(); }); });
    } catch (const std::system_error&) {
        return KV_ERR_THREAD_START;
    }
    return KV_OK;
}

void MainServer::ServerThreadEntry() {
    // Any request up to the channel's size is answered; a message is its first 1,044 bytes.
    std::vector<uint8_t> buffer(KV_UI_CHANNEL_SIZE);
    BlkUiSessionCtrlTag request;
    BlkUiSessionCtrlTag reply;
    while (stopServer_ == 0) {
        KvCommHandle handle = server_;
        if (handle == nullptr) {
            KvOsSleep(kIdleMs);
            continue;
        }
        uint32_t length = static_cast<uint32_t>(buffer.size());
        if (KvCommListen(handle, buffer.data(), &length) != KV_OK) {
            continue;
        }
        std::memset(&request, 0, sizeof request);
        std::memcpy(&request, buffer.data(), length < sizeof request ? length : sizeof request);
        try {
            ProcessRequestSer(&request, &reply);
        } catch (...) {
            // One request that cannot be served ends neither the program nor its sessions.
            reply.result = UI_SESSION_RESULT_FAILED;
        }
        const BlkCommNotifyDataTag answer{COMM_SIGNAL_UI, &reply, sizeof reply};
        KvCommNotify(handle, &answer);
    }
}

void MainServer::ProcessRequestSer(const BlkUiSessionCtrlTag* request, BlkUiSessionCtrlTag* reply) {
    std::memset(reply, 0, sizeof *reply);
    reply->type = request->type;
    reply->sessionId = request->sessionId;
    reply->clientPid = request->clientPid;
    reply->serverPid = KvOsGetCurrentPid();
    switch (request->type) {
        case UI_SESSION_START:
            reply->result = StartSession(request->sessionId, request->clientPid, reply->channelName,
                                         KV_UI_SESSION_NAME_MAX + 1) == KV_OK
                                ? UI_SESSION_RESULT_OK
                                : UI_SESSION_RESULT_FAILED;
            break;
        case UI_SESSION_FINISH:
            // A session ends with its client or its channel, never on request.
            reply->result = UI_SESSION_RESULT_OK;
            break;
        default:
            reply->result = UI_SESSION_RESULT_NONE;
            break;
    }
}

uint32_t MainServer::StartSession(uint32_t sessionId, uint32_t clientPid, char* name,
                                  uint32_t size) {
    char channel[256];
    KvGenUuid(channel, sizeof channel);
    BlkCommInitParamTag param;
    if (!UiChannelParam(channel, &param)) {
        return KV_ERR_INVALID_DATA;
    }
    KvCommHandle handle = nullptr;
    uint32_t rv = KvCommConnectAsServer(&param, &handle);
    if (rv != KV_OK) {
        return rv;
    }
    BlkUiServiceParamTag serviceParam{};
    serviceParam.sessionId = sessionId;
    serviceParam.sessionId2 = sessionId;
    KvStrCopy(serviceParam.channelName, sizeof serviceParam.channelName, channel);
    serviceParam.channel = handle;
    serviceParam.clientPid = clientPid;
    auto service = std::make_unique<GUIService>(serviceParam);

    std::lock_guard<std::mutex> guard(sessionMutex_);
    ReapSessionThreads(false);
    auto done = std::make_shared<std::atomic<bool>>(false);
    try {
        std::thread thread([this, raw = service.get(), sessionId, done] {
            UiThreadBody([&] { SessionThreadEntry(raw, sessionId); });
            *done = true;
        });
        sessionThreads_.push_back({std::move(thread), done});
    } catch (const std::system_error&) {
        KvCommDisconnect(handle);
        return KV_ERR_INVALID_PARAM;
    }
    BlkSessionInfoTag info{};
    KvStrCopy(info.channelName, sizeof info.channelName, channel);
    info.service = service.release();
    sessions_[sessionId] = info;
    KvStrCopy(name, size, channel);
    return KV_OK;
}

void MainServer::SessionThreadEntry(GUIService* service, uint32_t sessionId) {
    {
        // The thread starts while StartSession still holds the map: wait for its entry.
        std::lock_guard<std::mutex> guard(sessionMutex_);
    }
    service->run();
    {
        // Only this session's own entry goes: a later session may have taken the id.
        std::lock_guard<std::mutex> guard(sessionMutex_);
        auto it = sessions_.find(sessionId);
        if (it != sessions_.end() && it->second.service == service) {
            sessions_.erase(it);
        }
    }
    delete service;
}

void MainServer::StopAllSessions() {
    std::lock_guard<std::mutex> guard(sessionMutex_);
    for (auto& entry : sessions_) {
        entry.second.service->stop();
    }
    sessions_.clear();
}

bool MainServer::StopSessions(uint32_t milliseconds) {
    StopAllSessions();
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    for (;;) {
        {
            std::lock_guard<std::mutex> guard(sessionMutex_);
            ReapSessionThreads(false);
            if (sessionThreads_.empty()) {
                return true;
            }
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        KvOsSleep(kIdleMs);
    }
}

void MainServer::ReapSessionThreads(bool all) {
    for (auto it = sessionThreads_.begin(); it != sessionThreads_.end();) {
        if (all || *it->done) {
            it->thread.join();
            it = sessionThreads_.erase(it);
        } else {
            ++it;
        }
    }
}

void MainServer::KeepAlive() {
    for (;;) {
        KvCommHandle handle = server_;
        EnBool connected = EN_FALSE;
        const bool alive = handle != nullptr && KvCommIsConnected(handle, &connected) == KV_OK &&
                           connected == EN_TRUE;
        if (!alive) {
            StopAllSessions();
            DisconnectMain();
            if (CreateMainSession() != KV_OK) {
                stopServer_ = 1;
                return;
            }
        }
        std::unique_lock<std::mutex> lock(keepAliveMutex_);
        if (keepAliveWake_.wait_for(lock, kKeepAlivePeriod, [this] { return keepAliveEnd_; })) {
            return;
        }
    }
}
