// KvVELTOExtUI: shows the token library's dialogs. Started with the name of its main channel;
// serves every token-library process of the user's desktop session until it is stopped or its
// main channel can no longer be served.

#include <gtk/gtk.h>
#include <unistd.h>
#include <X11/Xlib.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <optional>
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

void PrintUsage(FILE* to) {
    std::fprintf(to,
                 "usage: %s CHANNEL [--sync]\n"
                 "Shows the token library's dialogs on this display, serving the main channel\n"
                 "CHANNEL. The token library starts it when a dialog is needed.\n",
                 KV_UI_PROGRAM_NAME);
}

// The exit status when the command line is not one to serve: the usage asked for ("--help"
// anywhere), no channel name, or an option other than "--sync" (a channel name never starts
// with "-"). Words after the name that are not options are not read.
std::optional<int> CommandLineStatus(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            PrintUsage(stdout);
            return 0;
        }
    }
    if (argc < 2 || argv[1][0] == '\0') {
        PrintUsage(stderr);
        return 2;
    }
    for (int i = 1; i < argc; ++i) {
        if (argv[i][0] == '-' && (i == 1 || std::strcmp(argv[i], "--sync") != 0)) {
            std::fprintf(stderr, "%s: unknown option %s\n", KV_UI_PROGRAM_NAME, argv[i]);
            PrintUsage(stderr);
            return 2;
        }
    }
    return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
    if (const std::optional<int> status = CommandLineStatus(argc, argv)) {
        return *status;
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
