#pragma once
// The channel implementation behind the KvComm* functions (see KvCommunication.h).

#include <atomic>
#include <map>
#include <memory>

#include "platform/channel/KvCommunication.h"
#include "platform/ipc/KvEvent.h"
#include "platform/os/KvForkCheck.h"
#include "platform/ipc/KvLock.h"
#include "platform/ipc/KvMutex.h"
#include "platform/ipc/KvShareMem.h"
#include "platform/os/KvThread.h"

// The name of a channel's event: the channel's name, the event's suffix ("_Event_Request",
// "_Event_Response", "_Event_Connected"), "." and the channel's salt in hexadecimal.
constexpr uint32_t KV_COMM_EVENT_NAME_SIZE = KV_COMM_NAME_SIZE + 24 + 2 * KV_COMM_SALT_SIZE;
void KvCommEventName(const char* channel, const char* suffix, const uint8_t* salt, char* out,
                     uint32_t capacity);

constexpr uint32_t KV_COMM_ROLE_CLIENT = 0;
constexpr uint32_t KV_COMM_ROLE_SERVER = 1;

// This process's side of one channel.
struct BlkCommShmInfoTag {
    BlkUnixShmTag* shm;  // also the handle callers hold
    BlkUnixMutexTag* mutex;
    BlkUnixEventTag* request;
    BlkUnixEventTag* response;
    char name[KV_COMM_NAME_SIZE];
    BlkUnixEventTag* connected;
    uint32_t role;            // KV_COMM_ROLE_*
    BlkThreadTag* heartbeat;  // server only
};

// One open channel. Its objects close with the last reference, so a thread still inside an
// operation keeps them valid while another thread disconnects.
class CCommShmChannel {
public:
    CCommShmChannel() = default;
    ~CCommShmChannel();
    CCommShmChannel(const CCommShmChannel&) = delete;
    CCommShmChannel& operator=(const CCommShmChannel&) = delete;

    uint32_t StartHeartbeat();
    void StopHeartbeat();

    BlkCommShmInfoTag info{};
    // Server: the number of the request last listened to and not yet answered (0: none).
    std::atomic<uint32_t> pending{0};

private:
    static void* Heartbeat(void* argument);

    std::atomic<bool> stopping_{false};
};

using CommChannelPtr = std::shared_ptr<CCommShmChannel>;

// The process's open channels by handle. A forked child does not inherit them: its first
// call leaves the parent's channels (and their lock, which a parent thread may have held)
// untouched and unfreed, and starts with none.
class CCommShmSessionRecord {
public:
    CCommShmSessionRecord();

    CommChannelPtr Find(KvCommHandle handle);
    CommChannelPtr Find(const char* name);
    // Enters the channel under its handle unless one of the same name is there already,
    // which is then returned instead; null when it cannot be entered.
    CommChannelPtr Insert(const CommChannelPtr& channel);
    // Removes and returns the channel of a handle (null when unknown).
    CommChannelPtr Delete(KvCommHandle handle);

private:
    struct State {
        CLock lock;
        std::map<KvCommHandle, CommChannelPtr> channels;
    };

    // This process's state.
    State& Own();
    static CommChannelPtr FindLocked(const State& state, const char* name);

    KvForkCheck fork_;
    std::unique_ptr<State> state_;
};

class CKvShmCommunication {
public:
    CKvShmCommunication() = default;
    CKvShmCommunication(const CKvShmCommunication&) = delete;
    CKvShmCommunication& operator=(const CKvShmCommunication&) = delete;

    uint32_t ConnectAsServer(const BlkCommInitParamTag* param, KvCommHandle* handle);
    uint32_t Connect(const BlkCommInitParamTag* param, uint32_t milliseconds, KvCommHandle* handle);
    uint32_t Disconnect(KvCommHandle handle);
    uint32_t Commit(KvCommHandle handle, const void* data, uint32_t length, void* reply,
                    uint32_t capacity, uint32_t limitMs);
    uint32_t Listen(KvCommHandle handle, void* buffer, uint32_t* length);
    uint32_t Notify(KvCommHandle handle, const BlkCommNotifyDataTag* reply);
    uint32_t IsConnected(KvCommHandle handle, EnBool* connected);
    uint32_t WaitForSignal(KvCommHandle handle, uint32_t* signal, uint32_t limitMs, void* buffer,
                           uint32_t capacity);

private:
    CCommShmSessionRecord record_;
};
