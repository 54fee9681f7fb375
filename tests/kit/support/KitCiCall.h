#pragma once
// One request through DRAV_C_CI of the command frame the test links (either build's), and its
// response as the members the tests look at.

#include <cstdint>
#include <string>

namespace KitTest {

struct CiAnswer {
    long long type = -1;
    long long code = 0;  // as printed: sign-extended by most handlers, unsigned by some
    bool hasData = false;
    std::string data;  // "data" when it is a string
};

// Fails the test when DRAV_C_CI does not return 0 or its response is not JSON.
CiAnswer CiCall(const std::string& request);

// A kit code as the handlers that sign-extend print it.
inline long long CiSigned(uint32_t code) {
    return static_cast<int32_t>(code);
}

}  // namespace KitTest
