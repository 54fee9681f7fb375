/*
 * Maps a configured type number to one of four constant trait records, each built at compile time
 * from a record with all traits off.
 */
#include "cfg/drav_c_skf_traits.h"

namespace {

// The configured types that change the kit's work.
constexpr uint32_t kRawDataType = 10;
constexpr uint32_t kTokenLibraryType = 41;
constexpr uint32_t kPieceCipherType = 99;

constexpr DravSkfTraits l_rawData() {
    DravSkfTraits traits;
    traits.signsRawMessages = true;
    traits.rsaDecryptRemovesPadding = true;
    return traits;
}

constexpr DravSkfTraits l_tokenLibrary() {
    DravSkfTraits traits;
    traits.rsaDecryptFlagAsCharacter = true;
    return traits;
}

constexpr DravSkfTraits l_pieceCipher() {
    DravSkfTraits traits;
    traits.symDecryptInPieces = true;
    return traits;
}

constexpr DravSkfTraits kPlain{};
constexpr DravSkfTraits kRawData = l_rawData();
constexpr DravSkfTraits kTokenLibrary = l_tokenLibrary();
constexpr DravSkfTraits kPieceCipher = l_pieceCipher();

}  // namespace

// The reference is to a constant that lives as long as the program, so callers may keep it. Type
// 0, which a record without a numeric type gets, falls to kPlain.
const DravSkfTraits& drav_c_skfTraits(uint32_t type) {
    switch (type) {
        case kRawDataType:
            return kRawData;
        case kTokenLibraryType:
            return kTokenLibrary;
        case kPieceCipherType:
            return kPieceCipher;
        default:
            return kPlain;
    }
}
