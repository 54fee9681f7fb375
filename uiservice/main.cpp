// KvVELTOExtUI: shows the token library's dialogs. Started with the name of its main channel;
// serves every token-library process of the user's desktop session until it is stopped or its
// main channel can no longer be served.

#include <gtk/gtk.h>
#include <unistd.h>
#include <X11/Xlib.h>

#include <csignal>
#include <cstdio>
#include <string>

#include "GUIBase.h"
#include "platform/ipc/KvCommon.h"
#include "MainServer.h"

namespace {

constexpr uint32_t kSessionEndMs = 3000;

const char* const kResources[] = {
    "changelabel.glade",   "changepin.glade",    "confirm.glade",
    "getpinconfirm.glade", "message.glade",      "unblock.glade",
    "Logo_Long.bmp",       "USBKey_Confirm.png", "USBKey_Fingerprint_Confirm.gif",
};

MainServer* g_server = nullptr;

void OnStopSignal(int) {
    if (g_server != nullptr) {
        g_server->RequestStop();
    }
}

// The first resource missing beside the program, or an empty text.
std::string MissingResource() {
    char directory[256];
    if (GUIBase::GetModuleFileName(directory, sizeof directory) != KV_OK) {
        return "the program's directory";
    }
    for (const char* file : kResources) {
        const std::string path = std::string(directory) + "/res/" + file;
        if (access(path.c_str(), R_OK) != 0) {
            return path;
        }
    }
    return std::string();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argv[1][0] == '\0') {
        std::fprintf(stderr, "usage: %s <main channel name>\n", KV_UI_PROGRAM_NAME);
        return 2;
    }
    XInitThreads();
    gdk_threads_init();
    if (!gtk_init_check(&argc, &argv)) {
        std::fprintf(stderr, "%s: cannot open the display (DISPLAY=%s)\n", KV_UI_PROGRAM_NAME,
                     g_getenv("DISPLAY") != nullptr ? g_getenv("DISPLAY") : "");
        return 1;
    }
    const std::string missing = MissingResource();
    if (!missing.empty()) {
        std::fprintf(stderr, "%s: missing resource %s\n", KV_UI_PROGRAM_NAME, missing.c_str());
        return 1;
    }
    KvCommonLibInit();

    int status = 0;
    auto* server = new MainServer(argv[1]);
    g_server = server;
    std::signal(SIGTERM, OnStopSignal);
    std::signal(SIGINT, OnStopSignal);
    uint32_t rv = server->CreateMainSession();
    if (rv == KV_OK) {
        rv = server->StartKeepAlive();
    }
    if (rv == KV_OK) {
        server->ServerThreadEntry();
    } else {
        std::fprintf(stderr, "%s: cannot serve the channel \"%s\" (0x%08X)\n", KV_UI_PROGRAM_NAME,
                     argv[1], rv);
        status = 1;
    }
    if (!server->StopSessions(kSessionEndMs)) {
        // A synchronous dialog still waits for its user: leave without waiting for it.
        std::fflush(nullptr);
        _exit(status);
    }
    g_server = nullptr;
    delete server;
    const uint32_t released = KvCommonLibRelease();
    return status != 0 ? status : static_cast<int>(released != 0);
}
