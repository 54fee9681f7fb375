#pragma once
// The process-wide slot client: a copy of the slot function table that the SKF face, the PKCS#11
// face and the edition hooks share. The first SlotClientInit loads the table and starts the slot
// library, the last SlotClientFinal stops it. Nothing in the token library calls a slot function
// directly: it calls the SlotCall_ stub of the entry, which each group of slot functions declares
// beside its functions (KV_SLOT_DECLARE below).
//
// A stub hands the result out as a KvSlotRc, which converts to nothing: it leaves the SKF face
// through SkfReturn (or joins the face's codes through SkfFromSlot), enters the PKCS#11 back end
// as a P11Rc::Slot, and a slot function or a hook whose table keeps u32 takes its code().

#include <atomic>
#include <cstdint>

#include "platform/base/KvResult.h"
#include "slot/client/KvSlotRc.h"
#include "slot/table/SlotFunctionList.h"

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

// What a stub does with its arguments before the call: nothing, unless the group of the entry
// specialises it (SlotDevParam.h does for GetTokenInfo).
template <SlotFnId Id>
struct SlotStubPrologue {
    template <typename... Args>
    static void Run(Args...) {}
};

// The stub of entry Id, whose slot function has type Fn: 0xE060001D before the table is loaded,
// 0xE0603FFF for a null entry, else the entry's own result (the slot function returns u32, the
// stub a KvSlotRc).
template <SlotFnId Id, typename Fn>
struct SlotStub;
template <SlotFnId Id, typename... Args>
struct SlotStub<Id, uint32_t(Args...)> {
    static KvSlotRc Call(Args... args) {
        SlotStubPrologue<Id>::Run(args...);
        const SlotFunctionList& table = SlotClientTable();
        if (table.size == 0)
            return KvSlotRc{KV_ERR_SLOT_NOT_LOADED};
        SlotFn entry = table.entries[static_cast<uint32_t>(Id) - 1];
        if (entry == nullptr)
            return KvSlotRc{KV_ERR_SLOT_NO_ENTRY};
        return KvSlotRc{reinterpret_cast<uint32_t (*)(Args...)>(entry)(args...)};
    }
};

// A group's header declares its slot functions and their stubs from its lines of the entry list:
//   #define KV_SLOT_ENTRY KV_SLOT_DECLARE
//   #include "SlotPinEntries.def"
//   #undef KV_SLOT_ENTRY
// so that SlotCall_VerifyPin(h, type, pin, length) calls entry 36 with SlotVerifyPin's own
// signature, and a body whose signature differs from its line is a function of its own, which
// the slot layer refuses to compile (no previous declaration).
#define KV_SLOT_DECLARE(number, name, params) \
    uint32_t Slot##name params;               \
    inline constexpr auto& SlotCall_##name = SlotStub<SlotFnId::name, decltype(Slot##name)>::Call;
