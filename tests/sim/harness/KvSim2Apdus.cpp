#include "KvSim2Apdus.h"

#include <algorithm>

namespace KvSim {
namespace Apdu2 {

namespace {

Bytes Be16(uint16_t v) {
    return {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
}

Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) {
        Append(out, p);
    }
    return out;
}

}  // namespace

Bytes Short(std::initializer_list<uint8_t> header, const Bytes& data) {
    Bytes out(header);
    out.push_back(static_cast<uint8_t>(data.size()));
    Append(out, data);
    return out;
}

Bytes Extended(std::initializer_list<uint8_t> header, const Bytes& data, int le) {
    Bytes out(header);
    out.push_back(0);
    Append(out, Be16(static_cast<uint16_t>(data.size())));
    Append(out, data);
    if (le >= 0) {
        Append(out, Be16(static_cast<uint16_t>(le)));
    }
    return out;
}

Bytes Reversed(Bytes b) {
    std::reverse(b.begin(), b.end());
    return b;
}

Bytes GetInfo() {
    return {0xBF, 0xC8, 0x00, 0x00, 0x0F};
}

Bytes Serial() {
    return {0x80, 0xFC, 0x00, 0x00, 0x0F};
}

Bytes SelectMf() {
    return {0x00, 0xA4, 0x00, 0x00, 0x00};
}

Bytes SelectDf(uint16_t id) {
    return Short({0x00, 0xA4, 0x01, 0x00}, Be16(id));
}

Bytes SelectEf(uint16_t id) {
    return Short({0x00, 0xA4, 0x02, 0x00}, Be16(id));
}

Bytes GetChallenge(uint8_t le) {
    return {0x00, 0x84, 0x00, 0x00, le};
}

Bytes ExternalAuth(uint8_t keyId, const Bytes& cryptogram) {
    return Short({0x00, 0x82, 0x00, keyId}, cryptogram);
}

Bytes CreateDf(uint16_t id, uint16_t size) {
    return Short({0x80, 0xE0, 0x00, 0x01},
                 Cat({Be16(id), Be16(size), Bytes(5, 0), {0x01, 0x00, 0x00, 0x0F}}));
}

Bytes CreateBinary(uint16_t id, uint16_t size) {
    return Short({0x80, 0xE0, 0x00, 0x03}, Cat({Be16(id), Be16(size), Bytes(9, 0)}));
}

Bytes CreateKeyFile(uint16_t id) {
    const Bytes rights = id == 0x0014 ? Bytes{0x02, 0x20, 0x00, 0x0F} : Bytes(4, 0);
    return Short({0x80, 0xE0, 0x00, 0x0B}, Cat({Be16(id), {0x00, 0x60}, rights}));
}

Bytes CreateRsaFile(uint16_t id, bool isPrivate, size_t bits) {
    const uint8_t code = bits == 1024 ? 0 : 1;
    if (isPrivate) {
        return Short({0x80, 0xE0, 0x00, 0x11},
                     {0x00, static_cast<uint8_t>(id), code, 0x01, 0x00, 0x00, 0x01, 0, 0, 0});
    }
    return Short({0x80, 0xE0, 0x00, 0x10},
                 Cat({{0x00, static_cast<uint8_t>(id), code}, Bytes(11, 0)}));
}

Bytes CreateSm2File(uint16_t id, bool isPrivate) {
    if (isPrivate) {
        return Short({0x80, 0xE0, 0x00, 0x19},
                     {0x00, static_cast<uint8_t>(id), 0x01, 0x01, 0x00, 0x00, 0x01, 0, 0, 0});
    }
    return Short({0x80, 0xE0, 0x00, 0x18},
                 Cat({{0x00, static_cast<uint8_t>(id), 0x01}, Bytes(11, 0)}));
}

Bytes DeleteFile(uint16_t id) {
    return Short({0x80, 0xE4, 0x00, 0x00}, Be16(id));
}

Bytes ClearDf() {
    return {0xBF, 0xCE, 0x00, 0x00, 0x00};
}

Bytes ReadBinary(uint16_t offset, uint8_t le) {
    return {0x00, 0xB0, static_cast<uint8_t>(offset >> 8), static_cast<uint8_t>(offset), le};
}

Bytes UpdateBinary(uint16_t offset, const Bytes& data) {
    return Short({0x00, 0xD6, static_cast<uint8_t>(offset >> 8), static_cast<uint8_t>(offset)},
                 data);
}

Bytes InstallKey(uint8_t fileLow, uint8_t type, uint8_t id, const Bytes& use, uint8_t tries,
                 const Bytes& value) {
    return Short({0x80, 0xD4, 0x00, fileLow}, Cat({{type, id}, use, {tries, 0x00}, value}));
}

Bytes UpdateKey(uint8_t fileLow, uint8_t type, uint8_t id, const Bytes& value) {
    return Short({0x80, 0xD4, 0x01, fileLow}, Cat({{type, id, 0x00}, value}));
}

Bytes UpdateKeySecure(uint8_t fileLow, uint8_t type, uint8_t id, const Bytes& value,
                      const Bytes& mac) {
    return Short({0x84, 0xD4, 0x01, fileLow}, Cat({{type, id, 0x00}, value, mac}));
}

Bytes Verify(const Bytes& pinValue) {
    return Short({0x00, 0x20, 0x00, 0x00}, pinValue);
}

Bytes ChangePin(const Bytes& oldValue, const Bytes& newValue) {
    return Short({0x80, 0x5E, 0x01, 0x00}, Cat({oldValue, {0xFF}, newValue}));
}

Bytes ReloadPin(const Bytes& pinValue, const Bytes& mac) {
    return Short({0x80, 0x5E, 0x00, 0x00}, Cat({pinValue, mac}));
}

Bytes RsaGenerate(uint8_t p1, uint8_t p2) {
    return {0x80, 0xD0, p1, p2, 0x00};
}

Bytes RsaStore(uint8_t p1, uint8_t part, const Bytes& bigEndian) {
    const Bytes data = Reversed(bigEndian);
    return data.size() > 255 ? Extended({0x80, 0xD2, p1, part}, data)
                             : Short({0x80, 0xD2, p1, part}, data);
}

Bytes RsaGet(uint8_t p1, uint8_t part, size_t le) {
    if (le > 255) {
        return {
            0x80, 0xD8, p1, part, 0x00, static_cast<uint8_t>(le >> 8), static_cast<uint8_t>(le)};
    }
    return {0x80, 0xD8, p1, part, static_cast<uint8_t>(le)};
}

Bytes RsaPublic(const Bytes& block) {
    if (block.size() > 255) {
        return Extended({0x80, 0xF6, 0x40, 0x00}, Reversed(block), static_cast<int>(block.size()));
    }
    Bytes out = Short({0x80, 0xF6, 0x40, 0x00}, Reversed(block));
    out.push_back(static_cast<uint8_t>(block.size()));
    return out;
}

Bytes RsaPrivate(const Bytes& block) {
    if (block.size() > 255) {
        return Extended({0x80, 0xF8, 0x40, 0x00}, Reversed(block), static_cast<int>(block.size()));
    }
    Bytes out = Short({0x80, 0xF8, 0x40, 0x00}, Reversed(block));
    out.push_back(static_cast<uint8_t>(block.size()));
    return out;
}

Bytes Sm2Generate(uint8_t p1, uint8_t p2) {
    return {0x80, 0x32, p1, p2, 0x00};
}

Bytes Sm2Store(bool isPrivate, const Bytes& key) {
    return isPrivate ? Short({0x80, 0x36, 0xA0, 0x01}, key) : Short({0x80, 0x36, 0x20, 0x00}, key);
}

Bytes Sm2Get(uint8_t p1, uint8_t p2, uint8_t le) {
    return {0x80, 0x34, p1, p2, le};
}

Bytes Sm2Encrypt(const Bytes& plain) {
    return Extended({0x80, 0x38, 0x40, 0x00}, plain, static_cast<int>(plain.size() + 96));
}

Bytes Sm2Decrypt(const Bytes& cipher) {
    return Extended({0x80, 0x3A, 0x40, 0x00}, cipher, static_cast<int>(cipher.size() - 96));
}

Bytes Sm2Sign(const Bytes& digest) {
    Bytes out = Short({0x80, 0x3C, 0x40, 0x00}, digest);
    out.push_back(0x40);
    return out;
}

Bytes Sm2Verify(const Bytes& digest, const Bytes& rs) {
    return Short({0x80, 0x3E, 0x40, 0x00}, Cat({digest, rs}));
}

Bytes Sm2Agree(uint8_t role, const Bytes& ownId, const Bytes& peerId, const Bytes& peerTempPoint,
               const Bytes& peerPoint, const Bytes& ownTempX, const Bytes& ownTempScalar) {
    const Bytes data = Cat({{0x01},
                            Be16(static_cast<uint16_t>(ownId.size())),
                            Be16(static_cast<uint16_t>(peerId.size())),
                            {role, 0x10},
                            ownId,
                            peerId,
                            peerTempPoint,
                            peerPoint,
                            ownTempX,
                            ownTempScalar});
    return Extended({0x80, 0x42, 0x0C, 0x0D}, data);
}

Bytes Cipher(uint8_t p1, uint8_t alg, const Bytes& key, const Bytes& data) {
    Bytes out = Short({0x80, 0xF3, p1, alg}, Cat({key, data}));
    out.push_back(static_cast<uint8_t>(data.size()));
    return out;
}

}  // namespace Apdu2
}  // namespace KvSim
