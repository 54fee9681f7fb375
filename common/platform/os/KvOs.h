#pragma once
// Basic facts about the running process and system.

#include <cstdint>

#include "platform/base/KvResult.h"

// The language id of the user interface; always 0 (Simplified Chinese in the string table).
uint32_t KvOsGetLanguage(uint32_t* language);
uint32_t KvOsProcRunInRemoteSession();
uint32_t KvOsProcRunInActiveSession();
uint32_t KvOsGetLastError();
uint64_t KvOsGetCurrentTid();
uint32_t KvOsGetCurrentPid();
uint64_t KvOsGetTickCount64();
uint32_t KvOsGetTickCount();
uint32_t KvOsIs64Bit();
// Kernel release numbers; each pointer may be null, missing parts read 0.
uint32_t KvOsGetVersionNumber(uint32_t* major, uint32_t* minor, uint32_t* patch);
uint32_t KvOsSleep(uint32_t milliseconds);
