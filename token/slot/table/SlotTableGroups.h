#pragma once
// Each group of slot functions writes its own entries into the table; SlotGetFunctionList calls
// every group. A group owns the header that declares its functions and its SlotCall_ stubs.

#include "SlotFunctionList.h"

void SlotFillLibraryEntries(SlotFunctionList& table);   // library, devices, events
void SlotFillPinEntries(SlotFunctionList& table);       // PINs, PIN cache
void SlotFillStoreEntries(SlotFunctionList& table);     // applications, containers, files, objects
void SlotFillHashEntries(SlotFunctionList& table);      // hash contexts, signing, verification
void SlotFillDevParamEntries(SlotFunctionList& table);  // device level, parameters, fingerprints
void SlotFillDialogEntries(SlotFunctionList& table);    // user-interface slot functions
void SlotFillKeyEntries(SlotFunctionList& table);  // key pairs, ciphers, session keys, agreement
