#pragma once
// ECB and CBC over whole blocks, shared by the block cipher cores.
//
// A core is a small object built for one key and one direction that offers
//   static constexpr size_t kBlock;                        // block size in bytes
//   void Process(const uint8_t* in, uint8_t* out, size_t blocks) const;
// Process may run several blocks side by side and must accept out == in.

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "platform/base/KvMem.h"

namespace kv_block_mode {

// Blocks decrypted per pass in CBC decryption; lets a core interleave independent blocks.
constexpr size_t kChunkBlocks = 8;

// Inlined rather than KvMemXor: it runs once per block.
inline void XorInto(uint8_t* dst, const uint8_t* src, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        dst[i] ^= src[i];
    }
}

}  // namespace kv_block_mode

// Runs ECB or CBC over len bytes (a multiple of the block). The IV is only read; null means
// all zero bytes. The output may be the input buffer.
template <class Core>
void KvBlockModeRun(const Core& core, const uint8_t* iv, const uint8_t* in, size_t len,
                    uint8_t* out, bool cbc, bool decrypt) {
    using kv_block_mode::XorInto;
    constexpr size_t kB = Core::kBlock;
    const size_t blocks = len / kB;
    if (!cbc) {
        core.Process(in, out, blocks);
        return;
    }
    uint8_t chain[kB] = {};
    if (iv != nullptr) {
        std::memcpy(chain, iv, kB);
    }
    if (!decrypt) {
        uint8_t work[kB];
        for (size_t i = 0; i < blocks; ++i) {
            std::memcpy(work, in + i * kB, kB);
            XorInto(work, chain, kB);
            core.Process(work, out + i * kB, 1);
            std::memcpy(chain, out + i * kB, kB);
        }
        KvMemSafeClear(work, kB);
        return;
    }
    // The ciphertext of each chunk is kept aside first, so that decrypting in place still
    // finds the previous ciphertext block for the XOR.
    uint8_t saved[kv_block_mode::kChunkBlocks * kB];
    for (size_t done = 0; done < blocks;) {
        const size_t n = blocks - done < kv_block_mode::kChunkBlocks ? blocks - done
                                                                     : kv_block_mode::kChunkBlocks;
        uint8_t* dst = out + done * kB;
        std::memcpy(saved, in + done * kB, n * kB);
        core.Process(saved, dst, n);
        XorInto(dst, chain, kB);
        XorInto(dst + kB, saved, (n - 1) * kB);
        std::memcpy(chain, saved + (n - 1) * kB, kB);
        done += n;
    }
}
