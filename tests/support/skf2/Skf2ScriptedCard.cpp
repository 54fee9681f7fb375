/*
 * Plays the card at the point where the driver passes a command to its transport. The constructor
 * puts two static functions into a device entry that the handle points to, so a call through the
 * handle finds its way back to the object, which logs the command and picks the answer. The object
 * must outlive every use of its handle.
 */
#include "Skf2ScriptedCard.h"

#include <cstdio>
#include <cstring>

namespace Skf2Test {

CardAnswer Ok(const Bytes& data) {
    return CardAnswer{data, 0x9000, false};
}

CardAnswer Sw(uint16_t sw, const Bytes& data) {
    return CardAnswer{data, sw, false};
}

CardAnswer Fail() {
    return CardAnswer{{}, 0, true};
}

CSkf2ScriptedCard::CSkf2ScriptedCard(uint8_t transport) {
    entry_.device.type = transport;
    entry_.device.apdu = Exchange;
    entry_.device.serial = Serial;
    snprintf(entry_.device.name, sizeof(entry_.device.name), "scripted");
    entry_.card = this;
    handle_.dev = &entry_.device;
}

void CSkf2ScriptedCard::Queue(std::initializer_list<CardAnswer> answers) {
    queue_.insert(queue_.end(), answers.begin(), answers.end());
}

std::vector<std::string> CSkf2ScriptedCard::Log() const {
    std::vector<std::string> out;
    for (const Bytes& c : commands) {
        out.push_back(ToHex(c));
    }
    return out;
}

int64_t CSkf2ScriptedCard::Exchange(zr_handle* h, const uint8_t* command, int16_t length,
                                    uint8_t* reply, uint16_t capacity, uint16_t* replyLength) {
    CSkf2ScriptedCard* card = From(h);
    // A negative length is logged as an empty command.
    const Bytes cmd(command, command + (length > 0 ? length : 0));
    card->commands.push_back(cmd);
    CardAnswer a;
    // A responder takes precedence and leaves the queue untouched.
    if (card->responder) {
        a = card->responder(cmd);
    } else if (!card->queue_.empty()) {
        a = card->queue_.front();
        card->queue_.pop_front();
    }
    // By now the command is logged and a queued answer used up, so a failure counts as an exchange
    // too. The reply buffer and its length stay unwritten.
    if (a.fail || a.data.size() > capacity) {
        return ZR_ERR_TRANSPORT;
    }
    if (!a.data.empty()) {
        memcpy(reply, a.data.data(), a.data.size());
    }
    *replyLength = static_cast<uint16_t>(a.data.size());
    return a.sw;
}

int CSkf2ScriptedCard::Serial(zr_handle* h, uint8_t record[ZR_SERIAL_RECORD_LEN]) {
    CSkf2ScriptedCard* card = From(h);
    if (card->serialRecord.size() != ZR_SERIAL_RECORD_LEN) {
        return ZR_ERR_TRANSPORT;
    }
    memcpy(record, card->serialRecord.data(), ZR_SERIAL_RECORD_LEN);
    return 0;
}

}  // namespace Skf2Test
