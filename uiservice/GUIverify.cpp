#include "GUIverify.h"

#include "platform/channel/uiprotocol/KvUiRecord.h"

namespace {
const EntryFilter kFilter = EntryFilter::Alnum;
}  // namespace

uint32_t GUIverify::Build(const std::string&) {
    if (!LoadString(pszVerifyUiXml)) {
        return KV_ERR_INVALID_DATA;
    }
    GtkWidget* window = Widget("verify_window");
    GtkWidget* tips = Widget("verify_tips");
    GtkWidget* pos = Widget("verify_pos");
    pin_ = Widget("verify_pin");
    GtkWidget* count = Widget("verify_inputtips");
    GtkWidget* ok = Widget("verify_idok");
    GtkWidget* cancel = Widget("verify_idcancle");
    if (!AllWidgetsFound()) {
        return KV_ERR_INVALID_DATA;
    }
    ConnectWindow(window, ok, cancel);
    AddEntry(pin_, count, UiGetU32(&record_, UiOff::kVerifyMin),
             UiGetU32(&record_, UiOff::kVerifyMax), true, &kFilter, true);
    SetTitle(0x21007A);
    SetLabel(tips, config_->GetString(0x21007E));
    SetLabel(pos, config_->GetString(0x21007F));
    SetButton(ok, UiCfg::kTextOk);
    SetButton(cancel, UiCfg::kTextCancel);
    return KV_OK;
}

void GUIverify::OnOk() {
    if (!EntriesLongEnough()) {
        return;
    }
    PinText pin(pin_);
    {
        std::lock_guard<std::mutex> guard(recordMutex_);
        UiPutPinField(&record_, UiOff::kVerifyPin, pin.c_str());
    }
    Finish(UI_STATUS_OK);
}
