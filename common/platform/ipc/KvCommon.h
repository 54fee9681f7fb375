#pragma once
// Identity, reference-counted start and stop of the common library.

#include <cstdint>

#include "platform/base/KvResult.h"

constexpr uint32_t KV_COMMON_VERSION_NUMBER = 0x06030002;
// The process-wide object every running copy of the library holds open.
constexpr char KV_COMMON_GLOBAL_OBJECT[] = "{8A2004A0-F603-4236-A2AB-66-QMProject}";

uint32_t KvCommonVersionNumber();
const char* KvCommonVersion();

// The first start in a process runs KvOsCommonLibInit; always 0.
uint32_t KvCommonLibInit();
// The release matching the first start runs KvOsCommonLibFinal; 0xFFFFFFFF without a start.
uint32_t KvCommonLibRelease();

// The operating-system layer's start (registry of named objects, the global object, logging)
// and stop; failures of the start are ignored.
uint32_t KvOsCommonLibInit();
uint32_t KvOsCommonLibFinal();
