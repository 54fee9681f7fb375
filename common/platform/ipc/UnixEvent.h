#pragma once
// Events: System V semaphore sets. A named event is a set of three semaphores shared by the
// user's processes: 0 is the signal (0 or 1), 1 counts the users, each of whom adds 1 with
// undo-on-exit so that a crashed user's share is given back by the kernel, and 2 guards
// joining and leaving. A set whose user count is 0 was left by crashed users and is replaced
// by the next creator.
//
// Sets belong to the user who made them (mode 0600), keys come from the user's secret
// (UnixIpcSecret.h), and a set is used only when the caller both owns and created it: a set
// that another user made and handed over keeps its maker's rights, so it is refused. No
// operation waits without limit on the guard, whoever holds it.

#include <cstdint>

#include "platform/base/KvResult.h"

constexpr uint32_t KV_EVENT_MAGIC = 0x4553454D;

struct BlkUnixEventTag {
    uint32_t magic;
    int32_t semId;
    uint8_t isPrivate;  // unnamed: a private set of one semaphore
    uint8_t created;
};

// The semaphore key of a named event for the calling user (never 0); 0 for a null or empty
// name. `create` makes the user's secret when missing; without one, KV_ERR_NOT_EXIST (no
// event of the user can exist). KV_ERR_OPEN_FAILED when the secret cannot be had.
uint32_t UnixEventKey(const char* name, bool create, uint32_t* key);

uint32_t UnixEventCreate(const char* name, int32_t* created, BlkUnixEventTag** out);
uint32_t UnixEventOpen(const char* name, BlkUnixEventTag** out);
uint32_t UnixEventSet(BlkUnixEventTag* event);
uint32_t UnixEventReset(BlkUnixEventTag* event);
uint32_t UnixEventWait(BlkUnixEventTag* event, int32_t milliseconds);
uint32_t UnixEventClose(BlkUnixEventTag* event);
// Adds -1 to a semaphore with the library's waiting rule: KV_ERR_TIMEOUT when the time ran
// out, otherwise 0 or the system error number of the failed operation.
uint32_t UnixSemTimedWait(int32_t semId, uint16_t semNum, bool undo, int32_t milliseconds);
