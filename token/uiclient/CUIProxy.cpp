#include "uiclient/CUIProxy.h"

#include <cstdio>
#include <mutex>

#include "platform/os/KvForkCheck.h"
#include "platform/base/KvResult.h"

namespace {

// The process's proxy, shared so that a request still running keeps it alive through a destroy,
// and the mutex of its creation and destruction. They outlive the static objects: the library's
// stop may run while the process exits, after static objects are gone. They go with the
// library's last finaliser (unloading, or the end of the process after its exit handlers),
// after which nothing calls into the library.
struct ProxySlot {
    std::mutex mutex;
    std::shared_ptr<CUIProxy> proxy;
};

ProxySlot* g_slot = nullptr;

// A forked child gets a slot of its own: the parent's proxy (its channel to the UI program) and
// its mutex, which a parent thread may hold, stay as they were, never closed from the child.
ProxySlot& Slot() {
    static ProxySlot* slot = g_slot = new ProxySlot();
    static KvForkCheck forkCheck;
    if (forkCheck.InNewProcess()) {
        slot = g_slot = new ProxySlot();
    }
    return *slot;
}

// The lowest priority runs last of the library's finalisers, after the faces' own stops (the SKF
// face stops the slot client, and with it this proxy, from its finaliser). A proxy still open
// then (the application never stopped the library) is left as it is.
__attribute__((destructor(101))) void FreeSlot() {
    if (g_slot != nullptr && g_slot->proxy == nullptr) {
        delete g_slot;
        g_slot = nullptr;
    }
}

std::shared_ptr<CUIProxy> Proxy() {
    std::lock_guard<std::mutex> guard(Slot().mutex);
    return Slot().proxy;
}

}  // namespace

bool CUIInterProcess::Init(const char* name, const void* param) {
    ready_ = false;
    if (name == nullptr) {
        return false;
    }
    name_ = name;
    client_ = std::make_unique<CUIManagementClient>();
    ready_ = client_->Init(name, param);
    if (!client_->Connect() && !client_->StartUiProcess()) {
        return false;
    }
    ready_ = true;
    return true;
}

void CUIInterProcess::ReleaseClient() {
    client_.reset();
    ready_ = false;
}

bool CUIInterProcess::Request(tagBlkUiParam* record) {
    return ready_ && client_->Request(record);
}

bool CUIInterProcess::Prepare(tagBlkUiParam* record) {
    return ready_ && client_->PrepareSession(record);
}

bool CUIInterProcess::RequestAsync(tagBlkUiParam* record) {
    return ready_ && client_->RequestPrepared(record);
}

bool CUIInterProcess::GetStatus(tagBlkUiParam* record) {
    return client_ != nullptr && client_->GetStatus(record);
}

bool CUIInterProcess::Update(tagBlkUiParam* record) {
    return ready_ && client_->Update(record);
}

bool CUIInterProcess::Terminate(tagBlkUiParam* record) {
    return ready_ && client_->Terminate(record);
}

bool CUIProxy::Init(uint32_t type, const char* name, const void* param) {
    type_ = type;
    if (type == kInnerDll) {
        current_ = &inner_;
        return true;
    }
    if (type == kOuterDll) {
        current_ = &outer_;
        return true;
    }
    if (name == nullptr) {
        return false;
    }
    current_ = &interProcess_;
    return interProcess_.Init(name, param);
}

CUIProxy::~CUIProxy() {
    Close();
}

void CUIProxy::Close() {
    if (type_ == kInnerDll || type_ == kOuterDll) {
        return;
    }
    interProcess_.ReleaseClient();
    current_ = nullptr;
    type_ = 0;
}

bool CUIProxy::Request(tagBlkUiParam* record) {
    return type_ != 0 && current_ != nullptr && current_->Request(record);
}

bool CUIProxy::Prepare(tagBlkUiParam* record) {
    return current_ != nullptr && current_->Prepare(record);
}

bool CUIProxy::RequestAsync(tagBlkUiParam* record) {
    return current_ != nullptr && current_->RequestAsync(record);
}

bool CUIProxy::GetStatus(tagBlkUiParam* record) {
    return current_ != nullptr && current_->GetStatus(record);
}

bool CUIProxy::Update(tagBlkUiParam* record) {
    return current_ != nullptr && current_->Update(record);
}

bool CUIProxy::Terminate(tagBlkUiParam* record) {
    return type_ != 0 && current_ != nullptr && current_->Terminate(record);
}

bool UiProxyCreate(uint32_t id, const void* param) {
    char name[64];
    std::snprintf(name, sizeof name, "%X", id);
    std::lock_guard<std::mutex> guard(Slot().mutex);
    if (Slot().proxy == nullptr) {
        Slot().proxy = std::make_shared<CUIProxy>();
    }
    Slot().proxy->Init(CUIProxy::kInterProcess, name, param);
    return true;
}

bool UiProxyDestroy() {
    // The proxy closes when its last request has let it go.
    std::lock_guard<std::mutex> guard(Slot().mutex);
    Slot().proxy.reset();
    return true;
}

bool UiProxyPrepare(tagBlkUiParam* record) {
    if (record == nullptr) {
        return false;
    }
    const std::shared_ptr<CUIProxy> proxy = Proxy();
    return proxy == nullptr || proxy->Prepare(record);
}

bool UiProxySend(tagBlkUiParam* record) {
    const std::shared_ptr<CUIProxy> proxy = Proxy();
    if (record == nullptr || proxy == nullptr) {
        return false;
    }
    return record->async == 1 ? proxy->RequestAsync(record) : proxy->Request(record);
}

bool UiProxyGetStatus(tagBlkUiParam* record, uint32_t) {
    const std::shared_ptr<CUIProxy> proxy = Proxy();
    return record != nullptr && proxy != nullptr && proxy->GetStatus(record);
}

bool UiProxyUpdate(tagBlkUiParam* record) {
    const std::shared_ptr<CUIProxy> proxy = Proxy();
    return record != nullptr && proxy != nullptr && proxy->Update(record);
}

bool UiProxyTerminate(tagBlkUiParam* record) {
    const std::shared_ptr<CUIProxy> proxy = Proxy();
    return record != nullptr && proxy != nullptr && proxy->Terminate(record);
}

uint32_t UiProxyRunWait(tagBlkUiParam* record, uint32_t (*routine)(void*), void* argument,
                        uint32_t* out) {
    if (record == nullptr || routine == nullptr || argument == nullptr || out == nullptr) {
        return UI_ERR_BAD_ARGUMENT;
    }
    *out = routine(argument);
    return 0;
}
