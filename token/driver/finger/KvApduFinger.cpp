/*
 * Builds the fingerprint commands, which share one instruction byte and are told apart by P1, with
 * P2 choosing a variant. Enrolment and verification are only started here; their progress is
 * fetched afterwards with the poll, and the cancel command ends a running operation. Listing is
 * the one call with a structured answer, which is walked group by group into the caller's records.
 * Some status words are turned into success, a second attempt or another error code before the
 * caller sees them.
 */
#include "driver/finger/KvApduFinger.h"

#include <cstring>

#include "driver/apdu/KvApduCmd.h"

namespace {

// These constants already include KV_ERR_CARD_BASE, so they compare directly with the result of
// Send.
constexpr uint32_t kNoneEnrolled = KV_ERR_CARD_BASE | 0x6A83;
constexpr uint32_t kNoRelease = KV_ERR_CARD_BASE | 0x6A86;
constexpr uint32_t kCacheUnknown = KV_ERR_CARD_BASE | 0x6A8C;
constexpr uint32_t kWrongCredential = KV_ERR_CARD_BASE | 0x6300;
constexpr uint32_t kMismatch = KV_ERR_CARD_BASE | 0x63C0;
// One index byte and a 16-byte alias make 17 bytes.
constexpr uint32_t kEntryWithAlias = 1 + KV_FP_ALIAS_LEN;
constexpr uint32_t kSmallestList = 1 + 1 + kEntryWithAlias;

// Always fills the whole 16-byte field: a 5-byte alias is followed by 11 zeros, and a 20-byte one
// loses its last 4 bytes.
void PutAlias(CKvApduCmd& cmd, const uint8_t* alias, uint32_t length) {
    const uint32_t used = length < KV_FP_ALIAS_LEN ? length : KV_FP_ALIAS_LEN;
    cmd.Bytes(alias, used).Zeros(KV_FP_ALIAS_LEN - used);
}

void ClearGroup(BlkTokFpGroupTag* group, uint32_t type) {
    std::memset(group, 0, sizeof(*group));
    group->type = static_cast<uint8_t>(type);
}

// One group of the list answer into a record.
uint32_t ReadGroup(CKvApduReader& reader, bool aliases, BlkTokFpGroupTag* group) {
    const uint32_t entrySize = aliases ? kEntryWithAlias : 1;
    const uint8_t* head = reader.Bytes(1);
    // A missing length byte becomes length 0, so both cases are caught by the single test below.
    const uint32_t length = head != nullptr ? head[0] : 0;
    const uint8_t* body = reader.Bytes(length);
    // The body is a type byte plus whole entries. With aliases, length 35 leaves 35 % 17 = 1 and
    // holds two entries. Without them the entry size is 1, both remainders are 0 and any non-zero
    // length fits. Rejecting 0 also keeps length - 1 below from wrapping round.
    if (body == nullptr || length == 0 || length % entrySize != 1 % entrySize) {
        return KV_ERR_APDU_MALFORMED;
    }
    const uint32_t entries = (length - 1) / entrySize;
    // Must stay ahead of the copy loop, since the record has room for only 10 entries.
    if (entries > KV_FP_MAX_ENTRIES) {
        return KV_ERR_APDU_TOO_LONG;
    }
    ClearGroup(group, body[0]);
    group->count = static_cast<uint8_t>(entries);
    group->hasAliases = aliases ? 1 : 0;
    for (uint32_t k = 0; k < entries; ++k) {
        const uint8_t* entry = body + 1 + k * entrySize;
        group->entries[k].index = entry[0];
        // Without aliases this copies 0 bytes and the alias keeps the zeros from ClearGroup. The
        // `zero` byte after a full 16-byte alias stays 0 as well, so the alias can be read as
        // terminated text.
        std::memcpy(group->entries[k].alias, entry + 1, entrySize - 1);
    }
    return KV_OK;
}

}  // namespace

