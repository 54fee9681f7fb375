/*
 * Runs a callback while GoogleTest captures standard output and standard error, and returns both
 * texts.
 */
#include "KitPrinted.h"

#include <gtest/gtest.h>

#include "base/drav_c_print.h"

namespace KitTest {

Printed WhilePrinting(const std::function<void()>& run) {
    drav_c_printFlush();  // earlier lines belong to no case
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    run();
    // Lines still held would otherwise miss the capture.
    drav_c_printFlush();
    Printed printed;
    printed.err = testing::internal::GetCapturedStderr();
    printed.out = testing::internal::GetCapturedStdout();
    return printed;
}

}  // namespace KitTest
