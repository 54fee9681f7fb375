#include "platform/channel/KvShmCommunication.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <new>
#include <optional>

#include "platform/base/KvMem.h"
#include "platform/os/KvOs.h"
#include "crypto/rand/KvRandom.h"
#include "platform/base/KvSafeStr.h"

namespace {

constexpr char kMutexSuffix[] = "_Mutex_Communication";
constexpr char kRequestSuffix[] = "_Event_Request";
constexpr char kResponseSuffix[] = "_Event_Response";
constexpr char kConnectedSuffix[] = "_Event_Connected";
constexpr uint32_t kObjectNameSize = KV_COMM_NAME_SIZE + sizeof kMutexSuffix;
// A client that finds the memory before its server salted it waits this long, in short steps.
constexpr uint32_t kSaltWaitMs = KV_COMM_PROBE_MS;
constexpr uint32_t kSaltPollMs = 5;

// A point in time that the waits of one operation share.
class Deadline {
public:
    explicit Deadline(uint32_t milliseconds) : end_(KvOsGetTickCount64() + milliseconds) {}

    // Milliseconds left, at most `cap`; 0 once the deadline has passed.
    int32_t Left(uint32_t cap = INT32_MAX) const {
        const uint64_t now = KvOsGetTickCount64();
        return now >= end_ ? 0 : static_cast<int32_t>(std::min<uint64_t>(end_ - now, cap));
    }

private:
    uint64_t end_;
};

// A named lock held for a scope; Result() tells whether it was taken.
template <class Handle, uint32_t (*Take)(Handle*, int32_t), uint32_t (*Give)(Handle*)>
class ScopedHold {
public:
    ScopedHold(Handle* handle, int32_t milliseconds)
        : handle_(handle), rc_(Take(handle, milliseconds)) {}
    ~ScopedHold() {
        if (rc_ == KV_OK) {
            Give(handle_);
        }
    }
    ScopedHold(const ScopedHold&) = delete;
    ScopedHold& operator=(const ScopedHold&) = delete;

