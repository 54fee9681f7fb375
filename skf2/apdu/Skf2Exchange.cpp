/*
 * Carries one command through to its final status: transmits it, fetches announced data with GET
 * RESPONSE, then splits the status word into two bytes. Transport failures are negative results
 * and take the same path to the status buffer as the card's answers.
 */
#include "skf2/apdu/Skf2Exchange.h"

int ZQ_Application_Manager(zr_handle* h, uint16_t length, const uint8_t* command, uint8_t* reply,
                           uint16_t replyCapacity, uint8_t* status) {
    uint16_t replyLength = 0;
    int64_t result = length > INT16_MAX ? ZR_ERR_TRANSPORT
                                        : zr_transmit(h, command, static_cast<int16_t>(length),
                                                      reply, replyCapacity, &replyLength);
    for (int round = 0; result >= 0 && (result >> 8) == 0x61; ++round) {
        if (round == SKF2_GET_RESPONSE_ROUNDS) {
            result = ZR_ERR_TRANSPORT;
            break;
        }
        // The low byte of the last status becomes Le: after 61 10 the card is sent 00 C0 00 00 10.
        const uint8_t getResponse[] = {0x00, 0xC0, 0x00, 0x00, static_cast<uint8_t>(result)};
        result =
            zr_transmit(h, getResponse, sizeof(getResponse), reply, replyCapacity, &replyLength);
    }
    if (result < 0) {
        replyLength = 0;  // nothing of a failed exchange counts as received
    } else if ((result >> 8) == 0xFF) {
        return -1;
    }
    if (status != nullptr) {
        // The casts keep the low 16 bits, so -300 is stored as D4 FE.
        status[0] = static_cast<uint8_t>(result);
        status[1] = static_cast<uint8_t>(result >> 8);
    }
    return replyLength;
}