uint32_t KvApduFpEnum(uint32_t device, uint32_t app, uint32_t type, bool aliases,
                      BlkTokFpGroupTag* groups, uint32_t* count) {
    const bool all = type == KV_FP_TYPE_ALL;
    if (groups == nullptr || count == nullptr || *count == 0) {
        return KV_ERR_APDU_BAD_ARG;
    }
    // Bit 0x80 of P1 asks for aliases. P2 is 0 for all types and 1 for a single one, and only then
    // does the type byte follow the id.
    CKvApduCmd cmd(0x80, 0x57, aliases ? 0x80 : 0x00, all ? 0x00 : 0x01, KvApduForm::kShort);
    cmd.U16(app);
    if (!all) {
        cmd.U8(type);
    }
    CKvApduAnswer answer;
    const uint32_t rc = cmd.Send(device, KvApduPath::kHook, &answer);
    // No enrolled fingerprint counts as success. Because *count keeps its input value, the caller
    // recognises this case by the zero count inside the records; any records past those cleared
    // here keep their old contents.
    if (rc == kNoneEnrolled) {
        ClearGroup(&groups[0], all ? 0 : type);
        if (all && *count >= 2) {
            ClearGroup(&groups[1], 1);
        }
        return KV_OK;
    }
    if (rc != KV_OK) {
        return rc;
    }
    if (answer.Length() < kSmallestList) {
        return KV_ERR_APDU_MALFORMED;
    }
    CKvApduReader reader(answer);
    uint32_t filled = 0;
    while (reader.Remaining() != 0) {
        // Checked before the next record is written. On this or any later error the groups already
        // read stay in the caller's records, but *count is not updated.
        if (filled == *count) {
            return KV_ERR_APDU_TOO_LONG;
        }
        const uint32_t groupRc = ReadGroup(reader, aliases, &groups[filled]);
        if (groupRc != KV_OK) {
            return groupRc;
        }
        ++filled;
    }
    *count = filled;
    return KV_OK;
}

uint32_t KvApduFpGetInfo(uint32_t device, uint32_t app, uint32_t type, bool reset,
                         uint32_t* remaining, uint32_t* maximum, uint32_t* defaultFlag) {
    CKvApduAnswer answer;
    const uint32_t rc = CKvApduCmd(0x80, 0x57, 0x01, 0x00, KvApduForm::kShort)
                            .U16(app)
                            .U8(type)
                            .U8(reset ? 0x03 : 0x00)
                            .Send(device, KvApduPath::kHook, &answer);
    if (rc != KV_OK) {
        return rc;
    }
    CKvApduReader reader(answer);
    uint32_t max = 0;
    uint32_t left = 0;
    const uint8_t* flag = nullptr;
    // The answer gives the maximum first, the reverse of the parameter order. All three fields are
    // read before any output is written, so a short answer changes nothing.
    if (!reader.U16(&max) || !reader.U16(&left) || (flag = reader.Bytes(1)) == nullptr) {
        return KV_ERR_APDU_MALFORMED;
    }
    if (maximum != nullptr) {
        *maximum = max;
    }
    if (remaining != nullptr) {
        *remaining = left;
    }
    if (defaultFlag != nullptr) {
        *defaultFlag = flag[0] != 0 ? 2 : 0;
    }
    return KV_OK;
}

uint32_t KvApduFpRegister(uint32_t device, uint32_t app, uint32_t type, uint32_t index,
                          const BlkTokFpEnrolTag* params) {
    if (params == nullptr) {
        return KV_ERR_APDU_BAD_ARG;
    }
    const bool third = params->withValue3 != 0;
    // P2 is 0x00 when the third value is sent and 0x01 when it is not. The data is 24 bytes
    // without it and 26 with it.
    CKvApduCmd cmd(0x80, 0x57, 0x02, third ? 0x00 : 0x01, KvApduForm::kShort);
    cmd.U16(app).U8(type).U8(index);
    // The strnlen limit keeps the scan inside the 17-byte field even when the text has no
    // terminator.
    PutAlias(cmd, reinterpret_cast<const uint8_t*>(params->alias),
             static_cast<uint32_t>(strnlen(params->alias, KV_FP_ALIAS_LEN)));
    cmd.U16(params->value1).U16(params->value2);
    if (third) {
        cmd.U16(params->value3 & 0xFFFF);
    }
    return cmd.Send(device, KvApduPath::kHook);
}

