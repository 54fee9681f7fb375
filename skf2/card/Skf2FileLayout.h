#pragma once
// The ids, sizes and CREATE FILE records of the files the driver makes on the card.

#include <cstdint>

#include "skf2/usb/ZrTransport.h"

// Record files of an application DF and of a container DF.
constexpr uint16_t SKF2_TABLE_EF = 0xEF01;
constexpr uint16_t SKF2_FILES_EF = 0xEF02;
constexpr uint16_t SKF2_APP_DF_SIZE = 0x7800;
constexpr uint16_t SKF2_CONTAINER_DF_SIZE = 0x1C00;
constexpr uint16_t SKF2_APP_TABLE_SIZE = 0x0100;
constexpr uint16_t SKF2_APP_FILES_SIZE = 0x0280;
constexpr uint16_t SKF2_CONTAINER_EF_SIZE = 0x0800;
constexpr int SKF2_CONTAINER_TABLE_LEN = 144;
constexpr int SKF2_FILE_TABLE_LEN = 520;

// Key files of an application: the user PIN record and SO key 1, SO keys 2 and 3.
constexpr uint16_t SKF2_PIN_KEY_FILE = 0x0014;
constexpr uint16_t SKF2_SO_KEY_FILE = 0x0015;

// Key files inside a container, and the card's temporary key files.
constexpr uint16_t SKF2_SM2_EXCHANGE_PUBLIC = 0x000A;
constexpr uint16_t SKF2_SM2_EXCHANGE_PRIVATE = 0x000B;
constexpr uint16_t SKF2_SM2_SIGN_PUBLIC = 0x000C;
constexpr uint16_t SKF2_SM2_SIGN_PRIVATE = 0x000D;
constexpr uint16_t SKF2_RSA_EXCHANGE_PUBLIC = 0x001A;
constexpr uint16_t SKF2_RSA_EXCHANGE_PRIVATE = 0x001B;
constexpr uint16_t SKF2_RSA_SIGN_PUBLIC = 0x001C;
constexpr uint16_t SKF2_RSA_SIGN_PRIVATE = 0x001D;
constexpr uint16_t SKF2_RSA_TEMP_PUBLIC_1024 = 0x0001;
constexpr uint16_t SKF2_RSA_TEMP_PRIVATE_1024 = 0x0002;
constexpr uint16_t SKF2_RSA_TEMP_PUBLIC_2048 = 0x0003;
constexpr uint16_t SKF2_RSA_TEMP_PRIVATE_2048 = 0x0004;
constexpr uint16_t SKF2_SM2_TEMP_PUBLIC = 0x0005;
constexpr uint16_t SKF2_SM2_TEMP_PRIVATE = 0x0006;

// One CREATE FILE: the file type (P2) and its data.
struct Skf2FileSpec {
    uint8_t type;
    uint8_t length;
    uint8_t data[14];
};

Skf2FileSpec Skf2DfSpec(uint16_t id, uint16_t size);
Skf2FileSpec Skf2BinaryFileSpec(uint16_t id, uint16_t size);
// Key file 0014 (access 02 20 00 0F) or 0015.
Skf2FileSpec Skf2KeyFileSpec(uint16_t id);
Skf2FileSpec Skf2RsaKeyFileSpec(uint16_t id, bool isPrivate, bool rsa2048);
Skf2FileSpec Skf2EccKeyFileSpec(uint16_t id, bool isPrivate);

// CREATE FILE answered 9000.
bool Skf2CreateFile(zr_handle* h, const Skf2FileSpec& spec);
// CLEAR DF answered 9000.
bool Skf2ClearDf(zr_handle* h);
