#include "GUIBase.h"

#include <gdk/gdkkeysyms.h>
#include <gdk/gdkx.h>
#include <unistd.h>
#include <X11/Xlib.h>

#include <chrono>
#include <cstring>

#include "platform/base/KvMem.h"
#include "platform/os/KvOs.h"
#include "UiNoThrow.h"

std::timed_mutex GUIBase::s_GuiMutex;

namespace {

constexpr uint32_t kDirectorySize = 256;
constexpr auto kLockPoll = std::chrono::milliseconds(50);
constexpr uint32_t kPauseMs = 500;
// Entries never take more than their answer field holds.
constexpr uint32_t kPinTextMax = KV_UI_PIN_TEXT_SIZE - 1;
constexpr uint32_t kLabelTextMax = KV_UI_LABEL_TEXT_SIZE - 1;

// Holds the dialog mutex, waiting for it only while the dialog has not been stopped.
class DialogLock {
public:
    explicit DialogLock(const std::atomic<bool>& stopped) {
        while (!stopped) {
            if (GUIBase::s_GuiMutex.try_lock_for(kLockPoll)) {
                owned_ = true;
                return;
            }
        }
    }
    ~DialogLock() {
        if (owned_) {
            GUIBase::s_GuiMutex.unlock();
        }
    }
    DialogLock(const DialogLock&) = delete;
    DialogLock& operator=(const DialogLock&) = delete;
    bool Owned() const { return owned_; }

private:
    bool owned_ = false;
};

}  // namespace

PinText::PinText(GtkWidget* entry, bool keep) : text_(gtk_entry_get_text(GTK_ENTRY(entry))) {
    if (!keep) {
        GUIBase::ClearEntry(entry);
    }
}

PinText::~PinText() {
    KvMemSafeClear(text_.data(), static_cast<uint32_t>(text_.size()));
}

GUIBase::GUIBase(const tagBlkUiParam* record, std::unique_ptr<CConfig> config)
    : config_(std::move(config)) {
    if (record != nullptr) {
        std::memcpy(&record_, record, sizeof record_);
    } else {
        std::memset(&record_, 0, sizeof record_);
    }
    record_.status = UI_STATUS_CANCELLED;
}

GUIBase::~GUIBase() {
    KvMemSafeClear(&record_, sizeof record_);
}

uint32_t GUIBase::run() {
    if (WaitsBeforeShowing()) {
        KvOsSleep(kPauseMs);
    }
    char directory[kDirectorySize];
    if (GetModuleFileName(directory, sizeof directory) != KV_OK || directory[0] == '\0') {
        finished_ = true;
        return KV_ERR_INVALID_DATA;
    }
    DialogLock lock(stopRequested_);
    uint32_t rv = KV_OK;
    gdk_threads_enter();
    if (lock.Owned() && !stopRequested_) {
        rv = Build(directory);
        if (rv == KV_OK) {
            Show();
            looping_ = true;
            gtk_main();
            looping_ = false;
        }
    }
    Teardown();
    gdk_threads_leave();
    finished_ = true;
    return rv;
}

void GUIBase::SetBackground() {
    Set_BG_Color(window_);
}

void GUIBase::Show() {
    SetBackground();
    gtk_window_set_keep_above(GTK_WINDOW(window_), TRUE);
    g_signal_connect(window_, "map-event", UI_CALLBACK(OnMapped), this);
    g_signal_connect(window_, "key-press-event", UI_CALLBACK(OnWindowKey), this);
    // The dialog answers a request the user just made: a window manager that prevents focus
    // stealing learns so from the window's user time and gives it the keyboard.
    gtk_widget_realize(window_);
    gdk_x11_window_set_user_time(window_->window, gdk_x11_get_server_time(window_->window));
    gtk_widget_show(window_);
    gdk_window_set_functions(
        window_->window,
        static_cast<GdkWMFunction>(Closable() ? GDK_FUNC_MOVE | GDK_FUNC_CLOSE : GDK_FUNC_MOVE));
    if (GtkWidget* focus = FocusWidget()) {
        gtk_widget_grab_focus(focus);
    }
    if (TimerPeriod() != 0) {
        OnTimer();
        timer_ = gdk_threads_add_timeout(TimerPeriod(), UiNoThrow<TimerThunk>(), this);
    }
}

