#include "KvSimStandIn.h"

#include <dlfcn.h>

namespace KvSim {

uint64_t StandInCount(const char* counter) {
    using Counter = uint64_t (*)();
    void* standIn = dlopen("libusb-1.0.so.0", RTLD_LAZY | RTLD_NOLOAD);
    if (standIn == nullptr) {
        return 0;
    }
    const auto read = reinterpret_cast<Counter>(dlsym(standIn, counter));
    const uint64_t count = read != nullptr ? read() : 0;
    dlclose(standIn);  // drops only this lookup's reference: the process keeps the library
    return count;
}

}  // namespace KvSim
