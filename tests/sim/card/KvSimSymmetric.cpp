#include "KvSimSymmetric.h"

#include "KvSimPkCrypto.h"

namespace KvSim {

namespace {

struct BlkBitTag {
    uint32_t bit;
    const char* base;
    size_t keyLength;
    size_t block;
};

const BlkBitTag kBits[] = {
    {2, "DES-EDE", 16, 8},   {4, "DES-EDE3", 24, 8},  {8, "AES-128", 16, 16},
    {16, "AES-192", 24, 16}, {32, "AES-256", 32, 16}, {1024, "SM4", 16, 16},
};

}  // namespace

bool SymOfBit(uint32_t bit, uint32_t mode, BlkSimSymTag* out) {
    if (mode != 0 && mode != 1 && mode != 4) {
        return false;
    }
    for (const BlkBitTag& b : kBits) {
        if (b.bit == bit) {
            out->cbc = mode != 0;
            out->mac = mode == 4;
            out->cipher = std::string(b.base) + (out->cbc ? "-CBC" : "-ECB");
            out->keyLength = b.keyLength;
            out->block = b.block;
            return true;
        }
    }
    return false;
}

bool SymOfId(uint32_t id, bool sm2Envelope, bool ssf33AsSm4, BlkSimSymTag* out) {
    uint32_t bit = 0;
    uint32_t code = 0;
    if ((id & 0xFFFFFF00u) == 0x400 || (ssf33AsSm4 && (id & 0xFFFFFF00u) == 0x200)) {
        bit = 1024;
        code = id & 0xFF;
    } else if ((id & 0x80000000u) != 0) {
        bit = (id >> 8) & 0x7FFFFF;
        code = id & 0xFF;
        if (sm2Envelope && (bit == 2 || bit == 4)) {
            bit = 6 - bit;
        }
    }
    const uint32_t mode = code == 0x01 ? 0 : code == 0x02 ? 1 : code == 0x10 ? 4 : 0xFF;
    return SymOfBit(bit, mode, out);
}

bool SymCrypt(const BlkSimSymTag& sym, const Bytes& key, const Bytes& iv, bool encrypt,
              const Bytes& in, Bytes* out) {
    return key.size() == sym.keyLength &&
           Cipher(sym.cipher.c_str(), key, sym.cbc ? iv : Bytes(), encrypt, in, out);
}

}  // namespace KvSim
