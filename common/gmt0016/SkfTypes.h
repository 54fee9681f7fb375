#pragma once
// The GM/T 0016 cryptographic-token interface as applications see it: base types, handle types,
// the SAR_* result codes, the SGD_* algorithm ids and the exchange structures with their
// published byte layouts (packed, little-endian words, big-endian numbers right-aligned in their
// fields). Everything here is fixed by the standard and crosses the boundary between an SKF
// library and its caller, so the layouts are pinned below field by field; the token library, the
// second driver and the client kit all compile against this one header. Nothing of any
// library's own design belongs here.

#include <cstddef>
#include <cstdint>

typedef int8_t INT8;
typedef int16_t INT16;
typedef int32_t INT32;
typedef uint8_t UINT8;
typedef uint16_t UINT16;
typedef uint32_t UINT32;
typedef int32_t BOOL;
typedef uint8_t BYTE;
typedef char CHAR;
typedef int16_t SHORT;
typedef uint16_t USHORT;
typedef int32_t LONG;
typedef uint32_t ULONG;
typedef uint32_t UINT;
typedef uint16_t WORD;
typedef uint32_t DWORD;
typedef uint32_t FLAGS;
typedef CHAR* LPSTR;
typedef void* HANDLE;
typedef HANDLE DEVHANDLE;
typedef HANDLE HAPPLICATION;
typedef HANDLE HCONTAINER;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

// Result codes.
constexpr ULONG SAR_OK = 0x00000000;
constexpr ULONG SAR_FAIL = 0x0A000001;
constexpr ULONG SAR_UNKNOWNERR = 0x0A000002;
constexpr ULONG SAR_NOTSUPPORTYETERR = 0x0A000003;
constexpr ULONG SAR_FILEERR = 0x0A000004;
constexpr ULONG SAR_INVALIDHANDLEERR = 0x0A000005;
constexpr ULONG SAR_INVALIDPARAMERR = 0x0A000006;
constexpr ULONG SAR_READFILEERR = 0x0A000007;
constexpr ULONG SAR_WRITEFILEERR = 0x0A000008;
constexpr ULONG SAR_NAMELENERR = 0x0A000009;
constexpr ULONG SAR_KEYUSAGEERR = 0x0A00000A;
constexpr ULONG SAR_MODULUSLENERR = 0x0A00000B;
constexpr ULONG SAR_NOTINITIALIZEERR = 0x0A00000C;
constexpr ULONG SAR_OBJERR = 0x0A00000D;
constexpr ULONG SAR_MEMORYERR = 0x0A00000E;
constexpr ULONG SAR_TIMEOUTERR = 0x0A00000F;
constexpr ULONG SAR_INDATALENERR = 0x0A000010;
constexpr ULONG SAR_INDATAERR = 0x0A000011;
constexpr ULONG SAR_GENRANDERR = 0x0A000012;
constexpr ULONG SAR_HASHOBJERR = 0x0A000013;
constexpr ULONG SAR_HASHERR = 0x0A000014;
constexpr ULONG SAR_GENRSAKEYERR = 0x0A000015;
constexpr ULONG SAR_RSAMODULUSLENERR = 0x0A000016;
constexpr ULONG SAR_CSPIMPRTPUBKEYERR = 0x0A000017;
constexpr ULONG SAR_RSAENCERR = 0x0A000018;
constexpr ULONG SAR_RSADECERR = 0x0A000019;
constexpr ULONG SAR_HASHNOTEQUALERR = 0x0A00001A;
constexpr ULONG SAR_KEYNOTFOUNTERR = 0x0A00001B;
constexpr ULONG SAR_CERTNOTFOUNTERR = 0x0A00001C;
constexpr ULONG SAR_NOTEXPORTERR = 0x0A00001D;
constexpr ULONG SAR_DECRYPTPADERR = 0x0A00001E;
constexpr ULONG SAR_MACLENERR = 0x0A00001F;
constexpr ULONG SAR_BUFFER_TOO_SMALL = 0x0A000020;
constexpr ULONG SAR_KEYINFOTYPEERR = 0x0A000021;
constexpr ULONG SAR_NOT_EVENTERR = 0x0A000022;
constexpr ULONG SAR_DEVICE_REMOVED = 0x0A000023;
constexpr ULONG SAR_PIN_INCORRECT = 0x0A000024;
constexpr ULONG SAR_PIN_LOCKED = 0x0A000025;
constexpr ULONG SAR_PIN_INVALID = 0x0A000026;
constexpr ULONG SAR_PIN_LEN_RANGE = 0x0A000027;
constexpr ULONG SAR_USER_ALREADY_LOGGED_IN = 0x0A000028;
constexpr ULONG SAR_USER_PIN_NOT_INITIALIZED = 0x0A000029;
constexpr ULONG SAR_USER_TYPE_INVALID = 0x0A00002A;
constexpr ULONG SAR_APPLICATION_NAME_INVALID = 0x0A00002B;
constexpr ULONG SAR_APPLICATION_EXISTS = 0x0A00002C;
constexpr ULONG SAR_USER_NOT_LOGGED_IN = 0x0A00002D;
constexpr ULONG SAR_APPLICATION_NOT_EXISTS = 0x0A00002E;
constexpr ULONG SAR_FILE_ALREADY_EXIST = 0x0A00002F;
constexpr ULONG SAR_NO_ROOM = 0x0A000030;
constexpr ULONG SAR_FILE_NOT_EXIST = 0x0A000031;
constexpr ULONG SAR_REACH_MAX_CONTAINER_COUNT = 0x0A000032;

