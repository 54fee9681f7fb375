#pragma once
// The device monitor: one thread of the kit that lists the plugged tokens every 3 seconds and
// calls the application with the list text (the JSON array of DRAV_C_ListPluginDevice) whenever
// it differs from the last list seen, by its SHA-256 digest. The digest is process-wide and kept
// across stops and starts, so the first pass after load always calls back, and a list that did
// not change since the last pass seen does not. The text is valid only during the call. Part of
// <kvvelto/drav.h>.
//
// Starting and stopping may be used from any thread. A stopped monitor ends at once (it does not
// finish its wait); a start waits for a previous monitor to end; the monitor is stopped and
// joined when the kit is unloaded or the process exits.

#include "drav_types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*DRAV_DEVICE_CALLBACK)(const char* list);

// Starts the monitor: 1 (nothing started) when one runs, 0 when the thread started, -1 when it
// could not be started (the monitor then counts as running until stopCryptoDeviceMonitor). A null
// callback starts a thread that logs "cb is null." and ends, leaving the monitor stopped.
DRAV_API int startCryptoDeviceMonitor(DRAV_DEVICE_CALLBACK callback);

// Stops the monitor and returns at once; from its return on, the callback is not called again
// (unless the monitor is started anew).
DRAV_API void stopCryptoDeviceMonitor(void);

#ifdef __cplusplus
}
#endif
