#pragma once
// Reading and writing the directory records on an open token (after the MF step).

#include "skf2/skf/frame/Skf2Call.h"
#include "skf2/skf/frame/Skf2Records.h"

// The device record: EF01 of the MF.
ULONG Skf2ReadDeviceRecord(CSkf2Token& token, CSkf2DeviceRecord* record);

// The application's container table: its DF, then EF01, read whole.
ULONG Skf2ReadTable(CSkf2Token& token, const ZQ_SKF_HANDLE& h, CSkf2ContainerTable* table);
// The live record behind a handle, its token opened at the MF and the application's container
// table read.
ULONG Skf2OpenTable(const void* handle, ZQ_SKF_HANDLE** h, CSkf2Token* token,
                    CSkf2ContainerTable* table);
// EF01 of the current application selected again and the table written back.
ULONG Skf2WriteTable(CSkf2Token& token, const CSkf2ContainerTable& table);
// After work in a container: the MF, the application DF and EF01 selected anew and the table
// written back.
ULONG Skf2StoreTable(CSkf2Token& token, const ZQ_SKF_HANDLE& h, const CSkf2ContainerTable& table);
