// Containers, their certificates, and random numbers. An application holds two containers;
// container n is a DF of the application (Skf2ContainerId) with the exchange certificate in
// EF01 and the signature certificate in EF02, described by record n of the container table.
#include <cstring>
#include <string>

#include "skf2/card/Skf2BinFile.h"
#include "skf2/skf/frame/Skf2Call.h"
#include "skf2/apdu/Skf2Commands.h"
#include "skf2/skf/frame/Skf2DevAuth.h"
#include "skf2/apdu/Skf2Exchange.h"
#include "skf2/card/Skf2FileLayout.h"
#include "skf2/card/Skf2Files.h"
#include "skf2/card/Skf2Pin.h"
#include "skf2/skf/frame/Skf2Rights.h"
#include "skf2/skf/frame/Skf2SkfApi.h"
#include "skf2/skf/frame/Skf2Tables.h"
#include "skf2/skf/frame/Skf2Text.h"

namespace {

constexpr size_t kLookupNameMax = 64;
// Checked before the token is opened. SKF_ExportCertificate reads into kCertBuffer, twice this
// size.
constexpr ULONG kCertMax = 2048;
constexpr uint16_t kExchangeCertEf = 0xEF01;
constexpr uint16_t kSignCertEf = 0xEF02;
constexpr size_t kCertBuffer = 4096;
// Bytes asked for in one Get_Challenge; SKF_GenRandom takes any other count returned as a failure.
constexpr uint8_t kChallenge = 8;

// The handle, the token at the MF and the application's container table, for a function that
// takes a container name of 1 to `max` characters.
ULONG OpenNamed(HAPPLICATION hApplication, LPSTR name, size_t max, ZQ_SKF_HANDLE** h,
                CSkf2Token* token, CSkf2ContainerTable* table) {
    // Tested ahead of the name, so a call with a null handle and a bad name reports the handle.
    if (hApplication == nullptr) {
        return SAR_INVALIDHANDLEERR;
    }
    SKF2_TRY(Skf2CheckName(name, max, SAR_INVALIDPARAMERR, SAR_NAMELENERR));
    return Skf2OpenTable(hApplication, h, token, table);
}

// The same for a container that must exist, and its number.
ULONG OpenExisting(HAPPLICATION hApplication, LPSTR name, ZQ_SKF_HANDLE** h, CSkf2Token* token,
                   CSkf2ContainerTable* table, int* n) {
    // The lookup limit is kLookupNameMax, not the SKF2_CONTAINER_NAME_MAX that creation uses: a
    // name within 64 characters that matches no record ends as SAR_FILE_NOT_EXIST, not as a length
    // error.
    SKF2_TRY(OpenNamed(hApplication, name, kLookupNameMax, h, token, table));
    *n = table->Find(name);
    // Containers are numbered from 1, which leaves 0 free to mean that no record has the name.
    return *n != 0 ? SAR_OK : SAR_FILE_NOT_EXIST;
}

// Makes a handle for container n out of the application's handle. It works from memory alone, so
// callers close the token first. *out is written only on success; when no handle can be had it
// keeps its old value.
ULONG NewContainerHandle(const ZQ_SKF_HANDLE& app, int n, HCONTAINER* out) {
    ZQ_SKF_HANDLE* c = Skf2NewHandle(app);
    if (c == nullptr) {
        return SAR_MEMORYERR;
    }
    c->appId = app.appId;
    c->conId = Skf2ContainerId(app.appId, n);
    *out = c;
    return SAR_OK;
}

// The container handle's token with its table read and its DF selected.
ULONG OpenContainerDf(HCONTAINER hContainer, ZQ_SKF_HANDLE** h, CSkf2Token* token,
                      CSkf2ContainerTable* table) {
    SKF2_TRY(Skf2Live(hContainer, h));
    // A handle that stands for no container stops here, so callers can pass its number to
    // table.Record without testing for 0 again.
    if (Skf2ContainerNumber(**h) == 0) {
        return SAR_INVALIDHANDLEERR;
    }
    SKF2_TRY(token->OpenAtMf(**h));
    SKF2_TRY(Skf2ReadTable(*token, **h, table));
    // Selected last, after the table has been read, so that the container's DF is the current one
    // when the caller selects EF01 or EF02.
    return token->SelectDf((*h)->conId);
}

}  // namespace

