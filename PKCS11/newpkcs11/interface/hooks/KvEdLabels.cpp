// The edition's fixed labels: which application, container or file an object label means, and
// the label of a container key or a file.

#include <cstring>
#include <string>
#include <vector>

#include "p11/hooks/KvEdP11Hooks.h"
#include "platform/base/KvMem.h"
#include "p11/types/KvP11Types.h"
#include "p11/object/P11AttrBlob.h"
#include "slot/store/SlotStore.h"

// Translates between object labels and the applications, containers and files behind them by
// scanning this table from the top and taking the first row that fits. Each row names an
// application and either a container or a file, with nullptr for the other. Three comparisons are
// in use: exact for containers, files and object kinds, prefix for the RSA application test, and
// fixed-width for the application name. Row order matters: VeltoRsa's Version and CertChain stand
// in two rows each, and the way back from file to label gives the earlier one.
const KvEdLabelRow KvEdLabelMap[kKvEdLabelRows] = {
    {"VELTO_PKCS11_VERS_SIG", "VeltoRsa", nullptr, "Version"},
    {"VELTO_PKCS11_CERT_SIG", "VeltoRsa", "RSA1", nullptr},
    {"VELTO_PKCS11_PUB_SIG", "VeltoRsa", "RSA1", nullptr},
    {"VELTO_PKCS11_PRI_SIG", "VeltoRsa", "RSA1", nullptr},
    {"VELTO_PKCS11_CHAIN_SIG", "VeltoRsa", nullptr, "CertChain"},
    {"VELTO_PKCS11_VERS_ENV", "VeltoRsa", nullptr, "Version"},
    {"VELTO_PKCS11_CERT_ENV", "VeltoRsa", "RSA2", nullptr},
    {"VELTO_PKCS11_PUB_ENV", "VeltoRsa", "RSA2", nullptr},
    {"VELTO_PKCS11_PRI_ENV", "VeltoRsa", "RSA2", nullptr},
    {"VELTO_PKCS11_CHAIN_ENV", "VeltoRsa", nullptr, "CertChain"},
    {"VELTO_PKCS11_SEAL_VERS", "VeltoStamp", nullptr, "Version"},
    {"VELTO_PKCS11_SEAL_CERT", "VeltoStamp", nullptr, "Cert"},
    {"VELTO_PKCS11_SEAL_PIC", "VeltoStamp", nullptr, "Picture"},
    {"VELTO_PKCS11_SEAL_CHAIN", "VeltoStamp", nullptr, "CertChain"},
    {"VELTO_PKCS11_LICENSE_PIC", "VeltoLicence", nullptr, "Picture"},
};

namespace {

constexpr char kDefaultApp[] = "VeltoRsa";
// The width of the fixed-width comparison: the first row's label.
constexpr size_t kFixedWidth = 21;

// A view that owns nothing. The comparisons go by the length and do not rely on a closing NUL.
struct Label {
    const uint8_t* bytes = nullptr;
    size_t length = 0;
};

uint32_t FindLabel(const void* attrs, uint32_t length, Label* label) {
    return static_cast<uint32_t>(P11BlobFindAttr(static_cast<const uint8_t*>(attrs), length,
                                                 CKA_LABEL, &label->bytes, &label->length));
}

uint32_t ReadClass(const void* attrs, uint32_t length, uint32_t* cls) {
    // Copied out through a byte buffer, so the attribute's value needs no alignment.
    uint8_t value[4] = {};
    size_t n = sizeof(value);
    const CK_RV rv =
        P11BlobGetAttr(static_cast<const uint8_t*>(attrs), length, CKA_CLASS, value, &n);
    if (rv != CKR_OK)
        return static_cast<uint32_t>(rv);
    memcpy(cls, value, sizeof(*cls));
    return 0;
}

// The label of an object whose class lies in [lowest, highest]; another class is
// CKR_ATTRIBUTE_VALUE_INVALID.
uint32_t LabelOfClass(const void* attrs, uint32_t length, CK_OBJECT_CLASS lowest,
                      CK_OBJECT_CLASS highest, Label* label) {
    uint32_t cls = 0;
    // A class that cannot be read gives the same answer as one out of range, while an error of the
    // label lookup is passed on as it is.
    if (ReadClass(attrs, length, &cls) != 0 || cls < lowest || cls > highest)
        return CKR_ATTRIBUTE_VALUE_INVALID;
    return FindLabel(attrs, length, label);
}

bool Exact(const KvEdLabelRow& row, const Label& label) {
    return strlen(row.label) == label.length && memcmp(row.label, label.bytes, label.length) == 0;
}

bool Prefix(const KvEdLabelRow& row, const Label& label) {
    const size_t n = strlen(row.label);
    // Longer labels fit too: VELTO_PKCS11_CERT_SIG_2 matches the row VELTO_PKCS11_CERT_SIG.
    return label.length >= n && memcmp(row.label, label.bytes, n) == 0;
}

// The first kFixedWidth bytes, a row's shorter label counting its NUL.
bool FixedWidth(const KvEdLabelRow& row, const Label& label) {
    const size_t rowLength = strlen(row.label) + 1;
    // A 20-character row such as VELTO_PKCS11_PUB_SIG needs the label to end there as well,
    // because its NUL is compared. Of a longer row only the first 21 characters count, so
    // VELTO_PKCS11_CHAIN_SIG fits any label that begins with VELTO_PKCS11_CHAIN_SI.
    for (size_t i = 0; i < kFixedWidth; ++i) {
        const char a = i < rowLength ? row.label[i] : '\0';
        const char b = i < label.length ? static_cast<char>(label.bytes[i]) : '\0';
        if (a != b)
            return false;
        if (a == '\0')
            return true;
    }
    return true;
}

uint32_t ReturnText(const char* text, char* out, uint32_t* length) {
    return KvGetReturnString(text, static_cast<uint32_t>(strlen(text)), out, length);
}

uint32_t AppName(uint32_t app, std::string* name) {
    SlotAppInfo info{};
    const uint32_t rv = SlotCall_AppGetInfo(app, &info).code();
    // The length is bounded by the field, in case the name fills it without a NUL.
    if (rv == 0)
        name->assign(info.name, strnlen(info.name, sizeof(info.name)));
    return rv;
}

}  // namespace

