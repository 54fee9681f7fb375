/*
 * Pairs each slot function's name with its table entry, in topic order, and finds functions by
 * name. Names come from the entry list at compile time, while the pointers are fetched through
 * SlotGetFunctionList when the records are first needed. Both are indexed by entry number, and
 * kTopicOrder alone decides the order of the records. The listing and the search share one static
 * table.
 */
#include "slot/table/SlotFunctionNames.h"

#include <cstring>

namespace {

using Id = SlotFnId;

// Library and devices, PINs, applications and containers, files, objects, hashing and signing,
// device level and parameters, fingerprints, user interface, key pairs and ciphers, session keys
// and agreement.
constexpr SlotFnId kTopicOrder[] = {
    Id::LibInit,
    Id::LibFinal,
    Id::List,
    Id::Lock,
    Id::Unlock,
    Id::LockTimeout,
    Id::GetInfo,
    Id::RegDevEventCallback,
    Id::GetEvent,
    Id::VerifyPin,
    Id::ChangePin,
    Id::UnblockPin,
    Id::UnblockPinEx,
    Id::UnblockPinRemote,
    Id::GetRemoteAuthParam,
    Id::GetRemoteAuthParamEx,
    Id::GetPinInfo,
    Id::ClearSecureState,
    Id::CachePinSet,
    Id::CachePinSetEx,
    Id::CachePinVerify,
    Id::CachePinVerifyEx,
    Id::CachePinClr,
    Id::AppCreate,
    Id::AppEnum,
    Id::AppDelete,
    Id::AppOpen,
    Id::AppClose,
    Id::AppGetInfo,
    Id::CntFind,
    Id::CntCreate,
    Id::CntDelete,
    Id::CntList,
    Id::CntListName,
    Id::CntWriteCert,
    Id::CntReadCert,
    Id::CntGetInfo,
    Id::FileCreate,
    Id::FileDelete,
    Id::FileFind,
    Id::FileGetAttr,
    Id::FileRead,
    Id::FileWrite,
    Id::FileCreateViaName,
    Id::FileCreateViaNameEx,
    Id::FileEnum,
    Id::FileEnumName,
    Id::FileGetName,
    Id::FileGetAttrEx,
    Id::FileFindEx,
    Id::SelectFile,
    Id::ObjectRead,
    Id::ObjectWrite,
    Id::ObjectList,
    Id::ObjectCreate,
    Id::ObjectDelete,
    Id::ObjectGetKeyPairId,
    Id::ObjectFilter,
    Id::ObjectGetCntHandle,
    Id::ObjectGetHandle,
    Id::ObjectParseHandle,
    Id::GetIdViaHandle,
    Id::HashInit,
    Id::HashData,
    Id::HashGetValue,
    Id::HashSetValue,
    Id::HashGetDataType,
    Id::HashRelease,
    Id::CntSignHash,
    Id::VerifySignHash,
    Id::VerifySignHash2,
    Id::InitToken,
    Id::InitTokenRemote,
    Id::GetTokenInfo,
    Id::GenRand,
    Id::GetProtectKeyInfo,
    Id::UpdateProtectKey,
    Id::ChangeLabel,
    Id::GetCharSetList,
    Id::GetCharSet,
    Id::SetCharSet,
    Id::GetLangIdList,
    Id::GetLangId,
    Id::SetLangId,
    Id::GetPrdaId,
    Id::GetChipSn,
    Id::SetWarningMsg,
    Id::GetCosFeatures,
    Id::GetMediaId,
    Id::ChangeMediaId,
    Id::SetFontType,
    Id::GetFontType,
    Id::SetParam,
    Id::GetParam,
    Id::SetParamEx,
    Id::GetParamEx,
    Id::SendApdu,
    Id::SendApduPlus,
    Id::Set2GSignTimeOut,
    Id::Reset,
    Id::FpRegister,
    Id::FpUnregister,
    Id::FpEnum,
    Id::FpEnumAlias,
    Id::FpGetAlias,
    Id::UiGetPin,
    Id::UiVerifyPin,
    Id::UiChangePin,
    Id::UiChangeLabel,
    Id::UiPrompt,
    Id::UiSelToken,
    Id::UiSetLang,
    Id::UiUnblockPin,
    Id::UiGetRemoteUnblockPin,
    Id::CntGenKey,
    Id::CntReadPubKey,
    Id::CntReadPubKey2,
    Id::CntReadEncryptedPubKey,
    Id::CntWritePubKey,
    Id::CntWritePriKey,
    Id::CntWriteAsymKey,
    Id::CntEnc,
    Id::CntDec,
    Id::GenTempAsymKey,
    Id::GenTempAsymKey2,
    Id::CntEnvImportAsymKey,
    Id::CntEnvImportAsymKeyWithKeySpec,
    Id::CntEnvImportAsymKey2,
    Id::CntGetDevSignature,
    Id::CntCheckKeypairMatch,
    Id::SKeyCreate,
    Id::SKeyCreateHandle,
    Id::SKeyExport,
    Id::SKeyImport,
    Id::SKeyDestroy,
    Id::SKeyFind,
    Id::SKeyOperationInit,
    Id::SKeyOperationUpdate,
    Id::SKeyOperationFinal,
    Id::Sm2KeyAgreeGenData,
    Id::Sm2KeyAgreeGenDataAndKey,
    Id::Sm2KeyAgreeGenKey,
};
// Looks only for repeats; an entry left out shows up in the length check of the assertion below.
constexpr bool EachEntryOnce() {
    bool seen[KV_SLOT_FN_COUNT + 1] = {};
    for (SlotFnId id : kTopicOrder) {
        const uint32_t number = static_cast<uint32_t>(id);
        if (seen[number]) {
            return false;
        }
        seen[number] = true;
    }
    return true;
}
// 142 ids without a repeat, out of 142 possible ones, must cover them all. A new slot function
// therefore has to be added to kTopicOrder before this compiles.
static_assert(sizeof(kTopicOrder) / sizeof(kTopicOrder[0]) == KV_SLOT_FN_COUNT && EachEntryOnce(),
              "every slot function has one topic");

// Entry names by number (index 0 unused).
struct EntryNames {
    // Starts as all nulls, so a number that the entry list doesn't name would stay null.
    const char* byNumber[KV_SLOT_FN_COUNT + 1] = {};
};
constexpr EntryNames MakeEntryNames() {
    EntryNames names;
// The macro joins the literal with the entry's name: LibInit becomes SlotLibInit, the string a
// search has to give.
#define KV_SLOT_ENTRY(number, name, params) names.byNumber[number] = "Slot" #name;
#include "slot/table/SlotEntries.def"
#undef KV_SLOT_ENTRY
    return names;
}
constexpr EntryNames kEntryNames = MakeEntryNames();

struct NameTable {
    // One record more than there are functions; the constructor never fills it, so it stays zeroed
    // after the last name.
    SlotFunctionName records[KV_SLOT_FN_COUNT + 1] = {};

