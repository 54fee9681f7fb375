// Contexts, the daemon's event connection, the device list and hot-plug callbacks.

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>

#include "KvSimUsbInternal.h"
#include "KvTestWait.h"

using KvSim::BlkHotplugCbTag;
using KvSim::BlkPendingEventTag;

namespace {

// Answers libusb's context, device list and hot-plug calls from what the daemon reports over a
// Unix socket. ConnectEvents takes a snapshot of the attached devices, and PumpLocked then applies
// arrivals and departures to ctx->attached, queueing them in ctx->pending while callbacks are
// registered. The event handling calls pass the queue to DeliverEvents, which runs the callbacks
// on the calling thread. PumpLocked needs ctx->mu held, whereas callbacks run without it. The
// attached table, each queued event and each list handed out hold their own device references.
std::mutex g_defaultMu;
// Null until the first libusb_init(nullptr) succeeds, and again after the matching last
// libusb_exit(nullptr).
libusb_context* g_default = nullptr;
std::atomic<uint64_t> g_deviceLists{0};

// The daemon answers the hello of an event connection at once.
constexpr int kSnapshotTimeoutMs = 5000;

// Devices are keyed by session, and a session already in the table is ignored, so a repeated
// report neither replaces the device nor queues a second arrival.
void OnArrived(libusb_context* ctx, const KvSim::BlkSimDeviceDescTag& desc) {
    if (ctx->attached.count(desc.session) != 0) {
        return;
    }
    libusb_device* dev = new libusb_device;
    dev->ctx = ctx;
    dev->desc = desc;
    ctx->attached[desc.session] = dev;
    // Nobody registered yet could receive this event, so it is not queued.
    if (!ctx->callbacks.empty()) {
        // The event takes its own reference, so the device is still valid at delivery even if it
        // has left by then. The sequence number lets a callback skip events older than its
        // registration.
        ctx->pending.push_back(
            {++ctx->seq, LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED, libusb_ref_device(dev)});
    }
}

void OnLeft(libusb_context* ctx, uint64_t session) {
    const auto it = ctx->attached.find(session);
    if (it == ctx->attached.end()) {
        return;
    }
    libusb_device* dev = it->second;
    ctx->attached.erase(it);
    // Whoever still holds a reference can tell from this flag that the device has left.
    dev->gone = true;
    if (ctx->callbacks.empty()) {
        libusb_unref_device(dev);
    } else {
        // The list's reference moves to the queued event.
        ctx->pending.push_back({++ctx->seq, LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT, dev});
    }
}

// A lost daemon looks like every device leaving at once.
void DropEventConnection(libusb_context* ctx) {
    close(ctx->eventFd);
    // With -1 here the next PumpLocked connects again and gets a fresh snapshot.
    ctx->eventFd = -1;
    // OnLeft erases the entry it is given, so the loop takes the first one each time instead of
    // keeping an iterator.
    while (!ctx->attached.empty()) {
        OnLeft(ctx, ctx->attached.begin()->first);
    }
}

// Returns false for an unknown type or a message too short for its fields; PumpLocked then gives
// up the connection.
bool ApplyEvent(libusb_context* ctx, const KvSim::Bytes& message) {
    KvSim::CKvSimReader r(message);
    const uint8_t type = r.U8();
    if (type == KvSim::kArrived) {
        KvSim::BlkSimDeviceDescTag desc;
        if (!KvSim::ReadDeviceDesc(r, &desc)) {
            return false;
        }
        OnArrived(ctx, desc);
        return true;
    }
    if (type == KvSim::kLeft) {
        const uint64_t session = r.U64();
        if (r.Ok()) {
            OnLeft(ctx, session);
        }
        return r.Ok();
    }
    return false;
}

// On failure the socket is closed and ctx stays as it was, so the caller can simply try again
// later.
bool ConnectEvents(libusb_context* ctx) {
    const int fd = KvSim::ConnectUnix(ctx->socketPath);
    if (fd < 0) {
        return false;
    }
    KvSim::CKvSimWriter hello;
    hello.U8(KvSim::kHelloEvents);
    KvSim::Bytes snapshot;
    if (KvSim::Exchange(fd, hello.Data(), &snapshot, kvtest::ScaledMs(kSnapshotTimeoutMs)) !=
        KvSim::EnRecv::kOk) {
        close(fd);
        return false;
    }
    KvSim::CKvSimReader r(snapshot);
    std::vector<KvSim::BlkSimDeviceDescTag> devices(r.U8() == KvSim::kSnapshot ? r.U32() : 0);
    // All descriptions are read before any is applied, so a truncated snapshot adds no devices.
    for (KvSim::BlkSimDeviceDescTag& d : devices) {
        KvSim::ReadDeviceDesc(r, &d);
    }
    if (!r.Ok()) {
        close(fd);
        return false;
    }
    ctx->eventFd = fd;
    // In a new context no callback exists yet and nothing is queued. After a reconnect, registered
    // callbacks get these devices as arrivals.
    for (const KvSim::BlkSimDeviceDescTag& d : devices) {
        OnArrived(ctx, d);
    }
    return true;
}

// Takes in whatever the daemon has reported so far, reconnecting after a daemon restart.
void PumpLocked(libusb_context* ctx) {
    // An empty path means no daemon is configured and the bus stays empty. A failed connection is
    // not reported here; the next call tries again.
    if (ctx->socketPath.empty() || (ctx->eventFd < 0 && !ConnectEvents(ctx))) {
        return;
    }
    for (;;) {
        KvSim::Bytes message;
        // A timeout of zero takes only messages already there, so the context lock is never held
        // for a wait on the daemon.
        const KvSim::EnRecv rc = KvSim::ReceiveMessage(ctx->eventFd, &message, 0);
        if (rc == KvSim::EnRecv::kTimeout) {
            return;
        }
        if (rc != KvSim::EnRecv::kOk || !ApplyEvent(ctx, message)) {
            DropEventConnection(ctx);
            return;
        }
    }
}

bool Matches(const BlkHotplugCbTag& cb, const libusb_device* dev) {
    // Devices count as class 0, so a filter for class 3 matches none of them, even one with an
    // interface of that class.
    return (cb.vid == LIBUSB_HOTPLUG_MATCH_ANY || cb.vid == dev->desc.vid) &&
           (cb.pid == LIBUSB_HOTPLUG_MATCH_ANY || cb.pid == dev->desc.pid) &&
           (cb.cls == LIBUSB_HOTPLUG_MATCH_ANY || cb.cls == 0);  // class is per interface
}

void RemoveCallback(libusb_context* ctx, libusb_hotplug_callback_handle handle) {
    for (auto it = ctx->callbacks.begin(); it != ctx->callbacks.end(); ++it) {
        if (it->handle == handle) {
            ctx->callbacks.erase(it);
            return;
        }
    }
}

// Runs the queued hot-plug events on the calling thread, without holding the context lock,
// so that callbacks may call back into the library.
void DeliverEvents(libusb_context* ctx) {
    std::unique_lock<std::mutex> lock(ctx->mu);
    std::deque<BlkPendingEventTag> batch;
    // The queue is emptied in one step. Events that arrive while callbacks run wait for the next
    // delivery.
    batch.swap(ctx->pending);
    for (const BlkPendingEventTag& ev : batch) {
        // Only handles are kept for the walk, because a callback may register or remove callbacks
        // while the lock is released, which would invalidate iterators into the vector.
        std::vector<libusb_hotplug_callback_handle> handles;
        for (const BlkHotplugCbTag& cb : ctx->callbacks) {
            handles.push_back(cb.handle);
        }
        for (libusb_hotplug_callback_handle handle : handles) {
            BlkHotplugCbTag cb{};
            bool found = false;
            // Looked up again for every call, so a callback removed by an earlier one is not run.
            // The copy stays valid once the lock is released.
            for (const BlkHotplugCbTag& c : ctx->callbacks) {
                if (c.handle == handle) {
                    cb = c;
                    found = true;
                }
            }
            // A callback registered when seq was 4 gets event 5 but not event 4, which it could
            // learn of only through enumeration.
            if (!found || ev.seq <= cb.sinceSeq || (cb.events & ev.event) == 0 ||
                !Matches(cb, ev.dev)) {
                continue;
            }
            lock.unlock();
            const int rc = cb.fn(ctx, ev.dev, ev.event, cb.user);
            lock.lock();
            // In libusb a callback returns 1 to be deregistered.
            if (rc == 1) {
                RemoveCallback(ctx, handle);
            }
        }
        // Gives back the reference the queued event held; for a departed device this may be the
        // last one.
        libusb_unref_device(ev.dev);
    }
}

int MillisecondsOf(const struct timeval* tv) {
    if (tv == nullptr || tv->tv_sec < 0) {
        return 0;
    }
    // Rounded up, so that a short wait does not become none: 1 microsecond gives 1 ms and 1500
    // give 2. Waits too long for poll's int are cut to its maximum.
    const long long ms = static_cast<long long>(tv->tv_sec) * 1000 + (tv->tv_usec + 999) / 1000;
    return ms > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(ms);
}

// Expects an open wakeFd, which is why CreateContext deletes the context itself when eventfd
// fails. Events still queued are released without being delivered.
void DestroyContext(libusb_context* ctx) {
    if (ctx->eventFd >= 0) {
        close(ctx->eventFd);
    }
    close(ctx->wakeFd);
    for (auto& entry : ctx->attached) {
        libusb_unref_device(entry.second);
    }
    for (const BlkPendingEventTag& ev : ctx->pending) {
        libusb_unref_device(ev.dev);
    }
    delete ctx;
}

// Sets *out only on success, so a failed first libusb_init(nullptr) leaves g_default null and a
// later call can try again.
int CreateContext(libusb_context** out) {
    libusb_context* ctx = new libusb_context;
    // Non-blocking, because the event handler reads it after every wait, also when nobody has
    // signalled it.
    ctx->wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    const char* path = std::getenv(KvSim::kSocketEnv);
    ctx->socketPath = path != nullptr ? path : "";
    if (ctx->wakeFd < 0) {
        delete ctx;
        return LIBUSB_ERROR_OTHER;
    }
    // A configured but unreachable daemon is a broken test set-up: fail loudly.
    if (!ctx->socketPath.empty() && !ConnectEvents(ctx)) {
        DestroyContext(ctx);
        return LIBUSB_ERROR_IO;
    }
    *out = ctx;
    return LIBUSB_SUCCESS;
}

}  // namespace

