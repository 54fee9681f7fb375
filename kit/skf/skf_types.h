#pragma once
// The GM/T 0016-2012 types the kit exchanges with the SKF libraries it loads: base and handle
// types, the few constants it passes, and the structures with their published byte layouts
// (packed, little-endian words). The kit links no SKF library: these are its own declarations
// of the standard's interface.

#include <cstdint>

typedef int32_t BOOL;
typedef uint8_t BYTE;
typedef char CHAR;
typedef uint32_t ULONG;
typedef uint32_t DWORD;
typedef CHAR* LPSTR;
typedef void* HANDLE;
typedef HANDLE DEVHANDLE;
typedef HANDLE HAPPLICATION;
typedef HANDLE HCONTAINER;

constexpr ULONG SKF_SAR_OK = 0;
constexpr ULONG SKF_ADMIN_TYPE = 0;
constexpr ULONG SKF_USER_TYPE = 1;
constexpr DWORD SKF_SECURE_USER_ACCOUNT = 0x10;

#pragma pack(push, 1)

struct SKF_VERSION {
    BYTE major;
    BYTE minor;
};

struct SKF_DEVINFO {
    SKF_VERSION Version;
    CHAR Manufacturer[64];
    CHAR Issuer[64];
    CHAR Label[32];
    CHAR SerialNumber[32];
    SKF_VERSION HWVersion;
    SKF_VERSION FirmwareVersion;
    ULONG AlgSymCap;
    ULONG AlgAsymCap;
    ULONG AlgHashCap;
    ULONG DevAuthAlgId;
    ULONG TotalSpace;
    ULONG FreeSpace;
    ULONG MaxECCBufferSize;
    ULONG MaxBufferSize;
    BYTE Reserved[64];
};

struct SKF_RSAPUBLICKEYBLOB {
    ULONG AlgID;
    ULONG BitLen;
    BYTE Modulus[256];
    BYTE PublicExponent[4];
};

struct SKF_ECCPUBLICKEYBLOB {
    ULONG BitLen;
    BYTE XCoordinate[64];
    BYTE YCoordinate[64];
};

// The cipher bytes follow the header in the same buffer: CipherLen bytes from Cipher on.
struct SKF_ECCCIPHERBLOB {
    BYTE XCoordinate[64];
    BYTE YCoordinate[64];
    BYTE HASH[32];
    ULONG CipherLen;
    BYTE Cipher[1];
};

struct SKF_ECCSIGNATUREBLOB {
    BYTE r[64];
    BYTE s[64];
};

struct SKF_BLOCKCIPHERPARAM {
    BYTE IV[32];
    ULONG IVLen;
    ULONG PaddingType;
    ULONG FeedBitLen;
};

struct SKF_FILEATTRIBUTE {
    CHAR FileName[32];
    ULONG FileSize;
    ULONG ReadRights;
    ULONG WriteRights;
};

struct SKF_ENVELOPEDKEYBLOB {
    ULONG Version;
    ULONG ulSymmAlgID;
    ULONG ulBits;
    BYTE cbEncryptedPriKey[64];
    SKF_ECCPUBLICKEYBLOB PubKey;
    SKF_ECCCIPHERBLOB ECCCipherBlob;
};

#pragma pack(pop)

static_assert(sizeof(SKF_DEVINFO) == 294, "GM/T 0016 DEVINFO layout");
static_assert(sizeof(SKF_RSAPUBLICKEYBLOB) == 268, "GM/T 0016 RSAPUBLICKEYBLOB layout");
static_assert(sizeof(SKF_ECCPUBLICKEYBLOB) == 132, "GM/T 0016 ECCPUBLICKEYBLOB layout");
static_assert(sizeof(SKF_ECCCIPHERBLOB) == 165, "GM/T 0016 ECCCIPHERBLOB layout");
static_assert(sizeof(SKF_FILEATTRIBUTE) == 44, "GM/T 0016 FILEATTRIBUTE layout");
static_assert(sizeof(SKF_ENVELOPEDKEYBLOB) == 4 + 4 + 4 + 64 + 132 + 165,
              "GM/T 0016 ENVELOPEDKEYBLOB layout");
