#pragma once
// The dialogs that collect new PINs: GUIgetpinconfirm (a new PIN entered twice,
// UI_REQ_GET_PIN_CONFIRM), GUIchangepin (old, new and confirmation; UI_REQ_CHANGE_PIN, and
// UI_REQ_FORCE_CHANGE_PIN without Cancel and not closable) and GUIunblock (administrator PIN
// and new user PIN, UI_REQ_UNBLOCK_PIN). New PINs go through CPinValidater; a refused PIN
// shows the rule's message and keeps the dialog open.

#include "GUIBase.h"

class GUIgetpinconfirm : public GUIBase {
public:
    using GUIBase::GUIBase;

protected:
    uint32_t Build(const std::string& directory) override;
    void OnOk() override;
    GtkWidget* FocusWidget() const override { return pin_; }

private:
    GtkWidget* pin_ = nullptr;
    GtkWidget* confirm_ = nullptr;
    GtkWidget* error_ = nullptr;
};

class GUIchangepin : public GUIBase {
public:
    using GUIBase::GUIBase;

protected:
    uint32_t Build(const std::string& directory) override;
    void OnOk() override;
    bool Closable() const override;
    GtkWidget* FocusWidget() const override { return old_; }

private:
    bool Forced() const;

    GtkWidget* old_ = nullptr;
    GtkWidget* new_ = nullptr;
    GtkWidget* confirm_ = nullptr;
    GtkWidget* error_ = nullptr;
};

class GUIunblock : public GUIBase {
public:
    using GUIBase::GUIBase;

protected:
    uint32_t Build(const std::string& directory) override;
    void OnOk() override;
    bool WaitsBeforeShowing() const override { return true; }
    GtkWidget* FocusWidget() const override { return admin_; }

private:
    GtkWidget* admin_ = nullptr;
    GtkWidget* user_ = nullptr;
};
