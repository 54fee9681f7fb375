// Pattern formatting of broken-down times (KvSysTimeFormat).

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/base/KvMem.h"
#include "platform/os/KvTime.h"

namespace {

// The printed fields a pattern letter can stand for.
struct Fields {
    char year[8];
    char month[8];
    char day[8];
    char hour[8];
    char hour12[8];
    char minute[8];
    char second[8];
    char milli[8];
    char micro[8];
    bool pm;
};

Fields PrintFields(const BlkSysTimeTag& t) {
    Fields f{};
    const int hour12 = t.hour % 12 == 0 ? 12 : t.hour % 12;
    std::snprintf(f.year, sizeof f.year, "%04d", t.year);
    std::snprintf(f.month, sizeof f.month, "%02d", t.month);
    std::snprintf(f.day, sizeof f.day, "%02d", t.day);
    std::snprintf(f.hour, sizeof f.hour, "%02d", t.hour);
    std::snprintf(f.hour12, sizeof f.hour12, "%02d", hour12);
    std::snprintf(f.minute, sizeof f.minute, "%02d", t.minute);
    std::snprintf(f.second, sizeof f.second, "%02d", t.second);
    std::snprintf(f.milli, sizeof f.milli, "%03d", t.millisecond);
    std::snprintf(f.micro, sizeof f.micro, "%03d", t.microsecond);
    f.pm = t.hour >= 12;
    return f;
}

size_t RunLength(const char* p, char letter) {
    size_t n = 0;
    while (p[n] == letter) {
        ++n;
    }
    return n;
}

// A two-digit field: each pair of letters gives the field, a single one gives it without
// its leading zero.
void PutPairs(std::string& out, size_t run, const char* field) {
    for (size_t i = 0; i < run / 2; ++i) {
        out += field;
    }
    if (run % 2 != 0) {
        out += field[0] == '0' ? field + 1 : field;
    }
}

// A three-digit field: each three letters give the field; one or two left stay as letters.
void PutTriples(std::string& out, size_t run, char letter, const char* field) {
    for (size_t i = 0; i < run / 3; ++i) {
        out += field;
    }
    out.append(run % 3, letter);
}

void PutYears(std::string& out, size_t run, const char* year) {
    for (size_t i = 0; i < run / 4; ++i) {
        out += year;
    }
    run %= 4;
    for (size_t i = 0; i < run / 2; ++i) {
        out += year + 2;
    }
    if (run % 2 != 0) {
        out += 'Y';
    }
}

void PutHalfDay(std::string& out, size_t run, bool pm) {
    for (size_t i = 0; i < run / 2; ++i) {
        out += pm ? "PM" : "AM";
    }
    if (run % 2 != 0) {
        out += pm ? 'P' : 'A';
    }
}

std::string Expand(const char* pattern, const Fields& f) {
    struct Letter {
        char letter;
        const char* field;
    };
    const Letter pairs[] = {{'M', f.month},  {'D', f.day},    {'H', f.hour},
                            {'h', f.hour12}, {'m', f.minute}, {'s', f.second}};
    std::string out;
    const char* p = pattern;
    while (*p != '\0') {
        // Each letter gets its turn once per position, in a fixed order; a letter whose
        // turn has passed is copied as it stands.
        size_t run = RunLength(p, 'Y');
        PutYears(out, run, f.year);
        p += run;
        for (const Letter& l : pairs) {
            run = RunLength(p, l.letter);
            PutPairs(out, run, l.field);
            p += run;
        }
        run = RunLength(p, 'S');
        PutTriples(out, run, 'S', f.milli);
        p += run;
        run = RunLength(p, 'u');
        PutTriples(out, run, 'u', f.micro);
        p += run;
        run = RunLength(p, 't');
        PutHalfDay(out, run, f.pm);
        p += run;
        if (*p != '\0') {
            out += *p++;
        }
    }
    return out;
}

}  // namespace

uint32_t KvSysTimeFormat(const BlkSysTimeTag* time, const char* pattern, char* out,
                         uint32_t* length) {
    if (length == nullptr || KvTimeCheck(time) == nullptr) {
        return KV_ERR_INVALID_PARAM;
    }
    char plain[64];
    std::string text;
    if (pattern == nullptr || *pattern == '\0') {
        std::snprintf(plain, sizeof plain, "%04d-%02d-%02d %02d:%02d:%02d", time->year, time->month,
                      time->day, time->hour, time->minute, time->second);
        text = plain;
    } else {
        text = Expand(pattern, PrintFields(*time));
    }
    return KvGetReturnString(text.c_str(), static_cast<uint32_t>(text.size()), out, length);
}