namespace KvSim {

// A null argument stands for the default context. The result is null too when that does not exist,
// so callers must check it.
libusb_context* ResolveContext(libusb_context* ctx) {
    if (ctx != nullptr) {
        return ctx;
    }
    std::lock_guard<std::mutex> lock(g_defaultMu);
    return g_default;
}

}  // namespace KvSim

extern "C" {

int LIBUSB_CALL libusb_init(libusb_context** ctx) {
    if (ctx != nullptr) {
        return CreateContext(ctx);
    }
    std::lock_guard<std::mutex> lock(g_defaultMu);
    if (g_default == nullptr) {
        const int rc = CreateContext(&g_default);
        if (rc != LIBUSB_SUCCESS) {
            return rc;
        }
    }
    // Only the default context is counted: each libusb_init(nullptr) needs its own
    // libusb_exit(nullptr), while a context passed explicitly is destroyed at its first exit.
    ++g_default->defaultRefs;
    return LIBUSB_SUCCESS;
}

void LIBUSB_CALL libusb_exit(libusb_context* ctx) {
    if (ctx != nullptr) {
        DestroyContext(ctx);
        return;
    }
    std::lock_guard<std::mutex> lock(g_defaultMu);
    if (g_default != nullptr && --g_default->defaultRefs == 0) {
        DestroyContext(g_default);
        g_default = nullptr;
    }
}

ssize_t LIBUSB_CALL libusb_get_device_list(libusb_context* ctx, libusb_device*** list) {
    // Counted before the arguments are checked, so failed calls are included.
    ++g_deviceLists;
    ctx = KvSim::ResolveContext(ctx);
    if (ctx == nullptr || list == nullptr) {
        return LIBUSB_ERROR_INVALID_PARAM;
    }
    std::lock_guard<std::mutex> lock(ctx->mu);
    PumpLocked(ctx);
    // The extra zeroed slot ends the list with a null pointer, which libusb_free_device_list
    // relies on to find the end.
    auto** out =
        static_cast<libusb_device**>(std::calloc(ctx->attached.size() + 1, sizeof(libusb_device*)));
    if (out == nullptr) {
        return LIBUSB_ERROR_NO_MEM;
    }
    size_t n = 0;
    for (auto& entry : ctx->attached) {
        out[n++] = libusb_ref_device(entry.second);
    }
    *list = out;
    return static_cast<ssize_t>(n);
}

void LIBUSB_CALL libusb_free_device_list(libusb_device** list, int unref_devices) {
    if (list == nullptr) {
        return;
    }
    // With unref_devices zero only the array is freed, and the caller keeps the references taken
    // for the list.
    for (size_t i = 0; unref_devices != 0 && list[i] != nullptr; ++i) {
        libusb_unref_device(list[i]);
    }
    std::free(list);
}

libusb_device* LIBUSB_CALL libusb_ref_device(libusb_device* dev) {
    if (dev != nullptr) {
        ++dev->refs;
    }
    return dev;
}

void LIBUSB_CALL libusb_unref_device(libusb_device* dev) {
    if (dev != nullptr && --dev->refs == 0) {
        delete dev;
    }
}

int LIBUSB_CALL libusb_hotplug_register_callback(libusb_context* ctx, int events, int flags,
                                                 int vendor_id, int product_id, int dev_class,
                                                 libusb_hotplug_callback_fn cb_fn, void* user_data,
                                                 libusb_hotplug_callback_handle* callback_handle) {
    ctx = KvSim::ResolveContext(ctx);
    const int allEvents = LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED | LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT;
    const auto badId = [](int id, int max) {
        return id != LIBUSB_HOTPLUG_MATCH_ANY && (id < 0 || id > max);
    };
    if (ctx == nullptr || cb_fn == nullptr || events == 0 || (events & ~allEvents) != 0 ||
        badId(vendor_id, 0xFFFF) || badId(product_id, 0xFFFF) || badId(dev_class, 0xFF)) {
        return LIBUSB_ERROR_INVALID_PARAM;
    }
    std::vector<libusb_device*> present;
    BlkHotplugCbTag cb{0, events, vendor_id, product_id, dev_class, cb_fn, user_data, 0};
    {
        std::lock_guard<std::mutex> lock(ctx->mu);
        // Reports already waiting are taken in before seq is read, so they count as older than
        // this callback. It learns of those devices only through LIBUSB_HOTPLUG_ENUMERATE, and not
        // a second time from the queue.
        PumpLocked(ctx);
        cb.handle = ctx->nextCallback++;
        cb.sinceSeq = ctx->seq;
        ctx->callbacks.push_back(cb);
        if ((flags & LIBUSB_HOTPLUG_ENUMERATE) != 0 &&
            (events & LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED) != 0) {
            for (auto& entry : ctx->attached) {
                if (Matches(cb, entry.second)) {
                    // The reference keeps the device alive once the lock is released, even if it
                    // leaves before its callback has run.
                    present.push_back(libusb_ref_device(entry.second));
                }
            }
        }
    }
    // Stored before the enumeration calls, so a callback can already use its own handle.
    if (callback_handle != nullptr) {
        *callback_handle = cb.handle;
    }
    for (libusb_device* dev : present) {
        cb_fn(ctx, dev, LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED, user_data);
        libusb_unref_device(dev);
    }
    return LIBUSB_SUCCESS;
}

void LIBUSB_CALL libusb_hotplug_deregister_callback(libusb_context* ctx,
                                                    libusb_hotplug_callback_handle handle) {
    ctx = KvSim::ResolveContext(ctx);
    if (ctx != nullptr) {
        // Once this returns, no new call of the callback begins, but one already running on
        // another thread may still be going on, since callbacks run without the lock.
        std::lock_guard<std::mutex> lock(ctx->mu);
        RemoveCallback(ctx, handle);
    }
}

void* LIBUSB_CALL libusb_hotplug_get_user_data(libusb_context* ctx,
                                               libusb_hotplug_callback_handle handle) {
    ctx = KvSim::ResolveContext(ctx);
    if (ctx == nullptr) {
        return nullptr;
    }
    std::lock_guard<std::mutex> lock(ctx->mu);
    for (const BlkHotplugCbTag& cb : ctx->callbacks) {
        if (cb.handle == handle) {
            return cb.user;
        }
    }
    return nullptr;
}

int LIBUSB_CALL libusb_handle_events_timeout_completed(libusb_context* ctx, struct timeval* tv,
                                                       int* completed) {
    ctx = KvSim::ResolveContext(ctx);
    if (ctx == nullptr) {
        return LIBUSB_ERROR_INVALID_PARAM;
    }
    if (completed != nullptr && *completed != 0) {
        return LIBUSB_SUCCESS;
    }
    std::unique_lock<std::mutex> lock(ctx->mu);
    PumpLocked(ctx);
    // Events queued earlier, for example while listing devices, are delivered at once without
    // waiting.
    if (ctx->pending.empty()) {
        // The daemon's socket comes second so that a count of 1 leaves it out while there is no
        // connection.
        pollfd fds[2] = {{ctx->wakeFd, POLLIN, 0}, {ctx->eventFd, POLLIN, 0}};
        const nfds_t n = ctx->eventFd >= 0 ? 2 : 1;
        // Other threads can list devices or register callbacks during the wait.
        lock.unlock();
        int rc;
        do {
            rc = poll(fds, n, MillisecondsOf(tv));
        } while (rc < 0 && errno == EINTR);
        lock.lock();
        uint64_t drained;
        // Resets the counter so that one interrupt does not also end the next wait. EAGAIN is the
        // normal case after a timeout or a daemon message.
        if (read(ctx->wakeFd, &drained, sizeof(drained)) < 0 && errno != EAGAIN) {
            return LIBUSB_ERROR_IO;
        }
        PumpLocked(ctx);
    }
    // DeliverEvents takes the same non-recursive mutex itself, so it must be free here.
    lock.unlock();
    DeliverEvents(ctx);
    return LIBUSB_SUCCESS;
}

int LIBUSB_CALL libusb_handle_events_timeout(libusb_context* ctx, struct timeval* tv) {
    return libusb_handle_events_timeout_completed(ctx, tv, nullptr);
}

int LIBUSB_CALL libusb_handle_events_completed(libusb_context* ctx, int* completed) {
    // The wait is bounded, so the call can return success after 60 seconds without any event.
    struct timeval tv = {60, 0};
    return libusb_handle_events_timeout_completed(ctx, &tv, completed);
}

int LIBUSB_CALL libusb_handle_events(libusb_context* ctx) {
    return libusb_handle_events_completed(ctx, nullptr);
}

void LIBUSB_CALL libusb_interrupt_event_handler(libusb_context* ctx) {
    ctx = KvSim::ResolveContext(ctx);
    if (ctx != nullptr) {
        const uint64_t one = 1;
        // Adds to a counter, so an interrupt sent before the handler waits is not lost, and
        // several sent in a row cause one wake-up.
        if (write(ctx->wakeFd, &one, sizeof(one)) < 0) {
            // The counter is already set; the handler wakes either way.
        }
    }
}

}  // extern "C"

// Found by tests with dlsym: how many times this process has listed the bus, so that a test can
// know a call has looked at the bus before it plugs or pulls out a token.
extern "C" uint64_t kvsim_usb_device_lists(void) {
    return g_deviceLists.load();
}
