// The bit sequence a randomness test reads: ε0 … εn−1, bit 7 of byte 0 first. Packed 64 to a
// word with the first bit in the most significant place, so that counting, shifting and
// matching work a word at a time. Each test run makes its own: the tests share no state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace gm::randomness {

class BitSequence {
public:
    // The first n bits of the bytes (n at most 8 × the bytes there are). Throws std::bad_alloc.
    BitSequence(const uint8_t* bytes, int64_t n);
    // The first n bits of packed words (as words() gives them); the rest is cleared.
    BitSequence(std::vector<uint64_t> words, int64_t n);

    int64_t size() const { return n_; }
    int Bit(int64_t i) const { return static_cast<int>(words_[i >> 6] >> (63 - (i & 63))) & 1; }
    // The byte of bits 8i … 8i+7, first bit most significant (zero past the end).
    unsigned Byte(int64_t i) const {
        return static_cast<unsigned>(words_[i >> 3] >> (56 - 8 * (i & 7))) & 0xFF;
    }
    // The 64 bits from position pos (0 <= pos <= n), first bit most significant; bits past the
    // end read as zero.
    uint64_t BitsAt(int64_t pos) const { return BitsAt(words_.data(), pos); }
    // The same on packed words of another sequence (with a word after the last bit read).
    static uint64_t BitsAt(const uint64_t* words, int64_t pos) {
        const size_t q = static_cast<size_t>(pos >> 6);
        const unsigned r = static_cast<unsigned>(pos & 63);
        return (words[q] << r) | ((words[q + 1] >> 1) >> (63 - r));
    }
    // The number of ones among count bits from position from.
    int64_t CountOnes(int64_t from, int64_t count) const;
    // The number of i < count with εi ≠ εi+d (count + d <= n).
    int64_t CountDifferences(int64_t d, int64_t count) const;
    // Words holding the n bits, with zero words after them.
    const std::vector<uint64_t>& words() const { return words_; }

private:
    std::vector<uint64_t> words_;
    int64_t n_;
};

}  // namespace gm::randomness
