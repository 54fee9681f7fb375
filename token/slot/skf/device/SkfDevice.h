#pragma once
// Device-level SKF operations that other SKF operations reuse.

#include "gmt0016/gmt0016.h"

// Devices are named "KVTOKEN" and the slot id in 8 hexadecimal digits.
constexpr uint32_t SKF_DEV_NAME_LEN = 15;
// ConnectDev of a well-formed name whose slot has no open device.
constexpr ULONG SKF_ERR_NO_DEVICE_IN_SLOT = 0x0A10000D;

// Whether the slot's device is there now (the slot list refreshed); *rc takes a listing failure.
bool SkfDeviceListed(uint32_t slot, uint32_t* rc);

ULONG KvSKF_EnumDev(BOOL bPresent, LPSTR szNameList, ULONG* pulSize);
ULONG KvSKF_ConnectDev(const char* szName, DEVHANDLE* phDev);
ULONG KvSKF_DisConnectDev(DEVHANDLE hDev);
ULONG KvSKF_GetDevInfo(DEVHANDLE hDev, DEVINFO* pDevInfo);
