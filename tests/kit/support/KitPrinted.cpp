#include "KitPrinted.h"

#include <gtest/gtest.h>

namespace KitTest {

Printed WhilePrinting(const std::function<void()>& run) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    run();
    Printed printed;
    printed.err = testing::internal::GetCapturedStderr();
    printed.out = testing::internal::GetCapturedStdout();
    return printed;
}

}  // namespace KitTest
