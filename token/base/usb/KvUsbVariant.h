#pragma once
// The protocol variant of a token, from its USB ids. It selects the framing downstream: HID
// variant 1 speaks sized reports, every other 64-byte packets; mass storage variant 2 the
// "REDODAZOR" command set, variant 5 none, any other the default set. CCID has one framing.
// The maker's vendor id is the one the edition's HID allow list names first.

#include <cstdint>

constexpr uint32_t KV_VARIANT_SIZED = 1;
constexpr uint32_t KV_VARIANT_PACKET = 2;
constexpr uint32_t KV_VARIANT_TEST = 4;
constexpr uint32_t KV_VARIANT_NO_COMMANDS = 5;
constexpr uint32_t KV_VARIANT_NULL_ID = 6;
constexpr uint32_t KV_TEST_DEVICE_ID = 0x1234ABCD;

// With the maker's vendor id given explicitly.
uint32_t KvDevGetVariantFor(uint32_t vidPid, uint16_t makerVid);
// With the maker's vendor id of the edition profile.
uint32_t KvDevGetVariant(uint32_t vidPid);
