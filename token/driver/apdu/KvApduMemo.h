#pragma once
// The token's answers to its listing commands (applications 80 22, files 80 34, a file's
// information 80 36, containers 80 46), kept while the calling thread holds the device without
// a break. Within one hold no other process reaches the token, so asking again would only
// repeat the last answer: one search over a token's objects lists each thing once however many
// layers ask for it. A "not found" or "empty" answer is kept like any other.
//
// The answers are dropped when the hold ends, when a command that may change the token's
// content goes through here, and when some command reached the token by another path (the
// device layer counts every command sent). Commands that only read (device, PIN and container
// information, certificates, public keys, file contents, random numbers) leave them in place.

#include <cstdint>

// One path to the token: fills `answer` and *answerLen (room in, data length out).
using KvApduTransmitFn = uint32_t (*)(uint32_t device, const uint8_t* command, uint32_t length,
                                      uint8_t* answer, uint32_t* answerLen);

// Sends `command` through `transmit` unless a kept answer of the same bytes fits in the room;
// returns the command's result.
uint32_t KvApduMemoSend(uint32_t device, const uint8_t* command, uint32_t length, uint8_t* answer,
                        uint32_t* answerLen, KvApduTransmitFn transmit);