uint32_t KvApduFpVerify(uint32_t device, uint32_t app, uint32_t type, bool releasedValue) {
    if (releasedValue) {
        const uint32_t rc = CKvApduCmd(0x80, 0x57, 0x03, 0x02, KvApduForm::kShort)
                                .U16(app)
                                .U8(type)
                                .U16(0)
                                .Send(device, KvApduPath::kHook);
        // Only the 6A86 status falls through to the plain form. Success and every other error end
        // the call here, so a refused verification is not started a second time.
        if (rc != kNoRelease) {
            return rc;
        }
    }
    return CKvApduCmd(0x80, 0x57, 0x03, 0x01, KvApduForm::kShort)
        .U16(app)
        .U8(type)
        .Send(device, KvApduPath::kHook);
}

uint32_t KvApduFpDelete(uint32_t device, uint32_t app, uint32_t type, uint32_t index) {
    const bool all = index == KV_FP_INDEX_ALL;
    // Deleting all of a type leaves the index out of the data instead of sending 0xFF, so 0xFF
    // cannot name a single fingerprint.
    CKvApduCmd cmd(0x80, 0x57, 0x04, all ? 0x00 : 0x01, KvApduForm::kShort);
    cmd.U16(app).U8(type);
    if (!all) {
        cmd.U8(index);
    }
    return cmd.Send(device, KvApduPath::kHook);
}

uint32_t KvApduFpCancel(uint32_t device) {
    return CKvApduCmd(0x80, 0x57, 0x05, 0x00, KvApduForm::kShort).Send(device, KvApduPath::kDirect);
}

uint32_t KvApduFpSetAlias(uint32_t device, uint32_t app, uint32_t type, uint32_t index,
                          const uint8_t* alias, uint32_t length) {
    // A null alias with length 0 is accepted and sends 16 zeros.
    if (alias == nullptr && length != 0) {
        return KV_ERR_APDU_BAD_ARG;
    }
    CKvApduCmd cmd(0x80, 0x57, 0x0B, 0x01, KvApduForm::kShort);
    cmd.U16(app).U8(type).U8(index);
    PutAlias(cmd, alias, length);
    return cmd.Send(device, KvApduPath::kDirect);
}

uint32_t KvApduFpCacheVerify(uint32_t device, uint32_t app, uint32_t type, KvHashAlgId hash,
                             const uint8_t* credential, uint32_t length) {
    if (credential == nullptr || length != KV_FP_CREDENTIAL_LEN) {
        return KV_ERR_APDU_BAD_ARG;
    }
    const uint32_t rc = CKvApduCmd(0x80, 0x57, 0x0D, 0x00, KvApduForm::kShort)
                            .U16(app)
                            .U8(type)
                            .U8(KvTokHashCode(hash))
                            .Bytes(credential, length)
                            .Send(device, KvApduPath::kHook);
    // Both statuses mean that the cached credential cannot be used, and they share one error code
    // so that callers can tell this from a wrong credential. The 6300 status is reported as 63C0;
    // other results, success included, pass unchanged.
    if (rc == kNoneEnrolled || rc == kCacheUnknown) {
        return KV_ERR_TOK_FP_CACHE_REFUSED;
    }
    return rc == kWrongCredential ? kMismatch : rc;
}

uint32_t KvApduFpPoll(uint32_t device, uint8_t* answer, uint32_t* answerLen) {
    // Four FF bytes mark a poll rather than a command, so it goes straight to KvTokTransmit
    // instead of through CKvApduCmd. The wait of 1300 is 0x0514, stored as 14 05 00 00 on a
    // little-endian host.
    uint8_t poll[8] = {0xFF, 0xFF, 0xFF, 0xFF};
    const uint32_t wait = KV_FP_POLL_MS;
    std::memcpy(poll + 4, &wait, sizeof(wait));  // the device layer reads it in host order
    return KvTokTransmit(device, poll, sizeof(poll), answer, answerLen);
}
