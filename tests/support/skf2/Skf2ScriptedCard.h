#pragma once
// A card behind a fake connection: the driver's layers above the transport talk to it through
// an ordinary zr_handle whose device entry holds this card's exchange. Every command is logged;
// answers come from a queue (then 9000 with no data), or from a responder that sees the
// command. It behaves like a transport: a reply beyond the caller's capacity, or a queued
// failure, gives -300.

#include <deque>
#include <functional>
#include <string>

#include "Skf2Ossl.h"
#include "skf2/usb/ZrTransport.h"

namespace Skf2Test {

struct CardAnswer {
    Bytes data;
    uint16_t sw = 0x9000;
    bool fail = false;  // the transport fails instead
};

CardAnswer Ok(const Bytes& data = {});
CardAnswer Sw(uint16_t sw, const Bytes& data = {});
CardAnswer Fail();

class CSkf2ScriptedCard {
public:
    explicit CSkf2ScriptedCard(uint8_t transport = ZR_TRANSPORT_HID);
    CSkf2ScriptedCard(const CSkf2ScriptedCard&) = delete;
    CSkf2ScriptedCard& operator=(const CSkf2ScriptedCard&) = delete;

    zr_handle* handle() { return &handle_; }

    void Queue(const CardAnswer& a) { queue_.push_back(a); }
    void Queue(std::initializer_list<CardAnswer> answers);
    std::function<CardAnswer(const Bytes& command)> responder;

    // The serial record ZQ_Get_SN hands out (15 bytes), or a failure when empty.
    Bytes serialRecord;

    std::vector<Bytes> commands;           // every command, in order
    std::vector<std::string> Log() const;  // the commands in hexadecimal
    void Clear() {
        commands.clear();
        queue_.clear();
    }

private:
    static int64_t Exchange(zr_handle* h, const uint8_t* command, int16_t length, uint8_t* reply,
                            uint16_t capacity, uint16_t* replyLength);
    static int Serial(zr_handle* h, uint8_t record[ZR_SERIAL_RECORD_LEN]);

    // The device entry leads a record that points back to the card.
    struct Entry {
        zr_device device;
        CSkf2ScriptedCard* card;
    };
    static CSkf2ScriptedCard* From(zr_handle* h) { return reinterpret_cast<Entry*>(h->dev)->card; }

    Entry entry_{};
    zr_handle handle_{};
    std::deque<CardAnswer> queue_;
};

}  // namespace Skf2Test
