#pragma once
// What the card of the second token family keeps across power cycles (and the daemon keeps in
// its state file), and what it forgets without power. The card knows a tree of files under the
// MF: DFs, transparent EFs, key files holding key records, and key files for RSA and SM2 keys.
// Names, rights and the meaning of record files are the host's business.

#include <array>
#include <cstdint>
#include <list>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "KvSimWire.h"

namespace KvSim {

// File kinds by the file-type byte of CREATE FILE.
enum EnSim2Kind : uint8_t {
    kKind2Df = 0x01,
    kKind2Binary = 0x03,
    kKind2Keys = 0x0B,
    kKind2RsaPublic = 0x10,
    kKind2RsaPrivate = 0x11,
    kKind2Sm2Public = 0x18,
    kKind2Sm2Private = 0x19,
};

// Components of an RSA key by their index in the key commands; an SM2 key file keeps its
// point (X then Y) or its scalar under index 0.
enum EnSim2Part : uint8_t {
    kPartSm2 = 0,
    kPartE = 1,
    kPartN = 2,
    kPartP = 3,
    kPartQ = 4,
    kPartQinv = 5,
    kPartDp = 6,
    kPartDq = 7,
};

struct BlkSim2TriesTag {
    uint8_t max = 0;
    uint8_t left = 0;
};

// A record of a key file as WRITE KEY installs it: type, id, four bytes of use, the retry limit,
// a reserved byte, then the value. Type 1F is a PIN (its value ends at the first FF byte).
struct BlkSim2KeyTag {
    uint8_t type = 0;
    uint8_t id = 0;
    Bytes use;              // the four bytes after the id
    BlkSim2TriesTag tries;  // a PIN's own counter (SO keys count on their DF's)
    Bytes value;
};

constexpr uint8_t kKey2Pin = 0x1F;

struct BlkSim2FileTag {
    uint16_t id = 0;
    uint8_t kind = kKind2Binary;
    uint16_t size = 0;                // as created (DFs, transparent EFs and key files)
    uint8_t sizeCode = 0;             // RSA and SM2 key files: the size byte of their creation
    Bytes data;                       // a transparent EF's content, always of its size
    std::map<uint8_t, Bytes> parts;   // RSA and SM2 key files, by EnSim2Part, big-endian
    std::vector<BlkSim2KeyTag> keys;  // key files
    // DFs: their own authentication key (the MF's is the 16-byte device key, every other DF's
    // the 8-byte directory key), the device key's counter (MF), the counter of the SO keys in
    // the DF's key files, and the files inside.
    Bytes key0;
    BlkSim2TriesTag key0Tries;
    BlkSim2TriesTag so;
    std::list<BlkSim2FileTag> children;  // a list: files stay where they are while others come
};

constexpr uint16_t kMfId = 0x3F00;
using Sim2Path = std::vector<uint16_t>;  // DF ids below the MF; empty: the MF

struct BlkSim2CardTag {
    uint32_t serial = 0;  // the serial number of the serial record (below 10^8)
    uint8_t version[2] = {1, 0};
    uint32_t totalSpace = 131072;
    Bytes dirKey;  // key 0 of every DF the card creates (8 bytes, single DES)
    Bytes pinKey;  // the hosts' key of user PIN values, for provisioning (8 bytes, single DES)
    BlkSim2FileTag mf;
};

// Defaults of a new card (the README lists them).
extern const Bytes kSim2DefaultDeviceKey;  // ASCII "1234567812345678"
extern const Bytes kSim2DefaultDirKey;     // FE DC BA 98 76 54 32 10
extern const Bytes kSim2DefaultPinKey;     // 01 23 45 67 89 AB CD EF
constexpr uint8_t kSim2DeviceKeyTries = 10;
constexpr uint8_t kSim2MaxTries = 15;        // what a 63Cx status word can report
constexpr size_t kSim2PinValue = 6;          // bytes of a PIN as the card keeps it
constexpr uint32_t kSim2MaxSpace = 0x3FFFF;  // what GET INFO can report
constexpr uint32_t kSim2MaxSerial = 99999999;

// A card as issued: the MF with its device key and, when issued, its device record EF01 (no
// application, the label "vtoken").
BlkSim2CardTag NewCard2(uint32_t serial, bool issued);
// Bytes one file takes by itself (transparent EFs and key files by their size, key files of RSA
// and SM2 by their key size, a DF nothing), and all files below a DF.
uint32_t FileBytes2(const BlkSim2FileTag& f);
uint32_t UsedSpace2(const BlkSim2FileTag& df);
uint32_t FreeSpace2(const BlkSim2CardTag& card);

// Files of a DF.
BlkSim2FileTag* ChildOf(BlkSim2FileTag& df, uint16_t id);
BlkSim2FileTag* DfAt(BlkSim2CardTag& card, const Sim2Path& path);
// A new file in a DF (a DF gets the card's directory key); null when the id is taken.
BlkSim2FileTag* AddChild(BlkSim2CardTag& card, BlkSim2FileTag& df, uint16_t id, uint8_t kind,
                         uint16_t size, uint8_t sizeCode);
// Installs a key record into a key file, replacing one of the same id; SO keys set the DF's
// SO counter.
void InstallKey(BlkSim2FileTag& df, BlkSim2FileTag& keyFile, BlkSim2KeyTag key);
// A length-headed record file: two bytes of length, then the data (cut to the file's size).
void WriteHeaded(BlkSim2FileTag& ef, const Bytes& data);

// What the card forgets without power.
struct BlkSim2LiveTag {
    Sim2Path df;                                      // the current DF
    std::optional<uint16_t> ef;                       // the current EF of the current DF
    std::optional<std::array<uint8_t, 8>> challenge;  // of the command just before
    // DFs authenticated with their key 0 (the MF: the device), DFs whose user PIN was
    // verified, DFs whose SO key was proven. Each lasts while the current DF is that DF or
    // below it.
    std::set<Sim2Path> dirAuth;
    std::set<Sim2Path> userOk;
    std::set<Sim2Path> soOk;
    BlkSim2FileTag temp[6];  // the temporary key files 0001 to 0006
    // The key pairs made by the temporary generation commands, readable by the host.
    std::map<uint8_t, Bytes> tempRsa;
    size_t tempRsaBits = 0;
    Bytes tempSm2Point;
    Bytes tempSm2Scalar;
    Bytes held;  // an answer waiting for GET RESPONSE
    uint16_t heldSw = 0x9000;
};

// Text form of the content, one record per line (see KvSimRecord.h); secrets enciphered.
std::string SaveCard2(const BlkSim2CardTag& card);
bool LoadCard2(const std::vector<std::string>& lines, BlkSim2CardTag* card);

}  // namespace KvSim