// Symmetric algorithms: the family in bits 8 and up, the mode in the low byte.
constexpr ULONG SGD_SM1_ECB = 0x00000101;
constexpr ULONG SGD_SM1_CBC = 0x00000102;
constexpr ULONG SGD_SM1_CFB = 0x00000104;
constexpr ULONG SGD_SM1_OFB = 0x00000108;
constexpr ULONG SGD_SM1_MAC = 0x00000110;
constexpr ULONG SGD_SSF33_ECB = 0x00000201;
constexpr ULONG SGD_SSF33_CBC = 0x00000202;
constexpr ULONG SGD_SSF33_CFB = 0x00000204;
constexpr ULONG SGD_SSF33_OFB = 0x00000208;
constexpr ULONG SGD_SSF33_MAC = 0x00000210;
constexpr ULONG SGD_SM4_ECB = 0x00000401;
constexpr ULONG SGD_SM4_CBC = 0x00000402;
constexpr ULONG SGD_SM4_CFB = 0x00000404;
constexpr ULONG SGD_SM4_OFB = 0x00000408;
constexpr ULONG SGD_SM4_MAC = 0x00000410;

// Asymmetric algorithms.
constexpr ULONG SGD_RSA = 0x00010000;
constexpr ULONG SGD_SM2 = 0x00020100;
constexpr ULONG SGD_SM2_1 = 0x00020200;  // signature
constexpr ULONG SGD_SM2_2 = 0x00020400;  // key exchange
constexpr ULONG SGD_SM2_3 = 0x00020800;  // encryption

// Hash algorithms.
constexpr ULONG SGD_SM3 = 0x00000001;
constexpr ULONG SGD_SHA1 = 0x00000002;
constexpr ULONG SGD_SHA256 = 0x00000004;

// PIN types and device states.
constexpr ULONG ADMIN_TYPE = 0;
constexpr ULONG USER_TYPE = 1;
constexpr ULONG DEV_ABSENT_STATE = 0x00000000;
constexpr ULONG DEV_PRESENT_STATE = 0x00000001;
constexpr ULONG DEV_UNKNOW_STATE = 0x00000002;

// Access rights of files and applications.
constexpr ULONG SECURE_NEVER_ACCOUNT = 0x00000000;
constexpr ULONG SECURE_ADM_ACCOUNT = 0x00000001;
constexpr ULONG SECURE_USER_ACCOUNT = 0x00000010;
constexpr ULONG SECURE_ANYONE_ACCOUNT = 0x000000FF;

constexpr ULONG MAX_IV_LEN = 32;
constexpr ULONG MAX_FILE_NAME_SIZE = 32;
constexpr ULONG MAX_FILE_CONTAINER_NAME_SIZE = 64;
constexpr ULONG MAX_RSA_MODULUS_LEN = 256;
constexpr ULONG MAX_RSA_EXPONENT_LEN = 4;
constexpr ULONG ECC_MAX_XCOORDINATE_BITS_LEN = 512;
constexpr ULONG ECC_MAX_YCOORDINATE_BITS_LEN = 512;
constexpr ULONG ECC_MAX_MODULUS_BITS_LEN = 512;

#pragma pack(push, 1)

struct Struct_Version {
    BYTE major;
    BYTE minor;
};
typedef Struct_Version VERSION;

