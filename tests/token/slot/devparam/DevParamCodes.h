#pragma once
// The results the device-parameter tests assert, as a caller sees them.

#include <cstdint>

namespace KvSlotTest {

constexpr uint32_t kNotSupported = 0xE0603001;
constexpr uint32_t kBadArg = 0xE0603004;
constexpr uint32_t kBufferSmall = 0xE060300C;
constexpr uint32_t kShort = 0xE0600005;

}  // namespace KvSlotTest
