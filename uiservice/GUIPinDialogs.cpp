#include "GUIPinDialogs.h"

#include "platform/channel/uiprotocol/KvUiRecord.h"
#include "PinValidater.h"

namespace {

const EntryFilter kAlnum = EntryFilter::Alnum;
const EntryFilter kNewPin = EntryFilter::PinPunctuation;
constexpr char kBanner[] = "Logo_Long.bmp";

void RightAlign(GtkWidget* label) {
    gtk_misc_set_alignment(GTK_MISC(label), 1.0f, 0.5f);
}

}  // namespace

// ---------------------------------------------------------------------------------------------

uint32_t GUIgetpinconfirm::Build(const std::string& directory) {
    if (!LoadFile(directory, "getpinconfirm.glade")) {
        return KV_ERR_INVALID_DATA;
    }
    GtkWidget* window = Widget("getpinconfirm_window");
    GtkWidget* image = Widget("getpinconfirm_image");
    GtkWidget* ok = Widget("getpinconfirm_idok");
    GtkWidget* cancel = Widget("getpinconfirm_idcancle");
    GtkWidget* pos1 = Widget("getpinconfirm_pos1");
    GtkWidget* pos2 = Widget("getpinconfirm_pos2");
    pin_ = Widget("getpinconfirm_pin");
    confirm_ = Widget("getpinconfirm_pin_confirm");
    GtkWidget* pinCount = Widget("getpinconfirm_pin_count");
    GtkWidget* confirmCount = Widget("getpinconfirm_confirm_count");
    GtkWidget* tips = Widget("getpinconfirm_stc_tips");
    error_ = Widget("getpinconfirm_error_tips");
    if (!AllWidgetsFound()) {
        return KV_ERR_INVALID_DATA;
    }
    ConnectWindow(window, ok, cancel);
    ShowImage(image, directory, kBanner);
    const uint32_t minimum = UiGetU32(&record_, UiOff::kNewPinMin);
    const uint32_t maximum = UiGetU32(&record_, UiOff::kNewPinMax);
    AddEntry(pin_, pinCount, minimum, maximum, true, &kNewPin, true);
    AddEntry(confirm_, confirmCount, minimum, maximum, true, &kNewPin, true);
    SetTitle(UiGetU32(&record_, UiOff::kNewPinMode) == 2 ? 0x210106 : 0x21007A);
    SetLabel(tips, config_->GetString(0x21007E));
    SetLabel(pos1, config_->GetString(0x210082));
    SetLabel(pos2, config_->GetString(0x210084));
    SetLabel(error_, "");
    RightAlign(pos1);
    RightAlign(pos2);
    SetButton(ok, UiCfg::kTextOk);
    SetButton(cancel, UiCfg::kTextCancel);
    return KV_OK;
}

void GUIgetpinconfirm::OnOk() {
    if (!EntriesLongEnough()) {
        return;
    }
    PinText pin(pin_);
    PinText confirm(confirm_);
    // Weak patterns are the user's choice here; only a mismatch is refused.
    const EnValidateResult result = CPinValidater().Validate("", pin.c_str(), confirm.c_str());
    if (result == VALIDATE_SAME_AS_OLD || result == VALIDATE_CONFIRM_DIFFERS) {
        SetLabel(error_, ValidateResultToMsgString(result, *config_));
        gtk_widget_grab_focus(pin_);
        return;
    }
    {
        std::lock_guard<std::mutex> guard(recordMutex_);
        UiPutPinField(&record_, UiOff::kNewPin, pin.c_str());
    }
    Finish(UI_STATUS_OK);
}

// ---------------------------------------------------------------------------------------------

bool GUIchangepin::Forced() const {
    return record_.code == UI_REQ_FORCE_CHANGE_PIN;
}

bool GUIchangepin::Closable() const {
    return !Forced();
}

