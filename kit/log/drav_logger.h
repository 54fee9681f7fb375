#pragma once
// The kit's diagnostics go to the application's log callback (a refused configuration is also
// printed on standard error, by its module): one text per event,
// "{file:'<source>',line:<n>,time:'YYYY-MM-DD hh:mm:ss',msg:'<message>',res:<n>}" (the msg part
// only with a message). Without a callback nothing is built.
//
// The callback is the one piece of state every thread of the kit touches, so it is guarded:
// records are delivered one at a time, and once setLogCallback returns, the callback it
// replaced is not running and is not called again (except when setLogCallback is called from
// inside the callback itself, which cannot wait for its own return). Records that a callback
// causes while it runs are dropped rather than delivered into it recursively.

#include <atomic>

#include "drav_export.h"
#include "log/drav_log.h"

// The installed callback, null when logging is off. Exported for applications that read it;
// it is set through setLogCallback.
DRAV_EXPORT std::atomic<DRAV_LOG_CALLBACK> gLogCb;

// One record for `message` (may be null) with the result, from source file `file` at `line`.
// Secrets must never be passed in: the text is delivered as it is.
void drav_logger_debug(const char* message, long result, const char* file, int line) noexcept;

// Whether a callback is installed: records that cost work to build are built only then.
inline bool drav_logger_enabled() {
    return gLogCb.load(std::memory_order_relaxed) != nullptr;
}

// Whether records for those who debug the kit are wanted too: the environment variable
// DRAV_LOG_DEBUG is set to anything but "" or "0" (read at each record, so a test or a shell
// may turn it on late).
bool drav_logger_debugLevel() noexcept;

// A source file's records: each file names itself with `static const char* const kLogFile`.
// DRAV_LOG says what went wrong, or what the integrator should know; DRAV_DEBUG marks the kit's
// progress and echoes values (paths chosen, texts read, serials), delivered only at the debug
// level.
#define DRAV_LOG(message, result) drav_logger_debug((message), (result), kLogFile, __LINE__)
#define DRAV_DEBUG(message, result)                                     \
    do {                                                                \
        if (drav_logger_enabled() && drav_logger_debugLevel()) {        \
            drav_logger_debug((message), (result), kLogFile, __LINE__); \
        }                                                               \
    } while (0)