    uint32_t Result() const { return rc_; }

private:
    Handle* handle_;
    uint32_t rc_;
};

// The channel memory's lock.
using ShmLock = ScopedHold<BlkUnixShmTag, KvShareMemLockTimeout, KvShareMemUnlock>;
// The channel mutex, held by a client for the whole of one request.
using ChannelHold = ScopedHold<BlkUnixMutexTag, KvMutexWait, KvMutexRelease>;

int32_t ClampMs(uint32_t milliseconds) {
    return static_cast<int32_t>(std::min<uint32_t>(milliseconds, INT32_MAX));
}

uint32_t CheckParam(const BlkCommInitParamTag* param, const void* handle) {
    if (param == nullptr || handle == nullptr ||
        (param->mode != KV_COMM_MODE_PLAIN && param->mode != KV_COMM_MODE_SECURITY) ||
        std::memchr(param->shm.name, 0, sizeof param->shm.name) == nullptr ||
        param->shm.dataSize > UINT32_MAX - KV_COMM_HEADER_SIZE) {
        return KV_ERR_INVALID_PARAM;
    }
    return param->shm.name[0] == '\0' ? KV_ERR_INVALID_DATA : KV_OK;
}

const char* ObjectName(const char* channel, const char* suffix, char* out) {
    KvStrPrintf(out, kObjectNameSize, "%s%s", channel, suffix);
    return out;
}

uint32_t MakeEvent(int32_t flag, const char* channel, const char* suffix, const uint8_t* salt,
                   BlkUnixEventTag** out) {
    char name[KV_COMM_EVENT_NAME_SIZE];
    KvCommEventName(channel, suffix, salt, name, sizeof name);
    int32_t created = 0;
    BlkUnixEventTag* event = nullptr;
    const uint32_t rc = KvEventCreate2(flag, name, &created, &event);
    if (rc == KV_OK) {
        *out = event;
    }
    return rc;
}

bool Unsalted(const uint8_t* salt) {
    uint8_t any = 0;
    for (uint32_t i = 0; i < KV_COMM_SALT_SIZE; ++i) {
        any |= salt[i];
    }
    return any == 0;
}

BlkShmCommHeaderTag* HeaderOf(BlkUnixShmTag* shm) {
    void* address = nullptr;
    KvShareMemGetData(shm, &address);
    return static_cast<BlkShmCommHeaderTag*>(address);
}

// Server: the channel's salt, drawn now when the memory is new (no process holds the old events,
// whose keys may have been seen).
uint32_t PlaceSalt(BlkUnixShmTag* shm, uint8_t* salt) {
    const ShmLock lock(shm, KV_COMM_PROBE_MS);
    if (lock.Result() != KV_OK) {
        return lock.Result();
    }
    uint8_t* placed = HeaderOf(shm)->eventSalt;
    if (Unsalted(placed)) {
        KvGetRand(salt, KV_COMM_SALT_SIZE);
        if (Unsalted(salt)) {
            return KV_ERR_RANDOM;
        }
        std::memcpy(placed, salt, KV_COMM_SALT_SIZE);
    }
    std::memcpy(salt, placed, KV_COMM_SALT_SIZE);
    return KV_OK;
}

// Client: the salt the server placed; a server that has not placed it yet is not ready.
uint32_t AwaitSalt(BlkUnixShmTag* shm, uint8_t* salt) {
    const Deadline deadline(kSaltWaitMs);
    for (;;) {
        {
            const ShmLock lock(shm, std::max<int32_t>(deadline.Left(), 1));
            if (lock.Result() != KV_OK) {
                return lock.Result();
            }
            std::memcpy(salt, HeaderOf(shm)->eventSalt, KV_COMM_SALT_SIZE);
        }
        if (!Unsalted(salt)) {
            return KV_OK;
        }
        if (deadline.Left() == 0) {
            return KV_ERR_TIMEOUT;
        }
        KvOsSleep(kSaltPollMs);
    }
}

// Opens (server: creates) the channel's objects into `info`; what was made before a failure
// stays in `info` for the channel's destructor to close.
uint32_t MakeObjects(const BlkCommInitParamTag* param, uint32_t role, BlkCommShmInfoTag* info) {
    const char* channel = param->shm.name;
    const int32_t flag =
        param->mode == KV_COMM_MODE_SECURITY ? static_cast<int32_t>(param->securityFlag) : 0;
    KvStrCopy(info->name, sizeof info->name, channel);
    info->role = role;
    BlkUnixShmTag* shm = nullptr;
    // A client only reaches a channel that some process holds open.
    uint32_t rc = role == KV_COMM_ROLE_SERVER
                      ? KvShareMemCreate2(nullptr, flag, channel,
                                          param->shm.dataSize + KV_COMM_HEADER_SIZE, &shm)
                      : KvShareMemOpen2(flag, channel, &shm);
    if (rc != KV_OK) {
        return rc;
    }
    info->shm = shm;
    uint32_t size = 0;
    if (KvShareMemGetSize(shm, &size) != KV_OK || size < KV_COMM_HEADER_SIZE) {
        return KV_ERR_INVALID_DATA;  // not a channel's memory
    }
    char name[kObjectNameSize];
    int32_t created = 0;
    BlkUnixMutexTag* mutex = nullptr;
    rc = KvMutexCreate2(flag, ObjectName(channel, kMutexSuffix, name), &created, &mutex);
    if (rc != KV_OK) {
        return rc;
    }
    info->mutex = mutex;
    uint8_t salt[KV_COMM_SALT_SIZE];
    rc = role == KV_COMM_ROLE_SERVER ? PlaceSalt(shm, salt) : AwaitSalt(shm, salt);
    if (rc == KV_OK) {
        rc = MakeEvent(flag, channel, kRequestSuffix, salt, &info->request);
    }
    if (rc == KV_OK) {
        rc = MakeEvent(flag, channel, kResponseSuffix, salt, &info->response);
    }
    if (rc == KV_OK) {
        rc = MakeEvent(flag, channel, kConnectedSuffix, salt, &info->connected);
    }
    return rc;
}

uint32_t DataCapacity(BlkUnixShmTag* shm) {
    uint32_t size = 0;
    KvShareMemGetSize(shm, &size);
    return size > KV_COMM_HEADER_SIZE ? size - KV_COMM_HEADER_SIZE : 0;
}

// Writes a header in place; the channel's salt stays as it is.
void PutHeader(BlkShmCommHeaderTag* at, BlkShmCommHeaderTag value) {
    std::memcpy(value.eventSalt, at->eventSalt, KV_COMM_SALT_SIZE);
    *at = value;
}

uint8_t* DataOf(BlkUnixShmTag* shm) {
    return reinterpret_cast<uint8_t*>(HeaderOf(shm)) + KV_COMM_HEADER_SIZE;
}

// Resets the connected event and waits for the next heartbeat.
uint32_t AwaitHeartbeat(const CCommShmChannel& channel, int32_t milliseconds) {
    KvEventReset(channel.info.connected);
    return KvEventWait(channel.info.connected, milliseconds);
}

// Number 0 marks "no request"; the next number follows the one in the header.
uint32_t NextSequence(const BlkShmCommHeaderTag* header) {
    const uint32_t next = header->sequence + 1;
    return next == 0 ? 1 : next;
}

uint32_t WriteRequest(BlkUnixShmTag* shm, const void* data, uint32_t length,
                      const Deadline& deadline, uint32_t* sequence) {
    const ShmLock lock(shm, deadline.Left());
    if (lock.Result() != KV_OK) {
        return lock.Result();
    }
    BlkShmCommHeaderTag* header = HeaderOf(shm);
    BlkShmCommHeaderTag request{};
    request.direction = KV_COMM_DIRECTION_REQUEST;
    request.kind = KV_COMM_KIND_REQUEST;
    request.length = length;
    request.offset = KV_COMM_HEADER_SIZE;
    request.sequence = NextSequence(header);
    *sequence = request.sequence;
    if (length > 0) {
        std::memcpy(DataOf(shm), data, length);
    }
    PutHeader(header, request);
    return KV_OK;
}

bool IsRequest(const BlkShmCommHeaderTag& header) {
    return header.direction == KV_COMM_DIRECTION_REQUEST && header.kind == KV_COMM_KIND_REQUEST &&
           header.sequence != 0;
}

// TakeReply's sequence for whatever reply is in place.
constexpr uint32_t kAnyReply = 0;

// Takes the reply to request `sequence` when it is in the header: copies its data to `buffer`
// unless that is null, reports its signal when asked, and clears the data from the channel.
// Nothing (no result) when the header holds no reply to this request yet.
std::optional<uint32_t> TakeReply(BlkUnixShmTag* shm, uint32_t sequence, void* buffer,
                                  uint32_t capacity, int32_t milliseconds,
                                  uint32_t* signal = nullptr) {
    const ShmLock lock(shm, milliseconds);
    if (lock.Result() != KV_OK) {
        return lock.Result();
    }
    const BlkShmCommHeaderTag header = *HeaderOf(shm);
    const uint32_t dataCapacity = DataCapacity(shm);
    if (header.direction != KV_COMM_DIRECTION_REPLY ||
        (sequence != kAnyReply && header.sequence != sequence)) {
        return std::nullopt;
    }
    if (signal != nullptr) {
        *signal = header.signal;
    }
    uint32_t rc = KV_OK;
    if (header.length > 0 &&
        (header.offset != KV_COMM_HEADER_SIZE || header.length > dataCapacity)) {
        rc = KV_ERR_INVALID_DATA;
    } else if (buffer != nullptr && header.length > capacity) {
        rc = KV_ERR_BUFFER_TOO_SMALL;
    } else if (buffer != nullptr && header.length > 0) {
        std::memcpy(buffer, DataOf(shm), header.length);
    }
    KvMemSafeClear(DataOf(shm), std::min(header.length, dataCapacity));
    return rc;
}

// A client that gives up on its request leaves nothing of it (a request may carry a PIN
// payload) nor of a late reply to it in the channel, while the header still carries its
// number: otherwise the server took it and another request or reply is in place.
void WithdrawRequest(BlkUnixShmTag* shm, uint32_t sequence) {
    const ShmLock lock(shm, KV_COMM_PROBE_MS);
    BlkShmCommHeaderTag* header = HeaderOf(shm);
    if (lock.Result() != KV_OK || header->sequence != sequence) {
        return;
    }
    KvMemSafeClear(DataOf(shm), DataCapacity(shm));
    BlkShmCommHeaderTag withdrawn{};  // neither a request to serve nor a reply to take
    withdrawn.sequence = sequence;
    PutHeader(header, withdrawn);
}

// Waits for the reply to request `sequence`. The reply is awaited in 500 ms slices, and only
// a slice without it asks for a heartbeat: a server that died is still noticed within about a
// second, and a live one's reply is taken the moment it comes.
struct ReplyOutcome {
    bool answered;  // false: the client gives up
    uint32_t rc;    // the reply's result, or why the client gives up
};

ReplyOutcome AwaitReply(const CCommShmChannel& channel, uint32_t sequence, void* reply,
                        uint32_t capacity, const Deadline& deadline) {
    const BlkCommShmInfoTag& info = channel.info;
    for (;;) {
        const int32_t wait = deadline.Left(KV_COMM_PROBE_MS);
        if (wait == 0) {
            return {false, KV_ERR_TIMEOUT};
        }
        const uint32_t waited = KvEventWait(info.response, wait);
        if (waited == KV_OK) {
            const std::optional<uint32_t> taken = TakeReply(info.shm, sequence, reply, capacity,
                                                            std::max<int32_t>(deadline.Left(), 1));
            if (taken) {
                return {true, *taken};
            }
            continue;
        }
        if (waited != KV_ERR_TIMEOUT) {
            return {false, KV_ERR_PEER_GONE};
        }
        const int32_t probe = deadline.Left(KV_COMM_PROBE_MS);
        if (probe == 0) {
            return {false, KV_ERR_TIMEOUT};
        }
        if (AwaitHeartbeat(channel, probe) != KV_OK) {
            return {false, probe < static_cast<int32_t>(KV_COMM_PROBE_MS) ? KV_ERR_TIMEOUT
                                                                          : KV_ERR_PEER_GONE};
        }
    }
}

// The request's exchange while the caller holds the channel mutex.
uint32_t Exchange(const CCommShmChannel& channel, const void* data, uint32_t length, void* reply,
                  uint32_t capacity, const Deadline& deadline) {
    const BlkCommShmInfoTag& info = channel.info;
    uint32_t sequence = 0;
    uint32_t rc = WriteRequest(info.shm, data, length, deadline, &sequence);
    if (rc != KV_OK) {
        return rc;
    }
    KvEventReset(info.response);
    rc = KvEventSet(info.request);
    if (rc == KV_OK) {
        const ReplyOutcome outcome = AwaitReply(channel, sequence, reply, capacity, deadline);
        if (outcome.answered) {
            return outcome.rc;
        }
        rc = outcome.rc;
    }
    WithdrawRequest(info.shm, sequence);
    return rc;
}

}  // namespace

