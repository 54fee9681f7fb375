#include "GUImessage.h"

#include "platform/base/KvResult.h"
#include "platform/channel/uiprotocol/KvUiRecord.h"
#include "UiNoThrow.h"

namespace {

constexpr uint32_t kAnswerNone = 0;
constexpr uint32_t kAnswerYes = 1;
constexpr uint32_t kAnswerNo = 2;
constexpr uint32_t kAnswerCancel = 3;
constexpr gint kLoneOkX = 117;
constexpr gint kLoneOkY = 69;

}  // namespace

uint32_t GUImessage::Build(const std::string& directory) {
    if (!LoadFile(directory, "message.glade")) {
        return KV_ERR_INVALID_DATA;
    }
    GtkWidget* window = Widget("message_window");
    GtkWidget* ok = Widget("message_idok");
    GtkWidget* cancel = Widget("message_idcancle");
    GtkWidget* fixed = Widget("message_fixed");
    GtkWidget* tips = Widget("message_tips");
    if (!AllWidgetsFound()) {
        return KV_ERR_INVALID_DATA;
    }
    // Cancel answers a word of its own, so it is not the base's Cancel.
    ConnectWindow(window, ok, nullptr);
    g_signal_connect(cancel, "pressed", UI_CALLBACK(OnCancel), this);
    g_signal_connect(cancel, "activate", UI_CALLBACK(OnCancel), this);

    const UiMessageText message = ParseMessage(
        UiGetU32(&record_, UiOff::kMsgCode), UiGetU32(&record_, UiOff::kMsgValue), mode_, *config_);
    mode_ = message.mode;
    SetTitle(0x21009C);
    SetLabel(tips, message.text);
    if (mode_ == MESSAGE_MODE_YES_NO) {
        SetButton(ok, UiCfg::kTextYes);
        SetButton(cancel, UiCfg::kTextNo);
    } else {
        SetButton(ok, UiCfg::kTextOk);
        SetButton(cancel, UiCfg::kTextCancel);
    }
    if (mode_ != MESSAGE_MODE_OK_CANCEL && mode_ != MESSAGE_MODE_YES_NO) {
        gtk_widget_hide(cancel);
        gtk_fixed_move(GTK_FIXED(fixed), ok, kLoneOkX, kLoneOkY);
    }
    if (mode_ == MESSAGE_MODE_OK_ONLY) {
        gtk_window_set_deletable(GTK_WINDOW(window), FALSE);
    }
    return KV_OK;
}

void GUImessage::Answer(uint32_t word, uint32_t status) {
    {
        std::lock_guard<std::mutex> guard(recordMutex_);
        UiSetU32(&record_, UiOff::kMsgAnswer, word);
    }
    Finish(status);
}

void GUImessage::OnOk() {
    const bool lastTryQuestion = UiGetU32(&record_, UiOff::kMsgCode) == KV_ERR_PIN_WRONG_RETRY &&
                                 UiGetU32(&record_, UiOff::kMsgValue) == 1;
    Answer(mode_ == MESSAGE_MODE_YES_NO || lastTryQuestion ? kAnswerYes : kAnswerNone,
           UI_STATUS_OK);
}

void GUImessage::OnCancel(GtkWidget*, gpointer self) {
    auto* dialog = static_cast<GUImessage*>(self);
    const uint32_t word = dialog->mode_ == MESSAGE_MODE_OK_CANCEL ? kAnswerCancel
                          : dialog->mode_ == MESSAGE_MODE_YES_NO  ? kAnswerNo
                                                                  : kAnswerNone;
    dialog->Answer(word, UI_STATUS_CANCELLED);
}
