/*
 * Prints code 5 as 0x00000005 through snprintf, leaving the stream's format flags alone.
 */
#include "slot/client/KvSlotRc.h"

#include <cstdio>
#include <ostream>

std::ostream& operator<<(std::ostream& out, KvSlotRc rc) {
    char text[sizeof "0x00000000"];
    std::snprintf(text, sizeof text, "0x%08X", rc.code());
    return out << text;
}
