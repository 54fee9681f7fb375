#pragma once
// The pattern every SKF function of the driver follows: take the process lock, check the
// arguments and the handle, open the token by the handle's USB device name under the device
// lock (Skf2Lock.h), bring the MF up, select what the work needs, work, close the token (and
// with it the device lock), release the process lock. Nothing stays open between calls, so a
// handle stays usable for as long as its token keeps its USB device name, whatever other
// processes do in between.
//
// The process lock keeps the threads of the process apart for a whole call: the handles and
// m_devauth are used only under it. The device lock, shared with the user's other processes,
// is held only while a connection to a token is open, and the connection holds the token's
// interface, which keeps other users' programs out. Waiting for both is bounded (one bound for
// the two), and a call that cannot have them in time answers SAR_TIMEOUTERR (the token is in
// use elsewhere: try again; it is not gone), never works without them.

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <new>

#include "skf2/skf/frame/Skf2Handle.h"
#include "skf2/apdu/Skf2Lock.h"
#include "gmt0016/gmt0016.h"

// Leaves the function with the code when it is not SAR_OK.
#define SKF2_TRY(expr)                \
    do {                              \
        const ULONG skf2Rc_ = (expr); \
        if (skf2Rc_ != SAR_OK) {      \
            return skf2Rc_;           \
        }                             \
    } while (0)

// Runs an export's body; no C++ exception leaves the library.
template <typename Body>
ULONG Skf2Export(Body&& body) noexcept {
    try {
        return body();
    } catch (const std::bad_alloc&) {
        return SAR_MEMORYERR;
    } catch (...) {
        return SAR_FAIL;
    }
}

// The process lock, held for a call.
std::mutex& Skf2ProcessLock();

// The same under the process lock.
template <typename Body>
ULONG Skf2Locked(Body&& body) noexcept {
    return Skf2Export([&]() -> ULONG {
        const std::lock_guard<std::mutex> lock(Skf2ProcessLock());
        return body();
    });
}

// The live record behind a handle; SAR_INVALIDHANDLEERR for anything else.
ULONG Skf2Live(const void* handle, ZQ_SKF_HANDLE** out);
// The same, for a handle whose token must still be there: the token is opened once and closed.
ULONG Skf2LiveOnToken(const void* handle, ZQ_SKF_HANDLE** out);

// One call's connection to the token, closed when the call ends.
class CSkf2Token {
public:
    CSkf2Token() = default;
    ~CSkf2Token() { Close(); }
    CSkf2Token(const CSkf2Token&) = delete;
    CSkf2Token& operator=(const CSkf2Token&) = delete;

    // Opens the token by its USB device name, waiting at most `waitMs` for the device lock and
    // the token's interface; SAR_INVALIDHANDLEERR when it cannot be opened, SAR_TIMEOUTERR when
    // another program kept its interface, or the device lock's answer (Hold).
    ULONG Open(const char* usbName, int waitMs = SKF2_LOCK_WAIT_MS);
    ULONG Open(const ZQ_SKF_HANDLE& h) { return Open(h.usbName); }
    // Opens the token whose serial text is `serial` (ZQ_Open) and writes its USB device name
    // (SKF2_USB_NAME_OUT bytes); SAR_FAIL when no token has it, SAR_TIMEOUTERR when one that may
    // have it stayed in use elsewhere, or the device lock's answer.
    ULONG OpenBySerial(const char* serial, char* usbName);
    // GET INFO, and SELECT of the MF unless the card says the MF is current; SAR_FAIL.
    ULONG MfStep();
    ULONG OpenAtMf(const ZQ_SKF_HANDLE& h);
    // The GET INFO reply of the last MF step (15 bytes).
    const uint8_t* info() const { return info_; }

    // Selections, SAR_FAIL unless the card answers 9000.
    ULONG SelectMf();
    ULONG SelectDf(uint16_t id);
    ULONG SelectEf(uint16_t id);
    // MF step, the application DF, the container DF.
    ULONG OpenApp(const ZQ_SKF_HANDLE& h);

    // A record file of the selected EF, read whole: exactly `size` bytes or `sizeFail`; a
    // failed read gives `readFail`.
    ULONG ReadRecord(uint8_t* out, int size, ULONG readFail = SAR_FAIL, ULONG sizeFail = SAR_FAIL);
    // The record written back whole to the selected EF; `fail` when that fails.
    ULONG WriteRecord(const uint8_t* data, int size, ULONG fail = SAR_FAIL);

    // A card step of the lower layers (0 success): SAR_OK or `fail`.
    static ULONG Step(int rc, ULONG fail) { return rc == 0 ? SAR_OK : fail; }

    void Close();
    zr_handle* get() const { return h_; }

private:
    // The device lock for a connection about to be opened: SAR_OK, SAR_TIMEOUTERR, or
    // SAR_FILEERR when the user's lock file cannot be had (no directory of the user's own that
    // can hold it).
    ULONG Hold(int waitMs);

    CSkf2DeviceHold hold_;
    zr_handle* h_ = nullptr;
    uint8_t info_[15] = {};
};

// GM/T 0016's output rule: a null buffer asks for the length (stored; SAR_OK); a buffer whose
// capacity (*outLen) is below the length gets the length and SAR_BUFFER_TOO_SMALL; otherwise
// the bytes are copied and their length stored. A null length pointer is SAR_INVALIDPARAMERR.
ULONG Skf2Output(const void* data, size_t n, void* out, ULONG* outLen);
