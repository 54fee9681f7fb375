#include "SlotKeys.h"
#include "SlotTableGroups.h"

void SlotFillKeyEntries(SlotFunctionList& table) {
    SlotSetEntry(table, SlotFnId::CntGenKey, SlotCntGenKey);
    SlotSetEntry(table, SlotFnId::CntReadPubKey, SlotCntReadPubKey);
    SlotSetEntry(table, SlotFnId::CntReadEncryptedPubKey, SlotCntReadEncryptedPubKey);
    SlotSetEntry(table, SlotFnId::CntWritePubKey, SlotCntWritePubKey);
    SlotSetEntry(table, SlotFnId::CntWritePriKey, SlotCntWritePriKey);
    SlotSetEntry(table, SlotFnId::CntEnc, SlotCntEnc);
    SlotSetEntry(table, SlotFnId::CntDec, SlotCntDec);
    SlotSetEntry(table, SlotFnId::GenTempAsymKey, SlotGenTempAsymKey);
    SlotSetEntry(table, SlotFnId::CntEnvImportAsymKey, SlotCntEnvImportAsymKey);
    SlotSetEntry(table, SlotFnId::SKeyOperationInit, SlotSKeyOperationInit);
    SlotSetEntry(table, SlotFnId::SKeyOperationUpdate, SlotSKeyOperationUpdate);
    SlotSetEntry(table, SlotFnId::SKeyOperationFinal, SlotSKeyOperationFinal);
    SlotSetEntry(table, SlotFnId::CntGetDevSignature, SlotCntGetDevSignature);
    SlotSetEntry(table, SlotFnId::CntCheckKeypairMatch, SlotCntCheckKeypairMatch);
    SlotSetEntry(table, SlotFnId::CntEnvImportAsymKeyWithKeySpec,
                 SlotCntEnvImportAsymKeyWithKeySpec);
    SlotSetEntry(table, SlotFnId::SKeyCreate, SlotSKeyCreate);
    SlotSetEntry(table, SlotFnId::SKeyExport, SlotSKeyExport);
    SlotSetEntry(table, SlotFnId::SKeyImport, SlotSKeyImport);
    SlotSetEntry(table, SlotFnId::SKeyDestroy, SlotSKeyDestroy);
    SlotSetEntry(table, SlotFnId::SKeyFind, SlotSKeyFind);
    SlotSetEntry(table, SlotFnId::Sm2KeyAgreeGenData, SlotSm2KeyAgreeGenData);
    SlotSetEntry(table, SlotFnId::Sm2KeyAgreeGenDataAndKey, SlotSm2KeyAgreeGenDataAndKey);
    SlotSetEntry(table, SlotFnId::Sm2KeyAgreeGenKey, SlotSm2KeyAgreeGenKey);
    SlotSetEntry(table, SlotFnId::GenTempAsymKey2, SlotGenTempAsymKey2);
    SlotSetEntry(table, SlotFnId::CntReadPubKey2, SlotCntReadPubKey2);
    SlotSetEntry(table, SlotFnId::CntWriteAsymKey, SlotCntWriteAsymKey);
    SlotSetEntry(table, SlotFnId::CntEnvImportAsymKey2, SlotCntEnvImportAsymKey2);
    SlotSetEntry(table, SlotFnId::SKeyCreateHandle, SlotSKeyCreateHandle);
}
