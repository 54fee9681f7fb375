#pragma once
// GUIverify: asks for a PIN (UI_REQ_VERIFY_PIN). Its window is described inside the program.

#include "GUIBase.h"

class GUIverify : public GUIBase {
public:
    using GUIBase::GUIBase;

protected:
    uint32_t Build(const std::string& directory) override;
    void OnOk() override;
    GtkWidget* FocusWidget() const override { return pin_; }

private:
    GtkWidget* pin_ = nullptr;
};

// The window's GtkBuilder description.
extern const char* const pszVerifyUiXml;
