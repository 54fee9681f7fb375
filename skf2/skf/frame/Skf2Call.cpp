/*
 * Opens a connection to a token for one call, runs selection and record steps on it, and maps
 * lower-layer results to SAR codes. Each open takes the device lock and then connects; Close
 * undoes both in reverse order and also runs from the destructor. Record reads and writes work on
 * the card's selected file, so a caller opens, selects, then reads or writes.
 */
#include "skf2/skf/frame/Skf2Call.h"

#include <cstring>

#include "skf2/base/Skf2Clock.h"
#include "skf2/card/Skf2BinFile.h"
#include "skf2/apdu/Skf2Commands.h"
#include "skf2/apdu/Skf2Exchange.h"
#include "skf2/card/Skf2FileLayout.h"
#include "skf2/card/Skf2Files.h"
#include "skf2/card/Skf2Open.h"

namespace {

// GET INFO byte 9 is the character '9' while the MF is the current DF.
constexpr int kInfoMfByte = 9;
constexpr uint8_t kMfCurrent = '9';

}  // namespace

ULONG Skf2Live(const void* handle, ZQ_SKF_HANDLE** out) {
    *out = Skf2LiveHandle(handle);
    return *out != nullptr ? SAR_OK : SAR_INVALIDHANDLEERR;
}

ULONG Skf2LiveOnToken(const void* handle, ZQ_SKF_HANDLE** out) {
    SKF2_TRY(Skf2Live(handle, out));
    CSkf2Token token;
    return token.Open(**out);
}

std::mutex& Skf2ProcessLock() {
    static std::mutex lock;
    return lock;
}

ULONG CSkf2Token::Hold(int waitMs) {
    // An object that is opened again drops its old connection and lock first, so neither is leaked
    // or waited on by its own holder.
    Close();
    switch (hold_.Acquire(waitMs)) {
        case EnSkf2Hold::kHeld:
            return SAR_OK;
        case EnSkf2Hold::kBusy:
            return SAR_TIMEOUTERR;
        case EnSkf2Hold::kNoLockFile:
            break;
    }
    return SAR_FILEERR;
}

ULONG CSkf2Token::Open(const char* usbName, int waitMs) {
    // Taken before the lock is awaited, so time spent there shortens the wait for the interface:
    // with waitMs 1000 and 300 ms spent on the lock, 700 ms remain.
    const int64_t deadline = Skf2NowMs() + waitMs;
    SKF2_TRY(Hold(waitMs));
    const int rc = zr_open_device(usbName, &h_, deadline);
    if (rc != 0) {
        Close();
        return rc == ZR_ERR_BUSY ? SAR_TIMEOUTERR : SAR_INVALIDHANDLEERR;
    }
    return SAR_OK;
}

ULONG CSkf2Token::OpenBySerial(const char* serial, char* usbName) {
    const int64_t deadline = Skf2NowMs() + SKF2_LOCK_WAIT_MS;
    SKF2_TRY(Hold(SKF2_LOCK_WAIT_MS));
    const int rc = ZQ_Open(serial, &h_, usbName, deadline);
    if (rc != 0) {
        Close();
        return rc == ZR_ERR_BUSY ? SAR_TIMEOUTERR : SAR_FAIL;
    }
    return SAR_OK;
}

ULONG CSkf2Token::MfStep() {
    uint8_t status[2] = {};
    // Cleared so that info() does not show an earlier reply when GET INFO fails.
    memset(info_, 0, sizeof(info_));
    // GET INFO's own status does not matter here: only the MF byte of a reply does.
    if (Get_Info(h_, info_, status) >= 0 && Skf2StatusWord(status) == SKF2_SW_OK &&
        info_[kInfoMfByte] == kMfCurrent) {
        return SAR_OK;
    }
    return SelectMf();
}

ULONG CSkf2Token::OpenAtMf(const ZQ_SKF_HANDLE& h) {
    SKF2_TRY(Open(h));
    return MfStep();
}

ULONG CSkf2Token::SelectMf() {
    uint8_t status[2] = {};
    return Select_File(h_, 0x00, 0x00, 0, nullptr, status) >= 0 &&
                   Skf2StatusWord(status) == SKF2_SW_OK
               ? SAR_OK
               : SAR_FAIL;
}

ULONG CSkf2Token::SelectDf(uint16_t id) {
    return Skf2SelectDf(h_, id) ? SAR_OK : SAR_FAIL;
}

ULONG CSkf2Token::SelectEf(uint16_t id) {
    return Skf2SelectEf(h_, id) ? SAR_OK : SAR_FAIL;
}

ULONG CSkf2Token::OpenApp(const ZQ_SKF_HANDLE& h) {
    SKF2_TRY(OpenAtMf(h));
    return SelectDf(h.appId);
}

ULONG CSkf2Token::ReadRecord(uint8_t* out, int size, ULONG readFail, ULONG sizeFail) {
    // One read: a stored length beyond `size` fails with the length reported.
    int length = size;
    const int rc = ZQ_ReadBinFile(h_, out, &length);
    // The length is tested before rc, so a failed read that also changed it reports sizeFail, not
    // readFail.
    if (length != size) {
        return sizeFail;
    }
    return rc == 0 ? SAR_OK : readFail;
}

ULONG CSkf2Token::WriteRecord(const uint8_t* data, int size, ULONG fail) {
    return ZQ_WriteBinFile(h_, data, size) == 0 ? SAR_OK : fail;
}

void CSkf2Token::Close() {
    if (h_ != nullptr) {
        // Disconnect before the lock is released, or another process could get the lock while this
        // connection still holds the interface.
        zr_disconnect_device(h_);
        h_ = nullptr;
    }
    hold_.Release();
}

ULONG Skf2Output(const void* data, size_t n, void* out, ULONG* outLen) {
    if (outLen == nullptr) {
        return SAR_INVALIDPARAMERR;
    }
    // *outLen is both input and output, so the capacity is saved before the length overwrites it.
    // With capacity 16 and n 20, the caller gets 20 and SAR_BUFFER_TOO_SMALL.
    const ULONG capacity = *outLen;
    *outLen = static_cast<ULONG>(n);
    if (out == nullptr) {
        return SAR_OK;
    }
    if (capacity < n) {
        return SAR_BUFFER_TOO_SMALL;
    }
    if (n > 0) {
        memcpy(out, data, n);
    }
    return SAR_OK;
}
