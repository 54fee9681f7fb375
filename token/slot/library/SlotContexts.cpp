// Until the contexts have their record, the list stores the items it is given and frees nothing
// it did not copy.
#include "SlotContexts.h"

void* SlotHashCtxCopy(const void* item) {
    return const_cast<void*>(item);
}

void SlotHashCtxFree(void* item) {
    (void)item;
}
