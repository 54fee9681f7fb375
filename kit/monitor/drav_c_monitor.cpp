#include "monitor/drav_monitor.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "api/drav_c_api.h"
#include "cfg/drav_c_skf_libs.h"
#include "log/drav_logger.h"

namespace {

static const char* const kLogFile = "drav_c_monitor";
constexpr uint32_t kListBuffer = 33280;
constexpr std::chrono::seconds kPeriod(3);

// One monitor thread's run: its callback, and its own stop request.
struct MonitorRun {
    explicit MonitorRun(DRAV_DEVICE_CALLBACK cb) : callback(cb) {}
    const DRAV_DEVICE_CALLBACK callback;
    bool stop = false;  // guarded by MonitorState::lock
};

// Everything of the monitor, guarded by one lock. Constructed at the first start and destroyed
// when the kit is unloaded or the process exits: the thread is stopped and joined then.
class MonitorState {
public:
    ~MonitorState() { Shutdown(); }

    int Start(DRAV_DEVICE_CALLBACK callback);
    void Stop();
    void Shutdown();

private:
    void Loop(const std::shared_ptr<MonitorRun>& run);
    // A changed list: the digest is stored and true comes back.
    bool Changed(const unsigned char* digest);
    // True when the run was stopped before the wait ended.
    bool Sleep(const std::shared_ptr<MonitorRun>& run);
    // A thread that ended, or is ending, is joined (or, on itself, let go).
    void Reap(std::thread* thread);

    std::mutex lock_;
    std::condition_variable wake_;
    std::thread thread_;
    std::shared_ptr<MonitorRun> run_;
    bool inCallback_ = false;  // the monitor thread is in the application's callback
    uint32_t is_vlto_ukey_listener_launched = 0;
    unsigned char gPrevHash[32] = {};
};

std::once_flag g_exitStopOnce;
// True on the monitor thread while it runs the application's callback.
thread_local bool t_inCallback = false;

// The state, made at the first start or stop. Its destructor runs at unload or exit; besides, a
// handler registered once the SKF libraries are loaded (after the state was made) stops the
// monitor at exit before the libraries' and OpenSSL's own clean-up, so that it never calls into
// code that is being torn down.
MonitorState& l_state() {
    static MonitorState state;
    return state;
}

void l_stopAtExit() {
    l_state().Shutdown();
}

// Exit handlers run in the reverse order of their registration: registered after OpenSSL and
// the SKF libraries were set up, the stop runs before their clean-up.
void l_registerExitStop() {
    size_t count = 0;
    if (drav_c_skfLibs(&count) != nullptr) {
        std::call_once(g_exitStopOnce, [] {
            // An option of its own: a call asking for nothing returns before OpenSSL registers
            // its clean-up.
            OPENSSL_init_crypto(OPENSSL_INIT_ADD_ALL_DIGESTS, nullptr);
            atexit(l_stopAtExit);
        });
    }
}

bool l_digest(const char* text, unsigned char* digest) {
    unsigned int size = 0;
    return EVP_Digest(text, strlen(text), digest, &size, EVP_sha256(), nullptr) == 1 && size == 32;
}

void MonitorState::Reap(std::thread* thread) {
    if (!thread->joinable()) {
        return;
    }
    if (thread->get_id() == std::this_thread::get_id()) {
        thread->detach();  // a callback restarting its own monitor: this thread ends by itself
    } else {
        thread->join();
    }
}

int MonitorState::Start(DRAV_DEVICE_CALLBACK callback) {
    std::unique_lock<std::mutex> guard(lock_);
    if (is_vlto_ukey_listener_launched != 0) {
        return static_cast<int>(is_vlto_ukey_listener_launched);
    }
    is_vlto_ukey_listener_launched = 1;
    std::thread previous = std::move(thread_);
    guard.unlock();
    Reap(&previous);
    guard.lock();
    if (is_vlto_ukey_listener_launched == 0 || thread_.joinable()) {
        return 0;  // stopped, or started by another thread, meanwhile
    }
    auto run = std::make_shared<MonitorRun>(callback);
    try {
        thread_ = std::thread([this, run] { Loop(run); });
    } catch (const std::exception&) {
        return -1;
    }
    run_ = run;
    return 0;
}

void MonitorState::Stop() {
    std::unique_lock<std::mutex> guard(lock_);
    is_vlto_ukey_listener_launched = 0;
    if (run_) {
        run_->stop = true;
        run_.reset();
    }
    wake_.notify_all();
    // A callback in progress ends before the stop returns, unless the stop comes from it.
    if (!t_inCallback) {
        wake_.wait(guard, [&] { return !inCallback_; });
    }
}

void MonitorState::Shutdown() {
    Stop();
    std::thread thread;
    {
        std::lock_guard<std::mutex> guard(lock_);
        thread = std::move(thread_);
    }
    Reap(&thread);
}

bool MonitorState::Changed(const unsigned char* digest) {
    std::lock_guard<std::mutex> guard(lock_);
    const bool changed = std::memcmp(digest, gPrevHash, sizeof(gPrevHash)) != 0;
    std::memcpy(gPrevHash, digest, sizeof(gPrevHash));
    return changed;
}

bool MonitorState::Sleep(const std::shared_ptr<MonitorRun>& run) {
    std::unique_lock<std::mutex> guard(lock_);
    return wake_.wait_for(guard, kPeriod, [&] { return run->stop; });
}

void MonitorState::Loop(const std::shared_ptr<MonitorRun>& run) {
    std::vector<char> buffer(kListBuffer);
    if (run->callback == nullptr) {
        DRAV_LOG("cb is null.", 0);
    } else {
        for (;;) {
            std::fill(buffer.begin(), buffer.end(), '\0');
            uint32_t length = kListBuffer;
            unsigned char digest[32] = {};
            if (DRAV_C_ListPluginDevice(buffer.data(), &length) == 0 &&
                l_digest(buffer.data(), digest) && Changed(digest)) {
                // The stop flag is read under the lock the stop takes: no call after a stop.
                std::unique_lock<std::mutex> guard(lock_);
                if (run->stop) {
                    break;
                }
                inCallback_ = true;
                guard.unlock();
                t_inCallback = true;
                run->callback(buffer.data());
                t_inCallback = false;
                guard.lock();
                inCallback_ = false;
                wake_.notify_all();
            }
            l_registerExitStop();
            DRAV_DEBUG("myCallbak is running.",
                       static_cast<long>(reinterpret_cast<intptr_t>(run->callback)));
            if (Sleep(run)) {
                break;
            }
        }
    }
    std::lock_guard<std::mutex> guard(lock_);
    if (run_ == run) {
        is_vlto_ukey_listener_launched = 0;
        run_.reset();
    }
}

}  // namespace

int startCryptoDeviceMonitor(DRAV_DEVICE_CALLBACK callback) {
    MonitorState& state = l_state();
    loadAllOfCryptoDeviceHandle();
    l_registerExitStop();
    return state.Start(callback);
}

void stopCryptoDeviceMonitor() {
    l_state().Stop();
}
