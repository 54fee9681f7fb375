// Container commands and the certificates of a container.

#include <cstring>

#include "platform/base/KvMem.h"
#include "driver/apdu/KvApduCmd.h"
#include "driver/device/KvApduApp.h"
#include "driver/file/KvApduFile.h"

namespace {

// These are bare status words. A result from Send has to be compared with KV_ERR_CARD_BASE or-ed
// in, while KvApduNameList is given the bare word.
constexpr uint32_t kContainerExists = 0x6E02;
constexpr uint32_t kNoContainer = 0x6A94;

// Shared by the commands whose data is just the application id and a name. The name needs no
// length field because it is the last item. It is not checked here, so callers run KvTokNameOk
// first.
uint32_t NamedCommand(uint32_t device, uint8_t ins, uint32_t app, const uint8_t* name,
                      uint32_t length, CKvApduAnswer* answer) {
    return CKvApduCmd(0x80, ins, 0, 0, KvApduForm::kExtended)
        .U16(app)
        .Bytes(name, length)
        .Send(device, KvApduPath::kDirect, answer);
}

// Sends a named command whose answer begins with the 16-bit container id. *cnt is written only
// after the id has been read, so a failed command or a short answer leaves it as it was.
uint32_t ContainerId(uint32_t device, uint8_t ins, uint32_t app, const uint8_t* name,
                     uint32_t length, uint32_t* cnt) {
    CKvApduAnswer answer;
    const uint32_t rc = NamedCommand(device, ins, app, name, length, &answer);
    if (rc != KV_OK) {
        return rc;
    }
    uint32_t id = 0;
    CKvApduReader reader(answer);
    if (!reader.U16(&id)) {
        return KV_ERR_APDU_MALFORMED;
    }
    *cnt = id;
    return KV_OK;
}

// Reads a big-endian number byte by byte, which works at odd addresses and on hosts of either byte
// order: 00 01 04 00 gives 0x00010400. The casts come before the shifts because a byte of 0x80 or
// more, promoted to int, would be shifted into the sign bit.
uint32_t Be32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
           static_cast<uint32_t>(p[2]) << 8 | p[3];
}

}  // namespace

uint32_t KvApduCntCreate(uint32_t device, uint32_t app, const uint8_t* name, uint32_t length,
                         uint32_t* cnt) {
    if (!KvTokNameOk(name, length) || cnt == nullptr) {
        return KV_ERR_APDU_BAD_ARG;
    }
    const uint32_t rc = ContainerId(device, 0x40, app, name, length, cnt);
    // Only the status 6E02 leads to the open command; other failures go back to the caller
    // unchanged. The open's own result is then final, so success does not tell whether the
    // container is new.
    if (rc == (KV_ERR_CARD_BASE | kContainerExists)) {
        return ContainerId(device, 0x42, app, name, length, cnt);
    }
    return rc;
}

uint32_t KvApduCntOpen(uint32_t device, uint32_t app, const uint8_t* name, uint32_t length,
                       uint32_t* cnt) {
    if (!KvTokNameOk(name, length) || cnt == nullptr) {
        return KV_ERR_APDU_BAD_ARG;
    }
    return ContainerId(device, 0x42, app, name, length, cnt);
}

uint32_t KvApduCntClose(uint32_t device, uint32_t app, uint32_t cnt) {
    return CKvApduCmd(0x80, 0x44, 0, 0, KvApduForm::kExtended)
        .U16(app)
        .U16(cnt)
        .Send(device, KvApduPath::kDirect);
}

uint32_t KvApduCntEnum(uint32_t device, uint32_t app, uint8_t* out, uint32_t* outLen) {
    if (out == nullptr || outLen == nullptr) {
        return KV_ERR_APDU_BAD_ARG;
    }
    CKvApduAnswer answer;
    const uint32_t rc = CKvApduCmd(0x80, 0x46, 0, 0, KvApduForm::kExtended)
                            .U16(app)
                            .Send(device, KvApduPath::kDirect, &answer);
    // The result is passed on unchecked because KvApduNameList must see the 6A94 status to turn it
    // into an empty list. Returning early on an error would make an application without containers
    // look like a failure.
    return KvApduNameList(rc, kNoContainer, answer.Data(), answer.Length(), out, outLen);
}

uint32_t KvApduCntDelete(uint32_t device, uint32_t app, const uint8_t* name, uint32_t length) {
    if (!KvTokNameOk(name, length)) {
        return KV_ERR_APDU_BAD_ARG;
    }
    return NamedCommand(device, 0x48, app, name, length, nullptr);
}

uint32_t KvApduCntGetInfo(uint32_t device, uint32_t app, const uint8_t* name, uint32_t length,
                          BlkTokenCntInfoTag* info) {
    constexpr uint32_t kShortAnswer = 11;
    if (!KvTokNameOk(name, length) || info == nullptr) {
        return KV_ERR_APDU_BAD_ARG;
    }
    // Clearing happens after the argument checks but before the command, so a refused argument
    // leaves the record alone while a failed command leaves it zeroed. It also gives word11 and
    // word15 their value when the answer has just 11 bytes.
    std::memset(info, 0, sizeof(*info));
    CKvApduAnswer answer;
    const uint32_t rc = NamedCommand(device, 0x4A, app, name, length, &answer);
    if (rc != KV_OK) {
        return rc;
    }
    if (answer.Length() > sizeof(*info)) {
        return KV_ERR_APDU_MALFORMED;
    }
    const uint8_t* a = answer.Data();
    info->byte0 = a[0];
    info->signKeyWord = Be32(a + 1);
    info->exchKeyWord = Be32(a + 5);
    info->signCert = a[9];
    info->exchCert = a[10];
    if (answer.Length() > kShortAnswer) {
        info->word11 = Be32(a + 11);
        info->word15 = Be32(a + 15);
    }
    return KV_OK;
}

uint32_t KvApduWriteCert(uint32_t device, uint32_t app, uint32_t cnt, KvKeySpec keySpec,
                         const uint8_t* cert, uint32_t length) {
    if (cert == nullptr || length == 0) {
        return KV_ERR_APDU_BAD_ARG;
    }
    // The side byte and a 32-bit length come before the certificate, all in the data field. The
    // reading command carries the side in P1 instead, so the two layouts cannot be shared.
    return CKvApduCmd(0x80, 0x4C, 0, 0, KvApduForm::kExtended)
        .U16(app)
        .U16(cnt)
        .U8(KvApduSide(keySpec))
        .U32(length)
        .Bytes(cert, length)
        .Send(device, KvApduPath::kDirect);
}

uint32_t KvApduReadCert(uint32_t device, uint32_t app, uint32_t cnt, KvKeySpec keySpec,
                        uint8_t* out, uint32_t* outLen) {
    // A null buffer is refused outright, so this function cannot be called with a null `out` just
    // to ask for the length.
    if (out == nullptr || outLen == nullptr) {
        return KV_ERR_APDU_BAD_ARG;
    }
    CKvApduAnswer answer;
    const uint32_t rc = CKvApduCmd(0x80, 0x4E, KvApduSide(keySpec), 0, KvApduForm::kExtended)
                            .U16(app)
                            .U16(cnt)
                            .Send(device, KvApduPath::kDirect, &answer);
    if (rc != KV_OK) {
        return rc;
    }
    return KvApduPrefixed(answer, out, outLen);
}
