#include "KvSimStandIn.h"

#include <dlfcn.h>

namespace KvSim {

uint64_t StandInCount(const char* counter) {
    using Counter = uint64_t (*)();
    void* standIn = dlopen("libusb-1.0.so.0", RTLD_LAZY | RTLD_NOLOAD);
    if (standIn == nullptr) {
        return 0;
    }
    const auto count = reinterpret_cast<Counter>(dlsym(standIn, counter));
    dlclose(standIn);
    return count != nullptr ? count() : 0;
}

}  // namespace KvSim
