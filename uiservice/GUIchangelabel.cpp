#include "GUIchangelabel.h"

#include "platform/channel/uiprotocol/KvUiRecord.h"

namespace {

const EntryFilter kLabel = EntryFilter::Label;
constexpr gint kAloneLabelX = 65, kAloneEntryX = 144, kAloneY = 128;

}  // namespace

bool GUIchangelabel::PinWanted() const {
    return UiGetU32(&record_, UiOff::kLabelPinMin) != 0 ||
           UiGetU32(&record_, UiOff::kLabelPinMax) != 0;
}

uint32_t GUIchangelabel::Build(const std::string& directory) {
    if (!LoadFile(directory, "changelabel.glade")) {
        return KV_ERR_INVALID_DATA;
    }
    GtkWidget* window = Widget("changelabel_window");
    GtkWidget* image = Widget("changelabel_image");
    GtkWidget* ok = Widget("changelabel_idok");
    GtkWidget* cancel = Widget("changelabel_idcancle");
    GtkWidget* pos1 = Widget("changelabel_pos1");
    GtkWidget* pos2 = Widget("changelabel_pos2");
    GtkWidget* fixed = Widget("changelabel_fixed");
    name_ = Widget("changelabel_newname");
    pin_ = Widget("changelabel_pin");
    GtkWidget* count = Widget("changelabel_count");
    if (!AllWidgetsFound()) {
        return KV_ERR_INVALID_DATA;
    }
    ConnectWindow(window, ok, cancel);
    ShowImage(image, directory, "Logo_Long.bmp");
    AddEntry(name_, nullptr, UiGetU32(&record_, UiOff::kLabelMin),
             UiGetU32(&record_, UiOff::kLabelMax), false, &kLabel, false);
    SetTitle(0x210099);
    SetLabel(pos1, config_->GetString(0x21009A));
    gtk_misc_set_alignment(GTK_MISC(pos1), 1.0f, 0.5f);
    gtk_misc_set_alignment(GTK_MISC(pos2), 1.0f, 0.5f);
    SetButton(ok, UiCfg::kTextOk);
    SetButton(cancel, UiCfg::kTextCancel);
    if (PinWanted()) {
        AddEntry(pin_, count, UiGetU32(&record_, UiOff::kLabelPinMin),
                 UiGetU32(&record_, UiOff::kLabelPinMax), true, nullptr, true);
        SetLabel(pos2, config_->GetString(0x21007F));
    } else {
        gtk_widget_hide(pos2);
        gtk_widget_hide(pin_);
        gtk_widget_hide(count);
        gtk_fixed_move(GTK_FIXED(fixed), pos1, kAloneLabelX, kAloneY);
        gtk_fixed_move(GTK_FIXED(fixed), name_, kAloneEntryX, kAloneY);
    }
    return KV_OK;
}

void GUIchangelabel::OnOk() {
    if (!EntriesLongEnough()) {
        return;
    }
    const std::string label = gtk_entry_get_text(GTK_ENTRY(name_));
    const bool pinWanted = PinWanted();
    PinText pin(pin_, !pinWanted);
    {
        std::lock_guard<std::mutex> guard(recordMutex_);
        UiPutLabelField(&record_, UiOff::kLabelText, label.c_str());
        UiPutPinField(&record_, UiOff::kLabelPin, pinWanted ? pin.c_str() : "");
    }
    Finish(UI_STATUS_OK);
}
