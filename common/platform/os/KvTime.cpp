#include "platform/os/KvTime.h"

#include <sys/time.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "platform/base/KvMem.h"

// time_t is 64 bits on every supported target, so the C library's calendar routines cover
// the whole range of time values (years 1900 to 65535 in broken-down form).
static_assert(sizeof(time_t) == 8, "64-bit time_t required");

namespace {

constexpr int64_t kMicro = 1000000;
constexpr uint64_t kInvalidBit = 1ULL << 63;

bool IsLeap(int64_t year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int DaysInMonth(int64_t year, int month) {
    static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && IsLeap(year) ? 29 : kDays[month - 1];
}

// Splits a valid value into POSIX seconds and microseconds (floor division).
void Split(uint64_t value, int64_t* seconds, int64_t* micros) {
    const int64_t unixMicros =
        static_cast<int64_t>(value) - static_cast<int64_t>(KV_TIME_UNIX_EPOCH);
    *seconds = unixMicros / kMicro;
    *micros = unixMicros % kMicro;
    if (*micros < 0) {
        *micros += kMicro;
        *seconds -= 1;
    }
}

// The value of POSIX seconds and microseconds; false when it is out of the valid range.
bool Join(int64_t seconds, int64_t micros, uint64_t* value) {
    const int64_t offset = static_cast<int64_t>(KV_TIME_UNIX_EPOCH);
    int64_t scaled;
    int64_t result;
    if (__builtin_mul_overflow(seconds, kMicro, &scaled) ||
        __builtin_add_overflow(scaled, offset + micros, &result) || result < 0) {
        return false;
    }
    *value = static_cast<uint64_t>(result);
    return true;
}

// Breaks a value down as UTC or as local time, with the codes of the conversions.
uint32_t BreakDown(const uint64_t* value, bool local, tm* broken, int64_t* micros) {
    if (value == nullptr) {
        return KV_ERR_INVALID_PARAM;
    }
    if (*value & kInvalidBit) {
        return KV_ERR_INVALID_DATA;
    }
    int64_t seconds;
    Split(*value, &seconds, micros);
    const time_t t = seconds;
    const tm* done = local ? localtime_r(&t, broken) : gmtime_r(&t, broken);
    return done != nullptr ? KV_OK : KV_ERR_INVALID_DATA;
}

bool FromTm(const tm& t, int64_t micros, BlkSysTimeTag* out) {
    const int64_t year = static_cast<int64_t>(t.tm_year) + 1900;
    if (year < 1900 || year > UINT16_MAX) {
        return false;
    }
    BlkSysTimeTag st{};
    st.year = static_cast<uint16_t>(year);
    st.month = static_cast<uint16_t>(t.tm_mon + 1);
    st.day = static_cast<uint16_t>(t.tm_mday);
    st.dayOfWeek = static_cast<uint16_t>(t.tm_wday);
    st.hour = static_cast<uint16_t>(t.tm_hour);
    st.minute = static_cast<uint16_t>(t.tm_min);
    st.second = static_cast<uint16_t>(t.tm_sec);
    st.millisecond = static_cast<uint16_t>(micros / 1000);
    st.microsecond = static_cast<uint16_t>(micros % 1000);
    if (KvTimeCheck(&st) == nullptr) {
        return false;
    }
    *out = st;
    return true;
}

tm ToTm(const BlkSysTimeTag& st) {
    tm t{};
    t.tm_year = st.year - 1900;
    t.tm_mon = st.month - 1;
    t.tm_mday = st.day;
    t.tm_hour = st.hour;
    t.tm_min = st.minute;
    t.tm_sec = st.second;
    return t;
}

// A broken-down time with its day of week ignored, as the conversions take it.
bool CheckIgnoringWeekday(const BlkSysTimeTag* time) {
    if (time == nullptr) {
        return false;
    }
    BlkSysTimeTag st = *time;
    st.dayOfWeek = 0;
    return KvTimeCheck(&st) != nullptr;
}

int64_t SysTimeMicros(const BlkSysTimeTag& st) {
    return static_cast<int64_t>(st.millisecond) * 1000 + st.microsecond;
}

}  // namespace

uint64_t KvTime() {
    timeval now{};
    gettimeofday(&now, nullptr);
    uint64_t value = 0;
    return Join(now.tv_sec, now.tv_usec, &value) ? value : 0;
}

uint32_t KvTimeToSysTime(uint64_t value, BlkSysTimeTag* out) {
    if (out == nullptr) {
        return KV_ERR_INVALID_PARAM;
    }
    tm broken{};
    int64_t micros = 0;
    const uint32_t rc = BreakDown(&value, false, &broken, &micros);
    if (rc != KV_OK) {
        return rc;
    }
    return FromTm(broken, micros, out) ? KV_OK : KV_ERR_INVALID_DATA;
}

uint32_t KvTimeGm(BlkSysTimeTag* out) {
    return KvTimeToSysTime(KvTime(), out);
}

uint32_t KvTimeLocal(BlkSysTimeTag* out) {
    if (out == nullptr) {
        return KV_ERR_INVALID_PARAM;
    }
    uint64_t value = KvTime();
    const uint32_t rc = KvTimeToLocal(&value);
    return rc != KV_OK ? rc : KvTimeToSysTime(value, out);
}

uint32_t KvSysTimeToKvTime(const BlkSysTimeTag* time, uint64_t* out) {
    if (out == nullptr || !CheckIgnoringWeekday(time)) {
        return KV_ERR_INVALID_PARAM;
    }
    tm broken = ToTm(*time);
    return Join(timegm(&broken), SysTimeMicros(*time), out) ? KV_OK : KV_ERR_INVALID_PARAM;
}

uint32_t KvTimeToLocal(uint64_t* value) {
    tm local{};
    int64_t micros = 0;
    const uint32_t rc = BreakDown(value, true, &local, &micros);
    if (rc != KV_OK) {
        return rc;
    }
    // The local wall-clock fields read as if they were UTC give the local value.
    return Join(timegm(&local), micros, value) ? KV_OK : KV_ERR_INVALID_DATA;
}

uint32_t KvTimeToGm(uint64_t* value) {
    tm wall{};
    int64_t micros = 0;
    const uint32_t rc = BreakDown(value, false, &wall, &micros);
    if (rc != KV_OK) {
        return rc;
    }
    wall.tm_isdst = -1;  // daylight saving as the zone's rules have it on that date
    errno = 0;
    const time_t utc = mktime(&wall);
    if (utc == static_cast<time_t>(-1) && errno != 0) {
        return KV_ERR_INVALID_DATA;
    }
    return Join(utc, micros, value) ? KV_OK : KV_ERR_INVALID_DATA;
}

uint32_t KvSysTimeToLocal(BlkSysTimeTag* time) {
    if (!CheckIgnoringWeekday(time)) {
        return KV_ERR_INVALID_PARAM;
    }
    tm broken = ToTm(*time);
    const time_t t = timegm(&broken);
    tm local{};
    if (localtime_r(&t, &local) == nullptr || !FromTm(local, SysTimeMicros(*time), time)) {
        return KV_ERR_INVALID_PARAM;
    }
    return KV_OK;
}

uint32_t KvTime2Time64t(uint64_t value, uint64_t* seconds, uint32_t* microseconds) {
    if (seconds == nullptr) {
        return KV_ERR_INVALID_PARAM;
    }
    if (value & kInvalidBit) {
        return KV_ERR_INVALID_DATA;
    }
    int64_t s;
    int64_t micros;
    Split(value, &s, &micros);
    *seconds = static_cast<uint64_t>(s);
    if (microseconds != nullptr) {
        *microseconds = static_cast<uint32_t>(micros);
    }
    return KV_OK;
}

const BlkSysTimeTag* KvTimeCheck(const BlkSysTimeTag* time) {
    if (time == nullptr || time->year < 1900 || time->month < 1 || time->month > 12 ||
        time->day < 1 || time->day > DaysInMonth(time->year, time->month) || time->dayOfWeek > 6 ||
        time->hour > 23 || time->minute > 59 || time->second > 60 || time->millisecond > 999 ||
        time->microsecond > 999) {
        return nullptr;
    }
    return time;
}
