/*
 * Puts the 39 store functions into a slot function table that the caller owns, each under its
 * SlotFnId. The id decides the position, so the order of the lines carries no meaning, but each id
 * must stand beside the function of the same name. The table's entries have one untyped function
 * pointer type, so a caller has to convert an entry back to the exact signature before calling it.
 */
#include "SlotStore.h"
#include "SlotTableGroups.h"

void SlotFillStoreEntries(SlotFunctionList& table) {
    SlotSetEntry(table, SlotFnId::AppCreate, SlotAppCreate);
    SlotSetEntry(table, SlotFnId::AppEnum, SlotAppEnum);
    SlotSetEntry(table, SlotFnId::AppDelete, SlotAppDelete);
    SlotSetEntry(table, SlotFnId::AppOpen, SlotAppOpen);
    SlotSetEntry(table, SlotFnId::AppClose, SlotAppClose);
    SlotSetEntry(table, SlotFnId::AppGetInfo, SlotAppGetInfo);
    SlotSetEntry(table, SlotFnId::CntFind, SlotCntFind);
    SlotSetEntry(table, SlotFnId::CntCreate, SlotCntCreate);
    SlotSetEntry(table, SlotFnId::CntDelete, SlotCntDelete);
    SlotSetEntry(table, SlotFnId::CntList, SlotCntList);
    SlotSetEntry(table, SlotFnId::CntListName, SlotCntListName);
    SlotSetEntry(table, SlotFnId::CntWriteCert, SlotCntWriteCert);
    SlotSetEntry(table, SlotFnId::CntReadCert, SlotCntReadCert);
    SlotSetEntry(table, SlotFnId::CntGetInfo, SlotCntGetInfo);
    // The eight file functions from here to FileEnumName take an application handle first.
    SlotSetEntry(table, SlotFnId::FileCreateViaNameEx, SlotFileCreateViaNameEx);
    SlotSetEntry(table, SlotFnId::FileFindEx, SlotFileFindEx);
    SlotSetEntry(table, SlotFnId::FileGetAttrEx, SlotFileGetAttrEx);
    SlotSetEntry(table, SlotFnId::FileDelete, SlotFileDelete);
    SlotSetEntry(table, SlotFnId::FileRead, SlotFileRead);
    SlotSetEntry(table, SlotFnId::FileWrite, SlotFileWrite);
    SlotSetEntry(table, SlotFnId::FileGetName, SlotFileGetName);
    SlotSetEntry(table, SlotFnId::FileEnumName, SlotFileEnumName);
    // These six file functions take a slot instead, so they are not interchangeable with the ones
    // above.
    SlotSetEntry(table, SlotFnId::FileCreate, SlotFileCreate);
    SlotSetEntry(table, SlotFnId::FileFind, SlotFileFind);
    SlotSetEntry(table, SlotFnId::FileGetAttr, SlotFileGetAttr);
    SlotSetEntry(table, SlotFnId::FileCreateViaName, SlotFileCreateViaName);
    SlotSetEntry(table, SlotFnId::FileEnum, SlotFileEnum);
    SlotSetEntry(table, SlotFnId::SelectFile, SlotSelectFile);
    // Object functions: most take an application handle, but ObjectGetKeyPairId takes a container
    // handle and ObjectParseHandle a slot.
    SlotSetEntry(table, SlotFnId::ObjectList, SlotObjectList);
    SlotSetEntry(table, SlotFnId::ObjectFilter, SlotObjectFilter);
    SlotSetEntry(table, SlotFnId::ObjectRead, SlotObjectRead);
    SlotSetEntry(table, SlotFnId::ObjectWrite, SlotObjectWrite);
    SlotSetEntry(table, SlotFnId::ObjectCreate, SlotObjectCreate);
    SlotSetEntry(table, SlotFnId::ObjectDelete, SlotObjectDelete);
    SlotSetEntry(table, SlotFnId::ObjectGetKeyPairId, SlotObjectGetKeyPairId);
    SlotSetEntry(table, SlotFnId::ObjectGetCntHandle, SlotObjectGetCntHandle);
    SlotSetEntry(table, SlotFnId::ObjectGetHandle, SlotObjectGetHandle);
    SlotSetEntry(table, SlotFnId::ObjectParseHandle, SlotObjectParseHandle);
    // Works on either an application or a container handle, as its mode argument says.
    SlotSetEntry(table, SlotFnId::GetIdViaHandle, SlotGetIdViaHandle);
}
