// Application files by name: the file table says where each lives, with its rights and length.
// Reading, writing, creating and deleting need the rights the file or the application names.
#include <cstring>
#include <string>

#include "skf2/card/Skf2BinFile.h"
#include "skf2/skf/frame/Skf2Call.h"
#include "skf2/base/Skf2Diag.h"
#include "skf2/skf/store/Skf2FileTable.h"
#include "skf2/card/Skf2Files.h"
#include "skf2/skf/frame/Skf2Rights.h"
#include "skf2/skf/frame/Skf2SkfApi.h"
#include "skf2/skf/frame/Skf2Text.h"

namespace {

constexpr ULONG kSizeMax = 32765;        // beyond: a length error
constexpr ULONG kCreateSizeMax = 32640;  // beyond (up to kSizeMax): a parameter error
constexpr ULONG kWriteSizeMax = 32640;
// A write that would pass the end of the file: its data is longer than the file has room for.
constexpr ULONG kPastTheEnd = SAR_INDATALENERR;
constexpr size_t kLookupNameMax = 32;
// A free data file is taken again by a file whose size and 4 fit.
constexpr uint32_t kReuseSlack = 4;

// The application's file table read after the MF step (the file-table steps).
ULONG ReadFileTable(CSkf2Token& token, const ZQ_SKF_HANDLE& h, CSkf2FileTable* table) {
    SKF2_TRY(token.SelectDf(h.appId));
    SKF2_TRY(token.SelectEf(SKF2_FILE_TABLE_EF));
    return token.ReadRecord(table->b, sizeof(table->b), SAR_READFILEERR, SAR_FAIL);
}

ULONG WriteFileTable(CSkf2Token& token, const CSkf2FileTable& table, ULONG fail) {
    if (token.SelectEf(SKF2_FILE_TABLE_EF) != SAR_OK) {
        return SAR_FAIL;
    }
    return token.WriteRecord(table.b, sizeof(table.b), fail);
}

// What a function that takes a file name works with: the application's handle, the token at
// the MF and the file table.
struct AppFiles {
    ZQ_SKF_HANDLE* h = nullptr;
    CSkf2Token token;
    CSkf2FileTable table;
};

// The common opening of the functions that take a file name: the handle, the name (1 to 32
// characters), the token at the MF and the file table.
ULONG OpenFiles(HAPPLICATION hApplication, LPSTR name, AppFiles* f) {
    if (hApplication == nullptr) {
        return SAR_INVALIDHANDLEERR;
    }
    SKF2_TRY(Skf2CheckName(name, kLookupNameMax, SAR_INVALIDPARAMERR, SAR_NAMELENERR));
    SKF2_TRY(Skf2Live(hApplication, &f->h));
    SKF2_TRY(f->token.OpenAtMf(*f->h));
    return ReadFileTable(f->token, *f->h, &f->table);
}

// The same, and the entry of the file named, which must exist.
ULONG OpenFile(HAPPLICATION hApplication, LPSTR name, AppFiles* f, int* k) {
    SKF2_TRY(OpenFiles(hApplication, name, f));
    *k = f->table.Find(name);
    return *k >= 0 ? SAR_OK : SAR_FILE_NOT_EXIST;
}

// An entry for a new file of `size` bytes: a free one whose data file fits, or an unallocated
// one with a data file made now.
ULONG Allocate(CSkf2Token& token, CSkf2FileTable* table, ULONG size, int* k) {
    for (int i = 0; i < SKF2_FILES; ++i) {
        if (!table->InUse(i) && table->Allocated(i) &&
            static_cast<int32_t>(table->AllocatedSize(i)) >=
                static_cast<int32_t>(size + kReuseSlack)) {
            *k = i;
            return SAR_OK;
        }
    }
    for (int i = 0; i < SKF2_FILES; ++i) {
        if (!table->Allocated(i)) {
            if (ZQ_CreateBIN(token.get(), i, size + SKF2_FILE_ALLOCATION_EXTRA) != 0) {
                return SAR_NO_ROOM;
            }
            table->SetAllocatedSize(i, size + SKF2_FILE_ALLOCATION_EXTRA);
            *k = i;
            return SAR_OK;
        }
    }
    return SAR_NO_ROOM;
}

}  // namespace

ULONG SKF_CreateFile(HAPPLICATION hApplication, LPSTR szFileName, ULONG ulFileSize,
                     ULONG ulReadRights, ULONG ulWriteRights) {
    return Skf2Locked([&]() -> ULONG {
        if (hApplication == nullptr) {
            return SAR_INVALIDHANDLEERR;
        }
        SKF2_TRY(
            Skf2CheckName(szFileName, SKF2_FILE_NAME_MAX, SAR_INVALIDPARAMERR, SAR_NAMELENERR));
        if (ulFileSize == 0 || ulFileSize > kSizeMax) {
            return SAR_NAMELENERR;
        }
        if (ulFileSize > kCreateSizeMax || !Skf2RightsValid(ulReadRights) ||
            !Skf2RightsValid(ulWriteRights)) {
            return SAR_INVALIDPARAMERR;
        }
        AppFiles f;
        SKF2_TRY(OpenFiles(hApplication, szFileName, &f));
        if (f.table.Find(szFileName) >= 0) {
            return SAR_FILE_ALREADY_EXIST;
        }
        SKF2_TRY(Skf2ProveRights(f.token, *f.h, f.h->createRights));
        int k = -1;
        SKF2_TRY(Allocate(f.token, &f.table, ulFileSize, &k));
        f.table.Use(k, szFileName, ulFileSize, ulReadRights, ulWriteRights);
        return WriteFileTable(f.token, f.table, SAR_WRITEFILEERR);
    });
}

