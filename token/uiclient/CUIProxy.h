#pragma once
// The process's way to its dialogs: CUIProxy selects one IUI implementation (1 in-library,
// 2 out-of-library, anything else the UI service program through CUIInterProcess), and the
// UiProxy* functions are the only way the token-side UI requests reach it. One proxy exists
// per process, from UiProxyCreate to UiProxyDestroy.

#include <cstdint>
#include <memory>
#include <string>

#include "uiclient/CUIManagementClient.h"
#include "uiclient/IUI.h"

// The UI service program, through a CUIManagementClient.
class CUIInterProcess : public IUI {
public:
    // Creates the client for the main channel of `name` and finds or starts the program:
    // true when it answers or was started. While the client is enabled later requests still
    // try to start the program.
    bool Init(const char* name, const void* param);
    void ReleaseClient();

    bool Request(tagBlkUiParam* record) override;
    bool Prepare(tagBlkUiParam* record) override;
    bool RequestAsync(tagBlkUiParam* record) override;
    bool GetStatus(tagBlkUiParam* record) override;
    bool Update(tagBlkUiParam* record) override;
    bool Terminate(tagBlkUiParam* record) override;

private:
    std::unique_ptr<CUIManagementClient> client_;
    std::string name_;
    bool ready_ = false;
};

class CUIProxy : public IUI {
public:
    static constexpr uint32_t kInnerDll = 1;
    static constexpr uint32_t kOuterDll = 2;
    static constexpr uint32_t kInterProcess = 3;

    CUIProxy() = default;
    ~CUIProxy() override;
    CUIProxy(const CUIProxy&) = delete;
    CUIProxy& operator=(const CUIProxy&) = delete;

    bool Init(uint32_t type, const char* name, const void* param);
    void Close();

    bool Request(tagBlkUiParam* record) override;
    bool Prepare(tagBlkUiParam* record) override;
    bool RequestAsync(tagBlkUiParam* record) override;
    bool GetStatus(tagBlkUiParam* record) override;
    bool Update(tagBlkUiParam* record) override;
    bool Terminate(tagBlkUiParam* record) override;

private:
    uint32_t type_ = 0;
    IUI* current_ = nullptr;
    CUIInnerDll inner_;
    CUIOuterDll outer_;
    CUIInterProcess interProcess_;
};

// The process's proxy for the edition `id` (its main channel is "%X" of id + "_Korvanite" and
// the display, KvUiDisplay.h).
bool UiProxyCreate(uint32_t id, const void* param);
bool UiProxyDestroy();
bool UiProxyPrepare(tagBlkUiParam* record);
// Sends a record: RequestAsync when it is asynchronous, Request otherwise.
bool UiProxySend(tagBlkUiParam* record);
bool UiProxyGetStatus(tagBlkUiParam* record, uint32_t milliseconds);
bool UiProxyUpdate(tagBlkUiParam* record);
bool UiProxyTerminate(tagBlkUiParam* record);
// Runs `routine(argument)` into *out: 0, or 0xE0603004 for a missing argument.
uint32_t UiProxyRunWait(tagBlkUiParam* record, uint32_t (*routine)(void*), void* argument,
                        uint32_t* out);
