#pragma once
// The provider fixture with a read/write session logged in as the user, and the lookups the
// mechanism tests share: keys by class, key type and label, attribute values as bytes.

#include <string>
#include <vector>

#include "p11_fixture.h"

namespace KvP11Test {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t kSpecExchange = 1;
constexpr uint32_t kSpecSign = 2;

class CP11SessionTest : public CP11Test {
protected:
    void SetUp() override;

    // The container key of the class and key type on one side (key spec 1 exchange, 2
    // signing); 0 if none.
    CK_OBJECT_HANDLE FindKey(CK_OBJECT_CLASS cls, CK_KEY_TYPE type, uint32_t keySpec);
    Bytes Attribute(CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type);

    CK_FUNCTION_LIST* f_ = nullptr;
    CK_SESSION_HANDLE session_ = 0;
};

}  // namespace KvP11Test
