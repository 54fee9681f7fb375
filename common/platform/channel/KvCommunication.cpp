#include "platform/channel/KvCommunication.h"

#include "platform/channel/KvShmCommunication.h"

#include <new>

namespace {

// Made at the first use and never destroyed: a library's stop may disconnect its channels while
// the process exits, after static objects are gone, and a thread may still be inside a
// channel call then. What is open at the end goes with the process; its peers see it gone by
// the missing heartbeat.
CKvShmCommunication& Channels() {
    static CKvShmCommunication* const channels = new CKvShmCommunication;
    return *channels;
}

// No C++ exception leaves a channel function: a caller in C gets a result code.
template <class Operation>
uint32_t Guarded(Operation operation) noexcept {
    try {
        return operation();
    } catch (const std::bad_alloc&) {
        return KV_ERR_NO_MEMORY;
    } catch (...) {
        return KV_ERR_THREAD_START;  // the catch-all failure
    }
}

}  // namespace

uint32_t KvCommConnectAsServer(const BlkCommInitParamTag* param, KvCommHandle* handle) {
    return Guarded([&] { return Channels().ConnectAsServer(param, handle); });
}

uint32_t KvCommConnect(const BlkCommInitParamTag* param, uint32_t milliseconds,
                       KvCommHandle* handle) {
    return Guarded([&] { return Channels().Connect(param, milliseconds, handle); });
}

uint32_t KvCommDisconnect(KvCommHandle handle) {
    return Guarded([&] { return Channels().Disconnect(handle); });
}

uint32_t KvCommCommit(KvCommHandle handle, const void* data, uint32_t length, void* reply,
                      uint32_t capacity) {
    return Guarded([&] {
        return Channels().Commit(handle, data, length, reply, capacity, KV_COMM_DEFAULT_LIMIT_MS);
    });
}

uint32_t KvCommCommitEx(KvCommHandle handle, const void* data, uint32_t length, void* reply,
                        uint32_t capacity, uint32_t limitMs) {
    return Guarded(
        [&] { return Channels().Commit(handle, data, length, reply, capacity, limitMs); });
}

uint32_t KvCommListen(KvCommHandle handle, void* buffer, uint32_t* length) {
    return Guarded([&] { return Channels().Listen(handle, buffer, length); });
}

uint32_t KvCommNotify(KvCommHandle handle, const BlkCommNotifyDataTag* reply) {
    return Guarded([&] { return Channels().Notify(handle, reply); });
}

uint32_t KvCommIsConnected(KvCommHandle handle, EnBool* connected) {
    return Guarded([&] { return Channels().IsConnected(handle, connected); });
}

uint32_t KvCommWaitForSignal(KvCommHandle handle, uint32_t* signal, uint32_t limitMs, void* buffer,
                             uint32_t capacity) {
    return Guarded(
        [&] { return Channels().WaitForSignal(handle, signal, limitMs, buffer, capacity); });
}
