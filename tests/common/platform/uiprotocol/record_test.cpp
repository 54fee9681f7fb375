// The request record's field access and payload protection, as both ends of the UI protocol
// use them.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "platform/channel/uiprotocol/KvUiRecord.h"

namespace {

// Gives each test a record with all bytes zero, so that it starts as a plain, unencrypted one and
// whole records can be compared with memcmp.
std::unique_ptr<tagBlkUiParam> NewRecord() {
    auto record = std::make_unique<tagBlkUiParam>();
    std::memset(record.get(), 0, sizeof *record);
    return record;
}

TEST(UiRecordFields, PinAndLabelFieldsAreBoundedAndTerminated) {
    auto record = NewRecord();
    UiPutPinField(record.get(), UiOff::kVerifyPin, "12345678");
    char pin[KV_UI_PIN_TEXT_SIZE];
    EXPECT_EQ(UiGetPinField(record.get(), UiOff::kVerifyPin, pin), 8u);
    EXPECT_STREQ(pin, "12345678");
    // The length word follows the text directly, at the field's offset plus KV_UI_PIN_TEXT_SIZE.
    EXPECT_EQ(UiGetU32(record.get(), UiOff::kVerifyPin + KV_UI_PIN_TEXT_SIZE), 8u);

    // A longer text is cut to the field; the length word still tells what was given.
    const std::string longPin(40, 'a');
    UiPutPinField(record.get(), UiOff::kVerifyPin, longPin.c_str());
    // The returned length can exceed the text in the buffer: here it is 40 while pin holds 32
    // characters and a NUL, so it must not be used to index pin.
    EXPECT_EQ(UiGetPinField(record.get(), UiOff::kVerifyPin, pin), 40u);
    EXPECT_EQ(std::string(pin), std::string(32, 'a'));

    UiPutLabelField(record.get(), UiOff::kLabelText, "my token");
    char label[KV_UI_LABEL_TEXT_SIZE];
    EXPECT_EQ(UiGetLabelField(record.get(), UiOff::kLabelText, label), 8u);
    EXPECT_STREQ(label, "my token");

    // A field without its NUL in the record still reads as a terminated text.
    std::memset(reinterpret_cast<uint8_t*>(record.get()) + UiOff::kNewPin, 'x',
                KV_UI_PIN_TEXT_SIZE);
    // The comma operator runs the getter first and then measures what it wrote; the returned
    // length word is of no interest here.
    EXPECT_EQ(std::strlen((UiGetPinField(record.get(), UiOff::kNewPin, pin), pin)), 32u);
}

TEST(UiRecordFields, OffsetsOutsideTheRecordAreIgnored) {
    auto record = NewRecord();
    // A four-byte word at this offset would run two bytes past the end, so the write is dropped
    // and the read gives 0. Four bytes before the end is the last offset that fits.
    UiSetU32(record.get(), KV_UI_CHANNEL_SIZE - 2, 7);
    EXPECT_EQ(UiGetU32(record.get(), KV_UI_CHANNEL_SIZE - 2), 0u);
    UiSetU32(record.get(), KV_UI_CHANNEL_SIZE - 4, 7);
    EXPECT_EQ(UiGetU32(record.get(), KV_UI_CHANNEL_SIZE - 4), 7u);
    char pin[KV_UI_PIN_TEXT_SIZE];
    // The field would not fit in the last ten bytes, yet pin is still set to an empty text, so a
    // caller may read it without checking the length.
    EXPECT_EQ(UiGetPinField(record.get(), KV_UI_CHANNEL_SIZE - 10, pin), 0u);
    EXPECT_STREQ(pin, "");
}

TEST(UiRecordProtection, RoundTripKeepsTheSeedAndCoversOnlyThePayload) {
    auto record = NewRecord();
    record->code = UI_REQ_VERIFY_PIN;
    UiSetU32(record.get(), UiOff::kVerifyMin, 8);
    UiPutPinField(record.get(), UiOff::kVerifyPin, "secret12");
    // The seed is set before encryption and lies outside the payload, so the receiving end finds
    // it in the record.
    ASSERT_EQ(UiEnsureSeed(record.get()), KV_OK);
    uint8_t seed[KV_UI_SEED_SIZE];
    std::memcpy(seed, record->keySeed, sizeof seed);
    ASSERT_EQ(UiEnsureSeed(record.get()), KV_OK);
    EXPECT_EQ(std::memcmp(seed, record->keySeed, sizeof seed), 0) << "a seed once set stays";

    auto plain = NewRecord();
    // The copy is taken after the seed is set and before encryption, so any later difference comes
    // from the protection itself.
    std::memcpy(plain.get(), record.get(), sizeof *plain);
    ASSERT_EQ(UiParamEnc(record.get()), KV_OK);
    EXPECT_EQ(record->encrypted, 1u);
    EXPECT_NE(std::memcmp(record->payload, plain->payload, KV_UI_PAYLOAD_SIZE), 0);
    // The request code and the token name stay readable while the payload is encrypted.
    EXPECT_EQ(record->code, UI_REQ_VERIFY_PIN);
    EXPECT_EQ(std::memcmp(record->tokenName, plain->tokenName, KV_UI_TOKEN_NAME_MAX), 0);
    // Encrypting twice would make the payload unreadable: a protected record is left alone.
    auto once = NewRecord();
    std::memcpy(once.get(), record.get(), sizeof *once);
    ASSERT_EQ(UiParamEnc(record.get()), KV_OK);
    EXPECT_EQ(std::memcmp(once.get(), record.get(), sizeof *once), 0);

    ASSERT_EQ(UiParamDec(record.get()), KV_OK);
    EXPECT_EQ(record->encrypted, 0u);
    EXPECT_EQ(std::memcmp(record->payload, plain->payload, KV_UI_PAYLOAD_SIZE), 0);
    ASSERT_EQ(UiParamDec(record.get()), KV_OK) << "a plain record is left alone";
    EXPECT_EQ(std::memcmp(record->payload, plain->payload, KV_UI_PAYLOAD_SIZE), 0);
}

TEST(UiRecordProtection, ChangedRecordsAreRefused) {
    struct Case {
        const char* what;
        void (*change)(tagBlkUiParam*);
    };
    // Each change is made after encryption and touches one part of the record. The last payload
    // byte shows that the check reaches to the very end, and the seed and the authentication block
    // are covered as well as the payload.
    const Case cases[] = {
        {"payload byte", [](tagBlkUiParam* r) { r->payload[100] ^= 1; }},
        {"last payload byte", [](tagBlkUiParam* r) { r->payload[KV_UI_PAYLOAD_SIZE - 1] ^= 1; }},
        {"seed", [](tagBlkUiParam* r) { r->keySeed[3] ^= 1; }},
        {"authentication block", [](tagBlkUiParam* r) { r->authBlock[60] ^= 1; }},
        {"no authentication", [](tagBlkUiParam* r) { std::memset(r->authBlock, 0, 256); }},
        {"length word", [](tagBlkUiParam* r) { r->authBlock[4] = 200; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto record = NewRecord();
        UiPutPinField(record.get(), UiOff::kVerifyPin, "secret12");
        ASSERT_EQ(UiEnsureSeed(record.get()), KV_OK);
        ASSERT_EQ(UiParamEnc(record.get()), KV_OK);
        c.change(record.get());
        // Taken after the change, so the comparison below shows that a refused record is left
        // exactly as it came: still marked encrypted, with no partly decrypted payload.
        auto before = NewRecord();
        std::memcpy(before.get(), record.get(), sizeof *before);
        EXPECT_EQ(UiParamDec(record.get()), KV_ERR_VERIFY_FAILED);
        EXPECT_EQ(std::memcmp(before.get(), record.get(), sizeof *before), 0);
    }
}

TEST(UiChannel, ParametersOfAUiChannel) {
    // Left uninitialised on purpose of the checks below: the mode, size and name they read have to
    // come from UiChannelParam.
    BlkCommInitParamTag param;
    ASSERT_TRUE(UiChannelParam("1234_Korvanite", &param));
    EXPECT_EQ(param.mode, KV_COMM_MODE_PLAIN);
    EXPECT_EQ(param.shm.dataSize, KV_UI_CHANNEL_SIZE);
    EXPECT_STREQ(param.shm.name, "1234_Korvanite");
    EXPECT_FALSE(UiChannelParam("", &param));
    // A name of 300 characters is refused, not cut, since a shortened name would denote another
    // channel.
    EXPECT_FALSE(UiChannelParam(std::string(300, 'n').c_str(), &param));
}

}  // namespace
