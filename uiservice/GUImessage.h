#pragma once
// GUImessage: shows a result or prompt code as text (UI_REQ_MESSAGE) with OK alone, OK and
// Cancel, or Yes and No, and answers the button in the record's answer word.

#include "GUIBase.h"
#include "MessageText.h"

class GUImessage : public GUIBase {
public:
    using GUIBase::GUIBase;

protected:
    uint32_t Build(const std::string& directory) override;
    void OnOk() override;
    bool WaitsBeforeShowing() const override { return true; }
    bool Closable() const override { return mode_ != MESSAGE_MODE_OK_ONLY; }
    guint TimerPeriod() const override { return 0; }
    bool OkAllowed() const override { return true; }

private:
    static void OnCancel(GtkWidget* widget, gpointer self);
    void Answer(uint32_t word, uint32_t status);

    uint32_t mode_ = MESSAGE_MODE_OK_ONLY;
};
