#pragma once
// What a piece of code prints: its standard output and its standard error apart. The kit prints
// its lines on standard error only; standard output stays the application's.
// Lines the kit holds are written before the capture starts and before it ends.

#include <functional>
#include <string>

namespace KitTest {

struct Printed {
    std::string out;
    std::string err;
};

Printed WhilePrinting(const std::function<void()>& run);

}  // namespace KitTest
