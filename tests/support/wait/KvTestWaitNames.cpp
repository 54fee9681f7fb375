// Names the running test in the notes of slow waits; linked into every test program.
#include <gtest/gtest.h>

#include "KvTestWait.h"

namespace {

class CWaitContext : public testing::EmptyTestEventListener {
    void OnTestStart(const testing::TestInfo& test) override {
        kvtest::SetWaitContext(std::string(test.test_suite_name()) + "." + test.name());
    }
    void OnTestEnd(const testing::TestInfo&) override { kvtest::SetWaitContext(std::string()); }
};

[[maybe_unused]] const bool kListening = [] {
    testing::UnitTest::GetInstance()->listeners().Append(new CWaitContext);
    return true;
}();

}  // namespace
