/*
 * Turns USB device names into serial texts by opening each token in turn and reading its BCD
 * number. What a token answers is noted under its USB name, and later readings fall back on that
 * text when the token is busy or, if the caller allows it, silent. A reading that left tokens out
 * is repeated in full once.
 */
#include "skf2/skf/device/Skf2Serials.h"

#include <algorithm>

#include "skf2/apdu/Skf2Serial.h"
#include "skf2/base/Skf2Clock.h"
#include "skf2/card/Skf2SerialBook.h"
#include "skf2/skf/frame/Skf2Call.h"
#include "skf2/usb/ZrTransport.h"

namespace {

// One reading of the serial texts; `missing` tells whether a token was left out because it did
// not answer (rather than being busy).
ULONG ReadSerials(const std::vector<std::string>& names, EnSkf2Unanswered unanswered,
                  std::vector<std::string>* serials, bool* missing) {
    serials->clear();
    *missing = false;
    const int64_t deadline = Skf2NowMs() + SKF2_LOCK_WAIT_MS;
    for (size_t i = 0; i < names.size() && i < ZR_MAX_DEVICES; ++i) {
        const std::string known = Skf2KnownSerial(names[i]);
        const int64_t left = std::max<int64_t>(deadline - Skf2NowMs(), 0);
        // A known token gets no wait because it can be named anyway; an unknown one gets what is
        // left of the shared deadline, down to 0.
        const int wait = known.empty() ? static_cast<int>(left) : 0;
        CSkf2Token token;
        const ULONG rc = token.Open(names[i].c_str(), wait);
        if (rc == SAR_TIMEOUTERR && !known.empty()) {
            serials->push_back(known);
            continue;
        }
        if (rc == SAR_TIMEOUTERR || rc == SAR_FILEERR) {
            return rc;
        }
        uint8_t bcd[4];
        // The serial is not asked for when the open failed, since there is no connection to ask
        // through.
        const bool ok = rc == SAR_OK && ZQ_GET_BCDSN(token.get(), bcd) == 0;
        token.Close();
        if (!ok) {
            if (unanswered == EnSkf2Unanswered::kNamedIfKnown && !known.empty()) {
                serials->push_back(known);
            } else {
                *missing = true;
            }
            continue;
        }
        char text[2 * sizeof(bcd) + 1];
        HextoStr(bcd, text, sizeof(bcd));
        Skf2NoteSerial(names[i], text);
        serials->emplace_back(text);
    }
    return SAR_OK;
}

}  // namespace

ULONG Skf2SerialsOf(const std::vector<std::string>& names, std::vector<std::string>* serials,
                    EnSkf2Unanswered unanswered) {
    bool missing = false;
    SKF2_TRY(ReadSerials(names, unanswered, serials, &missing));
    // A second reading for a token that failed to answer.
    return missing ? ReadSerials(names, unanswered, serials, &missing) : SAR_OK;
}