    NameTable() {
        SlotFunctionList table{};
        // The size has to be set before the call, because SlotGetFunctionList copies no more than
        // the caller declares; with 0 the entries would stay null.
        table.size = KV_SLOT_FN_LIST_SIZE;
        SlotGetFunctionList(&table);
        for (uint32_t i = 0; i < KV_SLOT_FN_COUNT; ++i) {
            const uint32_t number = static_cast<uint32_t>(kTopicOrder[i]);
            // Entry numbers start at 1 and the array at 0, hence the minus one; kEntryNames is
            // indexed by the number itself.
            records[i].function = table.entries[number - 1];
            // Copying at most one byte less than the field leaves its last byte at the zero it was
            // initialised with, so the name is ended even if it fills the field.
            std::strncpy(records[i].name, kEntryNames.byNumber[number], KV_SLOT_FN_NAME_SIZE - 1);
        }
    }
};

const NameTable& Names() {
    // A function-local static is built once, on first use, even when several threads arrive
    // together.
    static const NameTable names;
    return names;
}

}  // namespace

// The records belong to the static table, so the caller must not free them and the pointer stays
// good between calls.
const SlotFunctionName* SlotFunctionNames() {
    return Names().records;
}

// The match is exact and case-sensitive, with the Slot prefix included. Null is returned for an
// unknown name and also for a known one whose entry is null, so the result doesn't tell the two
// apart.
SlotFn SlotFindFunctionByName(const char* name) {
    // The bounded length test comes before strcmp, so an overlong name is refused after at most
    // KV_SLOT_FN_NAME_MAX + 1 characters.
    if (name == nullptr || name[0] == '\0' ||
        strnlen(name, KV_SLOT_FN_NAME_MAX + 1) > KV_SLOT_FN_NAME_MAX) {
        return nullptr;
    }
    // Every record is searched, also those whose entry is still null.
    for (uint32_t i = 0; i < KV_SLOT_FN_COUNT; ++i) {
        const SlotFunctionName& record = Names().records[i];
        if (std::strcmp(record.name, name) == 0) {
            return record.function;
        }
    }
    return nullptr;
}