// Under the GDK lock, after the main loop or a failed build: nothing of this dialog may stay
// behind in the main context that the next dialog runs.
void GUIBase::Teardown() {
    if (stopIdle_ != 0) {
        g_source_remove(stopIdle_);
        stopIdle_ = 0;
    }
    if (timer_ != 0) {
        g_source_remove(timer_);
        timer_ = 0;
    }
    if (window_ != nullptr) {
        gtk_widget_destroy(window_);
        window_ = nullptr;
    }
    // A build that failed half-way leaves its window unshown: it goes too.
    if (toplevel_ != nullptr) {
        g_object_remove_weak_pointer(G_OBJECT(toplevel_), reinterpret_cast<gpointer*>(&toplevel_));
        gtk_widget_destroy(toplevel_);
        toplevel_ = nullptr;
    }
    if (builder_ != nullptr) {
        g_object_unref(builder_);
        builder_ = nullptr;
    }
}

uint32_t GUIBase::stop() {
    stopRequested_ = true;
    gdk_threads_enter();
    if (looping_ && window_ != nullptr && stopIdle_ == 0) {
        stopIdle_ = gdk_threads_add_idle(UiNoThrow<StopThunk>(), this);
    }
    gdk_threads_leave();
    return KV_OK;
}

gboolean GUIBase::StopThunk(gpointer self) {
    auto* dialog = static_cast<GUIBase*>(self);
    dialog->stopIdle_ = 0;
    dialog->CloseWindow();
    return FALSE;
}

uint32_t GUIBase::update(const tagBlkUiParam*, uint32_t) {
    return KV_OK;
}

uint32_t GUIBase::GetResponse(void* out, uint32_t* size) {
    std::lock_guard<std::mutex> guard(recordMutex_);
    return KvGetReturnData(&record_, sizeof record_, out, size);
}

bool GUIBase::OkAllowed() const {
    return EntriesLongEnough();
}

void GUIBase::OnTimer() {
    const std::string format = config_->GetString(UiCfg::kTextCharsInput);
    for (const EntrySlot& slot : entries_) {
        if (slot.count == nullptr || !gtk_widget_get_visible(slot.entry)) {
            continue;
        }
        const guint16 length = gtk_entry_get_text_length(GTK_ENTRY(slot.entry));
        const std::string text = length == 0 ? std::string() : UiFormatNumber(format, length);
        gtk_label_set_text(GTK_LABEL(slot.count), text.c_str());
    }
    if (ok_ != nullptr) {
        gtk_widget_set_sensitive(ok_, OkAllowed());
    }
}

gboolean GUIBase::TimerThunk(gpointer self) {
    auto* dialog = static_cast<GUIBase*>(self);
    if (dialog->window_ == nullptr) {
        dialog->timer_ = 0;
        return FALSE;
    }
    dialog->OnTimer();
    return TRUE;
}

bool GUIBase::LoadFile(const std::string& directory, const char* file) {
    const std::string path = directory + "/res/" + file;
    builder_ = gtk_builder_new();
    GError* error = nullptr;
    if (gtk_builder_add_from_file(builder_, path.c_str(), &error) == 0) {
        g_printerr("%s: cannot load %s: %s\n", KV_UI_PROGRAM_NAME, path.c_str(),
                   error != nullptr ? error->message : "unknown error");
        g_clear_error(&error);
        return false;
    }
    return true;
}

bool GUIBase::LoadString(const char* description) {
    builder_ = gtk_builder_new();
    GError* error = nullptr;
    if (gtk_builder_add_from_string(builder_, description, -1, &error) == 0) {
        g_printerr("%s: built-in dialog description: %s\n", KV_UI_PROGRAM_NAME,
                   error != nullptr ? error->message : "unknown error");
        g_clear_error(&error);
        return false;
    }
    return true;
}

GtkWidget* GUIBase::Widget(const char* id) {
    GObject* object = builder_ != nullptr ? gtk_builder_get_object(builder_, id) : nullptr;
    if (object == nullptr || !GTK_IS_WIDGET(object)) {
        g_printerr("%s: the dialog description has no widget \"%s\"\n", KV_UI_PROGRAM_NAME, id);
        widgetMissing_ = true;
        return nullptr;
    }
    if (toplevel_ == nullptr && GTK_IS_WINDOW(object)) {
        toplevel_ = GTK_WIDGET(object);
        g_object_add_weak_pointer(object, reinterpret_cast<gpointer*>(&toplevel_));
    }
    return GTK_WIDGET(object);
}

void GUIBase::SetTitle(uint32_t id) {
    gtk_window_set_title(GTK_WINDOW(window_), config_->GetString(id).c_str());
}

void GUIBase::SetLabel(GtkWidget* label, const std::string& text) {
    gtk_label_set_text(GTK_LABEL(label), text.c_str());
    SetWidgetFont(label, "Sans", 9, false);
}

void GUIBase::SetButton(GtkWidget* button, uint32_t id) {
    gtk_button_set_label(GTK_BUTTON(button), config_->GetString(id).c_str());
    SetWidgetFont(button, "Sans", 9, true);
}

