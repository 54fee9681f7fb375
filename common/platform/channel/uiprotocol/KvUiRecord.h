#pragma once
// Operations both ends of the UI protocol apply to a request record (KvUiProtocol.h): reading
// and writing its words and PIN and label fields by record offset, protecting its payload,
// and the parameters of a UI channel.
//
// Payload protection: the payload is encrypted with three-key 3DES (ECB) under the key derived
// from the record's `keySeed` (KvSafeCommunication.h), and `authBlock` receives the
// authentication parameter that binds the seed to the ciphertext. A record whose parameter
// does not verify (changed payload or seed, a stale or foreign parameter) is refused and its
// payload left as it came.

#include <cstdint>

#include "platform/channel/KvCommunication.h"
#include "platform/channel/uiprotocol/KvUiProtocol.h"

// Word at a record offset; offsets beyond the record read 0 and write nothing.
uint32_t UiGetU32(const tagBlkUiParam* record, uint32_t offset);
void UiSetU32(tagBlkUiParam* record, uint32_t offset, uint32_t value);

// A PIN (or label) field at `offset`: the text bounded to the field (32 or 64 characters and
// a NUL) and the u32 length of the text given, as the UI program answers it.
void UiPutPinField(tagBlkUiParam* record, uint32_t offset, const char* text);
void UiPutLabelField(tagBlkUiParam* record, uint32_t offset, const char* text);
// Copies a field's text into `out` (33 or 65 bytes), terminated whatever the record holds;
// returns the field's length word.
uint32_t UiGetPinField(const tagBlkUiParam* record, uint32_t offset, char out[KV_UI_PIN_TEXT_SIZE]);
uint32_t UiGetLabelField(const tagBlkUiParam* record, uint32_t offset,
                         char out[KV_UI_LABEL_TEXT_SIZE]);

// Puts a fresh random seed into a record that has none (all zero); a seed once set stays.
// KV_ERR_RANDOM when the random pool fails.
uint32_t UiEnsureSeed(tagBlkUiParam* record);
// Encrypts the payload and sets `encrypted`; a record already encrypted is left alone.
// KV_ERR_INVALID_DATA when the seed gives no key.
uint32_t UiParamEnc(tagBlkUiParam* record);
// Verifies and decrypts the payload and clears `encrypted`; a plain record is left alone.
// KV_ERR_VERIFY_FAILED when the authentication does not hold (payload untouched).
uint32_t UiParamDec(tagBlkUiParam* record);

// The requesting side's check of a session-channel reply, in place: a reply with status 0
// handled nothing; a protected reply must verify and is decrypted; a plain reply is accepted
// only as the failure it reports (UI_STATUS_FAILED), since the UI program protects every
// other answer. False when the reply is refused (its payload may then be anything).
bool UiAcceptReply(tagBlkUiParam* reply);
// The session channel named by a session-control reply: false unless the reply accepts the
// start and names a channel that fits (at most 255 characters, NUL-terminated in the field).
bool UiCtrlReplyChannel(const BlkUiSessionCtrlTag* reply, char name[KV_UI_SESSION_NAME_MAX + 1]);

// Channel parameters of a UI channel: mode 1, the name, 4,096 data bytes. False (and nothing
// usable in *param) when the name does not fit the channel's name field.
bool UiChannelParam(const char* name, BlkCommInitParamTag* param);
