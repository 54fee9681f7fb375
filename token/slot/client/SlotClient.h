#pragma once
// The process-wide slot client: a copy of the slot function table that the SKF face, the PKCS#11
// face and the edition hooks share. The first SlotClientInit loads the table and starts the slot
// library, the last SlotClientFinal stops it. Nothing in the token library calls a slot function
// directly: it calls the SlotCall_ stub of the entry, which each group of slot functions declares
// beside its functions.

#include <atomic>
#include <cstdint>

#include "KvResult.h"
#include "SlotFunctionList.h"

uint32_t SlotClientInit();
uint32_t SlotClientFinal();
// Serialises SlotClientInit and SlotClientFinal among the threads of a process; a word left by
// another process id (a forked copy) is taken over.
void SlotClientLock();
void SlotClientUnlock();

// The monitor thread: lists the open devices and collects their events every 200 ms until asked
// to stop. Its argument is the SlotMonitorHandle that holds its thread handle (published after
// the start). Nothing starts it on its own; SlotClientFinal ends the client's one when the last
// user leaves.
struct BlkThreadTag;
using SlotMonitorHandle = std::atomic<BlkThreadTag*>;
void* SlotMonitorThread(void* handle);
SlotMonitorHandle& SlotClientMonitor();

// The loaded table; its size word is 0 while nothing is loaded. It does not change between load
// and unload, so stubs read it without the lock.
const SlotFunctionList& SlotClientTable();

// The body of every stub: 0xE060001D before the table is loaded, 0xE0603FFF for a null entry,
// else the entry's own result.
template <typename Fn, typename... Args>
uint32_t SlotCallEntry(SlotFnId id, Args... args) {
    const SlotFunctionList& table = SlotClientTable();
    if (table.size == 0)
        return KV_ERR_SLOT_NOT_LOADED;
    SlotFn entry = table.entries[static_cast<uint32_t>(id) - 1];
    if (entry == nullptr)
        return KV_ERR_SLOT_NO_ENTRY;
    return reinterpret_cast<Fn*>(entry)(args...);
}
// SLOT_CALL(VerifyPin, h, type, pin, length) calls entry SlotVerifyPin with its own signature.
#define SLOT_CALL(name, ...) SlotCallEntry<decltype(Slot##name)>(SlotFnId::name, __VA_ARGS__)
