#pragma once
// Configuration ids of the shipped table (common/platform/config/gen/ConfigProjVELTO.txt) that the
// programs read as settings. Message and dialog texts are read by their numeric ids.

#include <cstdint>

// Names and identity (texts unless noted).
constexpr uint32_t KV_CFG_ID_TOKEN_NOUN = 0x010002;    // "USBKey"
constexpr uint32_t KV_CFG_ID_PIN_NOUN = 0x010003;      // "PIN"
constexpr uint32_t KV_CFG_ID_USER_NOUN = 0x010004;     // "User"
constexpr uint32_t KV_CFG_ID_ADMIN_NOUN = 0x010005;    // "Admin"
constexpr uint32_t KV_CFG_ID_MANUFACTURER = 0x010006;  // "Korvanite"
constexpr uint32_t KV_CFG_ID_VERSION = 0x01000D;       // differs per program
constexpr uint32_t KV_CFG_ID_PRODUCT_TEXT = 0x01000F;
constexpr uint32_t KV_CFG_ID_FLAG_WORD = 0x040001;     // u32: initial-PIN flag bits
constexpr uint32_t KV_CFG_ID_EDITION_CODE = 0x04000E;  // u32: the letters "OTLV"

// PIN, key and label limits (u8) and defaults (byte strings: secrets, never shown or logged).
constexpr uint32_t KV_CFG_ID_USER_PIN_DEFAULT = 0x000012;
constexpr uint32_t KV_CFG_ID_ADMIN_PIN_DEFAULT = 0x000015;
constexpr uint32_t KV_CFG_ID_DEVICE_KEY_DEFAULT = 0x000018;
constexpr uint32_t KV_CFG_ID_USER_PIN_MIN = 0x020010;
constexpr uint32_t KV_CFG_ID_USER_PIN_MAX = 0x020011;
constexpr uint32_t KV_CFG_ID_ADMIN_PIN_MIN = 0x020013;
constexpr uint32_t KV_CFG_ID_ADMIN_PIN_MAX = 0x020014;
constexpr uint32_t KV_CFG_ID_DEVICE_KEY_MIN = 0x020016;
constexpr uint32_t KV_CFG_ID_DEVICE_KEY_MAX = 0x020017;
constexpr uint32_t KV_CFG_ID_LABEL_MIN = 0x020019;
constexpr uint32_t KV_CFG_ID_LABEL_MAX = 0x02001A;

// Token library settings.
constexpr uint32_t KV_CFG_ID_INITIAL_PIN = 0x10002F;  // bytes: count, {length, digits}...
// Text "HID=vvvvpppp|vvvvpppp" (also "PCSC=", "SCSI=" lists): the USB devices accepted. It is
// the single source of the maker's USB vendor id (4B56) and product ids (C102, FD01).
constexpr uint32_t KV_CFG_ID_USB_ALLOW_LIST = 0x110002;
constexpr uint32_t KV_CFG_ID_USB_DENY_LIST = 0x110003;  // not in the shipped table
constexpr uint32_t KV_CFG_ID_DEVICE_NAME = 0x110005;    // not in the shipped table
constexpr uint32_t KV_CFG_ID_P11_LIBRARY_TEXT = 0x11002D;
constexpr uint32_t KV_CFG_ID_P11_TOKEN_MODEL = 0x11002E;
constexpr uint32_t KV_CFG_ID_SWITCH_A = 0x120006;        // u8
constexpr uint32_t KV_CFG_ID_PIN_CACHE_MODE = 0x120007;  // u8
constexpr uint32_t KV_CFG_ID_POLICY_1 = 0x120009;        // u8 policy values of the triples
constexpr uint32_t KV_CFG_ID_POLICY_6 = 0x12000A;
constexpr uint32_t KV_CFG_ID_POLICY_2 = 0x12000B;
constexpr uint32_t KV_CFG_ID_POLICY_3 = 0x12000C;
constexpr uint32_t KV_CFG_ID_POLICY_4 = 0x12000D;
constexpr uint32_t KV_CFG_ID_POLICY_7 = 0x120035;
constexpr uint32_t KV_CFG_ID_UI_OFF = 0x120010;           // u8
constexpr uint32_t KV_CFG_ID_UI_ASYNC = 0x120011;         // u8
constexpr uint32_t KV_CFG_ID_SWITCH_B = 0x120032;         // u8
constexpr uint32_t KV_CFG_ID_TRANSPORTS = 0x140001;       // u32: bit 0 HID, 1 CCID, 2 mass storage
constexpr uint32_t KV_CFG_ID_DEVICE_AUTH_ALG = 0x140030;  // u32

// UI service program: PIN rule switches (u8).
constexpr uint32_t KV_CFG_ID_PIN_ALLOW_ONE_CLASS = 0x220005;  // 0: digits-only/letters-only refused
constexpr uint32_t KV_CFG_ID_PIN_ALLOW_WEAK = 0x220008;       // non-zero: runs accepted on change
