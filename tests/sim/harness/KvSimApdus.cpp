#include "KvSimApdus.h"

#include <algorithm>

#include "KvSimApdu.h"
#include "KvSimCardCrypto.h"

namespace KvSim {
namespace Apdu {

Bytes Extended(std::initializer_list<uint8_t> header, const Bytes& data) {
    Bytes out(header);
    out.push_back(0);
    PutBe16(out, static_cast<uint16_t>(data.size()));
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

Bytes Short(std::initializer_list<uint8_t> header, const Bytes& data) {
    Bytes out(header);
    out.push_back(static_cast<uint8_t>(data.size()));
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

Bytes Tagged1(uint8_t tag, const Bytes& value) {
    return Extended({0x80, 0x33, 0x00, 0x00},
                    Cat({{tag, static_cast<uint8_t>(value.size())}, value}));
}

Bytes Tagged2(uint8_t tag, const Bytes& value) {
    Bytes head = {tag};
    PutBe16(head, static_cast<uint16_t>(value.size()));
    return Extended({0x80, 0x33, 0x00, 0x00}, Cat({head, value}));
}

Bytes Be32(uint32_t v) {
    Bytes out;
    PutBe32(out, v);
    return out;
}

Bytes Ids(uint16_t app, uint16_t cnt) {
    Bytes out;
    PutBe16(out, app);
    PutBe16(out, cnt);
    return out;
}

Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) {
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}

namespace {

Bytes AppData(uint16_t app, const std::string& text = "") {
    Bytes d;
    PutBe16(d, app);
    d.insert(d.end(), text.begin(), text.end());
    return d;
}

Bytes Text(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

Key16 KeyOf(const std::string& pin) {
    return PinKey(reinterpret_cast<const uint8_t*>(pin.data()), pin.size());
}

void PutField(Bytes& out, const std::string& text, size_t width) {
    Bytes field(width, 0);
    std::copy_n(text.begin(), std::min(text.size(), width), field.begin());
    out.insert(out.end(), field.begin(), field.end());
}

Bytes Record(const std::string& name, const std::string& adminPin, uint32_t adminTries,
             const std::string& userPin, uint32_t userTries, uint32_t fileRights) {
    Bytes r;
    PutField(r, name, 32);
    PutField(r, adminPin, 16);
    PutBe32(r, adminTries);
    PutField(r, userPin, 16);
    PutBe32(r, userTries);
    PutBe32(r, fileRights);
    r.insert(r.end(), 4, 0);  // no device defaults
    return r;
}

// Length (u16 little-endian), the PIN, 0x80, zeros to whole 16-byte blocks.
Bytes PinBlock(const std::string& pin) {
    Bytes b((2 + pin.size() + 1 + 15) / 16 * 16, 0);
    b[0] = static_cast<uint8_t>(pin.size());
    b[1] = static_cast<uint8_t>(pin.size() >> 8);
    std::copy(pin.begin(), pin.end(), b.begin() + 2);
    b[2 + pin.size()] = 0x80;
    return b;
}

Bytes Encrypt(const Key16& key, const Bytes& plain) {
    Bytes out(plain.size());
    Sm4Ecb(key, true, plain.data(), plain.size(), out.data());
    return out;
}

void AppendMac(Bytes& apdu, const Key16& key, const Challenge8& challenge, size_t from) {
    uint8_t iv[16] = {};
    std::copy(challenge.begin(), challenge.end(), iv);
    const Mac4 mac = Sm4Mac(key, iv, apdu.data() + from, apdu.size() - from);
    apdu.insert(apdu.end(), mac.begin(), mac.end());
}

// 84 xx 00 P2 00 00 (c + 6) app cipher MAC, the MAC over everything before it.
Bytes Protected(uint8_t ins, uint8_t p2, uint16_t app, const Key16& key, const Bytes& block,
                const Challenge8& challenge) {
    const Bytes cipher = Encrypt(key, block);
    Bytes apdu = {0x84, ins, 0x00, p2, 0x00, 0x00, static_cast<uint8_t>(cipher.size() + 6)};
    PutBe16(apdu, app);
    apdu.insert(apdu.end(), cipher.begin(), cipher.end());
    AppendMac(apdu, key, challenge, 0);
    return apdu;
}

uint8_t UserOrAdmin(int type) {
    return type == 1 ? 0x01 : 0x00;
}

}  // namespace

Bytes DevInfo() {
    return {0x80, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00};
}

Bytes SetLabel(const std::string& label) {
    return Extended({0x80, 0x02, 0x00, 0x00}, Text(label));
}

Bytes Random(uint16_t count) {
    return {0x80,
            0x50,
            0x00,
            0x00,
            0x00,
            static_cast<uint8_t>(count >> 8),
            static_cast<uint8_t>(count)};
}

Bytes AppCreate(const std::string& name, const std::string& adminPin, uint32_t adminTries,
                const std::string& userPin, uint32_t userTries, uint32_t fileRights) {
    return Extended({0x80, 0x20, 0x00, 0x00},
                    Record(name, adminPin, adminTries, userPin, userTries, fileRights));
}

// Short form: 80 33 00 00 5A E4 58 record value1 value2.
Bytes AppCreateTagged(const std::string& name, const std::string& adminPin,
                      const std::string& userPin, uint32_t value1, uint32_t value2) {
    Bytes apdu = {0x80, 0x33, 0x00, 0x00, 0x5A, 0xE4, 0x58};
    const Bytes r = Record(name, adminPin, 14, userPin, 6, 0x11);
    apdu.insert(apdu.end(), r.begin(), r.end());
    PutBe32(apdu, value1);
    PutBe32(apdu, value2);
    return apdu;
}

Bytes AppList() {
    return {0x80, 0x22, 0x00, 0x00, 0x00, 0x00, 0x00};
}
Bytes AppDelete(const std::string& name) {
    return Extended({0x80, 0x24, 0, 0}, Text(name));
}
Bytes AppOpen(const std::string& name) {
    return Extended({0x80, 0x26, 0, 0}, Text(name));
}
Bytes AppClose(uint16_t app) {
    return Extended({0x80, 0x28, 0, 0}, AppData(app));
}

Bytes PinInfo(uint16_t app, int type) {
    return Extended({0x80, 0x14, 0x00, UserOrAdmin(type)}, AppData(app));
}

Bytes DevicePinInfo() {
    return Tagged1(0xE3, {0, 0, 0, 0});
}

Bytes Logout(uint16_t app) {
    return Extended({0x80, 0x1C, 0, 0}, AppData(app));
}

Bytes Verify(uint16_t app, int type, const std::string& pin, const Challenge8& challenge) {
    Bytes plain(16, 0);
    if (type == 5) {
        std::copy(challenge.begin(), challenge.end(), plain.begin());
        return Tagged1(0xE1, Encrypt(KeyOf(pin), plain));
    }
    plain[0] = 0x08;
    std::copy(challenge.begin(), challenge.end(), plain.begin() + 2);
    plain[10] = 0x80;
    Bytes data = AppData(app);
    const Bytes cipher = Encrypt(KeyOf(pin), plain);
    data.insert(data.end(), cipher.begin(), cipher.end());
    return Extended({0x80, 0x18, 0x00, UserOrAdmin(type)}, data);
}

Bytes Change(uint16_t app, int type, const std::string& oldPin, const std::string& newPin,
             const Challenge8& challenge) {
    const Key16 oldKey = KeyOf(oldPin);
    if (type != 5) {
        return Protected(0x16, UserOrAdmin(type), app, oldKey, PinBlock(newPin), challenge);
    }
    // 80 33 00 00 00 00 16 E2 14 cipher(16) MAC(4), the MAC over the cipher alone.
    const Key16 newKey = KeyOf(newPin);
    Bytes apdu = {0x80, 0x33, 0x00, 0x00, 0x00, 0x00, 0x16, 0xE2, 0x14};
    const Bytes cipher = Encrypt(oldKey, Bytes(newKey.begin(), newKey.end()));
    apdu.insert(apdu.end(), cipher.begin(), cipher.end());
    AppendMac(apdu, oldKey, challenge, apdu.size() - cipher.size());
    return apdu;
}

Bytes Unblock(uint16_t app, const std::string& adminPin, const std::string& newUserPin,
              const Challenge8& challenge) {
    return Protected(0x1A, 0x00, app, KeyOf(adminPin), PinBlock(newUserPin), challenge);
}

// 80 30 app 00 00 2C name(32) size read write; the long form has Lc 4C and a 64-byte name.
Bytes FileCreate(uint16_t app, const std::string& name, uint32_t size, uint32_t readRights,
                 uint32_t writeRights, bool longForm) {
    Bytes d;
    PutField(d, name, longForm ? 64 : 32);
    PutBe32(d, size);
    PutBe32(d, readRights);
    PutBe32(d, writeRights);
    return Extended({0x80, 0x30, static_cast<uint8_t>(app >> 8), static_cast<uint8_t>(app)}, d);
}

Bytes FileDelete(uint16_t app, const std::string& name) {
    return Extended({0x80, 0x32, static_cast<uint8_t>(app >> 8), static_cast<uint8_t>(app)},
                    Text(name));
}

Bytes FileList(uint16_t app) {
    return {0x80, 0x34, static_cast<uint8_t>(app >> 8), static_cast<uint8_t>(app), 0, 0, 0};
}

Bytes FileInfo(uint16_t app, const std::string& name) {
    return Extended({0x80, 0x36, static_cast<uint8_t>(app >> 8), static_cast<uint8_t>(app)},
                    Text(name));
}

// 80 38 00 P2 with P2 = offset bits 16-23; app offset(u16) count(u16) name-length(u16) name.
Bytes FileRead(uint16_t app, const std::string& name, uint32_t offset, uint16_t count) {
    Bytes d = AppData(app);
    PutBe16(d, static_cast<uint16_t>(offset));
    PutBe16(d, count);
    PutBe16(d, static_cast<uint16_t>(name.size()));
    d.insert(d.end(), name.begin(), name.end());
    return Extended({0x80, 0x38, 0x00, static_cast<uint8_t>(offset >> 16)}, d);
}

// app offset(u16) name-length(u16) name count(u16) data.
Bytes FileWrite(uint16_t app, const std::string& name, uint32_t offset, const Bytes& data) {
    Bytes d = AppData(app);
    PutBe16(d, static_cast<uint16_t>(offset));
    PutBe16(d, static_cast<uint16_t>(name.size()));
    d.insert(d.end(), name.begin(), name.end());
    PutBe16(d, static_cast<uint16_t>(data.size()));
    d.insert(d.end(), data.begin(), data.end());
    return Extended({0x80, 0x3A, 0x00, static_cast<uint8_t>(offset >> 16)}, d);
}

Bytes CntCreate(uint16_t app, const std::string& name) {
    return Extended({0x80, 0x40, 0, 0}, AppData(app, name));
}
Bytes CntOpen(uint16_t app, const std::string& name) {
    return Extended({0x80, 0x42, 0, 0}, AppData(app, name));
}
Bytes CntClose(uint16_t app, uint16_t cnt) {
    Bytes d = AppData(app);
    PutBe16(d, cnt);
    return Extended({0x80, 0x44, 0, 0}, d);
}
Bytes CntList(uint16_t app) {
    return Extended({0x80, 0x46, 0, 0}, AppData(app));
}
Bytes CntDelete(uint16_t app, const std::string& name) {
    return Extended({0x80, 0x48, 0, 0}, AppData(app, name));
}
Bytes CntInfo(uint16_t app, const std::string& name) {
    return Extended({0x80, 0x4A, 0, 0}, AppData(app, name));
}

// app cnt side(1: signing) length(u32) certificate.
Bytes CertWrite(uint16_t app, uint16_t cnt, bool signing, const Bytes& cert) {
    Bytes d = AppData(app);
    PutBe16(d, cnt);
    d.push_back(signing ? 1 : 0);
    PutBe32(d, static_cast<uint32_t>(cert.size()));
    d.insert(d.end(), cert.begin(), cert.end());
    return Extended({0x80, 0x4C, 0, 0}, d);
}

// 80 4E P1 00 00 00 04 app cnt; P1 01 signing side, 00 exchange side.
Bytes CertRead(uint16_t app, uint16_t cnt, bool signing) {
    Bytes d = AppData(app);
    PutBe16(d, cnt);
    return Extended({0x80, 0x4E, static_cast<uint8_t>(signing ? 1 : 0), 0}, d);
}

}  // namespace Apdu
}  // namespace KvSim
