/*
 * Sends a command straight to the device layer, without going through the transmit hook.
 */
#include "base/device/KvDevice.h"
#include "driver/apdu/KvApdu.h"

uint32_t KvTokTransmitDirect(uint32_t device, const uint8_t* command, uint32_t length,
                             uint8_t* answer, uint32_t* answerLen) {
    return KvDevTransmit(device, 0, command, length, answer, answerLen);
}
