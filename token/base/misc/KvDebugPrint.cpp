#include "base/misc/KvDebugPrint.h"

#include <cstdio>

namespace {

constexpr uint32_t kBytesPerLine = 32;

}  // namespace

void KvPrintHex32(const char* text, uint32_t value) {
    std::printf("%s%08X", text != nullptr ? text : "", value);
}

void KvPrintText(const char* text) {
    std::printf("%s", text != nullptr ? text : "");
}

void KvHexDump(const char* title, const uint8_t* bytes, uint32_t count) {
    std::printf("%.511s\n", title != nullptr ? title : "");
    if (bytes == nullptr) {
        return;
    }
    for (uint32_t i = 0; i < count; ++i) {
        std::printf("%02X", bytes[i]);
        if ((i + 1) % kBytesPerLine == 0 || i + 1 == count) {
            std::printf("\n");
        }
    }
}
