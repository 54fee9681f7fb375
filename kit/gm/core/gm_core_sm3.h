// SM3 (GM/T 0004) for the national algorithms on the common library's code: nothing is
// fetched or allocated per digest, which for their short messages (Z, e, the key
// derivation's blocks, the generator's 55-byte values) costs more than the hash itself.
#pragma once

#include <cstddef>
#include <cstdint>

namespace gm::core {

constexpr size_t kSm3Bytes = 32;

// One digest fed in pieces. The state is wiped when the digest is taken and when the object
// goes, so nothing of a message stays in memory.
class Sm3 {
public:
    Sm3();
    ~Sm3();
    Sm3(const Sm3&) = delete;
    Sm3& operator=(const Sm3&) = delete;

    // Starts a new message (the constructor starts the first).
    void Begin();
    void Update(const uint8_t* data, size_t length);
    // Writes the 32 bytes of the message's digest.
    void Final(uint8_t* out);

private:
    // The common library's SM3 context, held in place (its size checked where it is used).
    static constexpr size_t kStateBytes = 112;
    alignas(8) unsigned char state_[kStateBytes];
};

}  // namespace gm::core
