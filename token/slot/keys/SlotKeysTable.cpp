/*
 * Puts the container-key, session-key and SM2 agreement functions into the slot function table
 * that the caller passes in. Each row gives SlotSetEntry a position id and a function as template
 * arguments, so the pairing is fixed when the code is compiled and only the table is chosen at run
 * time. The rows share nothing but that table and each names a position of its own, so none builds
 * on an earlier one.
 */
#include "SlotKeys.h"
#include "SlotTableGroups.h"

void SlotFillKeyEntries(SlotFunctionList& table) {
    SlotSetEntry<SlotFnId::CntGenKey, SlotCntGenKey>(table);
    SlotSetEntry<SlotFnId::CntReadPubKey, SlotCntReadPubKey>(table);
    SlotSetEntry<SlotFnId::CntReadEncryptedPubKey, SlotCntReadEncryptedPubKey>(table);
    SlotSetEntry<SlotFnId::CntWritePubKey, SlotCntWritePubKey>(table);
    SlotSetEntry<SlotFnId::CntWritePriKey, SlotCntWritePriKey>(table);
    SlotSetEntry<SlotFnId::CntEnc, SlotCntEnc>(table);
    SlotSetEntry<SlotFnId::CntDec, SlotCntDec>(table);
    SlotSetEntry<SlotFnId::GenTempAsymKey, SlotGenTempAsymKey>(table);
    SlotSetEntry<SlotFnId::CntEnvImportAsymKey, SlotCntEnvImportAsymKey>(table);
    SlotSetEntry<SlotFnId::SKeyOperationInit, SlotSKeyOperationInit>(table);
    SlotSetEntry<SlotFnId::SKeyOperationUpdate, SlotSKeyOperationUpdate>(table);
    SlotSetEntry<SlotFnId::SKeyOperationFinal, SlotSKeyOperationFinal>(table);
    SlotSetEntry<SlotFnId::CntGetDevSignature, SlotCntGetDevSignature>(table);
    SlotSetEntry<SlotFnId::CntCheckKeypairMatch, SlotCntCheckKeypairMatch>(table);
    SlotSetEntry<SlotFnId::CntEnvImportAsymKeyWithKeySpec, SlotCntEnvImportAsymKeyWithKeySpec>(
        table);
    SlotSetEntry<SlotFnId::SKeyCreate, SlotSKeyCreate>(table);
    SlotSetEntry<SlotFnId::SKeyExport, SlotSKeyExport>(table);
    SlotSetEntry<SlotFnId::SKeyImport, SlotSKeyImport>(table);
    SlotSetEntry<SlotFnId::SKeyDestroy, SlotSKeyDestroy>(table);
    SlotSetEntry<SlotFnId::SKeyFind, SlotSKeyFind>(table);
    SlotSetEntry<SlotFnId::Sm2KeyAgreeGenData, SlotSm2KeyAgreeGenData>(table);
    SlotSetEntry<SlotFnId::Sm2KeyAgreeGenDataAndKey, SlotSm2KeyAgreeGenDataAndKey>(table);
    SlotSetEntry<SlotFnId::Sm2KeyAgreeGenKey, SlotSm2KeyAgreeGenKey>(table);
    // The functions ending in 2 have ids of their own beside GenTempAsymKey, CntReadPubKey and
    // CntEnvImportAsymKey; id and function must come from the same variant, or callers of that
    // position reach the other one.
    SlotSetEntry<SlotFnId::GenTempAsymKey2, SlotGenTempAsymKey2>(table);
    SlotSetEntry<SlotFnId::CntReadPubKey2, SlotCntReadPubKey2>(table);
    SlotSetEntry<SlotFnId::CntWriteAsymKey, SlotCntWriteAsymKey>(table);
    SlotSetEntry<SlotFnId::CntEnvImportAsymKey2, SlotCntEnvImportAsymKey2>(table);
    SlotSetEntry<SlotFnId::SKeyCreateHandle, SlotSKeyCreateHandle>(table);
}
