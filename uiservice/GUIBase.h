#pragma once
// GUIBase: what every dialog of the UI program shares. A dialog is made from a copy of the
// request record and a configuration for its texts, builds its window from a GtkBuilder
// description, and runs a GTK main loop of its own on the thread that calls run(). The record
// copy is the dialog's answer: its status starts at UI_STATUS_CANCELLED and becomes
// UI_STATUS_OK only through the dialog's OK handler, which also writes the answer fields.
//
// One dialog at a time in the whole program: run() holds the dialog mutex from before the
// window is built until its main loop has returned. stop() and update() come from the session
// thread while run() is active on another thread; stop() closes the window from the dialog's
// own main loop (an idle callback under the GDK lock), so no widget is touched across threads.
// A dialog stopped before it could show returns from run() without showing anything.
//
// PINs leave the dialog only in the record copy: entry texts are cleared as soon as they are
// taken, and the destructor clears the copy.

#include <gtk/gtk.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Config.h"
#include "EntryFilter.h"
#include "platform/channel/uiprotocol/KvUiProtocol.h"

// A PIN copied out of an entry (whose text is then cleared unless `keep`), wiped when it goes.
class PinText {
public:
    explicit PinText(GtkWidget* entry, bool keep = false);
    ~PinText();
    PinText(const PinText&) = delete;
    PinText& operator=(const PinText&) = delete;
    const char* c_str() const { return text_.c_str(); }

private:
    std::string text_;
};

class GUIBase {
public:
    GUIBase(const tagBlkUiParam* record, std::unique_ptr<CConfig> config);
    virtual ~GUIBase();
    GUIBase(const GUIBase&) = delete;
    GUIBase& operator=(const GUIBase&) = delete;

    // Shows the dialog and returns when it has closed: 0, or 0xE0600003 when the program's
    // directory or the dialog's description cannot be read (nothing shown).
    uint32_t run();
    virtual uint32_t stop();
    // New data for a running dialog; only the confirm dialog takes it.
    virtual uint32_t update(const tagBlkUiParam* record, uint32_t size);
    // The record copy, by the output-buffer convention.
    uint32_t GetResponse(void* out, uint32_t* size);
    bool IsFinished() const { return finished_; }

    // The dialog mutex: one dialog window in the program at a time.
    static std::timed_mutex s_GuiMutex;

    static int SetWidgetFont(GtkWidget* widget, const char* family, int points, bool child);
    static void Set_BG_Color(GtkWidget* widget);
    // Gives the widget's window the keyboard focus.
    static int SetInputFoucs(GtkWidget* widget);
    // The directory of the running program (from /proc/self/exe).
    static uint32_t GetModuleFileName(char* buffer, uint32_t size);
    // Empties an entry; its buffer wipes the old text.
    static void ClearEntry(GtkWidget* entry);

protected:
    // Builds the window (under the GDK lock, with the dialog mutex held): loads the
    // description, fetches the widgets, sets texts and connects the dialog's own signals.
    // 0, or 0xE0600003 for a description or widget that is missing.
    virtual uint32_t Build(const std::string& directory) = 0;
    // OK pressed or an entry activated.
    virtual void OnOk() = 0;
    // Called by the count timer after the entries' labels were refreshed.
    virtual bool OkAllowed() const;
    virtual bool WaitsBeforeShowing() const { return false; }
    // Whether the window manager may close the window.
    virtual bool Closable() const { return true; }
    // Timer period in ms (0: none) and its work; the default counts the entries' characters.
    virtual guint TimerPeriod() const { return 50; }
    virtual void OnTimer();
    // The window's background colour.
    virtual void SetBackground();
    // Widgets to focus after showing (null: the window).
    virtual GtkWidget* FocusWidget() const { return nullptr; }

    // Description loading and widget lookup; a missing widget makes Build fail.
    bool LoadFile(const std::string& directory, const char* file);
    bool LoadString(const char* description);
    GtkWidget* Widget(const char* id);
    bool AllWidgetsFound() const { return !widgetMissing_; }

    // Texts from the string table; the font follows the widget's kind.
    void SetTitle(uint32_t id);
    void SetLabel(GtkWidget* label, const std::string& text);
    void SetButton(GtkWidget* button, uint32_t id);
    void ShowImage(GtkWidget* image, const std::string& directory, const char* file, int width = -1,
                   int height = -1);
    // The window's signals, OK and Cancel (either may be null).
    void ConnectWindow(GtkWidget* window, GtkWidget* ok, GtkWidget* cancel);
    // An entry that takes a PIN or the label: hidden or not, limited, filtered, paste blocked,
    // activating OK, with its count label (or null) and the minimum that enables OK.
    struct EntrySlot {
        GtkWidget* entry;
        GtkWidget* count;
        uint32_t minimum;
    };
    void AddEntry(GtkWidget* entry, GtkWidget* count, uint32_t minimum, uint32_t maximum,
                  bool hidden, const EntryFilter* filter, bool blockPaste);
    const std::vector<EntrySlot>& Entries() const { return entries_; }
    bool EntriesLongEnough() const;

    bool IsWindowOpen() const { return window_ != nullptr; }
    // Ends the dialog with a status (and answer fields written before), closing the window.
    void Finish(uint32_t status);
    void CloseWindow();

    // Record copy, guarded against the session thread's reads.
    std::mutex recordMutex_;
    tagBlkUiParam record_;
    std::unique_ptr<CConfig> config_;
    GtkBuilder* builder_ = nullptr;
    GtkWidget* window_ = nullptr;
    GtkWidget* toplevel_ = nullptr;  // the description's window until it is gone (weak)
    GtkWidget* ok_ = nullptr;

private:
    void Show();
    void Teardown();
    static gboolean TimerThunk(gpointer self);
    static gboolean StopThunk(gpointer self);
    static void OnDestroy(GtkWidget* widget, gpointer self);
    static gboolean OnDelete(GtkWidget* widget, GdkEvent* event, gpointer self);
    static gboolean OnMapped(GtkWidget* widget, GdkEvent* event, gpointer self);
    static gboolean OnWindowKey(GtkWidget* widget, GdkEventKey* event, gpointer self);
    static void OnOkSignal(GtkWidget* widget, gpointer self);
    static void OnCancelSignal(GtkWidget* widget, gpointer self);
    static gboolean OnEntryKey(GtkWidget* widget, GdkEventKey* event, gpointer self);
    static gboolean OnEntryButton(GtkWidget* widget, GdkEventButton* event, gpointer self);
    static void OnEntryInsert(GtkEditable* editable, gchar* text, gint length, gint* position,
                              gpointer filter);

    std::vector<EntrySlot> entries_;
    std::atomic<bool> finished_{false};
    std::atomic<bool> stopRequested_{false};
    bool looping_ = false;  // in the dialog's main loop (GDK lock)
    bool widgetMissing_ = false;
    guint timer_ = 0;
    guint stopIdle_ = 0;
};
