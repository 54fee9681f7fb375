#pragma once
// MainServer: the UI program's main channel and its sessions. The main channel, named on the
// command line, takes session-control messages: a start request gets a session of its own (a
// fresh channel served by a thread of its own, GUIService); a finish request changes nothing.
// A keep-alive thread probes the main channel every minute and, when it no longer answers,
// stops every session and serves the channel again under the same name, so running clients
// find the program again; when even that fails the program ends.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/channel/KvCommunication.h"
#include "platform/channel/uiprotocol/KvUiProtocol.h"

class GUIService;

struct BlkSessionInfoTag {
    uint32_t reserved;
    char channelName[256];
    GUIService* service;
};

class MainServer {
public:
    explicit MainServer(const char* name);
    ~MainServer();
    MainServer(const MainServer&) = delete;
    MainServer& operator=(const MainServer&) = delete;

    // Serves the main channel: 0, 0xE0600003 for an empty name, or the channel's error.
    uint32_t CreateMainSession();
    uint32_t StartKeepAlive();
    // The main loop: answers session-control messages until the program is stopped.
    void ServerThreadEntry();
    // Ends the main loop (from a signal handler or another thread).
    void RequestStop() { stopServer_ = 1; }

    // Stops every session and waits up to `milliseconds` for their threads: true when all
    // ended (a session inside a synchronous dialog ends only when the dialog closes).
    bool StopSessions(uint32_t milliseconds);

    void ProcessRequestSer(const BlkUiSessionCtrlTag* request, BlkUiSessionCtrlTag* reply);

private:
    struct SessionThread {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };

    uint32_t StartSession(uint32_t sessionId, uint32_t clientPid, char* name, uint32_t size);
    void SessionThreadEntry(GUIService* service, uint32_t sessionId);
    void KeepAlive();
    void StopAllSessions();
    void ReapSessionThreads(bool all);
    void DisconnectMain();

    std::string name_;
    std::atomic<KvCommHandle> server_{nullptr};
    std::atomic<uint32_t> stopServer_{0};

    std::mutex sessionMutex_;  // the session map and the session threads
    std::map<uint32_t, BlkSessionInfoTag> sessions_;
    std::list<SessionThread> sessionThreads_;

    std::thread keepAlive_;
    std::mutex keepAliveMutex_;
    std::condition_variable keepAliveWake_;
    bool keepAliveEnd_ = false;
};
