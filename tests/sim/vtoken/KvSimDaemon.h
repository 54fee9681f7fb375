#pragma once
// The virtual token daemon: listens on its Unix socket and serves every connection (the event
// streams of the stand-in's contexts, its device handles, the control tool) from one loop on
// one thread. Requests run one at a time, so a device's exchanges are serialised as on
// hardware. A request that waits on the simulated bus (a delayed read, a transfer's time under
// the timing model) waits on a timer: its connection is quiet until then, and every other one
// is served meanwhile.

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>

#include "KvSimBus.h"
#include "KvSimConnection.h"
#include "KvSimStateStore.h"

namespace KvSim {

class CKvSimDaemon {
public:
    CKvSimDaemon(std::string socketPath, const std::string& stateDir);
    ~CKvSimDaemon();
    CKvSimDaemon(const CKvSimDaemon&) = delete;
    CKvSimDaemon& operator=(const CKvSimDaemon&) = delete;
    // Brings back the saved devices and starts listening; false with the reason.
    bool Start(std::string* error);
    // Serves until SIGTERM, SIGINT or the shutdown command, then ends every connection.
    void Run();

private:
    using Clock = std::chrono::steady_clock;
    // What a connection's hello said it is for.
    enum class EnRole { kHello, kEvents, kHandle, kControl };
    struct BlkClientTag {
        std::unique_ptr<CKvSimConnection> link;
        EnRole role = EnRole::kHello;
        std::shared_ptr<CKvSimDevice> device;  // of a handle
        uint64_t session = 0;
        bool parked = false;  // a request waits on the bus; its reply is still to come
        Clock::time_point until;
        bool closing = false;   // ends once its output is written
        bool dropped = false;   // ends at the loop's next turn
        uint32_t interest = 0;  // the epoll events asked for
    };

    void Accept();
    void Serve(uint64_t id, uint32_t events);
    // Handles the client's whole messages, unless a request of it waits.
    void Process(uint64_t id, BlkClientTag& c);
    void Handle(uint64_t id, BlkClientTag& c, const Bytes& message);
    void Hello(uint64_t id, BlkClientTag& c, const Bytes& message);
    void Control(uint64_t id, BlkClientTag& c, const Bytes& message);
    // Sends a request's reply, or parks the request until its time.
    void Settle(uint64_t id, BlkClientTag& c, BlkSimOutcomeTag outcome);
    void Resume(uint64_t id, BlkClientTag& c);
    // Requests whose time is up, and after a control command those whose device left.
    void ResumeDue();
    void ResumeAll();
    bool Notify(uint64_t id, const Bytes& message);
    void Reply(uint64_t id, BlkClientTag& c, const Bytes& message);
    void Drop(uint64_t id);
    void Watch(uint64_t id, BlkClientTag& c);
    void ArmTimer();
    void Reap();
    void Close();

    const std::string socketPath_;
    CKvSimStateStore store_;
    CKvSimBus bus_;
    int listenFd_ = -1;
    int signalFd_ = -1;
    int timerFd_ = -1;
    int epollFd_ = -1;
    bool stop_ = false;
    std::map<uint64_t, BlkClientTag> clients_;
    std::set<std::pair<Clock::time_point, uint64_t>> due_;  // parked requests by time
    std::set<uint64_t> dropped_;
    Clock::time_point armed_ = Clock::time_point::max();  // what the timer is set for
    uint64_t nextId_ = 0;
};

}  // namespace KvSim
