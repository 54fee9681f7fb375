#include "platform/os/KvLog.h"

void KvLogInit() {}

void KvLogFinal() {}

void KvLogEx(const char*, ...) {}

void KvLogExW(const wchar_t*, ...) {}

void KvLogByteArrayEx(const char*, const void*, uint32_t) {}

uint32_t KvLogSetParam(uint32_t, const char*) {
    return 0;
}
