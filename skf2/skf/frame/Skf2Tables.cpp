/*
 * Moves the directory records between token and memory in whole-record transfers, selecting the
 * file before each one. A failing step ends the sequence with its code, so nothing is written
 * after a failed selection.
 */
#include "skf2/skf/frame/Skf2Tables.h"

ULONG Skf2ReadDeviceRecord(CSkf2Token& token, CSkf2DeviceRecord* record) {
    SKF2_TRY(token.SelectEf(SKF2_RECORD_EF));
    return token.ReadRecord(record->b, sizeof(record->b));
}

ULONG Skf2ReadTable(CSkf2Token& token, const ZQ_SKF_HANDLE& h, CSkf2ContainerTable* table) {
    SKF2_TRY(token.SelectDf(h.appId));
    SKF2_TRY(token.SelectEf(SKF2_RECORD_EF));
    return token.ReadRecord(table->b, sizeof(table->b));
}

ULONG Skf2OpenTable(const void* handle, ZQ_SKF_HANDLE** h, CSkf2Token* token,
                    CSkf2ContainerTable* table) {
    SKF2_TRY(Skf2Live(handle, h));
    // Opening at the MF gives the DF selection in Skf2ReadTable its starting point.
    SKF2_TRY(token->OpenAtMf(**h));
    return Skf2ReadTable(*token, **h, table);
}

ULONG Skf2WriteTable(CSkf2Token& token, const CSkf2ContainerTable& table) {
    SKF2_TRY(token.SelectEf(SKF2_RECORD_EF));
    return token.WriteRecord(table.b, sizeof(table.b));
}

ULONG Skf2StoreTable(CSkf2Token& token, const ZQ_SKF_HANDLE& h, const CSkf2ContainerTable& table) {
    // Going back to the MF makes the result independent of the DF left current.
    SKF2_TRY(token.SelectMf());
    SKF2_TRY(token.SelectDf(h.appId));
    return Skf2WriteTable(token, table);
}
