/*
 * Brings a container handle to the point where its keys can be used, holding handle, token and
 * table together so that StoreTable writes back the table that Open read.
 */
#include "skf2/skf/keys/Skf2ContainerKeys.h"

#include "skf2/skf/frame/Skf2Rights.h"
#include "skf2/skf/frame/Skf2Tables.h"

ULONG CSkf2ContainerKeys::Open(const void* hContainer) {
    SKF2_TRY(Skf2Live(hContainer, &h));
    number = Skf2ContainerNumber(*h);
    // Refused here because Record needs a number of 1 or 2.
    if (number == 0) {
        return SAR_INVALIDHANDLEERR;
    }
    SKF2_TRY(token.OpenAtMf(*h));
    return Skf2ReadTable(token, *h, &table);
}

ULONG CSkf2ContainerKeys::ProveUser() {
    return Skf2ProveUser(token, *h);
}

ULONG CSkf2ContainerKeys::StoreTable() {
    return Skf2StoreTable(token, *h, table);
}

ULONG Skf2OpenAnyHandle(const void* handle, ZQ_SKF_HANDLE** h, CSkf2Token* token) {
    SKF2_TRY(Skf2Live(handle, h));
    return token->OpenAtMf(**h);
}