ULONG SKF_CreateContainer(HAPPLICATION hApplication, LPSTR szContainerName,
                          HCONTAINER* phContainer) {
    return Skf2Locked([&]() -> ULONG {
        // A null hApplication is let through here so that OpenNamed answers it with the handle
        // error; the same test opens SKF_OpenContainer.
        if (phContainer == nullptr && hApplication != nullptr) {
            return SAR_INVALIDPARAMERR;
        }
        ZQ_SKF_HANDLE* h = nullptr;
        CSkf2Token token;
        CSkf2ContainerTable table;
        SKF2_TRY(
            OpenNamed(hApplication, szContainerName, SKF2_CONTAINER_NAME_MAX, &h, &token, &table));
        // Names are unique within the application, since every later lookup goes by name alone. A
        // duplicate is reported before any rights are asked for.
        if (table.Find(szContainerName) != 0) {
            return SAR_FILE_ALREADY_EXIST;
        }
        int n = 0;
        // The loop stops at the first record with an empty name: with record 1 in use and record 2
        // empty, n becomes 2. With no empty record n stays 0 and the application is full.
        for (int i = 1; i <= SKF2_CONTAINERS && n == 0; ++i) {
            if (table.Record(i).name[0] == '\0') {
                n = i;
            }
        }
        if (n == 0) {
            return SAR_NO_ROOM;
        }
        // This changes the table in memory only. A refusal of rights or a failure to build the DF
        // returns before Skf2StoreTable, so the card's table never shows the name.
        Skf2ContainerRecord& record = table.Record(n);
        memset(&record, 0, sizeof(record));
        Skf2CopyText(record.name, sizeof(record.name), szContainerName);
        // Containers belong to the user, within what the application lets be created.
        SKF2_TRY(Skf2ProveRights(token, *h, h->createRights));
        // When the application's create right is the user's, the call above has already proved the
        // user. Under any other right the user must be proved as well.
        if (h->createRights != SECURE_USER_ACCOUNT) {
            SKF2_TRY(Skf2ProveUser(token, *h));
        }
        // A DF left by an earlier container of this number is cleared and rebuilt.
        if (ZQ_CreateCON(token.get(), Skf2ContainerId(h->appId, n)) != 0) {
            return SAR_FAIL;
        }
        // Stored after the DF has been built, so a name in the card's table has a DF behind it.
        SKF2_TRY(Skf2StoreTable(token, *h, table));
        token.Close();
        return NewContainerHandle(*h, n, phContainer);
    });
}

ULONG SKF_DeleteContainer(HAPPLICATION hApplication, LPSTR szContainerName) {
    return Skf2Locked([&]() -> ULONG {
        ZQ_SKF_HANDLE* h = nullptr;
        CSkf2Token token;
        CSkf2ContainerTable table;
        int n = 0;
        SKF2_TRY(OpenExisting(hApplication, szContainerName, &h, &token, &table, &n));
        // An empty name is what marks a record as free for SKF_CreateContainer and hides it from
        // SKF_EnumContainer. The card still holds the old record until the table is stored at the
        // end.
        memset(&table.Record(n), 0, sizeof(Skf2ContainerRecord));
        SKF2_TRY(Skf2ProveUser(token, *h));
        // The keys and certificates go with the container: its DF is emptied first.
        SKF2_TRY(token.SelectDf(Skf2ContainerId(h->appId, n)));
        // Both calls depend on the container's DF selected just above. If either fails, the stored
        // table still lists the container, so the deletion can be asked for again.
        if (ZQ_AuthDir(token.get()) != 0 || !Skf2ClearDf(token.get())) {
            return SAR_FAIL;
        }
        return Skf2StoreTable(token, *h, table);
    });
}

