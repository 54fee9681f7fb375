#pragma once
// Access to a container's keys, the steps every key function of a container shares:
//   K1  the container number (low four bits of the container id) is 1 or 2;
//   K2  the token opened by the handle's USB device name, the MF step;
//   K3  the application DF, its EF01, the container table read whole;
//   K4  the container DF selected;
//   K5  the application's cached user PIN presented again.
// After a key change the table is written back: MF, application DF, EF01 anew.

#include "skf2/skf/frame/Skf2Call.h"
#include "skf2/skf/frame/Skf2Records.h"

class CSkf2ContainerKeys {
public:
    // The live handle (a null or dead one: SAR_INVALIDHANDLEERR), then K1 to K3.
    ULONG Open(const void* hContainer);
    // K4, K5.
    ULONG SelectContainer() { return token.SelectDf(h->conId); }
    ULONG ProveUser();
    // The table with its changes written back.
    ULONG StoreTable();

    Skf2ContainerRecord& Record() { return table.Record(number); }
    zr_handle* card() const { return token.get(); }

    ZQ_SKF_HANDLE* h = nullptr;
    CSkf2Token token;
    CSkf2ContainerTable table;
    int number = 0;
};

// A handle for functions that work with any live handle's token: the handle checked, the
// token opened and brought to the MF (K2).
ULONG Skf2OpenAnyHandle(const void* handle, ZQ_SKF_HANDLE** h, CSkf2Token* token);
