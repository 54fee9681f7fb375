#pragma once
// IUI: how the token library hands a UI request record to whatever shows its dialogs. Every
// operation takes the caller's record and answers true on success. Only the inter-process
// implementation (CUIInterProcess, the UI service program) does anything in this system; the
// in-library and out-of-library kinds are selectable and answer false to everything.

#include "platform/channel/uiprotocol/KvUiProtocol.h"

class IUI {
public:
    virtual ~IUI() = default;
    // Sends a record and receives the answer into it.
    virtual bool Request(tagBlkUiParam* record) = 0;
    // Makes sure the calling thread's session exists: the record becomes UI_STATUS_PREPARED,
    // or UI_STATUS_FAILED.
    virtual bool Prepare(tagBlkUiParam* record) = 0;
    // Sends a prepared record that starts an asynchronous dialog.
    virtual bool RequestAsync(tagBlkUiParam* record) = 0;
    // Polls the record's asynchronous dialog.
    virtual bool GetStatus(tagBlkUiParam* record) = 0;
    // Hands new data to the asynchronous dialog (the caller's record is not changed).
    virtual bool Update(tagBlkUiParam* record) = 0;
    // Closes the asynchronous dialog.
    virtual bool Terminate(tagBlkUiParam* record) = 0;
};

// The dialogs of an in-library or an out-of-library UI: none in this system.
class CUIInnerDll : public IUI {
public:
    bool Request(tagBlkUiParam*) override { return false; }
    bool Prepare(tagBlkUiParam*) override { return false; }
    bool RequestAsync(tagBlkUiParam*) override { return false; }
    bool GetStatus(tagBlkUiParam*) override { return false; }
    bool Update(tagBlkUiParam*) override { return false; }
    bool Terminate(tagBlkUiParam*) override { return false; }
};

class CUIOuterDll : public CUIInnerDll {};
