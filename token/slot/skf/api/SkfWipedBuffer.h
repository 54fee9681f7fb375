#pragma once
// A byte buffer for key material or PINs, cleared before it is released on every path.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "KvMem.h"

class SkfWipedBuffer {
public:
    explicit SkfWipedBuffer(size_t n) : bytes_(n, 0) {}
    SkfWipedBuffer(const SkfWipedBuffer&) = delete;
    SkfWipedBuffer& operator=(const SkfWipedBuffer&) = delete;
    ~SkfWipedBuffer() { KvMemSafeClear(bytes_.data(), bytes_.size()); }

    uint8_t* data() { return bytes_.data(); }
    const uint8_t* data() const { return bytes_.data(); }
    size_t size() const { return bytes_.size(); }

private:
    std::vector<uint8_t> bytes_;
};
