#include "platform/os/KvOs.h"

#include <sys/utsname.h>

#include <cstdlib>
#include <cstring>

#include "platform/base/KvResult.h"
#include "platform/os/LinuxGlobalApi.h"

uint32_t KvOsGetLanguage(uint32_t* language) {
    if (language == nullptr) {
        return KV_ERR_INVALID_PARAM;
    }
    *language = 0;
    return KV_OK;
}

uint32_t KvOsProcRunInRemoteSession() {
    return 0;
}

uint32_t KvOsProcRunInActiveSession() {
    return 1;
}

uint32_t KvOsGetLastError() {
    return GetLastError();
}

uint64_t KvOsGetCurrentTid() {
    return GetCurrentThreadId();
}

uint32_t KvOsGetCurrentPid() {
    return GetCurrentProcessId();
}

uint64_t KvOsGetTickCount64() {
    return GetTickCount64();
}

uint32_t KvOsGetTickCount() {
    return GetTickCount();
}

uint32_t KvOsIs64Bit() {
    return LinuxIs64bit();
}

uint32_t KvOsGetVersionNumber(uint32_t* major, uint32_t* minor, uint32_t* patch) {
    uint32_t parts[3] = {0, 0, 0};
    utsname names{};
    if (uname(&names) == 0) {
        char* dash = std::strchr(names.release, '-');
        if (dash != nullptr) {
            *dash = '\0';
        }
        const char* p = names.release;
        for (uint32_t& part : parts) {
            char* end = nullptr;
            part = static_cast<uint32_t>(std::strtoul(p, &end, 10));
            if (*end != '.') {
                break;
            }
            p = end + 1;
        }
    }
    if (major != nullptr) {
        *major = parts[0];
    }
    if (minor != nullptr) {
        *minor = parts[1];
    }
    if (patch != nullptr) {
        *patch = parts[2];
    }
    return KV_OK;
}

uint32_t KvOsSleep(uint32_t milliseconds) {
    Sleep(milliseconds);
    return 0;
}