uint32_t GUIchangepin::Build(const std::string& directory) {
    if (!LoadFile(directory, "changepin.glade")) {
        return KV_ERR_INVALID_DATA;
    }
    GtkWidget* window = Widget("changepin_window");
    GtkWidget* image = Widget("changepin_image");
    GtkWidget* ok = Widget("changepin_idok");
    GtkWidget* cancel = Widget("changepin_idcancle");
    GtkWidget* oldPos = Widget("changepin_old_pos");
    GtkWidget* newPos = Widget("changepin_new_pos");
    GtkWidget* confirmPos = Widget("changepin_confirm_pos");
    old_ = Widget("changepin_oldpin");
    new_ = Widget("changepin_newpin");
    confirm_ = Widget("changepin_confirm");
    GtkWidget* oldCount = Widget("changepin_count_old");
    GtkWidget* newCount = Widget("changepin_count_new");
    GtkWidget* confirmCount = Widget("changepin_count_confirm");
    GtkWidget* tips = Widget("changepin_tips");
    error_ = Widget("changepin_error_tips");
    if (!AllWidgetsFound()) {
        return KV_ERR_INVALID_DATA;
    }
    ConnectWindow(window, ok, Forced() ? nullptr : cancel);
    ShowImage(image, directory, kBanner);
    const uint32_t minimum = UiGetU32(&record_, UiOff::kChangeMin);
    const uint32_t maximum = UiGetU32(&record_, UiOff::kChangeMax);
    AddEntry(old_, oldCount, minimum, maximum, true, &kAlnum, true);
    AddEntry(new_, newCount, minimum, maximum, true, &kAlnum, true);
    AddEntry(confirm_, confirmCount, minimum, maximum, true, &kAlnum, true);
    SetTitle(UiGetU32(&record_, UiOff::kChangePinType) == 2 ? 0x21007D : 0x21007C);
    SetLabel(tips, NewPinRuleText(*config_));
    SetLabel(oldPos, config_->GetString(0x210081));
    SetLabel(newPos, config_->GetString(0x210082));
    SetLabel(confirmPos, config_->GetString(0x210084));
    SetLabel(error_, "");
    for (GtkWidget* label : {oldPos, newPos, confirmPos}) {
        RightAlign(label);
    }
    SetButton(ok, UiCfg::kTextOk);
    SetButton(cancel, UiCfg::kTextCancel);
    if (Forced()) {
        gtk_widget_set_sensitive(oldCount, FALSE);
        gtk_widget_hide(cancel);
        gtk_window_set_deletable(GTK_WINDOW(window), FALSE);
    }
    return KV_OK;
}

void GUIchangepin::OnOk() {
    if (!EntriesLongEnough()) {
        return;
    }
    PinText oldPin(old_, true);
    PinText newPin(new_);
    PinText confirm(confirm_);
    const EnValidateResult result =
        CPinValidater().Validate(oldPin.c_str(), newPin.c_str(), confirm.c_str());
    const uint32_t oneClassAllowed = config_->GetU4Or(UiCfg::kOnlyDigitsOrLettersAllowed, 0);
    const uint32_t weakAccepted = config_->GetU4Or(UiCfg::kWeakPatternAccepted, 0);
    const bool refused =
        result != VALIDATE_OK &&
        (result == VALIDATE_SAME_AS_OLD || result == VALIDATE_CONFIRM_DIFFERS ||
         (result == VALIDATE_ONE_CLASS_ONLY && oneClassAllowed == 0) || weakAccepted == 0);
    if (refused) {
        SetLabel(error_, ValidateResultToMsgString(result, *config_));
        gtk_widget_grab_focus(new_);
        return;
    }
    ClearEntry(old_);
    {
        std::lock_guard<std::mutex> guard(recordMutex_);
        UiPutPinField(&record_, UiOff::kChangeOldPin, oldPin.c_str());
        UiPutPinField(&record_, UiOff::kChangeNewPin, newPin.c_str());
    }
    Finish(UI_STATUS_OK);
}

// ---------------------------------------------------------------------------------------------

uint32_t GUIunblock::Build(const std::string& directory) {
    if (!LoadFile(directory, "unblock.glade")) {
        return KV_ERR_INVALID_DATA;
    }
    GtkWidget* window = Widget("unblock_window");
    GtkWidget* image = Widget("unblock_image");
    GtkWidget* ok = Widget("unblock_idok");
    GtkWidget* cancel = Widget("unblock_idcancle");
    admin_ = Widget("unblock_so_pin");
    user_ = Widget("unblock_usr_pin");
    GtkWidget* adminCount = Widget("unblock_count_tip_so");
    GtkWidget* userCount = Widget("unblock_count_tip_usr");
    GtkWidget* tips = Widget("unblock_stc_tips");
    GtkWidget* pos1 = Widget("unblock_stc_pos1");
    GtkWidget* pos2 = Widget("unblock_stc_pos2");
    if (!AllWidgetsFound()) {
        return KV_ERR_INVALID_DATA;
    }
    ConnectWindow(window, ok, cancel);
    ShowImage(image, directory, kBanner);
    const uint32_t minimum = UiGetU32(&record_, UiOff::kUnblockMin);
    const uint32_t maximum = UiGetU32(&record_, UiOff::kUnblockMax);
    AddEntry(admin_, adminCount, minimum, maximum, true, &kAlnum, true);
    AddEntry(user_, userCount, minimum, maximum, true, &kAlnum, true);
    SetTitle(0x21007B);
    SetLabel(tips, config_->GetString(0x21007E));
    SetLabel(pos1, config_->GetString(0x210080));
    SetLabel(pos2, config_->GetString(0x210083));
    RightAlign(pos1);
    RightAlign(pos2);
    SetButton(ok, UiCfg::kTextOk);
    SetButton(cancel, UiCfg::kTextCancel);
    return KV_OK;
}

void GUIunblock::OnOk() {
    if (!EntriesLongEnough()) {
        return;
    }
    PinText admin(admin_);
    PinText user(user_);
    {
        std::lock_guard<std::mutex> guard(recordMutex_);
        UiPutPinField(&record_, UiOff::kUnblockAdminPin, admin.c_str());
        UiPutPinField(&record_, UiOff::kUnblockUserPin, user.c_str());
    }
    Finish(UI_STATUS_OK);
}
