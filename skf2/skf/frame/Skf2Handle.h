#pragma once
// The record behind every handle the driver gives out (device, application, container, session
// key, agreement, digest), and the registry of the live ones.
//
// A handle is a pointer to one heap record, zero-filled before its fields are set, so the
// fields a kind of handle does not use are zero. Functions accept any live handle where a
// handle is expected and let the fields they need decide (a device handle carries application
// id 0, whose selection fails). A handle is live from its creation until a close function
// releases it: the record is then wiped and freed, and the value answers
// SAR_INVALIDHANDLEERR like any value the driver never gave out. The registry and the records
// are used only under the process lock.

#include <cstdint>

#include "skf2/crypto/Skf2Sha1.h"
#include "skf2/crypto/Skf2Sha256.h"
#include "skf2/crypto/Skf2Sm3.h"
#include "skf2/usb/ZrTransport.h"

constexpr uint16_t SKF2_HANDLE_MAGIC = 0x1980;
constexpr size_t SKF2_SERIAL_TEXT_MAX = 32;
constexpr size_t SKF2_SESSION_KEY_MAX = 256;
constexpr size_t SKF2_CIPHER_KEY = 16;  // the ciphers use the first 16 key bytes
constexpr size_t SKF2_IV_MAX = 32;
constexpr size_t SKF2_BLOCK = 16;
constexpr size_t SKF2_ID_MAX = 32;

// Cipher and digest states.
constexpr uint32_t SKF2_STATE_WORKING = 0;
constexpr uint32_t SKF2_STATE_CIPHER_DONE = 1;
constexpr uint32_t SKF2_STATE_DIGEST_DONE = 3;

struct ZQ_SKF_HANDLE {
    char usbName[ZR_NAME_MAX];          // every call opens the token by it
    char serial[SKF2_SERIAL_TEXT_MAX];  // the token's entry in m_devauth
    uint16_t appId;
    uint16_t conId;  // low four bits: the container number, 1 or 2
    uint16_t magic;
    uint32_t createRights;  // application handles
    uint32_t algId;         // session-key and agreement handles; 0: no key
    uint32_t padding;       // set at cipher initialisation
    uint8_t key[SKF2_SESSION_KEY_MAX];
    uint32_t ivLen;
    uint8_t iv[SKF2_IV_MAX];
    uint32_t heldLen;  // input held back by the multi-part ciphers
    uint32_t state;
    uint8_t held[SKF2_BLOCK];
    // Key agreement: the initiator's own ID and temporary pair (X || Y, scalar).
    uint32_t ownIdLen;
    uint8_t ownId[SKF2_ID_MAX];
    uint8_t tempPublic[64];
    uint8_t tempPrivate[32];
    // Digests: the algorithm, the signer's ID and public key for SM3 with Z, the states.
    uint32_t digestAlg;
    uint32_t userIdLen;
    uint8_t userId[SKF2_ID_MAX];
    uint32_t publicKeyLen;
    uint8_t publicX[32];
    uint8_t publicY[32];
    SM3_CONTEXT sm3;
    SHA256_SOFT_TAG sha256;
    SHA1Context sha1;
    // A device handle: SKF_ConnectDev's, counted in the token's m_devauth entry.
    bool device;
};

// A new live record: zero-filled, the USB device name and serial text of `from`, the magic;
// null when memory runs out.
ZQ_SKF_HANDLE* Skf2NewHandle(const ZQ_SKF_HANDLE& from);
// The same from the names alone.
ZQ_SKF_HANDLE* Skf2NewHandle(const char* usbName, const char* serial);
// The live record behind `h`, or null.
ZQ_SKF_HANDLE* Skf2LiveHandle(const void* h);
// Wipes and frees a live record; its value is no handle any more.
void Skf2ReleaseHandle(ZQ_SKF_HANDLE* h);
// The container number of a container handle (1 or 2), or 0.
int Skf2ContainerNumber(const ZQ_SKF_HANDLE& h);

// A session-key handle: the names and (with `withIds`) the application and container ids of
// `from`, the algorithm as the caller named it and up to SKF2_SESSION_KEY_MAX key bytes.
// SAR_OK, SAR_INVALIDPARAMERR (no room for `out`, a key too long) or SAR_MEMORYERR.
uint32_t Skf2NewKeyHandle(const ZQ_SKF_HANDLE& from, bool withIds, uint32_t algId,
                          const uint8_t* key, size_t keyLen, void** out);
