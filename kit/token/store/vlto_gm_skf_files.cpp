/*
 * Stores and fetches whole files in the application a context has open. The seal and licence
 * functions only choose a file name and hand over to GM_SKF_CTX_SetFileIntoCryptoDevice or
 * GM_SKF_CTX_GetFileFromCryptoDevice, so argument checks, library calls and error codes are
 * decided in those two. A write runs delete, create, write; a read asks for the file's size first
 * and then fetches the content.
 */
#include <cstdio>

#include "base/drav_c_codes.h"
#include "base/drav_c_field.h"
#include "device/vlto_gm_skf_internal.h"
#include "token/common/drav_token_common.h"
#include "token/store/vlto_gm_skf_store.h"

namespace {

constexpr ULONG kEveryoneReads = 0xFF;
constexpr ULONG kUserWrites = 0x10;
constexpr size_t kNameSize = 260;

// Every kind other than 2 and 3 shares one file, so writing kind 0 replaces what kind 1 stored.
const char* l_sealFile(uint32_t kind) {
    switch (kind) {
        case 2:
            return "Picture";
        case 3:
            return "CertChain";
        default:
            return "Cert";
    }
}

// "Picture<index>" into a name field.
void l_indexedPicture(int32_t index, char (&name)[kNameSize]) {
    // The index is not range-checked: -1 gives "Picture-1". The longest result,
    // "Picture-2147483648", has 18 characters and fits easily. "Picture0" is a different file from
    // the plain "Picture" of kind 2.
    snprintf(name, sizeof(name), "Picture%d", index);
}

}  // namespace

long GM_SKF_CTX_SetFileIntoCryptoDevice(GM_SKF_CTX* ctx, const char* name,
                                        const unsigned char* data, uint32_t length) {
    if (!drav_c_ctxHasApplicationHandles(ctx)) {
        return DRAV_E_FILE_WRITE;
    }
    // All three functions are looked up, and the arguments checked, before anything is deleted. A
    // library lacking one of them, or a bad name, thus leaves the existing file untouched.
    const auto deleteFile = GM_SKF_BIND(ctx->module, SKF_DeleteFile);
    const auto createFile = GM_SKF_BIND(ctx->module, SKF_CreateFile);
    const auto writeFile = GM_SKF_BIND(ctx->module, SKF_WriteFile);
    if (deleteFile == nullptr || createFile == nullptr || writeFile == nullptr) {
        return DRAV_E_NOT_SUPPORTED;
    }
    char field[kNameSize];
    if (!drav_c_copyField(field, name) || (data == nullptr && length > 0)) {
        return DRAV_E_INVALID_ARGUMENT;
    }
    DRAV_DEBUG("GM_SKF_CTX_SetFileIntoCryptoDevice:", 0);
    // A file that is not there yet is no failure.
    ULONG rc = deleteFile(ctx->hApplication, field);
    DRAV_LOG("SKF_DeleteFileProc end:", rc);
    // The file is created with exactly the data's length, which is why the old one has to go
    // first: new content may have another size.
    rc = createFile(ctx->hApplication, field, length, kEveryoneReads, kUserWrites);
    DRAV_LOG("SKF_CreateFileProc end:", rc);
    if (rc != SAR_OK) {
        return drav_c_skfResult(rc);
    }
    // An empty file is complete once created.
    if (length == 0) {
        return DRAV_OK;
    }
    // One call writes everything from offset 0; there is no loop over smaller pieces.
    rc = writeFile(ctx->hApplication, field, 0, const_cast<BYTE*>(data), length);
    DRAV_LOG("SKF_WriteFileProc end:", rc);
    return drav_c_skfResult(rc);
}

long GM_SKF_CTX_GetFileFromCryptoDevice(GM_SKF_CTX* ctx, const char* name, unsigned char* out,
                                        uint32_t* length) {
    if (!drav_c_ctxHasApplicationHandles(ctx)) {
        return DRAV_E_FILE_READ;
    }
    const auto getFileInfo = GM_SKF_BIND(ctx->module, SKF_GetFileInfo);
    const auto readFile = GM_SKF_BIND(ctx->module, SKF_ReadFile);
    if (getFileInfo == nullptr || readFile == nullptr) {
        return DRAV_E_NOT_SUPPORTED;
    }
    char field[kNameSize];
    if (!drav_c_copyField(field, name) || length == nullptr) {
        return DRAV_E_INVALID_ARGUMENT;
    }
    DRAV_DEBUG("SKF_GetFileInfoProc start:", 0);
    FILEATTRIBUTE info{};
    ULONG rc = getFileInfo(ctx->hApplication, field, &info);
    DRAV_LOG("SKF_GetFileInfoProc end:", rc);
    if (rc != SAR_OK) {
        return drav_c_skfResult(rc);
    }
    // The size query ends here, before any content is read, and ignores the value the caller had
    // in length.
    if (out == nullptr) {
        *length = info.FileSize;
        return DRAV_OK;
    }
    // For a 1000-byte file, a capacity of 600 is answered with 1000 and nothing is read, so the
    // caller can retry with a larger buffer.
    if (*length < info.FileSize) {
        *length = info.FileSize;
        return DRAV_E_BUFFER_TOO_SMALL;
    }
    DRAV_DEBUG("SKF_ReadFileProc start:", 0);
    ULONG size = *length;
    // The request is for the file's size, while size carries the buffer's capacity in and the
    // count the library reports out. That count is what the caller receives on success.
    rc = readFile(ctx->hApplication, field, 0, info.FileSize, out, &size);
    DRAV_LOG("SKF_ReadFileProc end:", rc);
    if (rc == SAR_OK) {
        *length = size;
    }
    return drav_c_skfResult(rc);
}

long GM_SKF_CTX_SetSealInfo(GM_SKF_CTX* ctx, uint32_t kind, const unsigned char* data,
                            uint32_t length) {
    return GM_SKF_CTX_SetFileIntoCryptoDevice(ctx, l_sealFile(kind), data, length);
}

long GM_SKF_CTX_GetSealInfo(GM_SKF_CTX* ctx, uint32_t kind, unsigned char* out, uint32_t* length) {
    return GM_SKF_CTX_GetFileFromCryptoDevice(ctx, l_sealFile(kind), out, length);
}

long GM_SKF_CTX_SetSealInfoEx(GM_SKF_CTX* ctx, int32_t index, const unsigned char* data,
                              uint32_t length) {
    char name[kNameSize];
    l_indexedPicture(index, name);
    return GM_SKF_CTX_SetFileIntoCryptoDevice(ctx, name, data, length);
}

long GM_SKF_CTX_GetSealInfoEx(GM_SKF_CTX* ctx, int32_t index, unsigned char* out,
                              uint32_t* length) {
    char name[kNameSize];
    l_indexedPicture(index, name);
    return GM_SKF_CTX_GetFileFromCryptoDevice(ctx, name, out, length);
}

long GM_SKF_CTX_SetLicence(GM_SKF_CTX* ctx, const unsigned char* data, uint32_t length) {
    // Replaces the whole record; a caller changing part of it must read it, edit it and pass all
    // of it back.
    return GM_SKF_CTX_SetFileIntoCryptoDevice(ctx, DRAV_LICENCE_FILE, data, length);
}