struct Struct_DEVINFO {
    VERSION Version;
    CHAR Manufacturer[64];
    CHAR Issuer[64];
    CHAR Label[32];
    CHAR SerialNumber[32];
    VERSION HWVersion;
    VERSION FirmwareVersion;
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
typedef Struct_DEVINFO DEVINFO;
typedef Struct_DEVINFO* PDEVINFO;

struct Struct_RSAPUBLICKEYBLOB {
    ULONG AlgID;
    ULONG BitLen;
    BYTE Modulus[MAX_RSA_MODULUS_LEN];
    BYTE PublicExponent[MAX_RSA_EXPONENT_LEN];
};
typedef Struct_RSAPUBLICKEYBLOB RSAPUBLICKEYBLOB;
typedef Struct_RSAPUBLICKEYBLOB* PRSAPUBLICKEYBLOB;

struct Struct_RSAPRIVATEKEYBLOB {
    ULONG AlgID;
    ULONG BitLen;
    BYTE Modulus[MAX_RSA_MODULUS_LEN];
    BYTE PublicExponent[MAX_RSA_EXPONENT_LEN];
    BYTE PrivateExponent[MAX_RSA_MODULUS_LEN];
    BYTE Prime1[MAX_RSA_MODULUS_LEN / 2];
    BYTE Prime2[MAX_RSA_MODULUS_LEN / 2];
    BYTE Prime1Exponent[MAX_RSA_MODULUS_LEN / 2];
    BYTE Prime2Exponent[MAX_RSA_MODULUS_LEN / 2];
    BYTE Coefficient[MAX_RSA_MODULUS_LEN / 2];
};
typedef Struct_RSAPRIVATEKEYBLOB RSAPRIVATEKEYBLOB;
typedef Struct_RSAPRIVATEKEYBLOB* PRSAPRIVATEKEYBLOB;

struct Struct_ECCPUBLICKEYBLOB {
    ULONG BitLen;
    BYTE XCoordinate[ECC_MAX_XCOORDINATE_BITS_LEN / 8];
    BYTE YCoordinate[ECC_MAX_YCOORDINATE_BITS_LEN / 8];
};
typedef Struct_ECCPUBLICKEYBLOB ECCPUBLICKEYBLOB;
typedef Struct_ECCPUBLICKEYBLOB* PECCPUBLICKEYBLOB;

struct Struct_ECCPRIVATEKEYBLOB {
    ULONG BitLen;
    BYTE PrivateKey[ECC_MAX_MODULUS_BITS_LEN / 8];
};
typedef Struct_ECCPRIVATEKEYBLOB ECCPRIVATEKEYBLOB;
typedef Struct_ECCPRIVATEKEYBLOB* PECCPRIVATEKEYBLOB;

// Cipher is the first of CipherLen bytes that follow the header in the same buffer.
struct Struct_ECCCIPHERBLOB {
    BYTE XCoordinate[ECC_MAX_XCOORDINATE_BITS_LEN / 8];
    BYTE YCoordinate[ECC_MAX_YCOORDINATE_BITS_LEN / 8];
    BYTE HASH[32];
    ULONG CipherLen;
    BYTE Cipher[1];
};
typedef Struct_ECCCIPHERBLOB ECCCIPHERBLOB;
typedef Struct_ECCCIPHERBLOB* PECCCIPHERBLOB;

struct Struct_ECCSIGNATUREBLOB {
    BYTE r[ECC_MAX_XCOORDINATE_BITS_LEN / 8];
    BYTE s[ECC_MAX_XCOORDINATE_BITS_LEN / 8];
};
typedef Struct_ECCSIGNATUREBLOB ECCSIGNATUREBLOB;
typedef Struct_ECCSIGNATUREBLOB* PECCSIGNATUREBLOB;

struct Struct_BLOCKCIPHERPARAM {
    BYTE IV[MAX_IV_LEN];
    ULONG IVLen;
    ULONG PaddingType;
    ULONG FeedBitLen;
};
typedef Struct_BLOCKCIPHERPARAM BLOCKCIPHERPARAM;
typedef Struct_BLOCKCIPHERPARAM* PBLOCKCIPHERPARAM;

// An SM2 key pair wrapped for import: the private key enciphered with a session key, and the
// session key enciphered to the container's exchange key.
struct SKF_ENVELOPEDKEYBLOB {
    ULONG Version;
    ULONG ulSymmAlgID;
    ULONG ulBits;
    BYTE cbEncryptedPriKey[64];
    ECCPUBLICKEYBLOB PubKey;
    ECCCIPHERBLOB ECCCipherBlob;
};
typedef SKF_ENVELOPEDKEYBLOB ENVELOPEDKEYBLOB;
typedef SKF_ENVELOPEDKEYBLOB* PENVELOPEDKEYBLOB;

struct Struct_FILEATTRIBUTE {
    CHAR FileName[32];
    ULONG FileSize;
    ULONG ReadRights;
    ULONG WriteRights;
};
typedef Struct_FILEATTRIBUTE FILEATTRIBUTE;
typedef Struct_FILEATTRIBUTE* PFILEATTRIBUTE;

#pragma pack(pop)

// The layouts every SKF library and caller must share: a change here changes the ABI.
#define GMT0016_PIN(type, field, offset) \
    static_assert(offsetof(type, field) == (offset), #type "." #field " moved")

static_assert(sizeof(VERSION) == 2, "VERSION layout");
static_assert(sizeof(DEVINFO) == 294, "DEVINFO layout");
GMT0016_PIN(DEVINFO, Manufacturer, 2);
GMT0016_PIN(DEVINFO, Issuer, 66);
GMT0016_PIN(DEVINFO, Label, 130);
GMT0016_PIN(DEVINFO, SerialNumber, 162);
GMT0016_PIN(DEVINFO, HWVersion, 194);
GMT0016_PIN(DEVINFO, FirmwareVersion, 196);
GMT0016_PIN(DEVINFO, AlgSymCap, 198);
GMT0016_PIN(DEVINFO, AlgAsymCap, 202);
GMT0016_PIN(DEVINFO, AlgHashCap, 206);
GMT0016_PIN(DEVINFO, DevAuthAlgId, 210);
GMT0016_PIN(DEVINFO, TotalSpace, 214);
GMT0016_PIN(DEVINFO, FreeSpace, 218);
GMT0016_PIN(DEVINFO, MaxECCBufferSize, 222);
GMT0016_PIN(DEVINFO, MaxBufferSize, 226);
GMT0016_PIN(DEVINFO, Reserved, 230);

static_assert(sizeof(RSAPUBLICKEYBLOB) == 268, "RSAPUBLICKEYBLOB layout");
GMT0016_PIN(RSAPUBLICKEYBLOB, BitLen, 4);
GMT0016_PIN(RSAPUBLICKEYBLOB, Modulus, 8);
GMT0016_PIN(RSAPUBLICKEYBLOB, PublicExponent, 264);

static_assert(sizeof(RSAPRIVATEKEYBLOB) == 1164, "RSAPRIVATEKEYBLOB layout");
GMT0016_PIN(RSAPRIVATEKEYBLOB, PrivateExponent, 268);
GMT0016_PIN(RSAPRIVATEKEYBLOB, Prime1, 524);
GMT0016_PIN(RSAPRIVATEKEYBLOB, Prime2, 652);
GMT0016_PIN(RSAPRIVATEKEYBLOB, Prime1Exponent, 780);
GMT0016_PIN(RSAPRIVATEKEYBLOB, Prime2Exponent, 908);
GMT0016_PIN(RSAPRIVATEKEYBLOB, Coefficient, 1036);

static_assert(sizeof(ECCPUBLICKEYBLOB) == 132, "ECCPUBLICKEYBLOB layout");
GMT0016_PIN(ECCPUBLICKEYBLOB, XCoordinate, 4);
GMT0016_PIN(ECCPUBLICKEYBLOB, YCoordinate, 68);

static_assert(sizeof(ECCPRIVATEKEYBLOB) == 68, "ECCPRIVATEKEYBLOB layout");
GMT0016_PIN(ECCPRIVATEKEYBLOB, PrivateKey, 4);

static_assert(sizeof(ECCCIPHERBLOB) == 165, "ECCCIPHERBLOB layout");
GMT0016_PIN(ECCCIPHERBLOB, YCoordinate, 64);
GMT0016_PIN(ECCCIPHERBLOB, HASH, 128);
GMT0016_PIN(ECCCIPHERBLOB, CipherLen, 160);
GMT0016_PIN(ECCCIPHERBLOB, Cipher, 164);

static_assert(sizeof(ECCSIGNATUREBLOB) == 128, "ECCSIGNATUREBLOB layout");
GMT0016_PIN(ECCSIGNATUREBLOB, s, 64);

static_assert(sizeof(BLOCKCIPHERPARAM) == 44, "BLOCKCIPHERPARAM layout");
GMT0016_PIN(BLOCKCIPHERPARAM, IVLen, 32);
GMT0016_PIN(BLOCKCIPHERPARAM, PaddingType, 36);
GMT0016_PIN(BLOCKCIPHERPARAM, FeedBitLen, 40);

static_assert(sizeof(ENVELOPEDKEYBLOB) == 373, "ENVELOPEDKEYBLOB layout");
GMT0016_PIN(ENVELOPEDKEYBLOB, ulSymmAlgID, 4);
GMT0016_PIN(ENVELOPEDKEYBLOB, ulBits, 8);
GMT0016_PIN(ENVELOPEDKEYBLOB, cbEncryptedPriKey, 12);
GMT0016_PIN(ENVELOPEDKEYBLOB, PubKey, 76);
GMT0016_PIN(ENVELOPEDKEYBLOB, ECCCipherBlob, 208);

static_assert(sizeof(FILEATTRIBUTE) == 44, "FILEATTRIBUTE layout");
GMT0016_PIN(FILEATTRIBUTE, FileSize, 32);
GMT0016_PIN(FILEATTRIBUTE, ReadRights, 36);
GMT0016_PIN(FILEATTRIBUTE, WriteRights, 40);

#undef GMT0016_PIN
