/*
 * Turns an ASN.1 time into a 14-digit text in the host's local time. Both public functions parse
 * to UTC seconds with l_getTimeFromASN1, then l_standardText adds the offset from
 * l_getLocalTimeZone and formats the result. Zero seconds is the shared mark for a time that could
 * not be read.
 */
#include "util/drav_c_time.h"

#include <cstdio>

#include "base/drav_c_codes.h"

namespace {

constexpr uint32_t kTextSize = 15;

uint32_t l_standardText(time_t utc, char* text, uint32_t* capacity) {
    if (text == nullptr || capacity == nullptr) {
        return DRAV_E_INVALID_ARGUMENT;
    }
    if (*capacity < kTextSize) {
        return DRAV_E_BUFFER_TOO_SMALL;
    }
    struct tm shifted {};
    // The epoch itself is also 0, so it gives an empty text too.
    if (utc == 0) {
        text[0] = '\0';
        *capacity = 0;
        return DRAV_OK;
    }
    // Shifting first lets gmtime_r produce local fields: at +8, 20:00 UTC becomes 04:00 the next
    // day.
    const time_t local = utc + static_cast<time_t>(l_getLocalTimeZone()) * 3600;
    if (gmtime_r(&local, &shifted) == nullptr) {
        text[0] = '\0';
        *capacity = 0;
        return DRAV_OK;
    }
    const int n = snprintf(text, kTextSize, "%04d%02d%02d%02d%02d%02d", shifted.tm_year + 1900,
                           shifted.tm_mon + 1, shifted.tm_mday, shifted.tm_hour, shifted.tm_min,
                           shifted.tm_sec);
    *capacity = n == 14 ? 14 : 0;
    // A five-digit year makes 15 characters; the truncated text is dropped.
    if (n != 14) {
        text[0] = '\0';
    }
    return DRAV_OK;
}

}  // namespace

time_t l_getTimeFromASN1(const ASN1_TIME* time) {
    struct tm fields {};
    if (time == nullptr || time->length == 0 || ASN1_TIME_to_tm(time, &fields) != 1) {
        return 0;
    }
    // timegm takes the fields as UTC, where mktime would apply the local zone.
    return timegm(&fields);
}

int l_getLocalTimeZone() {
    const time_t now = ::time(nullptr);
    struct tm local {};
    if (localtime_r(&now, &local) == nullptr) {
        return 0;
    }
    // Division drops part hours: +5:30 is 19800 seconds and gives 5, -3:30 gives -3.
    return static_cast<int>(local.tm_gmtoff / 3600);
}

uint32_t drav_c_utils_getStandardTime(const ASN1_TIME* time, char* text, uint32_t* capacity) {
    return l_standardText(l_getTimeFromASN1(time), text, capacity);
}

uint32_t drav_c_utils_GMTgetStandardTime(const ASN1_TIME* time, char* text, uint32_t* capacity) {
    return l_standardText(l_getTimeFromASN1(time), text, capacity);
}