ULONG SKF_DeleteFile(HAPPLICATION hApplication, LPSTR szFileName) {
    return Skf2Locked([&]() -> ULONG {
        AppFiles f;
        int k = -1;
        SKF2_TRY(OpenFile(hApplication, szFileName, &f, &k));
        // Deleting takes the file's content: the right to write it.
        SKF2_TRY(Skf2ProveRights(f.token, *f.h, f.table.WriteRights(k)));
        // A data file the card keeps stays allocated for a later file.
        if (ZQ_DeleteBIN(f.token.get(), k) == 0) {
            f.table.SetAllocated(k, false);
        }
        f.table.Free(k);
        return WriteFileTable(f.token, f.table, SAR_FAIL);
    });
}

ULONG SKF_EnumFiles(HAPPLICATION hApplication, LPSTR szFileList, ULONG* pulSize) {
    return Skf2Locked([&]() -> ULONG {
        ZQ_SKF_HANDLE* h = nullptr;
        SKF2_TRY(Skf2Live(hApplication, &h));
        if (pulSize == nullptr) {
            return SAR_INVALIDPARAMERR;
        }
        CSkf2Token token;
        SKF2_TRY(token.OpenAtMf(*h));
        CSkf2FileTable table;
        SKF2_TRY(ReadFileTable(token, *h, &table));
        Skf2Diag("SKF_EnumFiles test, nReadLen=%d\n", static_cast<int>(sizeof(table.b)));
        token.Close();
        std::string list;
        for (int k = 0; k < SKF2_FILES; ++k) {
            if (table.InUse(k) && table.Name(k)[0] != '\0') {
                list.append(table.Name(k), strnlen(table.Name(k), SKF2_FILE_NAME_MAX + 1));
                list += '\0';
            }
        }
        list.append(list.empty() ? 2 : 1, '\0');
        return Skf2Output(list.data(), list.size(), szFileList, pulSize);
    });
}

ULONG SKF_GetFileInfo(HAPPLICATION hApplication, LPSTR szFileName, FILEATTRIBUTE* pFileInfo) {
    return Skf2Locked([&]() -> ULONG {
        if (pFileInfo == nullptr) {
            return SAR_INVALIDPARAMERR;
        }
        AppFiles f;
        int k = -1;
        SKF2_TRY(OpenFile(hApplication, szFileName, &f, &k));
        f.token.Close();
        memset(pFileInfo, 0, sizeof(*pFileInfo));
        Skf2CopyText(pFileInfo->FileName, sizeof(pFileInfo->FileName), f.table.Name(k));
        pFileInfo->FileSize = f.table.CreatedSize(k);
        pFileInfo->ReadRights = f.table.ReadRights(k);
        pFileInfo->WriteRights = f.table.WriteRights(k);
        return SAR_OK;
    });
}

ULONG SKF_ReadFile(HAPPLICATION hApplication, LPSTR szFileName, ULONG ulOffset, ULONG ulSize,
                   BYTE* pbOutData, ULONG* pulOutLen) {
    return Skf2Locked([&]() -> ULONG {
        if (pulOutLen == nullptr) {
            return SAR_INVALIDPARAMERR;
        }
        AppFiles f;
        int k = -1;
        SKF2_TRY(OpenFile(hApplication, szFileName, &f, &k));
        const uint32_t length = f.table.DataLength(k);
        if (ulOffset > length) {
            return SAR_INVALIDPARAMERR;
        }
        // The size asked, or what is left of the file when that is less (or 0 is asked).
        const uint32_t left = length - ulOffset;
        const uint32_t n = ulSize != 0 && ulSize < left ? ulSize : left;
        SKF2_TRY(Skf2ProveRights(f.token, *f.h, f.table.ReadRights(k)));
        if (pbOutData == nullptr || *pulOutLen < n) {
            return Skf2Output(nullptr, n, pbOutData, pulOutLen);
        }
        uint32_t done = 0;
        const int rc = ZQ_ReadBinFile_ex(f.token.get(), k, ulOffset, n, pbOutData, &done);
        *pulOutLen = done;
        return rc == 0 ? SAR_OK : SAR_READFILEERR;
    });
}

ULONG SKF_WriteFile(HAPPLICATION hApplication, LPSTR szFileName, ULONG ulOffset, BYTE* pbData,
                    ULONG ulSize) {
    return Skf2Locked([&]() -> ULONG {
        if (hApplication == nullptr) {
            return SAR_INVALIDHANDLEERR;
        }
        if (ulSize < 1 || ulSize > kWriteSizeMax || pbData == nullptr) {
            return SAR_INVALIDPARAMERR;
        }
        AppFiles f;
        int k = -1;
        SKF2_TRY(OpenFile(hApplication, szFileName, &f, &k));
        // A file keeps the size it was made with: a write past it is refused before the card
        // is asked, not left to grow the file into its data file's slack.
        const uint32_t size = f.table.CreatedSize(k);
        if (ulOffset > size || ulSize > size - ulOffset) {
            return kPastTheEnd;
        }
        SKF2_TRY(Skf2ProveRights(f.token, *f.h, f.table.WriteRights(k)));
        uint32_t done = 0;
        if (ZQ_WriteBinFile_ex(f.token.get(), k, ulOffset, pbData, ulSize, &done) != 0) {
            return SAR_WRITEFILEERR;
        }
        // Overwriting data inside the file keeps what lies behind it.
        f.table.Written(k, ulOffset + ulSize);
        return WriteFileTable(f.token, f.table, SAR_WRITEFILEERR);
    });
}
