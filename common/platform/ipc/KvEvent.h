#pragma once
// Events shared by the user's processes (named) or private to one process (no name).
//
// Waiting functions take milliseconds: -1 waits without limit, 0 tries once, other values
// wait at most that long; KV_ERR_TIMEOUT when the time ran out. A set event wakes one waiter
// and is then reset; several sets before a wait count as one.

#include <cstdint>

#include "platform/base/KvResult.h"
#include "platform/ipc/UnixEvent.h"

uint32_t KvEventCreate(const char* name, BlkUnixEventTag** out);
// *created is 1 when this call made the event.
uint32_t KvEventCreateEx(const char* name, int32_t* created, BlkUnixEventTag** out);
// A security flag other than 0 is not supported.
uint32_t KvEventCreate2(int32_t security, const char* name, int32_t* created,
                        BlkUnixEventTag** out);
uint32_t KvEventOpen(const char* name, BlkUnixEventTag** out);
uint32_t KvEventOpen2(int32_t security, const char* name, BlkUnixEventTag** out);
uint32_t KvEventSet(BlkUnixEventTag* event);
uint32_t KvEventReset(BlkUnixEventTag* event);
uint32_t KvEventWait(BlkUnixEventTag* event, int32_t milliseconds);
// The last user's close removes a named event.
uint32_t KvEventClose(BlkUnixEventTag* event);
