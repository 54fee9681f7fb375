#pragma once
// The card's symmetric algorithms by their identifiers on the wire: u32 identifiers of the
// envelope and cipher commands (GM/T 0006 values for SM4, 0x80000000 + bit × 256 + mode code
// for the others), and the algorithm bits of the session-key commands. SM1 and SSF33 have no
// OpenSSL implementation: the card refuses them, unless a card that takes SSF33 as SM4 (same key
// and block size; plug option ssf33=sm4) lets the host's paths of that cipher run in tests.

#include <cstddef>
#include <cstdint>
#include <string>

#include "KvSimWire.h"

namespace KvSim {

struct BlkSimSymTag {
    std::string cipher;  // OpenSSL name with its mode ("SM4-ECB", "DES-EDE3-CBC", ...)
    size_t keyLength = 0;
    size_t block = 0;
    bool cbc = false;
    bool mac = false;  // the MAC mode: CBC whose last block is the MAC
};

// By u32 identifier; the SM2 envelope writes the two 3DES identifiers the other way round.
// With ssf33AsSm4 the SSF33 identifiers (0x2xx) name SM4.
bool SymOfId(uint32_t id, bool sm2Envelope, bool ssf33AsSm4, BlkSimSymTag* out);
// By algorithm bit and mode (0 ECB, 1 CBC, 4 MAC) of the session-key commands.
bool SymOfBit(uint32_t bit, uint32_t mode, BlkSimSymTag* out);
// ECB or CBC (iv: a block, zeros for ECB) over whole blocks.
bool SymCrypt(const BlkSimSymTag& sym, const Bytes& key, const Bytes& iv, bool encrypt,
              const Bytes& in, Bytes* out);

}  // namespace KvSim
