#pragma once
// The library's time value: u64 microseconds since 1601-01-01 00:00:00 UTC (a value with its
// top bit set is invalid), and its broken-down calendar form.

#include <cstdint>

#include "platform/base/KvResult.h"

// Microseconds between 1601-01-01 and 1970-01-01.
constexpr uint64_t KV_TIME_UNIX_EPOCH = 11644473600000000ULL;

struct BlkSysTimeTag {
    uint16_t year;         // 1900 or later
    uint16_t month;        // 1-12
    uint16_t day;          // day of month
    uint16_t dayOfWeek;    // 0-6, 0 Sunday
    uint16_t hour;         // 0-23
    uint16_t minute;       // 0-59
    uint16_t second;       // 0-60
    uint16_t millisecond;  // 0-999
    uint16_t microsecond;  // 0-999
    uint16_t reserved[4];  // written as 0
};

uint64_t KvTime();
uint32_t KvTimeGm(BlkSysTimeTag* out);
uint32_t KvTimeLocal(BlkSysTimeTag* out);
uint32_t KvTimeToSysTime(uint64_t value, BlkSysTimeTag* out);
// The day of week of the input is ignored.
uint32_t KvSysTimeToKvTime(const BlkSysTimeTag* time, uint64_t* out);
uint32_t KvTimeToLocal(uint64_t* value);
uint32_t KvTimeToGm(uint64_t* value);
uint32_t KvSysTimeToLocal(BlkSysTimeTag* time);
// Seconds since 1970 (two's complement for earlier times) and the microseconds within them.
uint32_t KvTime2Time64t(uint64_t value, uint64_t* seconds, uint32_t* microseconds);
// The argument when every field is in its range, else null.
const BlkSysTimeTag* KvTimeCheck(const BlkSysTimeTag* time);
// Text of a broken-down time by the output-buffer convention for text. Without a pattern:
// "YYYY-MM-DD hh:mm:ss" in 24-hour form; pattern letters Y M D H h m s S u t.
uint32_t KvSysTimeFormat(const BlkSysTimeTag* time, const char* pattern, char* out,
                         uint32_t* length);
