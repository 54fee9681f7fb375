#pragma once
// A device object that plays back scripted reads and records what is written to it, for the
// framings whose token behaviour a test needs byte by byte.

#include <algorithm>
#include <cstdint>
#include <deque>
#include <vector>

#include "base/usb/KvUsbDevice.h"
#include "base/usb/KvUsbResult.h"

namespace KvUsbTest {

using Bytes = std::vector<uint8_t>;

class CKvScriptedDevice : public KvUsb::IKvUsbDevice, public KvUsb::CKvRef {
public:
    struct Reply {
        uint32_t rc;
        Bytes data;
    };

    // Reads answer in order; once the script is used up every read times out, or gives the
    // standing answer when one is set.
    void Answer(const Bytes& data) { replies_.push_back({KV_OK, data}); }
    void AnswerAlways(const Bytes& data) {
        standing_ = data;
        haveStanding_ = true;
    }
    void Fail(uint32_t rc) { replies_.push_back({rc, {}}); }
    // The next `n` writes fail with rc.
    void FailWrites(int n, uint32_t rc) { writeFailures_.insert(writeFailures_.end(), n, rc); }

    const std::vector<Bytes>& Writes() const { return writes_; }

    bool Init(const KvUsb::KvUsbDeviceDesc&) override { return true; }
    const char* GetName() const override { return "scripted"; }
    const char* GetPath() const override { return "scripted"; }
    uint32_t GetVidPid() const override { return 0; }
    uint8_t GetInterface() const override { return 0; }
    uint64_t GetLocation() const override { return 0; }
    uint8_t GetBus() const override { return 0; }
    uint8_t GetAddress() const override { return 0; }
    uint32_t GetClass() const override { return 0; }
    uint32_t Open() override { return KV_OK; }
    uint32_t Close() override { return KV_OK; }
    uint32_t Unclaim() override { return KV_OK; }

    uint32_t Write(const uint8_t* data, uint32_t length, uint32_t) override {
        writes_.emplace_back(data, data + length);
        if (!writeFailures_.empty()) {
            const uint32_t rc = writeFailures_.front();
            writeFailures_.pop_front();
            return rc;
        }
        return KV_OK;
    }
    uint32_t Read(uint8_t* buffer, uint32_t* length, uint32_t) override {
        if (replies_.empty() && haveStanding_) {
            replies_.push_back({KV_OK, standing_});
        }
        if (replies_.empty()) {
            *length = 0;
            return KV_ERR_DEV_TIMEOUT;
        }
        Reply r = replies_.front();
        replies_.pop_front();
        if (r.rc != KV_OK) {
            *length = 0;
            return r.rc;
        }
        const uint32_t n = std::min<uint32_t>(*length, static_cast<uint32_t>(r.data.size()));
        std::copy_n(r.data.begin(), n, buffer);
        *length = n;
        return KV_OK;
    }

private:
    std::vector<Bytes> writes_;
    std::deque<Reply> replies_;
    std::deque<uint32_t> writeFailures_;
    Bytes standing_;
    bool haveStanding_ = false;
};

// Concatenation for building frames.
inline Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) {
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}

}  // namespace KvUsbTest
