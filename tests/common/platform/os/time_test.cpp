/*
 * Checks the time value, its broken-down form, local time, text formatting and the stopwatch. A
 * time value is a 64-bit count of microseconds, and most conversions are run in both directions
 * against a table of known dates. Tests that depend on the time zone use a fixture that sets TZ
 * and puts it back, because the zone is shared by the whole process. The stopwatch tests rely on
 * real sleeps and therefore check lower bounds only.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "platform/os/KvOs.h"
#include "platform/os/KvTime.h"
#include "platform/os/KvTiming.h"

namespace {

struct KnownDate {
    const char* name;
    uint64_t value;
    BlkSysTimeTag fields;  // year, month, day, day of week, hour, minute, second, ms, us
};

// The values count microseconds from the start of 1601 in UTC. The first row is 109207 days later:
// 109207 * 86400 s = 9435484800 s, times 1000000 gives 9435484800000000. Weekdays count from
// Sunday as 0, so Monday, 1 January 1900 has 1.
const KnownDate kKnownDates[] = {
    {"first broken-down year", 9435484800000000ULL, {1900, 1, 1, 1, 0, 0, 0, 0, 0, {}}},
    {"POSIX epoch", KV_TIME_UNIX_EPOCH, {1970, 1, 1, 4, 0, 0, 0, 0, 0, {}}},
    {"leap day", 12596301296789012ULL, {2000, 2, 29, 2, 12, 34, 56, 789, 12, {}}},
    {"past 32-bit seconds", 13791957248000000ULL, {2038, 1, 19, 2, 3, 14, 8, 0, 0, {}}},
    {"century without leap day", 15752016000000000ULL, {2100, 3, 1, 1, 0, 0, 0, 0, 0, {}}},
    {"last microsecond of 9999",
     265046774399999999ULL,
     {9999, 12, 31, 5, 23, 59, 59, 999, 999, {}}},
};

void ExpectSameFields(const BlkSysTimeTag& want, const BlkSysTimeTag& got) {
    EXPECT_EQ(want.year, got.year);
    EXPECT_EQ(want.month, got.month);
    EXPECT_EQ(want.day, got.day);
    EXPECT_EQ(want.dayOfWeek, got.dayOfWeek);
    EXPECT_EQ(want.hour, got.hour);
    EXPECT_EQ(want.minute, got.minute);
    EXPECT_EQ(want.second, got.second);
    EXPECT_EQ(want.millisecond, got.millisecond);
    EXPECT_EQ(want.microsecond, got.microsecond);
}

TEST(TimeValue, KnownDatesBothWays) {
    for (const auto& d : kKnownDates) {
        SCOPED_TRACE(d.name);
        BlkSysTimeTag st;
        // The fill makes any field or reserved word that the conversion fails to write show up as
        // 0xCCCC instead of passing as zero.
        std::memset(&st, 0xCC, sizeof st);
        ASSERT_EQ(KV_OK, KvTimeToSysTime(d.value, &st));
        ExpectSameFields(d.fields, st);
        for (uint16_t r : st.reserved) {
            EXPECT_EQ(0, r);
        }
        // None of the table's dates falls on weekday 6, so the altered input contradicts the date
        // in each row and must still give the same value.
        BlkSysTimeTag input = d.fields;
        input.dayOfWeek = 6;  // ignored on the way back
        uint64_t value = 0;
        ASSERT_EQ(KV_OK, KvSysTimeToKvTime(&input, &value));
        EXPECT_EQ(d.value, value);
    }
}

TEST(TimeValue, OutOfRangeValues) {
    BlkSysTimeTag st{};
    // Broken-down times start in 1900, so the epoch of the value itself cannot be shown.
    EXPECT_EQ(KV_ERR_INVALID_DATA, KvTimeToSysTime(0, &st));
    EXPECT_EQ(KV_ERR_INVALID_DATA, KvTimeToSysTime(1ULL << 63, &st));
    EXPECT_EQ(KV_ERR_INVALID_DATA, KvTimeToSysTime(UINT64_MAX >> 1, &st));  // beyond year 65535
    EXPECT_EQ(KV_ERR_INVALID_PARAM, KvTimeToSysTime(KV_TIME_UNIX_EPOCH, nullptr));
}

TEST(TimeValue, SplitIntoPosixSeconds) {
    // Both start at 1 so that the zeros expected below prove that they were written.
    uint64_t seconds = 1;
    uint32_t micros = 1;
    ASSERT_EQ(KV_OK, KvTime2Time64t(KV_TIME_UNIX_EPOCH, &seconds, &micros));
    EXPECT_EQ(0u, seconds);
    EXPECT_EQ(0u, micros);
    // Half a second before 1970: whole seconds round down, microseconds stay positive.
    ASSERT_EQ(KV_OK, KvTime2Time64t(KV_TIME_UNIX_EPOCH - 500000, &seconds, &micros));
    // The unsigned result carries negative seconds in two's complement: 500000 microseconds before
    // the epoch is -1 s plus 500000 microseconds.
    EXPECT_EQ(-1, static_cast<int64_t>(seconds));
    EXPECT_EQ(500000u, micros);
    // The value lies 2^31 seconds after 1970, one more than a signed 32-bit count can hold. The
    // extra 7 microseconds are dropped, and a null pointer for them is accepted.
    ASSERT_EQ(KV_OK, KvTime2Time64t(13791957248000000ULL + 7, &seconds, nullptr));
    EXPECT_EQ(2147483648u, seconds);
    EXPECT_EQ(KV_ERR_INVALID_DATA, KvTime2Time64t(1ULL << 63, &seconds, &micros));
}

TEST(TimeValue, CalendarCheck) {
    struct Case {
        BlkSysTimeTag time;
        bool valid;
    };
    // The rows sit at the edges of the ranges: 2000 is a leap year but 1900 and 2100 are not,
    // second 60 passes as a leap second while 61 does not, and weekdays end at 6.
    const Case cases[] = {
        {{2000, 2, 29, 2, 0, 0, 0, 0, 0, {}}, true},
        {{2024, 2, 29, 4, 0, 0, 0, 0, 0, {}}, true},
        {{2100, 2, 29, 1, 0, 0, 0, 0, 0, {}}, false},
        {{1900, 2, 29, 4, 0, 0, 0, 0, 0, {}}, false},
        {{2023, 4, 31, 0, 0, 0, 0, 0, 0, {}}, false},
        {{1899, 12, 31, 0, 0, 0, 0, 0, 0, {}}, false},
        {{2023, 13, 1, 0, 0, 0, 0, 0, 0, {}}, false},
        {{2023, 1, 0, 0, 0, 0, 0, 0, 0, {}}, false},
        {{2023, 1, 1, 7, 0, 0, 0, 0, 0, {}}, false},
        {{2023, 1, 1, 0, 24, 0, 0, 0, 0, {}}, false},
        {{2023, 1, 1, 0, 23, 60, 0, 0, 0, {}}, false},
        {{2016, 12, 31, 6, 23, 59, 60, 0, 0, {}}, true},
        {{2016, 12, 31, 6, 23, 59, 61, 0, 0, {}}, false},
        {{2023, 1, 1, 0, 0, 0, 0, 1000, 0, {}}, false},
        {{2023, 1, 1, 0, 0, 0, 0, 0, 1000, {}}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.time.year << "-" << c.time.month << "-" << c.time.day);
        // KvTimeCheck hands back its own argument for a valid time and null for an invalid one.
        EXPECT_EQ(c.valid, KvTimeCheck(&c.time) == &c.time);
        uint64_t value = 0;
        // Conversions accept any weekday but refuse every other field out of range.
        BlkSysTimeTag anyWeekday = c.time;
        anyWeekday.dayOfWeek = 0;
        // The row with weekday 7 is where the two rules part: KvTimeCheck refuses it as it stands,
        // yet it passes with weekday 0, so the conversion has to accept it.
        const bool convertible = KvTimeCheck(&anyWeekday) != nullptr;
        EXPECT_EQ(convertible ? KV_OK : KV_ERR_INVALID_PARAM, KvSysTimeToKvTime(&c.time, &value));
    }
    EXPECT_EQ(nullptr, KvTimeCheck(nullptr));
}

// time() reads a coarse clock that can lag gettimeofday by a tick, so the bounds come from
// the same clock the time value uses.
uint64_t RealtimeSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<uint64_t>(ts.tv_sec);
}

TEST(TimeValue, CurrentTimeAgreesWithSystemClock) {
    const uint64_t before = RealtimeSeconds();
    const uint64_t value = KvTime();
    const uint64_t after = RealtimeSeconds();
    uint64_t seconds = 0;
    ASSERT_EQ(KV_OK, KvTime2Time64t(value, &seconds, nullptr));
    // All three readings are cut to whole seconds, which keeps their order, so equal values are
    // allowed at both ends.
    EXPECT_GE(seconds, before);
    EXPECT_LE(seconds, after);
    BlkSysTimeTag now{};
    ASSERT_EQ(KV_OK, KvTimeGm(&now));
    EXPECT_GE(now.year, 2024);
    EXPECT_EQ(KV_ERR_INVALID_PARAM, KvTimeGm(nullptr));
    EXPECT_EQ(KV_ERR_INVALID_PARAM, KvTimeLocal(nullptr));
}

// Runs the body with a fixed time zone and restores the previous one.
class TimeZoneTest : public testing::Test {
protected:
    // Setting the variable is not enough: tzset makes the C library read it again before the next
    // conversion.
    void UseZone(const char* zone) {
        setenv("TZ", zone, 1);
        tzset();
    }
    void SetUp() override {
        const char* old = getenv("TZ");
        // An unset TZ means the system's default zone while an empty one does not, so the two are
        // remembered apart.
        hadZone_ = old != nullptr;
        // The text is copied because a later setenv may invalidate the pointer that getenv
        // returned.
        oldZone_ = hadZone_ ? old : "";
    }
    void TearDown() override {
        if (hadZone_) {
            setenv("TZ", oldZone_.c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }

private:
    bool hadZone_ = false;
    std::string oldZone_;
};

TEST_F(TimeZoneTest, LocalAndBackInFixedOffsetZone) {
    // POSIX zone offsets are what is added to local time to reach UTC, so "CST-8" is eight hours
    // ahead of UTC.
    UseZone("CST-8");
    const int64_t eightHours = 8LL * 3600 * 1000000;
    for (const auto& d : kKnownDates) {
        SCOPED_TRACE(d.name);
        uint64_t value = d.value;
        ASSERT_EQ(KV_OK, KvTimeToLocal(&value));
        EXPECT_EQ(static_cast<int64_t>(d.value) + eightHours, static_cast<int64_t>(value));
        ASSERT_EQ(KV_OK, KvTimeToGm(&value));
        EXPECT_EQ(d.value, value);
    }
    // 20:00 plus eight hours is 04:00 on the next day, which carries through day, month, year and
    // weekday, while the parts below a second stay as they are.
    BlkSysTimeTag st{1999, 12, 31, 5, 20, 0, 0, 123, 456, {}};
    ASSERT_EQ(KV_OK, KvSysTimeToLocal(&st));
    ExpectSameFields({2000, 1, 1, 6, 4, 0, 0, 123, 456, {}}, st);
    uint64_t nothing = 1ULL << 63;
    EXPECT_EQ(KV_ERR_INVALID_DATA, KvTimeToLocal(&nothing));
    EXPECT_EQ(KV_ERR_INVALID_PARAM, KvTimeToLocal(nullptr));
    EXPECT_EQ(KV_ERR_INVALID_PARAM, KvTimeToGm(nullptr));
    BlkSysTimeTag bad{2100, 2, 29, 0, 0, 0, 0, 0, 0, {}};
    EXPECT_EQ(KV_ERR_INVALID_PARAM, KvSysTimeToLocal(&bad));
}

TEST_F(TimeZoneTest, DaylightSavingRuleAppliesBeyond2037) {
    // Standard time is UTC-5; daylight time, UTC-4, runs from the second Sunday of March to the
    // first Sunday of November.
    UseZone("EST5EDT,M3.2.0,M11.1.0");
    struct Case {
        const char* name;
        BlkSysTimeTag utc;
        uint16_t localHour;
    };
    // Each row is noon in UTC, so the local hour is 12 - 5 = 7 in winter and 12 - 4 = 8 in summer.
    const Case cases[] = {
        {"winter", {2050, 1, 15, 6, 12, 0, 0, 0, 0, {}}, 7},
        {"summer", {2050, 7, 1, 5, 12, 0, 0, 0, 0, {}}, 8},
        {"summer far ahead", {3000, 7, 1, 2, 12, 0, 0, 0, 0, {}}, 8},
        {"winter before 1970", {1960, 1, 15, 5, 12, 0, 0, 0, 0, {}}, 7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        uint64_t utc = 0;
        ASSERT_EQ(KV_OK, KvSysTimeToKvTime(&c.utc, &utc));
        uint64_t local = utc;
        ASSERT_EQ(KV_OK, KvTimeToLocal(&local));
        BlkSysTimeTag st{};
        ASSERT_EQ(KV_OK, KvTimeToSysTime(local, &st));
        EXPECT_EQ(c.localHour, st.hour);
        // The way back is unambiguous because no row falls in the hour that repeats when daylight
        // time ends.
        ASSERT_EQ(KV_OK, KvTimeToGm(&local));
        EXPECT_EQ(utc, local);
    }
}

TEST(TimeFormat, Patterns) {
    const BlkSysTimeTag afternoon{2024, 3, 5, 2, 14, 7, 9, 45, 6, {}};
    const BlkSysTimeTag midnight{2024, 3, 5, 2, 0, 5, 0, 0, 0, {}};
    struct Case {
        const BlkSysTimeTag* time;
        const char* pattern;
        const char* text;
    };
    // A run of letters is consumed in pieces and what fits no piece is copied as it is: "YYYYYYY"
    // splits into YYYY, YY and a lone Y, giving "2024", "24" and "Y". Lowercase h is the 12-hour
    // clock, where midnight is 12, and uppercase H the 24-hour one.
    const Case cases[] = {
        {&afternoon, nullptr, "2024-03-05 14:07:09"},
        {&afternoon, "", "2024-03-05 14:07:09"},
        {&afternoon, "YYYY-MM-DD hh:mm:ss.SSS tt", "2024-03-05 02:07:09.045 PM"},
        {&afternoon, "D/M/YY", "5/3/24"},
        {&afternoon, "DM", "5M"},  // the month letter's turn has passed at that position
        {&afternoon, "H:m:s", "14:7:9"},
        {&afternoon, "h t", "2 P"},
        {&afternoon, "YYYYY", "2024Y"},
        {&afternoon, "YYYYYYY", "202424Y"},
        {&afternoon, "SS uuu", "SS 006"},
        {&afternoon, "uuuuu", "006uu"},
        {&midnight, "hh tt", "12 AM"},
        {&midnight, "HHmm", "0005"},
        {&afternoon, "x{YYYY}", "x{2024}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pattern == nullptr ? "(null)" : c.pattern);
        char out[64];
        // The length is the buffer's size going in and the text's size with its NUL coming out, so
        // "2024Y" reports 6.
        uint32_t len = sizeof out;
        ASSERT_EQ(KV_OK, KvSysTimeFormat(c.time, c.pattern, out, &len));
        EXPECT_STREQ(c.text, out);
        EXPECT_EQ(std::strlen(c.text) + 1, len);
    }
}

TEST(TimeFormat, OutputBufferAndBadInput) {
    const BlkSysTimeTag t{2024, 3, 5, 2, 14, 7, 9, 45, 6, {}};
    uint32_t len = 0;
    // A null buffer asks for the size needed: 19 characters and the NUL make 20.
    ASSERT_EQ(KV_OK, KvSysTimeFormat(&t, nullptr, nullptr, &len));
    EXPECT_EQ(20u, len);
    char small[5];
    len = sizeof small;
    EXPECT_EQ(KV_ERR_BUFFER_TOO_SMALL, KvSysTimeFormat(&t, nullptr, small, &len));
    // The needed size is reported on failure too, so a caller can retry with a larger buffer.
    EXPECT_EQ(20u, len);
    EXPECT_EQ(KV_ERR_INVALID_PARAM, KvSysTimeFormat(&t, nullptr, nullptr, nullptr));
    const BlkSysTimeTag bad{2023, 2, 29, 0, 0, 0, 0, 0, 0, {}};
    EXPECT_EQ(KV_ERR_INVALID_PARAM, KvSysTimeFormat(&bad, nullptr, nullptr, &len));
}

TEST(Stopwatch, LapsAndEnd) {
    BlkTimingTag* sw = KvTimingStart();
    ASSERT_NE(nullptr, sw);
    KvOsSleep(20);
    const uint32_t first = KvTiming(sw);
    EXPECT_GE(first, 20u);
    KvOsSleep(5);
    uint32_t lap = 0;
    // The lap runs from the previous KvTiming call and the total from the start. Ending also
    // clears the caller's pointer, which is why a second end below is an error.
    const uint32_t total = KvTimingEnd(&sw, &lap);
    EXPECT_EQ(nullptr, sw);
    EXPECT_GE(lap, 5u);
    // The two laps are separate stretches of the same run, so together they cannot exceed the
    // total.
    EXPECT_GE(total, first + lap);
    EXPECT_EQ(KV_TIMING_ERROR, KvTiming(nullptr));
    EXPECT_EQ(KV_TIMING_ERROR, KvTimingEnd(&sw, &lap));
    BlkTimingTag forged{};
    EXPECT_EQ(KV_TIMING_ERROR, KvTiming(&forged));
    BlkTimingTag* forgedPtr = &forged;
    KvTimingDestroy(&forgedPtr);  // a stopwatch without its magic is not freed
    EXPECT_EQ(&forged, forgedPtr);
}

}  // namespace
