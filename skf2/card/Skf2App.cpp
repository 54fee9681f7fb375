// Creating an application: its DF, its record files and its key files with the user PIN
// record and the three SO keys.
#include <cstring>

#include "skf2/card/Skf2BinFile.h"
#include "skf2/apdu/Skf2Commands.h"
#include "skf2/apdu/Skf2Exchange.h"
#include "skf2/card/Skf2FileLayout.h"
#include "skf2/card/Skf2Files.h"
#include "skf2/card/Skf2Pin.h"
#include "skf2/base/Skf2Wipe.h"

namespace {

constexpr uint8_t kClaVendor = 0x80;

// The new DF, or the existing one cleared after authenticating to it.
bool FreshDf(zr_handle* h, uint16_t appId) {
    if (!Skf2SelectDf(h, appId)) {
        return Skf2CreateFile(h, Skf2DfSpec(appId, SKF2_APP_DF_SIZE));
    }
    return ZQ_AuthDir(h) == 0 && Skf2ClearDf(h);
}

// A record file made and written whole.
bool RecordFile(zr_handle* h, uint16_t id, uint16_t size, const uint8_t* content, int length) {
    return Skf2CreateFile(h, Skf2BinaryFileSpec(id, size)) &&
           ZQ_WriteBinFile(h, content, length) == 0;
}

bool WriteKeyRecord(zr_handle* h, uint16_t keyFile, const uint8_t* record, uint8_t length) {
    uint8_t status[2];
    return Write_Key(h, kClaVendor, 0x00, static_cast<uint8_t>(keyFile), length, record, status) >=
               0 &&
           Skf2StatusWord(status) == SKF2_SW_OK;
}

// An SO key record: head (two bytes), four zeros, the retry limit, 00, the key.
bool WriteSoKey(zr_handle* h, uint16_t keyFile, uint8_t head0, uint8_t head1, uint8_t retry,
                const uint8_t key[SKF2_SO_KEY]) {
    Skf2Secret<8 + SKF2_SO_KEY> record;
    record.b[0] = head0;
    record.b[1] = head1;
    record.b[6] = retry;
    memcpy(record.b + 8, key, SKF2_SO_KEY);
    return WriteKeyRecord(h, keyFile, record.b, sizeof(record.b));
}

}  // namespace

int ZQ_CreateAPP(zr_handle* h, uint16_t appId, const char* soPin, int soRetry, const char* userPin,
                 int userRetry) {
    if (soPin == nullptr || userPin == nullptr || soRetry < 0 || soRetry > 0xFF || userRetry < 0 ||
        userRetry > 0xFF) {
        return -1;
    }
    const uint8_t so = static_cast<uint8_t>(soRetry);
    const uint8_t user = static_cast<uint8_t>(userRetry);
    uint8_t table[SKF2_CONTAINER_TABLE_LEN] = {so, so, user, user};
    const uint8_t files[SKF2_FILE_TABLE_LEN] = {};
    if (!FreshDf(h, appId) ||
        !RecordFile(h, SKF2_TABLE_EF, SKF2_APP_TABLE_SIZE, table, sizeof(table)) ||
        !RecordFile(h, SKF2_FILES_EF, SKF2_APP_FILES_SIZE, files, sizeof(files))) {
        return -1;
    }

    Skf2Secret<SKF2_SO_KEY> soKey;
    Skf2Secret<7> value;
    Skf2SoKey(soPin, soKey.b);
    translate(userPin, value.b);
    // The user PIN record: its head, the retry limit, 00, the value, FF FF.
    Skf2Secret<16> pinRecord;
    static const uint8_t kPinHead[] = {0x1F, 0x00, 0x1A, 0x01, 0x0F, 0x0F};
    memcpy(pinRecord.b, kPinHead, sizeof(kPinHead));
    pinRecord.b[6] = user;
    memcpy(pinRecord.b + 8, value.b, SKF2_USER_PIN_VALUE);
    pinRecord.b[14] = 0xFF;
    pinRecord.b[15] = 0xFF;

    if (!Skf2CreateFile(h, Skf2KeyFileSpec(SKF2_PIN_KEY_FILE))) {
        return -1;
    }
    if (!WriteKeyRecord(h, SKF2_PIN_KEY_FILE, pinRecord.b, sizeof(pinRecord.b))) {
        return SKF2_PIN_EXCHANGE_FAILED;
    }
    return WriteSoKey(h, SKF2_PIN_KEY_FILE, 0x01, 0x01, so, soKey.b) &&
                   Skf2CreateFile(h, Skf2KeyFileSpec(SKF2_SO_KEY_FILE)) &&
                   WriteSoKey(h, SKF2_SO_KEY_FILE, 0x01, 0x02, so, soKey.b) &&
                   WriteSoKey(h, SKF2_SO_KEY_FILE, 0x00, 0x03, so, soKey.b)
               ? 0
               : -1;
}
