#pragma once
// Inner state of the libusb stand-in. The three opaque libusb types are defined here.
//
// A context holds one event connection to the daemon. Arrivals and departures read from it
// update the context's list of attached devices at once (as libusb's own monitor thread
// does) and are queued for the hot-plug callbacks, which only run inside the event-handling
// calls on the caller's thread. Each open device handle has its own connection, so a slow
// transfer on one handle never holds up another.

#include <libusb.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "KvSimProto.h"

struct libusb_device {
    libusb_context* ctx = nullptr;
    std::atomic<int> refs{1};
    std::atomic<bool> gone{false};
    KvSim::BlkSimDeviceDescTag desc;
};

struct libusb_device_handle {
    libusb_device* dev = nullptr;
    int fd = -1;
    bool autoDetach = false;
    std::mutex mu;  // one request at a time on the handle's connection
};

namespace KvSim {

struct BlkHotplugCbTag {
    libusb_hotplug_callback_handle handle;
    int events;
    int vid;
    int pid;
    int cls;
    libusb_hotplug_callback_fn fn;
    void* user;
    uint64_t sinceSeq;  // only events queued after the registration reach the callback
};

struct BlkPendingEventTag {
    uint64_t seq;
    libusb_hotplug_event event;
    libusb_device* dev;  // holds a reference until delivered
};

// Adds the time from its making to its end to the process's time spent with the daemon
// (kvsim_usb_time_ns): what the simulated bus and card took, which a benchmark can replace by
// the timing model's price; and the calling thread's CPU time meanwhile (kvsim_usb_cpu_ns).
class CKvSimUsbClock {
public:
    CKvSimUsbClock();
    ~CKvSimUsbClock();
    CKvSimUsbClock(const CKvSimUsbClock&) = delete;
    CKvSimUsbClock& operator=(const CKvSimUsbClock&) = delete;

private:
    uint64_t start_;
    uint64_t cpuStart_;
};

// Runs a request on a handle's connection; the reply's result, or a libusb error.
int HandleRequest(libusb_device_handle* h, const Bytes& request, Bytes* data, unsigned timeoutMs);

// Resolves a null context to the default one (null when there is none).
libusb_context* ResolveContext(libusb_context* ctx);

}  // namespace KvSim

struct libusb_context {
    std::mutex mu;
    std::string socketPath;  // empty: no daemon configured, an empty bus
    int eventFd = -1;
    int wakeFd = -1;                              // eventfd that interrupts a waiting event handler
    std::map<uint64_t, libusb_device*> attached;  // session -> device (one reference each)
    std::deque<KvSim::BlkPendingEventTag> pending;
    uint64_t seq = 0;
    std::vector<KvSim::BlkHotplugCbTag> callbacks;
    libusb_hotplug_callback_handle nextCallback = 1;
    int defaultRefs = 0;  // libusb_init(NULL) calls on the default context
};
