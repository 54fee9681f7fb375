#pragma once
// The virtual token daemon: listens on its Unix socket and serves each connection (event
// stream, device handle or control tool) on a thread of its own.

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "KvSimBus.h"
#include "KvSimStateStore.h"

namespace KvSim {

class CKvSimDaemon {
public:
    CKvSimDaemon(std::string socketPath, const std::string& stateDir);
    ~CKvSimDaemon();
    // Brings back the saved devices and starts listening; false with the reason.
    bool Start(std::string* error);
    // Serves until SIGTERM, SIGINT or the shutdown command, then ends every connection.
    void Run();

private:
    struct BlkConnectionTag {
        int fd;
        std::thread thread;
        bool done;
    };

    void Serve(uint64_t id, int fd);
    void ServeEvents(int fd);
    void ServeHandle(uint64_t id, int fd, uint64_t session);
    void ServeControl(int fd);
    void RequestStop();
    void Reap(bool all);

    const std::string socketPath_;
    CKvSimStateStore store_;
    CKvSimBus bus_;
    int listenFd_ = -1;
    int signalFd_ = -1;
    int stopFd_ = -1;
    std::mutex mu_;
    std::map<uint64_t, BlkConnectionTag> connections_;
    uint64_t nextId_ = 0;
};

}  // namespace KvSim
