#pragma once
// Basic types shared by every layer.

#include <cstddef>
#include <cstdint>

// Marks the entry points a shared library exports; everything else stays hidden.
#define KV_EXPORT __attribute__((visibility("default")))

// u32 boolean used across the interfaces (0 false, 1 true).
enum EnBool : uint32_t { EN_FALSE = 0, EN_TRUE = 1 };
