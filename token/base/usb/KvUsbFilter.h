#pragma once
// The device filters of the USB manager: the edition's allow lists with its deny lists applied.
//
// A deny entry with VID 0xFFFF empties its transport's allow list; one with PID 0xFFFF removes
// the allow entries of its VID; any other removes the equal allow entries. A deny entry never
// narrows a wildcard allow entry here: the device layer checks both lists for every device.

#include <cstdint>

#include "base/KvEditionProfile.h"

// An id matches an entry when each half is 0xFFFF in the entry or equal.
bool KvVidPidMatches(uint32_t entry, uint32_t vidPid);
bool KvVidPidListMatches(const KvVidPidList& list, uint32_t vidPid);
// The allow lists of a configuration, each emptied when its transport flag (bit 0 HID, 1 CCID,
// 2 mass storage) is off, with the deny lists applied. False when no flag is set or every list
// ends up empty.
bool KvUsbBuildFilters(const KvDevConfig& config, KvVidPidList filters[KV_TRANSPORT_COUNT]);
