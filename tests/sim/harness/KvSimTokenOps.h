#pragma once
// Short sequences of commands that the simulation's tests repeat: a challenge followed by the
// PIN command that uses it, opening an application by name.

#include <cstdint>
#include <string>

#include "KvSimApdus.h"
#include "KvSimHidClient.h"

namespace KvSim {

// 80 50 for eight bytes; false when the card refused.
bool GetChallenge(CKvSimHidClient& client, Apdu::Challenge8* challenge);
// A challenge, then the verify, change or unblock command (PIN types 1, 2 and 5).
BlkSimAnswerTag VerifyPin(CKvSimHidClient& client, uint16_t app, int type, const std::string& pin);
BlkSimAnswerTag ChangePin(CKvSimHidClient& client, uint16_t app, int type,
                          const std::string& oldPin, const std::string& newPin);
BlkSimAnswerTag UnblockPin(CKvSimHidClient& client, uint16_t app, const std::string& adminPin,
                           const std::string& newUserPin);
// 80 26: the application id from the answer's bytes 8 and 9; 0 when the card refused.
uint16_t OpenApp(CKvSimHidClient& client, const std::string& name);

}  // namespace KvSim
