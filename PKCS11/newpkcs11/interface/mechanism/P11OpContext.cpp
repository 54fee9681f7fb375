#include "p11/mechanism/P11OpContext.h"

#include "p11/token/P11TokenServices.h"

void P11SlotHashRef::Reset() {
    if (handle_ != 0) {
        P11HashRelease(handle_);  // nothing to do about a context the slot layer lost already
        handle_ = 0;
    }
    finished_ = false;
}
