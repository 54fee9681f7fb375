#include "SlotHash.h"
#include "SlotTableGroups.h"

void SlotFillHashEntries(SlotFunctionList& table) {
    SlotSetEntry(table, SlotFnId::CntSignHash, SlotCntSignHash);
    SlotSetEntry(table, SlotFnId::VerifySignHash, SlotVerifySignHash);
    SlotSetEntry(table, SlotFnId::HashInit, SlotHashInit);
    SlotSetEntry(table, SlotFnId::HashData, SlotHashData);
    SlotSetEntry(table, SlotFnId::HashGetValue, SlotHashGetValue);
    SlotSetEntry(table, SlotFnId::HashSetValue, SlotHashSetValue);
    SlotSetEntry(table, SlotFnId::HashGetDataType, SlotHashGetDataType);
    SlotSetEntry(table, SlotFnId::HashRelease, SlotHashRelease);
    SlotSetEntry(table, SlotFnId::VerifySignHash2, SlotVerifySignHash2);
}