void KvCommEventName(const char* channel, const char* suffix, const uint8_t* salt, char* out,
                     uint32_t capacity) {
    char hex[2 * KV_COMM_SALT_SIZE + 1];
    for (uint32_t i = 0; i < KV_COMM_SALT_SIZE; ++i) {
        std::snprintf(hex + 2 * i, 3, "%02x", salt[i]);
    }
    KvStrPrintf(out, capacity, "%s%s.%s", channel, suffix, hex);
}

// ---- CCommShmChannel ----

CCommShmChannel::~CCommShmChannel() {
    StopHeartbeat();
    for (BlkUnixEventTag* event : {info.connected, info.request, info.response}) {
        if (event != nullptr) {
            KvEventClose(event);
        }
    }
    if (info.mutex != nullptr) {
        KvMutexDestroy(info.mutex);
    }
    if (info.shm != nullptr) {
        KvShareMemClose(info.shm);
    }
}

void* CCommShmChannel::Heartbeat(void* argument) {
    auto* channel = static_cast<CCommShmChannel*>(argument);
    while (!channel->stopping_.load() && KvEventSet(channel->info.connected) == KV_OK) {
        KvOsSleep(KV_COMM_HEARTBEAT_MS);
    }
    return nullptr;
}

uint32_t CCommShmChannel::StartHeartbeat() {
    stopping_ = false;
    return KvThreadBegin(&CCommShmChannel::Heartbeat, this, &info.heartbeat);
}

