#pragma once
// A second copy of the common library in its own shared object, as a process gets when two
// libraries that both contain it are loaded.

#include <cstdint>

#include "platform/base/KvTypes.h"

extern "C" {
KV_EXPORT uint32_t SecondCopyLibInit();
KV_EXPORT uint32_t SecondCopyLibRelease();
// Opens the named mutex through this copy and closes it again.
KV_EXPORT uint32_t SecondCopyOpenAndClose(const char* name);
// The number of library copies the process's region counts.
KV_EXPORT uint32_t SecondCopyRegionCopies();
}
