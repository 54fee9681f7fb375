/*
 * Packs a byte string into 64-bit words, first bit at the top, and counts ones or differing bits a
 * word at a time. Both constructors clear the bits past n and leave two zero words behind them,
 * which BitsAt relies on because it also reads the word after its own.
 */
#include "gm/randomness/bit_sequence.h"

#include <algorithm>
#include <utility>

namespace gm::randomness {

BitSequence::BitSequence(const uint8_t* bytes, int64_t n) : words_((n + 63) / 64 + 2, 0), n_(n) {
    const int64_t fullBytes = n / 8;
    for (int64_t i = 0; i < fullBytes; ++i) {
        words_[i >> 3] |= static_cast<uint64_t>(bytes[i]) << (56 - 8 * (i & 7));
    }
    const int rest = static_cast<int>(n & 7);
    if (rest != 0) {
        // With rest = 3 the mask's low byte is 0xE0, so the byte keeps its first three bits.
        const unsigned kept = bytes[fullBytes] & (0xFF00u >> rest);
        words_[fullBytes >> 3] |= static_cast<uint64_t>(kept) << (56 - 8 * (fullBytes & 7));
    }
}

BitSequence::BitSequence(std::vector<uint64_t> words, int64_t n) : words_(std::move(words)), n_(n) {
    words_.resize(static_cast<size_t>((n + 63) / 64 + 2), 0);
    // resize zeroes only the words it adds, so old words past n in a longer vector are cleared
    // here.
    std::fill(words_.begin() + (n + 63) / 64, words_.end(), 0);
    if ((n & 63) != 0) {
        words_[static_cast<size_t>(n >> 6)] &= ~uint64_t{0} << (64 - (n & 63));
    }
}

int64_t BitSequence::CountOnes(int64_t from, int64_t count) const {
    int64_t ones = 0;
    int64_t pos = from;
    const int64_t end = from + count;
    // Up to a word boundary, then whole words, then the tail.
    if ((pos & 63) != 0 && pos < end) {
        // From 100 for 100 bits, 28 bits reach position 128, one whole word reaches 192 and the
        // tail counts 8.
        const int64_t take = std::min<int64_t>(64 - (pos & 63), end - pos);
        ones += __builtin_popcountll(BitsAt(pos) >> (64 - take));
        pos += take;
    }
    for (; pos + 64 <= end; pos += 64) {
        ones += __builtin_popcountll(words_[pos >> 6]);
    }
    if (pos < end) {
        ones += __builtin_popcountll(words_[pos >> 6] >> (64 - (end - pos)));
    }
    return ones;
}

int64_t BitSequence::CountDifferences(int64_t d, int64_t count) const {
    int64_t differ = 0;
    int64_t pos = 0;
    for (; pos + 64 <= count; pos += 64) {
        differ += __builtin_popcountll(words_[pos >> 6] ^ BitsAt(pos + d));
    }
    if (pos < count) {
        differ +=
            __builtin_popcountll((words_[pos >> 6] ^ BitsAt(pos + d)) >> (64 - (count - pos)));
    }
    return differ;
}

}  // namespace gm::randomness
