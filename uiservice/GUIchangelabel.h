#pragma once
// GUIchangelabel: asks for a new token label, with the PIN when the request gives PIN limits
// (UI_REQ_CHANGE_LABEL).

#include "GUIBase.h"

class GUIchangelabel : public GUIBase {
public:
    using GUIBase::GUIBase;

protected:
    uint32_t Build(const std::string& directory) override;
    void OnOk() override;
    GtkWidget* FocusWidget() const override { return name_; }

private:
    bool PinWanted() const;

    GtkWidget* name_ = nullptr;
    GtkWidget* pin_ = nullptr;
};