uint32_t KvEdLabelToContainer(const void* attrs, uint32_t length, char* out, uint32_t* outLen) {
    Label label;
    const uint32_t rv = LabelOfClass(attrs, length, CKO_CERTIFICATE, CKO_PRIVATE_KEY, &label);
    if (rv != 0)
        return rv;
    for (const KvEdLabelRow& row : KvEdLabelMap) {
        // Rows that stand for a file are passed over, so a certificate or key carrying such a
        // label ends in the error below.
        if (row.container != nullptr && Exact(row, label))
            return ReturnText(row.container, out, outLen);
    }
    return CKR_ATTRIBUTE_VALUE_INVALID;
}

uint32_t KvEdIsRsaApp(const void* attrs, uint32_t length, uint32_t* flag) {
    Label label;
    const uint32_t rv = LabelOfClass(attrs, length, CKO_CERTIFICATE, CKO_PRIVATE_KEY, &label);
    if (rv != 0)
        return rv;
    for (const KvEdLabelRow& row : KvEdLabelMap) {
        if (!Prefix(row, label))
            continue;
        // The first row that fits decides. A label of another application, such as
        // VELTO_PKCS11_SEAL_CERT, ends in the error with the flag unwritten; the function does not
        // answer 0 in the flag.
        if (strcmp(row.app, kDefaultApp) != 0)
            break;
        *flag = 1;
        return 0;
    }
    return CKR_ATTRIBUTE_VALUE_INVALID;
}

uint32_t KvEdLabelToAppName(uint32_t, const void* attrs, uint32_t index, char* name,
                            uint32_t* nameLen) {
    // An object without a label belongs to the default application like any unmapped one.
    Label label;
    if (FindLabel(attrs, index, &label) == 0) {
        // The class is not checked here, and the match is looser than the exact one:
        // VELTO_PKCS11_SEAL_PIC_2 still gives VeltoStamp, though KvEdLabelToFileName refuses it. A
        // label like "MyKey" falls through to the default application.
        for (const KvEdLabelRow& row : KvEdLabelMap) {
            if (FixedWidth(row, label))
                return ReturnText(row.app, name, nameLen);
        }
    }
    return ReturnText(kDefaultApp, name, nameLen);
}

uint32_t KvEdObjectKind(uint32_t, uint32_t, const void* attrs, uint32_t index, uint32_t* kind) {
    uint32_t cls = 0;
    const uint32_t rv = ReadClass(attrs, index, &cls);
    if (rv != 0)
        return rv;
    // For anything but a data object the kind is the class number itself.
    if (cls != CKO_DATA) {
        *kind = cls;
        return 0;
    }
    Label label;
    *kind = 0;
    // A missing label is no error: the data object then keeps kind 0.
    if (FindLabel(attrs, index, &label) == 0) {
        for (const KvEdLabelRow& row : KvEdLabelMap) {
            if (Exact(row, label)) {
                *kind = KV_SLOT_OBJ_FILE;
                break;
            }
        }
    }
    return 0;
}

