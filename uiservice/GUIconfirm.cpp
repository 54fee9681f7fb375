#include "GUIconfirm.h"

#include <cstring>

#include "platform/base/KvResult.h"
#include "platform/channel/uiprotocol/KvUiRecord.h"

namespace {

constexpr uint32_t kKindTransaction = 1;
constexpr uint32_t kKindFingerprint = 15;
constexpr uint32_t kKindFingerprintCount = 16;
constexpr size_t kTransactionWrap = 99;

struct KindText {
    uint32_t kind;
    uint32_t id;
    bool withValue;
};

const KindText kKindTexts[] = {
    {1, 0x210070, false}, {2, 0x210072, false},  {3, 0x21006F, true},  {4, 0x21006D, true},
    {5, 0x210073, false}, {6, 0x210078, true},   {7, 0x210074, false}, {8, 0x10044, true},
    {9, 0x210075, false}, {10, 0x210076, false}, {11, 0x21006E, true}, {12, 0x210079, false},
};

bool IsFingerprintKind(uint32_t kind) {
    return kind == kKindFingerprint || kind == kKindFingerprintCount;
}

}  // namespace

uint32_t ConfirmFingerprintTextId(uint32_t status) {
    switch (status & 0xFF) {
        case 0xEA:
            return 0x210123;
        case 0xEB:
            return 0x210124;
        case 0xEE:
            return 0x210125;
        case 0xEF:
            return 0x210126;
        default:
            return 0x210121;
    }
}

bool GUIconfirm::Closable() const {
    return UiGetU32(&record_, UiOff::kConfirmClosable) != 0;
}

std::string GUIconfirm::TipsText() const {
    const uint32_t kind = UiGetU32(&record_, UiOff::kConfirmKind);
    const uint32_t value = UiGetU32(&record_, UiOff::kConfirmValue);
    if (kind == kKindFingerprint) {
        return config_->GetString(ConfirmFingerprintTextId(value));
    }
    if (kind == kKindFingerprintCount) {
        const uint32_t count = UiGetU32(&record_, UiOff::kConfirmCount);
        if (count == 1 || count == 2) {
            return config_->GetString(0x210120) + std::to_string(count) + "\n" +
                   config_->GetString(0x210122);
        }
        return config_->GetString(0x210122);
    }
    for (const KindText& row : kKindTexts) {
        if (row.kind == kind) {
            const std::string text = config_->GetString(row.id);
            return row.withValue ? UiFormatNumber(text, value) : text;
        }
    }
    return std::string();
}

void GUIconfirm::SetTips(const std::string& text) {
    const uint32_t kind = UiGetU32(&record_, UiOff::kConfirmKind);
    const gint widthChars = gtk_label_get_width_chars(GTK_LABEL(tips_));
    const bool wrap = kind == kKindTransaction
                          ? text.size() > kTransactionWrap
                          : widthChars > 0 && g_utf8_strlen(text.c_str(), -1) > widthChars;
    gtk_label_set_line_wrap(GTK_LABEL(tips_), wrap ? TRUE : FALSE);
    SetLabel(tips_, text);
}

uint32_t GUIconfirm::Build(const std::string& directory) {
    if (!LoadFile(directory, "confirm.glade")) {
        return KV_ERR_INVALID_DATA;
    }
    GtkWidget* window = Widget("confirm_window");
    GtkWidget* banner = Widget("confirm_image1");
    GtkWidget* picture = Widget("confirm_image2");
    tips_ = Widget("confirm_tips");
    remain_ = Widget("confirm_remaincounts");
    if (!AllWidgetsFound()) {
        return KV_ERR_INVALID_DATA;
    }
    ConnectWindow(window, nullptr, nullptr);
    ShowImage(banner, directory, "Logo_Long.bmp");
    gtk_label_set_justify(GTK_LABEL(tips_), GTK_JUSTIFY_CENTER);
    gtk_misc_set_alignment(GTK_MISC(tips_), 0.5f, 0.5f);
    const uint32_t start = UiGetU32(&record_, UiOff::kConfirmCountdown);
    countdown_ = start > 0 ? start - 1 : 0;
    SetTitle(0x21006C);
    SetTips(TipsText());
    const uint32_t kind = UiGetU32(&record_, UiOff::kConfirmKind);
    ShowImage(picture, directory,
              IsFingerprintKind(kind) ? "USBKey_Fingerprint_Confirm.gif" : "USBKey_Confirm.png",
              200, 100);
    SetWidgetFont(remain_, "Sans", 9, false);
    return KV_OK;
}

void GUIconfirm::SetBackground() {
    GdkColor white;
    if (gdk_color_parse("White", &white)) {
        gtk_widget_modify_bg(window_, GTK_STATE_NORMAL, &white);
    }
}

void GUIconfirm::OnTimer() {
    const std::string text = UiFormatNumber(config_->GetString(0x210077), countdown_);
    gtk_label_set_text(GTK_LABEL(remain_), text.c_str());
    if (countdown_ > 0) {
        --countdown_;
    }
}

uint32_t GUIconfirm::update(const tagBlkUiParam* record, uint32_t size) {
    if (record == nullptr) {
        return KV_OK;
    }
    {
        std::lock_guard<std::mutex> guard(recordMutex_);
        const uint32_t status = record_.status;
        std::memcpy(&record_, record, size < sizeof record_ ? size : sizeof record_);
        // The answer stays the dialog's own.
        record_.status = status;
    }
    const uint32_t kind = UiGetU32(&record_, UiOff::kConfirmKind);
    if (!IsFingerprintKind(kind)) {
        return KV_OK;
    }
    const uint32_t value = UiGetU32(&record_, UiOff::kConfirmValue);
    uint32_t id = 0;
    const uint32_t low = value & 0xFF;
    if (low == 0xEA || low == 0xEB || low == 0xEE || low == 0xEF) {
        id = ConfirmFingerprintTextId(value);
    } else if (value == KV_FP_WRONG_FINGER) {
        id = 0x10056;
    }
    gdk_threads_enter();
    countdown_ = UiGetU32(&record_, UiOff::kConfirmCountdown);
    if (id != 0 && tips_ != nullptr && IsWindowOpen()) {
        SetTips(config_->GetString(id));
    }
    gdk_threads_leave();
    return KV_OK;
}
