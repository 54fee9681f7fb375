// The log record text and the guarded callback: one record at a time, none to a callback once it
// has been replaced, none delivered recursively.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "log/drav_logger.h"

namespace {

// Checks how a log record is put together and how it reaches the single process-wide callback. The
// single-threaded tests install a callback that stores records in g_records, log, and compare the
// text after WithoutTime has masked the clock. The last test uses atomic counters instead, because
// g_records has no lock and its callbacks are called from four threads. The fixture empties the
// store before a test and removes the callback afterwards.
std::vector<std::string> g_records;

// The record with its time's digits checked and replaced by their pattern.
std::string WithoutTime(std::string record) {
    const size_t at = record.find("time:'");
    const std::string pattern = "YYYY-MM-DD hh:mm:ss";
    // The 6 is the length of "time:'". The size check keeps the loop below inside the record when
    // the text ends early.
    if (at == std::string::npos || record.size() < at + 6 + pattern.size()) {
        return record;
    }
    for (size_t i = 0; i < pattern.size(); ++i) {
        const char c = record[at + 6 + i];
        const bool digit = c >= '0' && c <= '9';
        // Both sides must agree: a letter of the pattern needs a digit, a separator needs a
        // non-digit. On a mismatch the record goes back unchanged, so the caller's comparison
        // fails and prints the real text.
        if (digit != (pattern[i] != '-' && pattern[i] != ' ' && pattern[i] != ':')) {
            return record;
        }
    }
    return record.replace(at + 6, pattern.size(), pattern);
}
void Collect(const char* record) {
    g_records.push_back(record);
}

class LogTest : public ::testing::Test {
protected:
    void SetUp() override { g_records.clear(); }
    void TearDown() override { setLogCallback(nullptr); }
};

TEST_F(LogTest, RecordText) {
    // A record logged without a callback is dropped, not kept for later: the count below is 3, not
    // 4.
    drav_logger_debug("unseen", 0, "x.c", 7);
    EXPECT_TRUE(g_records.empty());
    setLogCallback(Collect);
    EXPECT_EQ(gLogCb.load(), &Collect);
    // A null message leaves the msg member out altogether.
    drav_logger_debug(nullptr, 5, "x.c", 7);
    drav_logger_debug("hello", -1, "vlto_gm_skf", 12);
    // The 400 characters of the file name exceed the bound by themselves, yet the message must
    // still follow the shortened part.
    drav_logger_debug("x", 0, std::string(400, 'f').c_str(), 1);
    ASSERT_EQ(g_records.size(), 3u);
    EXPECT_EQ(WithoutTime(g_records[0]), "{file:'x.c',line:7,time:'YYYY-MM-DD hh:mm:ss',res:5}");
    EXPECT_EQ(WithoutTime(g_records[1]),
              "{file:'vlto_gm_skf',line:12,time:'YYYY-MM-DD hh:mm:ss',msg:'hello',res:-1}");
    // The file, line and time part is bounded to 259 characters.
    EXPECT_EQ(g_records[2].find(",msg:'x'"), 260u) << g_records[2];
}

// Progress records and echoed values come only at the debug level; what the integrator should
// know comes at every level.
TEST_F(LogTest, DebugRecordsOnlyAtTheDebugLevel) {
    static const char* const kLogFile = "x.c";
    setLogCallback(Collect);
    // "0" counts as off like an unset variable, while "yes" turns the level on, so the value need
    // not be a number.
    const struct {
        const char* level;  // DRAV_LOG_DEBUG, null when unset
        bool debug;
    } cases[] = {{nullptr, false}, {"", false}, {"0", false}, {"1", true}, {"yes", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.level == nullptr ? "unset" : c.level);
        if (c.level == nullptr) {
            unsetenv("DRAV_LOG_DEBUG");
        } else {
            // The callback was installed before the loop, so a changed variable must take effect
            // at the next record without a new registration.
            setenv("DRAV_LOG_DEBUG", c.level, 1);
        }
        g_records.clear();
        DRAV_DEBUG("progress", 0);
        DRAV_LOG("refused", 1);
        ASSERT_EQ(g_records.size(), c.debug ? 2u : 1u);
        // The refusal is logged last, so it is the last record whether or not the progress record
        // came before it.
        EXPECT_NE(g_records.back().find("msg:'refused'"), std::string::npos);
    }
    unsetenv("DRAV_LOG_DEBUG");
}

std::atomic<int> g_nested{0};
void Nested(const char* record) {
    g_records.push_back(record);
    ++g_nested;
    // Were this record delivered, Nested would call itself without end; the logger has to drop it.
    drav_logger_debug("from the callback", 0, "x.c", 1);
}

void SwitchOff(const char* record) {
    g_records.push_back(record);
    // The callback is replaced while it is still running, so setLogCallback must not wait here for
    // the call it is made from.
    setLogCallback(nullptr);
}

TEST_F(LogTest, CallbackRunsNoRecursionAndMaySwitchItselfOff) {
    setLogCallback(Nested);
    drav_logger_debug("outer", 0, "x.c", 1);
    EXPECT_EQ(g_nested.load(), 1);
    EXPECT_EQ(g_records.size(), 1u);
    setLogCallback(SwitchOff);
    drav_logger_debug("first", 0, "x.c", 1);
    drav_logger_debug("second", 0, "x.c", 1);
    // "outer" and "first" make two: the nested record was dropped, and "second" found no callback.
    EXPECT_EQ(g_records.size(), 2u);
    EXPECT_EQ(gLogCb.load(), nullptr);
}

std::atomic<bool> g_replaced{false};
std::atomic<int> g_lateCalls{0};
std::atomic<int> g_inside{0};
std::atomic<int> g_overlaps{0};
void Old(const char*) {
    // The increment returns the new value, so anything above 1 means that another thread is inside
    // a callback at this moment.
    if (++g_inside > 1) {
        ++g_overlaps;
    }
    if (g_replaced.load()) {
        ++g_lateCalls;
    }
    // Giving up the processor here makes the call last longer, and so makes an overlap or a late
    // call more likely to be caught.
    std::this_thread::yield();
    --g_inside;
}
void New(const char*) {
    if (++g_inside > 1) {
        ++g_overlaps;
    }
    --g_inside;
}

TEST_F(LogTest, ReplacedCallbackIsNeverCalledAgainAndRecordsComeOneAtATime) {
    setLogCallback(Old);
    std::atomic<bool> stop{false};
    std::vector<std::thread> loggers;
    for (int i = 0; i < 4; ++i) {
        loggers.emplace_back([&stop] {
            while (!stop.load()) {
                drav_logger_debug("busy", 0, "x.c", 1);
            }
        });
    }
    for (int round = 0; round < 200; ++round) {
        // The order matters: the flag is cleared before Old is installed, or a rightful call would
        // count as late. It is set only after setLogCallback(New) has returned, so that call must
        // first wait for a running Old to finish.
        g_replaced = false;
        setLogCallback(Old);
        setLogCallback(New);
        g_replaced = true;
    }
    stop = true;
    for (std::thread& t : loggers) {
        // The threads read stop by reference, so they must have ended before it goes out of scope
        // and before the counters are judged.
        t.join();
    }
    EXPECT_EQ(g_lateCalls.load(), 0);
    EXPECT_EQ(g_overlaps.load(), 0);
}

}  // namespace