ULONG SKF_OpenContainer(HAPPLICATION hApplication, LPSTR szContainerName, HCONTAINER* phContainer) {
    return Skf2Locked([&]() -> ULONG {
        if (phContainer == nullptr && hApplication != nullptr) {
            return SAR_INVALIDPARAMERR;
        }
        ZQ_SKF_HANDLE* h = nullptr;
        CSkf2Token token;
        CSkf2ContainerTable table;
        int n = 0;
        // Opening needs no proof of rights, only a record with this name; functions that change
        // the container prove the user themselves.
        SKF2_TRY(OpenExisting(hApplication, szContainerName, &h, &token, &table, &n));
        token.Close();
        return NewContainerHandle(*h, n, phContainer);
    });
}

ULONG SKF_CloseContainer(HCONTAINER hContainer) {
    return Skf2Locked([&]() -> ULONG {
        ZQ_SKF_HANDLE* h = nullptr;
        SKF2_TRY(Skf2LiveOnToken(hContainer, &h));
        Skf2CloseAnyHandle(h);
        return SAR_OK;
    });
}

ULONG SKF_EnumContainer(HAPPLICATION hApplication, LPSTR szContainerName, ULONG* pulSize) {
    return Skf2Locked([&]() -> ULONG {
        if (pulSize == nullptr && hApplication != nullptr) {
            return SAR_INVALIDPARAMERR;
        }
        ZQ_SKF_HANDLE* h = nullptr;
        CSkf2Token token;
        CSkf2ContainerTable table;
        SKF2_TRY(Skf2OpenTable(hApplication, &h, &token, &table));
        token.Close();
        std::string list;
        for (int n = 1; n <= SKF2_CONTAINERS; ++n) {
            const Skf2ContainerRecord& r = table.Record(n);
            if (r.name[0] != '\0') {
                // The length is bounded by the field, so a name that fills it without a terminator
                // is not read past its end.
                list.append(r.name, strnlen(r.name, sizeof(r.name)));
                list += '\0';
            }
        }
        // The list ends with an empty string: containers A and B give A, NUL, B, NUL, NUL, 5 bytes
        // in all. With no containers it is two NULs, so it is never shorter than 2 bytes.
        list.append(list.empty() ? 2 : 1, '\0');
        return Skf2Output(list.data(), list.size(), szContainerName, pulSize);
    });
}

ULONG SKF_GetContainerType(HCONTAINER hContainer, ULONG* pulContainerType) {
    return Skf2Locked([&]() -> ULONG {
        ZQ_SKF_HANDLE* h = nullptr;
        SKF2_TRY(Skf2Live(hContainer, &h));
        if (pulContainerType == nullptr) {
            return SAR_INVALIDPARAMERR;
        }
        // Worked out from the handle alone, so a handle that is not a container's is refused
        // before the token is opened.
        const int n = Skf2ContainerNumber(*h);
        if (n == 0) {
            return SAR_INVALIDHANDLEERR;
        }
        CSkf2Token token;
        CSkf2ContainerTable table;
        SKF2_TRY(Skf2OpenTable(hContainer, &h, &token, &table));
        token.Close();
        // Whatever is neither SKF2_KEY_NONE nor one of the two RSA types is reported as ECC, so a
        // further RSA type would have to be added to this test.
        const uint8_t type = table.Record(n).keyType;
        *pulContainerType = type == SKF2_KEY_NONE ? SKF_CONTAINER_TYPE_NONE
                            : type == SKF2_KEY_RSA1024 || type == SKF2_KEY_RSA2048
                                ? SKF_CONTAINER_TYPE_RSA
                                : SKF_CONTAINER_TYPE_ECC;
        return SAR_OK;
    });
}

// Takes no lock of its own, because SKF_GetContainerType does its work under Skf2Locked.
ULONG SKF_GetContianerType(HCONTAINER hContainer, ULONG* pulContainerType) {
    return SKF_GetContainerType(hContainer, pulContainerType);
}

// The only property given is the container type, with the same results and errors as
// SKF_GetContainerType.
ULONG SKF_GetContianerProperty(HCONTAINER hContainer, ULONG* pulContainerType) {
    return SKF_GetContainerType(hContainer, pulContainerType);
}