void GUIBase::ShowImage(GtkWidget* image, const std::string& directory, const char* file, int width,
                        int height) {
    const std::string path = directory + "/res/" + file;
    GError* error = nullptr;
    GdkPixbuf* pixbuf =
        width > 0 ? gdk_pixbuf_new_from_file_at_scale(path.c_str(), width, height, FALSE, &error)
                  : gdk_pixbuf_new_from_file(path.c_str(), &error);
    if (pixbuf == nullptr) {
        g_printerr("%s: cannot load %s: %s\n", KV_UI_PROGRAM_NAME, path.c_str(),
                   error != nullptr ? error->message : "unknown error");
        g_clear_error(&error);
        return;
    }
    gtk_image_set_from_pixbuf(GTK_IMAGE(image), pixbuf);
    g_object_unref(pixbuf);
}

void GUIBase::ConnectWindow(GtkWidget* window, GtkWidget* ok, GtkWidget* cancel) {
    window_ = window;
    ok_ = ok;
    g_signal_connect(window, "destroy", UI_CALLBACK(OnDestroy), this);
    g_signal_connect(window, "delete-event", UI_CALLBACK(OnDelete), this);
    for (GtkWidget* button : {ok, cancel}) {
        if (button == nullptr) {
            continue;
        }
        GCallback handler = button == ok ? UI_CALLBACK(OnOkSignal) : UI_CALLBACK(OnCancelSignal);
        g_signal_connect(button, "pressed", handler, this);
        g_signal_connect(button, "activate", handler, this);
    }
}

void GUIBase::AddEntry(GtkWidget* entry, GtkWidget* count, uint32_t minimum, uint32_t maximum,
                       bool hidden, const EntryFilter* filter, bool blockPaste) {
    if (hidden) {
        gtk_entry_set_visibility(GTK_ENTRY(entry), FALSE);
        gtk_entry_set_invisible_char(GTK_ENTRY(entry), '*');
    }
    const uint32_t cap = hidden ? kPinTextMax : kLabelTextMax;
    const uint32_t limit = maximum == 0 || maximum > cap ? cap : maximum;
    gtk_entry_set_max_length(GTK_ENTRY(entry), static_cast<gint>(limit));
    SetWidgetFont(entry, "Sans", 10, false);
    if (count != nullptr) {
        SetWidgetFont(count, "Sans", 9, false);
    }
    g_signal_connect(entry, "activate", UI_CALLBACK(OnOkSignal), this);
    if (blockPaste) {
        g_signal_connect(entry, "key-press-event", UI_CALLBACK(OnEntryKey), this);
        g_signal_connect(entry, "button-press-event", UI_CALLBACK(OnEntryButton), this);
    }
    if (filter != nullptr) {
        g_signal_connect(entry, "insert-text", UI_CALLBACK(OnEntryInsert),
                         const_cast<EntryFilter*>(filter));
    }
    entries_.push_back({entry, count, minimum});
}

bool GUIBase::EntriesLongEnough() const {
    for (const EntrySlot& slot : entries_) {
        if (gtk_widget_get_visible(slot.entry) &&
            gtk_entry_get_text_length(GTK_ENTRY(slot.entry)) < slot.minimum) {
            return false;
        }
    }
    return true;
}

// The entry's buffer wipes the old text when it is replaced.
void GUIBase::ClearEntry(GtkWidget* entry) {
    gtk_entry_set_text(GTK_ENTRY(entry), "");
}

void GUIBase::Finish(uint32_t status) {
    {
        std::lock_guard<std::mutex> guard(recordMutex_);
        record_.status = status;
    }
    CloseWindow();
}

void GUIBase::CloseWindow() {
    if (window_ != nullptr) {
        GtkWidget* window = window_;
        gtk_widget_destroy(window);
    }
}

void GUIBase::OnDestroy(GtkWidget*, gpointer self) {
    auto* dialog = static_cast<GUIBase*>(self);
    {
        std::lock_guard<std::mutex> guard(dialog->recordMutex_);
        if (dialog->record_.status != UI_STATUS_OK) {
            dialog->record_.status = UI_STATUS_CANCELLED;
        }
    }
    for (const EntrySlot& slot : dialog->entries_) {
        ClearEntry(slot.entry);
    }
    dialog->window_ = nullptr;
    dialog->ok_ = nullptr;
    dialog->entries_.clear();
    if (dialog->timer_ != 0) {
        g_source_remove(dialog->timer_);
        dialog->timer_ = 0;
    }
    dialog->finished_ = true;
    if (dialog->looping_) {
        gtk_main_quit();
    }
}

gboolean GUIBase::OnDelete(GtkWidget*, GdkEvent*, gpointer self) {
    return static_cast<GUIBase*>(self)->Closable() ? FALSE : TRUE;
}

