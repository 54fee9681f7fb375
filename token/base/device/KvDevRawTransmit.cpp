// The edition's filler of the token driver's hooked path (KvTokenHooks slot 0): the plain
// transmit of this layer. It needs nothing above the device layer, so it lives here and a
// signature's command goes from the driver straight into the layer that sends it.

#include "base/device/KvDevice.h"

namespace {

constexpr uint32_t kPlainMode = 0;

}  // namespace

uint32_t KvEdRawTransmit(uint32_t device, const uint8_t* command, uint32_t length, uint8_t* answer,
                         uint32_t* answerLen) {
    return KvDevTransmit(device, kPlainMode, command, length, answer, answerLen);
}
