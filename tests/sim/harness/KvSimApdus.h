#pragma once
// Commands of the first token family, laid out byte by byte as the host sends them, for the
// simulation's own tests (independent of the product's command builders). app is the u16
// application id, cnt the u16 container id; PIN types 1 user, 2 administrator, 5 device key.

#include <array>
#include <cstdint>
#include <initializer_list>
#include <string>

#include "KvSimWire.h"

namespace KvSim {
namespace Apdu {

using Challenge8 = std::array<uint8_t, 8>;

// Generic forms: header then data with an extended Lc (00 Lc-high Lc-low) or a short one;
// a tagged 80 33 command with a one-byte (Tagged1) or two-byte (Tagged2) tag length.
Bytes Extended(std::initializer_list<uint8_t> header, const Bytes& data);
Bytes Short(std::initializer_list<uint8_t> header, const Bytes& data);
Bytes Tagged1(uint8_t tag, const Bytes& value);
Bytes Tagged2(uint8_t tag, const Bytes& value);
// Big-endian fields, and the app and cnt ids that begin most commands.
Bytes Be32(uint32_t v);
Bytes Ids(uint16_t app, uint16_t cnt);
Bytes Cat(std::initializer_list<Bytes> parts);

Bytes DevInfo();
Bytes SetLabel(const std::string& label);
Bytes Random(uint16_t count);

// The 80-byte creation record in 80 20, or in the tagged E4 form with two more values.
Bytes AppCreate(const std::string& name, const std::string& adminPin, uint32_t adminTries,
                const std::string& userPin, uint32_t userTries, uint32_t fileRights);
Bytes AppCreateTagged(const std::string& name, const std::string& adminPin,
                      const std::string& userPin, uint32_t value1, uint32_t value2);
Bytes AppList();
Bytes AppDelete(const std::string& name);
Bytes AppOpen(const std::string& name);
Bytes AppClose(uint16_t app);

Bytes PinInfo(uint16_t app, int type);
Bytes DevicePinInfo();
Bytes Logout(uint16_t app);
// The challenge is the one the card gave out by the random command just before.
Bytes Verify(uint16_t app, int type, const std::string& pin, const Challenge8& challenge);
Bytes Change(uint16_t app, int type, const std::string& oldPin, const std::string& newPin,
             const Challenge8& challenge);
Bytes Unblock(uint16_t app, const std::string& adminPin, const std::string& newUserPin,
              const Challenge8& challenge);

Bytes FileCreate(uint16_t app, const std::string& name, uint32_t size, uint32_t readRights,
                 uint32_t writeRights, bool longForm = false);
Bytes FileDelete(uint16_t app, const std::string& name);
Bytes FileList(uint16_t app);
Bytes FileInfo(uint16_t app, const std::string& name);
Bytes FileRead(uint16_t app, const std::string& name, uint32_t offset, uint16_t count);
Bytes FileWrite(uint16_t app, const std::string& name, uint32_t offset, const Bytes& data);

Bytes CntCreate(uint16_t app, const std::string& name);
Bytes CntOpen(uint16_t app, const std::string& name);
Bytes CntClose(uint16_t app, uint16_t cnt);
Bytes CntList(uint16_t app);
Bytes CntDelete(uint16_t app, const std::string& name);
Bytes CntInfo(uint16_t app, const std::string& name);
Bytes CertWrite(uint16_t app, uint16_t cnt, bool signing, const Bytes& cert);
Bytes CertRead(uint16_t app, uint16_t cnt, bool signing);

}  // namespace Apdu
}  // namespace KvSim