ULONG SKF_ImportCertificate(HCONTAINER hContainer, BOOL bSignFlag, BYTE* pbCert, ULONG ulCertLen) {
    return Skf2Locked([&]() -> ULONG {
        if (hContainer == nullptr || pbCert == nullptr) {
            return SAR_INVALIDHANDLEERR;
        }
        // Lengths 1 to 2048 pass; 0 and 2049 are both refused before the card is touched.
        if (ulCertLen == 0 || ulCertLen > kCertMax) {
            return SAR_INDATALENERR;
        }
        ZQ_SKF_HANDLE* h = nullptr;
        CSkf2Token token;
        CSkf2ContainerTable table;
        SKF2_TRY(OpenContainerDf(hContainer, &h, &token, &table));
        SKF2_TRY(Skf2ProveUser(token, *h));
        Skf2ContainerRecord& record = table.Record(Skf2ContainerNumber(*h));
        // Both containers use the same two EF numbers, so it is the DF selected by OpenContainerDf
        // that decides whose certificate is replaced.
        SKF2_TRY(token.SelectEf(bSignFlag ? kSignCertEf : kExchangeCertEf));
        (bSignFlag ? record.signCert : record.exchangeCert) = 1;
        // The flag set above reaches the card only with the table, after this write has succeeded.
        // A failed write therefore leaves the stored flag as it was.
        SKF2_TRY(token.WriteRecord(pbCert, static_cast<int>(ulCertLen)));
        return Skf2StoreTable(token, *h, table);
    });
}

ULONG SKF_ExportCertificate(HCONTAINER hContainer, BOOL bSignFlag, BYTE* pbCert,
                            ULONG* pulCertLen) {
    return Skf2Locked([&]() -> ULONG {
        ZQ_SKF_HANDLE* h = nullptr;
        SKF2_TRY(Skf2Live(hContainer, &h));
        if (pulCertLen == nullptr) {
            return SAR_INVALIDPARAMERR;
        }
        CSkf2Token token;
        CSkf2ContainerTable table;
        SKF2_TRY(OpenContainerDf(hContainer, &h, &token, &table));
        const Skf2ContainerRecord& record = table.Record(Skf2ContainerNumber(*h));
        // The table's flag decides whether there is a certificate, and the EF is not selected
        // without it. No user proof is asked for, unlike on import.
        if ((bSignFlag ? record.signCert : record.exchangeCert) != 1) {
            return SAR_FILE_NOT_EXIST;
        }
        SKF2_TRY(token.SelectEf(bSignFlag ? kSignCertEf : kExchangeCertEf));
        uint8_t cert[kCertBuffer];
        // Goes in as the room in cert and comes back as the number of bytes read, which is what
        // the caller is given.
        int length = sizeof(cert);
        if (ZQ_ReadBinFile(token.get(), cert, &length) != 0) {
            return SAR_FAIL;
        }
        token.Close();
        return Skf2Output(cert, static_cast<size_t>(length), pbCert, pulCertLen);
    });
}

ULONG SKF_GenRandom(DEVHANDLE hDev, BYTE* pbRandom, ULONG ulRandomLen) {
    return Skf2Locked([&]() -> ULONG {
        if (pbRandom == nullptr) {
            return SAR_INVALIDHANDLEERR;
        }
        ZQ_SKF_HANDLE* h = nullptr;
        SKF2_TRY(Skf2Live(hDev, &h));
        CSkf2Token token;
        SKF2_TRY(token.OpenAtMf(*h));
        // The card gives 8 bytes at a time: a request for 20 takes three rounds, of 8, 8 and 4
        // bytes. A length of 0 asks for no challenge and succeeds once the token has been opened.
        for (ULONG done = 0; done < ulRandomLen;) {
            uint8_t piece[kChallenge];
            uint8_t status[2] = {};
            // The count and the status word must both be right. After a failure in a later round,
            // pbRandom already holds the pieces of the earlier ones.
            if (Get_Challenge(token.get(), kChallenge, piece, status) != kChallenge ||
                Skf2StatusWord(status) != SKF2_SW_OK) {
                return SAR_GENRANDERR;
            }
            // The last piece is cut to what is still wanted, so nothing is written past
            // ulRandomLen.
            const ULONG n = ulRandomLen - done < kChallenge ? ulRandomLen - done : kChallenge;
            memcpy(pbRandom + done, piece, n);
            done += n;
        }
        return SAR_OK;
    });
}