void CCommShmChannel::StopHeartbeat() {
    if (info.heartbeat != nullptr) {
        stopping_ = true;
        KvThreadEnd(info.heartbeat);
        info.heartbeat = nullptr;
    }
}

// ---- CCommShmSessionRecord ----

CCommShmSessionRecord::CCommShmSessionRecord() : state_(new State) {}

CCommShmSessionRecord::State& CCommShmSessionRecord::Own() {
    if (fork_.InNewProcess()) {
        state_.release();  // the parent's: its lock may be held and its channels are not ours
        state_.reset(new State);
    }
    return *state_;
}

CommChannelPtr CCommShmSessionRecord::Find(KvCommHandle handle) {
    State& state = Own();
    CLockGuard guard(state.lock);
    if (!guard.Held()) {
        return nullptr;
    }
    const auto it = state.channels.find(handle);
    return it == state.channels.end() ? nullptr : it->second;
}

CommChannelPtr CCommShmSessionRecord::Find(const char* name) {
    State& state = Own();
    CLockGuard guard(state.lock);
    return guard.Held() ? FindLocked(state, name) : nullptr;
}

CommChannelPtr CCommShmSessionRecord::FindLocked(const State& state, const char* name) {
    for (const auto& entry : state.channels) {
        if (std::strcmp(entry.second->info.name, name) == 0) {
            return entry.second;
        }
    }
    return nullptr;
}

