/*
 * Builds a validity sequence from the given moment and the same moment 30 years later, both
 * written in one time form.
 */
#include <cstdio>

#include "crypto/pki/KvCertBuild.h"
#include "platform/encoding/KvDer.h"
#include "crypto/pki/KvPkiTree.h"

namespace {

constexpr uint32_t kYears = 30;
constexpr uint32_t kFirstGeneralizedYear = 2050;

bool IsLeap(uint32_t year) {
    return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

uint32_t AppendTime(BlkBerTreeTag* validity, const BlkSysTimeTag& t, bool generalized) {
    char text[32];
    KvTree node;
    uint32_t made = KV_OK;
    if (generalized) {
        std::snprintf(text, sizeof text, "%04d%02d%02d%02d%02d%02dZ", t.year, t.month, t.day,
                      t.hour, t.minute, t.second);
        made = KvDerTreeNewGeneralizedTime(text, node.out());
    } else {
        std::snprintf(text, sizeof text, "%02d%02d%02d%02d%02d%02dZ", t.year % 100, t.month, t.day,
                      t.hour, t.minute, t.second);
        made = KvDerTreeNewUtc(text, node.out());
    }
    return KvTreeAppend(validity, made, node);
}

}  // namespace

uint32_t KvCertNewValidity(const BlkSysTimeTag* now, BlkBerTreeTag** out) {
    if (now == nullptr || out == nullptr || KvTimeCheck(now) == nullptr) {
        return KV_ERR_INVALID_PARAM;
    }
    BlkSysTimeTag end = *now;
    end.year = static_cast<uint16_t>(end.year + kYears);
    // February 29 may not exist in the end year: 2024-02-29 plus 30 years would be 2054-02-29, so
    // the end becomes 2054-03-01.
    if (end.month == 2 && end.day == 29 && !IsLeap(end.year)) {
        end.month = 3;
        end.day = 1;
    }
    // One late date switches both times to the four-digit form: a start in 2019 ends in 2049 and
    // keeps two-digit years, while a start in 2020 ends in 2050 and makes both generalized.
    const bool generalized =
        now->year >= kFirstGeneralizedYear || end.year >= kFirstGeneralizedYear;
    KvTree validity;
    uint32_t rc = KvDerTreeNewSequence(validity.out());
    if (rc == KV_OK) {
        rc = AppendTime(validity.get(), *now, generalized);
    }
    if (rc == KV_OK) {
        rc = AppendTime(validity.get(), end, generalized);
    }
    // The caller receives the sequence, and its ownership, only once both times are in.
    if (rc == KV_OK) {
        *out = validity.release();
    }
    return rc;
}
