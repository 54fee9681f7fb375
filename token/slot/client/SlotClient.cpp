#include "slot/client/SlotClient.h"

#include <atomic>

#include "platform/ipc/KvCommon.h"
#include "platform/os/KvForkCheck.h"
#include "platform/os/KvPidSpinLock.h"
#include "platform/os/KvThread.h"

namespace {

struct ClientState {
    SlotFunctionList table{};  // size word 0: not loaded
    uint32_t users = 0;
    SlotMonitorHandle monitor{nullptr};
    KvPidSpinLock lock;
};

// A forked child inherits its parent's users and monitor handle (a thread it does not have).
// It drops them, and the loaded table with them, so that its stubs answer "not loaded" until
// its own SlotClientInit starts the layers below afresh; the parent's final stop is the
// parent's. A lock its parent held names the parent, and the lock takes it over.
void ForgetParent(ClientState& state) {
    state.table.size = 0;
    state.users = 0;
    state.monitor = nullptr;
}

ClientState& State() {
    static ClientState state;
    static KvForkCheck forkCheck;
    if (forkCheck.InNewProcess()) {
        ForgetParent(state);
    }
    return state;
}

// Loads the table once; 0 or the export's failure (the table is then left unloaded).
uint32_t LoadTable(SlotFunctionList& table) {
    if (table.size != 0) {
        return 0;
    }
    table.size = KV_SLOT_FN_LIST_SIZE;
    table.version = KV_SLOT_FN_LIST_VERSION;
    const uint32_t rc = SlotGetFunctionList(&table);
    if (rc != 0) {
        table.size = 0;
    }
    return rc;
}

uint32_t FirstUser(ClientState& state) {
    auto* libInit = reinterpret_cast<uint32_t (*)()>(
        state.table.entries[static_cast<uint32_t>(SlotFnId::LibInit) - 1]);
    if (libInit == nullptr) {
        return KV_ERR_SLOT_NO_ENTRY;
    }
    const uint32_t rc = libInit();
    if (rc == 0) {
        state.monitor = nullptr;
        state.users = 1;
    }
    return rc;
}

uint32_t LastUser(ClientState& state) {
    // The thread watches the handle for the stop request, so it is cleared only once ended.
    if (BlkThreadTag* monitor = state.monitor.load()) {
        KvThreadEnd(monitor);
        state.monitor = nullptr;
    }
    auto* libFinal = reinterpret_cast<uint32_t (*)()>(
        state.table.entries[static_cast<uint32_t>(SlotFnId::LibFinal) - 1]);
    if (libFinal == nullptr) {
        state.users = 1;
        return KV_ERR_SLOT_NO_ENTRY;
    }
    const uint32_t rc = libFinal();
    if (rc != 0) {
        state.users = 1;
        return rc;
    }
    state.table.size = 0;
    return 0;
}

}  // namespace

void SlotClientLock() {
    State().lock.Lock(KvPidSpinLock::Scope::kProcess);
}

void SlotClientUnlock() {
    State().lock.Unlock();
}

const SlotFunctionList& SlotClientTable() {
    return State().table;
}

uint32_t SlotClientInit() {
    KvCommonLibInit();
    ClientState& state = State();
    SlotClientLock();
    uint32_t rc = LoadTable(state.table);
    if (rc == 0) {
        if (state.users != 0) {
            ++state.users;
        } else {
            rc = FirstUser(state);
        }
    }
    SlotClientUnlock();
    return rc;
}

uint32_t SlotClientFinal() {
    ClientState& state = State();
    SlotClientLock();
    uint32_t rc = 0;
    if (state.users != 0 && --state.users == 0) {
        rc = LastUser(state);
    }
    SlotClientUnlock();
    KvCommonLibRelease();
    return rc;
}

SlotMonitorHandle& SlotClientMonitor() {
    return State().monitor;
}
