#pragma once
// One virtual token opened through the device layer and held locked, with a table runner that
// checks the bytes each builder sent against the token's APDU log.

#include <functional>
#include <string>
#include <vector>

#include "DeviceFixture.h"

namespace KvDrvSim {

using Bytes = std::vector<uint8_t>;

// A builder call and the commands it must send. Patterns are hexadecimal bytes separated by
// spaces; "**" matches any byte (the log masks PIN and key material that way) and a final
// "..." any rest.
struct BlkCommandRowTag {
    std::string name;
    std::function<uint32_t()> call;
    std::vector<std::string> sent;
    uint32_t expected;  // kAnyResult: the card's verdict is not this test's concern
    std::function<void()> check;
};
constexpr uint32_t kAnyResult = 0xFFFFFFFF;

class CDriverSimTest : public KvDevTest::CDeviceTest {
protected:
    // Plugs a token at 1-2 with the given plug options, opens and locks its slot.
    void Open(const std::string& options = "");
    void TearDown() override;
    // The commands of the APDU log since the last clear, as hexadecimal text (polls left out).
    std::vector<std::string> LoggedCommands();
    void RunRows(const std::vector<BlkCommandRowTag>& rows);

    // An application "APP" with the PINs below, opened, the user PIN verified, and a
    // container "C1" created.
    void PrepareApp();
    uint32_t VerifyUser();

    uint32_t slot_ = 0;
    uint32_t app_ = 0;
    uint32_t cnt_ = 0;
    static constexpr const char* kAdminPin = "admin-pin";
    static constexpr const char* kUserPin = "user-pin";
};

std::string Hex(const Bytes& bytes);
// Bytes as a pattern (spaced hexadecimal).
std::string Pat(const Bytes& bytes);
Bytes Text(const std::string& text);
Bytes Be16(uint32_t v);
Bytes Be32(uint32_t v);
Bytes Cat(std::initializer_list<Bytes> parts);

}  // namespace KvDrvSim
