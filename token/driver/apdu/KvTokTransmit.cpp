// The hooked path alone in its file: an edition, or a test standing in for one, may supply
// another transport behind it.

#include "base/KvHooks.h"
#include "driver/apdu/KvApdu.h"

uint32_t KvTokTransmit(uint32_t device, const uint8_t* command, uint32_t length, uint8_t* answer,
                       uint32_t* answerLen) {
    if (KvTokenHooks.slots.transmit == nullptr) {
        return KV_ERR_NO_HOOK;
    }
    return KvTokenHooks.slots.transmit(device, command, length, answer, answerLen);
}
