/*
 * Binds the hash, signing and verification functions to their SlotFnId entries in the caller's
 * function table. A function added to this group needs its own SlotSetEntry line here.
 */
#include "SlotHash.h"
#include "SlotTableGroups.h"

void SlotFillHashEntries(SlotFunctionList& table) {
    SlotSetEntry<SlotFnId::CntSignHash, SlotCntSignHash>(table);
    SlotSetEntry<SlotFnId::VerifySignHash, SlotVerifySignHash>(table);
    SlotSetEntry<SlotFnId::HashInit, SlotHashInit>(table);
    SlotSetEntry<SlotFnId::HashData, SlotHashData>(table);
    SlotSetEntry<SlotFnId::HashGetValue, SlotHashGetValue>(table);
    SlotSetEntry<SlotFnId::HashSetValue, SlotHashSetValue>(table);
    SlotSetEntry<SlotFnId::HashGetDataType, SlotHashGetDataType>(table);
    SlotSetEntry<SlotFnId::HashRelease, SlotHashRelease>(table);
    SlotSetEntry<SlotFnId::VerifySignHash2, SlotVerifySignHash2>(table);
}
