#pragma once
// Wiping of secrets: PIN values, keys and the command buffers that carried them.

#include <cstddef>
#include <cstdint>
#include <cstring>

inline void Skf2Wipe(void* p, size_t n) {
    if (p != nullptr && n != 0) {
        explicit_bzero(p, n);
    }
}

// A fixed-size byte buffer for a secret, zeroed when made and wiped when it goes.
template <size_t N>
struct Skf2Secret {
    uint8_t b[N] = {};

    Skf2Secret() = default;
    Skf2Secret(const Skf2Secret&) = delete;
    Skf2Secret& operator=(const Skf2Secret&) = delete;
    ~Skf2Secret() { Skf2Wipe(b, N); }

    static constexpr size_t size() { return N; }
};
