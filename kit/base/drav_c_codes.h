#pragma once
// The kit's result codes, all in one place. Exports return them as a signed 64-bit value (a
// `long`) holding the 32-bit code, or -1 for a missing handle or context; the session and
// utility layer returns the same codes, or a GM/T 0016 status of the SKF library unchanged.
// Callers compare results as 32-bit codes.

#include <cstdint>

constexpr uint32_t DRAV_OK = 0;

// All bits set: a missing handle or context, and the few failures the kit reports as -1.
constexpr long DRAV_MISSING = -1;

constexpr uint32_t DRAV_E_NO_LIBRARY_FOR_KEYSN = 0x82080000;  // no loaded library serves it
constexpr uint32_t DRAV_E_MEMORY = 0x82080001;
constexpr uint32_t DRAV_E_NO_KEYSN_OR_APPLICATION = 0x82080002;  // also: PIN call, no area
constexpr uint32_t DRAV_E_PTX_WRONG_PIN = 0x82080003;
constexpr uint32_t DRAV_E_NO_CERTIFICATE = 0x82080006;
constexpr uint32_t DRAV_E_BUFFER_TOO_SMALL = 0x82080009;
constexpr uint32_t DRAV_E_SIGN = 0x8208000C;
constexpr uint32_t DRAV_E_SIGNATURE_INVALID = 0x8208000D;
constexpr uint32_t DRAV_E_DIGEST = 0x8208000E;
constexpr uint32_t DRAV_E_CERT_PARSE = 0x8208000F;
constexpr uint32_t DRAV_E_ENVELOPE = 0x82080010;
constexpr uint32_t DRAV_E_CERT_TIME = 0x82080012;
constexpr uint32_t DRAV_E_CHAIN_MISSING = 0x82080013;
constexpr uint32_t DRAV_E_BUNDLE = 0x82080014;
constexpr uint32_t DRAV_E_CHAIN_VERIFY = 0x82080015;
constexpr uint32_t DRAV_E_REVOKED = 0x82080016;
constexpr uint32_t DRAV_E_CRL = 0x82080017;
constexpr uint32_t DRAV_E_OCSP_UNREACHABLE = 0x82080018;
constexpr uint32_t DRAV_E_OCSP_REQUEST = 0x8208001A;
constexpr uint32_t DRAV_E_OCSP_RESPONSE = 0x8208001B;
constexpr uint32_t DRAV_E_OCSP_UNKNOWN = 0x8208001E;
constexpr uint32_t DRAV_E_CRYPTO = 0x8208001F;  // a software cipher or digest failed
constexpr uint32_t DRAV_E_SIGNER_CERT = 0x82080020;
constexpr uint32_t DRAV_E_NAME_ATTRIBUTE = 0x82080021;
constexpr uint32_t DRAV_E_EXTENSION = 0x82080023;
constexpr uint32_t DRAV_E_BASE64_ENCODE = 0x82080024;
constexpr uint32_t DRAV_E_BASE64_DECODE = 0x82080025;
constexpr uint32_t DRAV_E_PUBLIC_KEY_OP = 0x8208002D;
constexpr uint32_t DRAV_E_ALGORITHM_TEXT = 0x8208002E;
constexpr uint32_t DRAV_E_CONFIG = 0x82080035;
constexpr uint32_t DRAV_E_PREPARE = 0x82080038;
constexpr uint32_t DRAV_E_NO_LIBRARY = 0x82080039;  // a session without its SKF library
constexpr uint32_t DRAV_E_SM2_ENCODING = 0x8208003A;
constexpr uint32_t DRAV_E_OCSP_STATUS = 0x8208003B;
constexpr uint32_t DRAV_E_HTTP = 0x8208003C;
constexpr uint32_t DRAV_E_KEY_GENERATION = 0x82080040;
constexpr uint32_t DRAV_E_PUBLIC_KEY_EXPORT = 0x82080041;
constexpr uint32_t DRAV_E_CSR = 0x82080042;
constexpr uint32_t DRAV_E_KEY_PAIR = 0x82080046;
constexpr uint32_t DRAV_E_PTX_PIN_CHANGE = 0x82080047;
constexpr uint32_t DRAV_E_UNBLOCK = 0x82080048;
constexpr uint32_t DRAV_E_NO_TOKEN = 0x82080051;
constexpr uint32_t DRAV_E_DEVICE_AUTH = 0x82080059;
constexpr uint32_t DRAV_E_NOT_SUPPORTED = 0x8208005A;  // also: the library lacks an entry
constexpr uint32_t DRAV_E_INVALID_ARGUMENT = 0x8208005B;
constexpr uint32_t DRAV_E_PADDING = 0x8208005F;
constexpr uint32_t DRAV_E_FILE_WRITE = 0x82080060;
constexpr uint32_t DRAV_E_FILE_READ = 0x82080061;
constexpr uint32_t DRAV_E_HOST_FILE_OPEN = 0x82080070;
constexpr uint32_t DRAV_E_HOST_FILE_WRITE = 0x82080071;
constexpr uint32_t DRAV_E_JSON = 0x82080072;
constexpr uint32_t DRAV_E_PTX_CONTEXT = 0x82080073;
constexpr uint32_t DRAV_E_NO_RSA_DECRYPT = 0x820800FF;

// A 32-bit code as the exports that widen "with its sign" return it (0x8208xxxx becomes
// negative), and as most command handlers store it.
inline long drav_c_signExtend(uint32_t code) {
    return static_cast<long>(static_cast<int32_t>(code));
}
