#pragma once
// Commands of the second token family, laid out byte by byte as its driver sends them, for the
// simulation's tests (independent of the driver's builders). Numbers of RSA commands are
// given big-endian here and sent least significant byte first.

#include <cstdint>
#include <initializer_list>
#include <string>

#include "KvSimWire.h"

namespace KvSim {
namespace Apdu2 {

// header then data with a one-byte Lc, or with an extended Lc (00 high low); an extended Le
// (two bytes) after the data when le is not negative.
Bytes Short(std::initializer_list<uint8_t> header, const Bytes& data);
Bytes Extended(std::initializer_list<uint8_t> header, const Bytes& data, int le = -1);
Bytes Reversed(Bytes b);

Bytes GetInfo();
Bytes Serial();
Bytes SelectMf();
Bytes SelectDf(uint16_t id);
Bytes SelectEf(uint16_t id);
Bytes GetChallenge(uint8_t le);
Bytes ExternalAuth(uint8_t keyId, const Bytes& cryptogram);
// CREATE FILE as the driver fills it: a DF, a transparent EF, a key file (0014 carries the
// bytes 02 20 00 0F, others zeros), an RSA or SM2 key file (bits 1024 or 2048; SM2 256).
Bytes CreateDf(uint16_t id, uint16_t size);
Bytes CreateBinary(uint16_t id, uint16_t size);
Bytes CreateKeyFile(uint16_t id);
Bytes CreateRsaFile(uint16_t id, bool isPrivate, size_t bits);
Bytes CreateSm2File(uint16_t id, bool isPrivate);
Bytes DeleteFile(uint16_t id);
Bytes ClearDf();
Bytes ReadBinary(uint16_t offset, uint8_t le);
Bytes UpdateBinary(uint16_t offset, const Bytes& data);
// WRITE KEY: installing a record (type, id, use, tries, 00, value) into key file 00 fileLow; a
// plain update (type, id, 00, value); the MAC'd update with its MAC.
Bytes InstallKey(uint8_t fileLow, uint8_t type, uint8_t id, const Bytes& use, uint8_t tries,
                 const Bytes& value);
Bytes UpdateKey(uint8_t fileLow, uint8_t type, uint8_t id, const Bytes& value);
Bytes UpdateKeySecure(uint8_t fileLow, uint8_t type, uint8_t id, const Bytes& value,
                      const Bytes& mac);
Bytes Verify(const Bytes& pinValue);
Bytes ChangePin(const Bytes& oldValue, const Bytes& newValue);
Bytes ReloadPin(const Bytes& pinValue, const Bytes& mac);

// RSA.
Bytes RsaGenerate(uint8_t p1, uint8_t p2);
Bytes RsaStore(uint8_t p1, uint8_t part, const Bytes& bigEndian);  // extended for 256 bytes
Bytes RsaGet(uint8_t p1, uint8_t part, size_t le);                 // extended Le above 255
Bytes RsaPublic(const Bytes& bigEndianBlock);
Bytes RsaPrivate(const Bytes& bigEndianBlock);
// SM2.
Bytes Sm2Generate(uint8_t p1, uint8_t p2);
Bytes Sm2Store(bool isPrivate, const Bytes& key);
Bytes Sm2Get(uint8_t p1, uint8_t p2, uint8_t le);
Bytes Sm2Encrypt(const Bytes& plain);
Bytes Sm2Decrypt(const Bytes& cipher);
Bytes Sm2Sign(const Bytes& digest);
Bytes Sm2Verify(const Bytes& digest, const Bytes& rs);
// The agreement command of a container (files 0C, 0D), role 0 initiator, 1 responder.
Bytes Sm2Agree(uint8_t role, const Bytes& ownId, const Bytes& peerId, const Bytes& peerTempPoint,
               const Bytes& peerPoint, const Bytes& ownTempX, const Bytes& ownTempScalar);
// 80 F3 (ECB) P1 00 encrypt / 01 decrypt, algorithm byte 00 SSF33, 01 SM1, 02 SM4.
Bytes Cipher(uint8_t p1, uint8_t alg, const Bytes& key, const Bytes& data);

}  // namespace Apdu2
}  // namespace KvSim