uint32_t KvEdListMappedFiles(uint32_t, uint32_t app, uint32_t kind, uint32_t* ids,
                             uint32_t* count) {
    // Kind 1 has no mapped files, and the answer is given without asking the token.
    if (kind == 1) {
        *count = 0;
        return 0;
    }
    std::string appName;
    uint32_t rv = AppName(app, &appName);
    if (rv != 0)
        return rv;
    std::vector<uint32_t> found;
    for (const KvEdLabelRow& row : KvEdLabelMap) {
        uint32_t fileId = 0;
        // A file that cannot be found is left out and does not fail the listing. Ids are gathered
        // per row, so in VeltoRsa the Version file can appear twice, once for its _SIG row and
        // once for its _ENV row.
        if (appName == row.app && row.file != nullptr &&
            SlotCall_FileFindEx(app, row.file, &fileId) == 0)
            found.push_back(fileId);
    }
    return KvGetReturnCount(found.data(), static_cast<uint32_t>(found.size()), ids, count,
                            sizeof(uint32_t));
}

uint32_t KvEdLabelToFileName(uint32_t, const void* attrs, uint32_t index, char* name,
                             uint32_t* nameLen) {
    Label label;
    // Lowest and highest class are the same, so only data objects pass. A wrong class answers
    // CKR_ATTRIBUTE_VALUE_INVALID, a label without a file CKR_TEMPLATE_INCONSISTENT.
    const uint32_t rv = LabelOfClass(attrs, index, CKO_DATA, CKO_DATA, &label);
    if (rv != 0)
        return rv;
    for (const KvEdLabelRow& row : KvEdLabelMap) {
        if (row.file != nullptr && Exact(row, label))
            return ReturnText(row.file, name, nameLen);
    }
    return CKR_TEMPLATE_INCONSISTENT;
}

uint32_t KvEdKeyObjectLabel(uint32_t, uint32_t, uint32_t container, uint32_t objectType,
                            uint32_t* flagA, uint32_t* flagB, char* label, uint32_t* labelLen) {
    SlotCntInfo info{};
    const uint32_t rv = SlotCall_CntGetInfo(container, &info).code();
    if (rv != 0)
        return rv;
    const std::string name(info.name, strnlen(info.name, sizeof(info.name)));
    // Only names of four characters go on. One that is neither RSA1 nor RSA2 succeeds with an
    // empty label, and its object type is not checked.
    if (name.size() != 4)
        return CKR_ATTRIBUTE_VALUE_INVALID;
    static const char* const kSig[] = {"VELTO_PKCS11_CERT_SIG", "VELTO_PKCS11_PUB_SIG",
                                       "VELTO_PKCS11_PRI_SIG"};
    static const char* const kEnv[] = {"VELTO_PKCS11_CERT_ENV", "VELTO_PKCS11_PUB_ENV",
                                       "VELTO_PKCS11_PRI_ENV"};
    const char* text = "";
    if (name == "RSA1" || name == "RSA2") {
        if (objectType < 1 || objectType > 3)
            return CKR_ATTRIBUTE_VALUE_INVALID;
        // Types 1 to 3 are certificate, public and private key, in the order of both arrays: RSA2
        // with type 3 takes kEnv[2], VELTO_PKCS11_PRI_ENV.
        text = (name == "RSA1" ? kSig : kEnv)[objectType - 1];
    }
    if (flagA != nullptr)
        *flagA = 1;
    if (flagB != nullptr)
        *flagB = 1;
    // A caller may ask for the flags alone, so a null label or length still counts as success.
    if (label == nullptr || labelLen == nullptr)
        return 0;
    return ReturnText(text, label, labelLen);
}

uint32_t KvEdFileNameToLabel(uint32_t, uint32_t app, const char* fileName, char* label,
                             uint32_t* labelLen) {
    std::string appName;
    const uint32_t rv = AppName(app, &appName);
    if (rv != 0)
        return rv;
    for (const KvEdLabelRow& row : KvEdLabelMap) {
        // The application has to match too, because file names repeat across applications:
        // CertChain is VELTO_PKCS11_CHAIN_SIG in VeltoRsa but VELTO_PKCS11_SEAL_CHAIN in
        // VeltoStamp. A null file name fits no row and ends in the error.
        if (row.file != nullptr && fileName != nullptr && strcmp(row.file, fileName) == 0 &&
            appName == row.app)
            return ReturnText(row.label, label, labelLen);
    }
    return CKR_ATTRIBUTE_VALUE_INVALID;
}
