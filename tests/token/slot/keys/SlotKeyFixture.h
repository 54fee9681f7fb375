#pragma once
// The key and hash slot functions against the virtual token, called through the slot client's
// stubs: an application with a verified user PIN, and containers made for each test.

#include <string>

#include "SlotFixture.h"
#include "SlotKeyOpenSsl.h"
#include "slot/client/SlotClient.h"
#include "slot/keys/SlotKeys.h"

namespace KvSlotKeyTest {

constexpr const char* kUserPin = "123456";

// An entry of the loaded slot table typed as its function (for the entries without a stub).
template <typename Fn>
Fn* Entry(SlotFnId id) {
    return reinterpret_cast<Fn*>(SlotClientTable().entries[static_cast<uint32_t>(id) - 1]);
}

class CSlotKeyTest : public KvSlotTest::CSlotTest {
protected:
    void SetUp() override;

    // A new empty container; its handle (0 on failure).
    uint32_t NewContainer(const std::string& name);
    // A new container with a key pair generated on the token; its public key in *pub.
    uint32_t Generate(const std::string& name, uint32_t keySpec, uint32_t algorithm, uint32_t bits,
                      BlkAsymKeyTag* pub);
    // A new container holding an OpenSSL key pair as its exchange key pair.
    uint32_t Import(const std::string& name, const CHostKey& key);

    uint32_t app_ = 0;  // slot | application << 8
};

}  // namespace KvSlotKeyTest
