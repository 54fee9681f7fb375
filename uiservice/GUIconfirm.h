#pragma once
// GUIconfirm: asks the user to act on the token itself (press its button, enter the PIN on
// it, touch its sensor) and counts the seconds down while the token library polls the device
// (UI_REQ_CONFIRM). It has no buttons: it ends when it is stopped or, if the request allows,
// closed by the user, so its answer is always UI_STATUS_CANCELLED. Updates restart the
// countdown and change the text of the fingerprint kinds.

#include "GUIBase.h"

class GUIconfirm : public GUIBase {
public:
    using GUIBase::GUIBase;
    uint32_t update(const tagBlkUiParam* record, uint32_t size) override;

protected:
    uint32_t Build(const std::string& directory) override;
    void OnOk() override {}
    bool WaitsBeforeShowing() const override { return true; }
    bool Closable() const override;
    guint TimerPeriod() const override { return 1000; }
    void OnTimer() override;
    void SetBackground() override;

private:
    std::string TipsText() const;
    void SetTips(const std::string& text);

    GtkWidget* tips_ = nullptr;
    GtkWidget* remain_ = nullptr;
    uint32_t countdown_ = 0;
};

// The text id for a fingerprint state (low byte of the device status), as kind 15 shows it.
uint32_t ConfirmFingerprintTextId(uint32_t status);
