#pragma once
// The two fixed single-DES keys the family's tokens were personalised with, from the build
// settings SKF2_PIN_VALUE_KEY and SKF2_DIR_AUTH_KEY: the key of the user PIN values (used by
// translate) and key 0 of the directories (used by ZQ_AuthDir). Nothing else reads them, and
// they are never written anywhere.

#include <cstdint>

extern const uint8_t kSkf2PinValueKey[8];
extern const uint8_t kSkf2DirAuthKey[8];