gboolean GUIBase::OnMapped(GtkWidget* widget, GdkEvent*, gpointer) {
    gtk_window_present_with_time(GTK_WINDOW(widget), gdk_x11_get_server_time(widget->window));
    SetInputFoucs(widget);
    return FALSE;
}

// Escape does what closing the window does, wherever the window may be closed.
gboolean GUIBase::OnWindowKey(GtkWidget*, GdkEventKey* event, gpointer self) {
    auto* dialog = static_cast<GUIBase*>(self);
    if (event->keyval != GDK_Escape || !dialog->Closable()) {
        return FALSE;
    }
    dialog->Finish(UI_STATUS_CANCELLED);
    return TRUE;
}

void GUIBase::OnOkSignal(GtkWidget*, gpointer self) {
    auto* dialog = static_cast<GUIBase*>(self);
    if (dialog->window_ != nullptr) {
        dialog->OnOk();
    }
}

void GUIBase::OnCancelSignal(GtkWidget*, gpointer self) {
    static_cast<GUIBase*>(self)->Finish(UI_STATUS_CANCELLED);
}

// Nothing may be pasted into an entry: Ctrl+V, Shift+Insert, the middle button (X's primary
// selection) and the context menu are swallowed.
gboolean GUIBase::OnEntryKey(GtkWidget*, GdkEventKey* event, gpointer) {
    const bool control = (event->state & GDK_CONTROL_MASK) != 0;
    const bool shift = (event->state & GDK_SHIFT_MASK) != 0;
    const bool paste = (control && (event->keyval == GDK_v || event->keyval == GDK_V)) ||
                       (shift && (event->keyval == GDK_Insert || event->keyval == GDK_KP_Insert));
    return paste ? TRUE : FALSE;
}

gboolean GUIBase::OnEntryButton(GtkWidget*, GdkEventButton* event, gpointer) {
    return event->button == 2 || event->button == 3 ? TRUE : FALSE;
}

void GUIBase::OnEntryInsert(GtkEditable* editable, gchar* text, gint length, gint* position,
                            gpointer filter) {
    const int textLength = length < 0 ? static_cast<int>(std::strlen(text)) : length;
    const int current = gtk_entry_get_text_length(GTK_ENTRY(editable));
    if (!EntryAccepts(*static_cast<const EntryFilter*>(filter), text, textLength,
                      position != nullptr ? *position : current, current)) {
        g_signal_stop_emission_by_name(editable, "insert-text");
    }
}

int GUIBase::SetWidgetFont(GtkWidget* widget, const char* family, int points, bool child) {
    if (widget == nullptr || family == nullptr) {
        return 0;
    }
    GtkWidget* target = child ? gtk_bin_get_child(GTK_BIN(widget)) : widget;
    if (target == nullptr) {
        return 0;
    }
    PangoFontDescription* font = pango_font_description_from_string(family);
    pango_font_description_set_size(font, points * PANGO_SCALE);
    gtk_widget_modify_font(target, font);
    pango_font_description_free(font);
    return 1;
}

void GUIBase::Set_BG_Color(GtkWidget* widget) {
    GdkColor color{0, 0xF0F0, 0xF0F0, 0xF0F0};
    gtk_widget_modify_bg(widget, GTK_STATE_NORMAL, &color);
}

// The keyboard goes to the dialog itself, also where no window manager would give it. The
// window may not be viewable yet (a window manager maps it in its own time): that refusal is
// trapped, and the window manager's activation does the work.
int GUIBase::SetInputFoucs(GtkWidget* widget) {
    if (widget == nullptr || widget->window == nullptr) {
        return 0;
    }
    Display* display = GDK_WINDOW_XDISPLAY(widget->window);
    if (display == nullptr) {
        return 0;
    }
    gdk_error_trap_push();
    XSetInputFocus(display, GDK_WINDOW_XID(widget->window), RevertToPointerRoot,
                   gdk_x11_get_server_time(widget->window));
    XFlush(display);
    gdk_error_trap_pop();
    return 1;
}

uint32_t GUIBase::GetModuleFileName(char* buffer, uint32_t size) {
    if (buffer == nullptr || size < 2) {
        return KV_ERR_INVALID_DATA;
    }
    const ssize_t n = readlink("/proc/self/exe", buffer, size - 1);
    if (n <= 0 || static_cast<uint32_t>(n) >= size - 1) {
        buffer[0] = '\0';
        return KV_ERR_INVALID_DATA;
    }
    buffer[n] = '\0';
    if (char* slash = std::strrchr(buffer, '/')) {
        *slash = '\0';
    }
    return KV_OK;
}