CommChannelPtr CCommShmSessionRecord::Insert(const CommChannelPtr& channel) {
    State& state = Own();
    CLockGuard guard(state.lock);
    if (!guard.Held()) {
        return nullptr;
    }
    if (CommChannelPtr existing = FindLocked(state, channel->info.name)) {
        return existing;
    }
    try {
        state.channels.emplace(channel->info.shm, channel);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    return channel;
}

CommChannelPtr CCommShmSessionRecord::Delete(KvCommHandle handle) {
    State& state = Own();
    CLockGuard guard(state.lock);
    if (!guard.Held()) {
        return nullptr;
    }
    const auto it = state.channels.find(handle);
    if (it == state.channels.end()) {
        return nullptr;
    }
    CommChannelPtr channel = it->second;
    state.channels.erase(it);
    return channel;
}

// ---- CKvShmCommunication ----

uint32_t CKvShmCommunication::ConnectAsServer(const BlkCommInitParamTag* param,
                                              KvCommHandle* handle) {
    uint32_t rc = CheckParam(param, handle);
    if (rc != KV_OK) {
        return rc;
    }
    CommChannelPtr channel = record_.Find(param->shm.name);
    if (channel == nullptr) {
        CommChannelPtr made(new (std::nothrow) CCommShmChannel);
        if (made == nullptr) {
            return KV_ERR_NO_MEMORY;
        }
        rc = MakeObjects(param, KV_COMM_ROLE_SERVER, &made->info);
        if (rc == KV_OK) {
            rc = made->StartHeartbeat();
        }
        if (rc != KV_OK) {
            return rc;
        }
        channel = record_.Insert(made);
        if (channel == nullptr) {
            return KV_ERR_PEER_GONE;
        }
    }
    *handle = channel->info.shm;
    return KV_OK;
}

uint32_t CKvShmCommunication::Connect(const BlkCommInitParamTag* param, uint32_t milliseconds,
                                      KvCommHandle* handle) {
    uint32_t rc = CheckParam(param, handle);
    if (rc != KV_OK) {
        return rc;
    }
    CommChannelPtr channel = record_.Find(param->shm.name);
    const bool known = channel != nullptr;
    if (!known) {
        channel.reset(new (std::nothrow) CCommShmChannel);
        if (channel == nullptr) {
            return KV_ERR_NO_MEMORY;
        }
        rc = MakeObjects(param, KV_COMM_ROLE_CLIENT, &channel->info);
        if (rc != KV_OK) {
            return rc;
        }
    }
    rc = AwaitHeartbeat(*channel, ClampMs(milliseconds));
    if (rc != KV_OK) {
        return rc;
    }
    if (!known) {
        channel = record_.Insert(channel);
        if (channel == nullptr) {
            return KV_ERR_PEER_GONE;
        }
    }
    *handle = channel->info.shm;
    return KV_OK;
}

uint32_t CKvShmCommunication::Disconnect(KvCommHandle handle) {
    const CommChannelPtr channel = record_.Delete(handle);
    if (channel == nullptr) {
        return KV_ERR_PEER_GONE;
    }
    // Clients see the server gone at once, even while another thread still uses the handle.
    channel->StopHeartbeat();
    return KV_OK;
}

uint32_t CKvShmCommunication::Commit(KvCommHandle handle, const void* data, uint32_t length,
                                     void* reply, uint32_t capacity, uint32_t limitMs) {
    if (data == nullptr || limitMs == 0) {
        return KV_ERR_INVALID_PARAM;
    }
    const CommChannelPtr channel = record_.Find(handle);
    if (channel == nullptr) {
        return KV_ERR_PEER_GONE;
    }
    if (length > DataCapacity(channel->info.shm)) {
        return KV_ERR_INVALID_LENGTH;
    }
    const Deadline deadline(limitMs);
    const ChannelHold hold(channel->info.mutex, deadline.Left());
    if (hold.Result() != KV_OK) {
        return hold.Result();
    }
    return Exchange(*channel, data, length, reply, capacity, deadline);
}

uint32_t CKvShmCommunication::Listen(KvCommHandle handle, void* buffer, uint32_t* length) {
    const CommChannelPtr channel = record_.Find(handle);
    if (channel == nullptr) {
        return KV_ERR_PEER_GONE;
    }
    if (buffer == nullptr || length == nullptr) {
        return KV_ERR_INVALID_PARAM;
    }
    const BlkCommShmInfoTag& info = channel->info;
    uint32_t rc = KvEventWait(info.request, KV_COMM_LISTEN_MS);
    if (rc != KV_OK) {
        return rc;
    }
    KvEventReset(info.request);
    const ShmLock lock(info.shm, KV_COMM_PROBE_MS);
    if (lock.Result() != KV_OK) {
        return lock.Result();
    }
    const BlkShmCommHeaderTag header = *HeaderOf(info.shm);
    const uint32_t dataCapacity = DataCapacity(info.shm);
    if (!IsRequest(header)) {
        return KV_ERR_TIMEOUT;  // a wake-up without a request in place: nothing to serve
    }
    if (header.length > dataCapacity ||
        (header.length > 0 && header.offset != KV_COMM_HEADER_SIZE)) {
        return KV_ERR_INVALID_DATA;
    }
    // A request too large for the caller is not served, but it is still answered: the
    // client then gets the server's reply instead of waiting out its limit.
    channel->pending = header.sequence;
    if (header.length > *length) {
        *length = header.length;
        rc = KV_ERR_BUFFER_TOO_SMALL;
    } else {
        std::memcpy(buffer, DataOf(info.shm), header.length);
        *length = header.length;
    }
    KvMemSafeClear(DataOf(info.shm), header.length);
    return rc;
}

uint32_t CKvShmCommunication::Notify(KvCommHandle handle, const BlkCommNotifyDataTag* reply) {
    const CommChannelPtr channel = record_.Find(handle);
    if (channel == nullptr) {
        return KV_ERR_PEER_GONE;
    }
    if (reply == nullptr || (reply->data == nullptr && reply->length > 0)) {
        return KV_ERR_INVALID_PARAM;
    }
    const BlkCommShmInfoTag& info = channel->info;
    const uint32_t sequence = channel->pending.exchange(0);
    {
        const ShmLock lock(info.shm, KV_COMM_PROBE_MS);
        if (lock.Result() != KV_OK) {
            return lock.Result();
        }
        BlkShmCommHeaderTag* header = HeaderOf(info.shm);
        // The client gave up on the request and another may have put its own in place.
        if (sequence == 0 || !IsRequest(*header) || header->sequence != sequence) {
            return KV_ERR_PEER_GONE;
        }
        const bool fits = reply->length > 0 && reply->length <= DataCapacity(info.shm);
        if (fits) {
            std::memcpy(DataOf(info.shm), reply->data, reply->length);
        }
        BlkShmCommHeaderTag answer{};
        answer.direction = KV_COMM_DIRECTION_REPLY;
        answer.signal = reply->signal;
        answer.length = fits ? reply->length : 0;
        answer.offset = fits ? KV_COMM_HEADER_SIZE : 0;
        answer.sequence = sequence;
        PutHeader(header, answer);
    }
    return KvEventSet(info.response);
}

uint32_t CKvShmCommunication::WaitForSignal(KvCommHandle handle, uint32_t* signal, uint32_t limitMs,
                                            void* buffer, uint32_t capacity) {
    const CommChannelPtr channel = record_.Find(handle);
    if (channel == nullptr) {
        return KV_ERR_PEER_GONE;
    }
    if (signal == nullptr || limitMs == 0) {
        return KV_ERR_INVALID_PARAM;
    }
    const BlkCommShmInfoTag& info = channel->info;
    const Deadline deadline(limitMs);
    for (;;) {
        const int32_t wait = deadline.Left();
        if (wait == 0) {
            return KV_ERR_TIMEOUT;
        }
        const uint32_t rc = KvEventWait(info.response, wait);
        if (rc != KV_OK) {
            return rc;
        }
        KvEventReset(info.response);
        const std::optional<uint32_t> taken = TakeReply(
            info.shm, kAnyReply, buffer, capacity, std::max<int32_t>(deadline.Left(), 1), signal);
        if (taken) {
            return *taken;
        }
    }
}

uint32_t CKvShmCommunication::IsConnected(KvCommHandle handle, EnBool* connected) {
    const CommChannelPtr channel = record_.Find(handle);
    if (channel == nullptr) {
        return KV_ERR_PEER_GONE;
    }
    if (connected == nullptr) {
        return KV_ERR_INVALID_PARAM;
    }
    const uint32_t rc = AwaitHeartbeat(*channel, KV_COMM_PROBE_MS);
    *connected = rc == KV_OK ? EN_TRUE : EN_FALSE;
    return rc;
}
