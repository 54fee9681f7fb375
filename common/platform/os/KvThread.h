#pragma once
// Joinable threads with a cooperative stop request.
//
// The state word is only an agreement between the owner and the thread: KvThreadBegin leaves
// it 0 (new), the thread may set 1 (running), KvThreadEnd sets 2 (asked to stop) and 3 (ended).

#include <cstdint>

#include "platform/base/KvResult.h"

using KvThreadEntry = void* (*)(void* argument);

constexpr uint32_t KV_THREAD_NEW = 0;
constexpr uint32_t KV_THREAD_RUNNING = 1;
constexpr uint32_t KV_THREAD_STOPPING = 2;
constexpr uint32_t KV_THREAD_ENDED = 3;

struct BlkThreadTag {
    uint64_t threadId;  // the system thread id; 0 when there is no thread
    uint64_t reserved;
    uint32_t state;
};

uint32_t KvThreadBegin(KvThreadEntry entry, void* argument, BlkThreadTag** out);
// Asks the thread to stop, gives it about 2.9 s, then cancels it; joins and frees the handle.
uint32_t KvThreadEnd(BlkThreadTag* thread);
// A cancellation point; 1 once the owner asked the thread to stop.
uint32_t KvThreadShouldExit(BlkThreadTag* thread);
uint32_t KvThreadGetState(BlkThreadTag* thread);
uint32_t KvThreadSetState(BlkThreadTag* thread, uint32_t state);
// Frees the handle without touching the thread.
uint32_t KvThreadCloseHandle(BlkThreadTag* thread);

uint32_t LinuxBeginthreadex(KvThreadEntry entry, void* argument, uint64_t* threadId);
uint32_t LinuxWaitThreadToExit(uint64_t threadId, void** exitValue);
uint32_t LinuxSetThreadExitState(uint64_t threadId);
// 1 unless signalling the thread reports that no such thread exists. A thread that ended but
// was not joined yet still counts as existing.
uint32_t LinuxThreadIsRunning(uint64_t threadId);
