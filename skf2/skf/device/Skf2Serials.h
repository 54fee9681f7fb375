#pragma once
// The SKF names of the attached tokens: the serial texts of the first four tokens the transport
// lists (Skf2UsbNames), read by opening each in turn (each under the device lock).

#include <string>
#include <vector>

#include "gmt0016/gmt0016.h"

// What a reading does with a listed token that cannot be opened or gives no serial: leaves it
// out (a listing names only tokens that answer), or names it by the serial text this process read
// from it before, when there is one (a wait's reading: a token pulled out while the wait begins
// must still be named, or its removal is never reported).
enum class EnSkf2Unanswered { kLeftOut, kNamedIfKnown };

// The serial texts of `names`, in order, into `serials`. A token that cannot be opened or gives
// no serial is handled as `unanswered` says; when some were left out, the names are read once
// more and the second reading stands. A token in use elsewhere (the device lock or its interface
// held past the wait) is named by the serial text this process read from it before; one never read
// answers the whole listing SAR_TIMEOUTERR (busy: try again), never a list without it. The wait is
// bounded once for the whole listing, and a known token is not waited for. SAR_FILEERR when the
// device lock cannot be had at all (no directory of the user's own can hold it).
ULONG Skf2SerialsOf(const std::vector<std::string>& names, std::vector<std::string>* serials,
                    EnSkf2Unanswered unanswered);
