// Selecting files, and creating and deleting binary files, containers and key files.
#include "skf2/card/Skf2Files.h"

#include "skf2/card/Skf2BinFile.h"
#include "skf2/apdu/Skf2Commands.h"
#include "skf2/apdu/Skf2Exchange.h"
#include "skf2/card/Skf2FileLayout.h"
#include "skf2/card/Skf2Pin.h"

namespace {

constexpr uint8_t kSelectDf = 0x01;
constexpr uint8_t kSelectEf = 0x02;

bool Select(zr_handle* h, uint8_t p1, uint16_t id, uint16_t* sw) {
    const uint8_t data[2] = {static_cast<uint8_t>(id >> 8), static_cast<uint8_t>(id)};
    // Zeroed because `sw` is filled from it even when the exchange fails.
    uint8_t status[2] = {};
    const int rc = Select_File(h, p1, 0x00, sizeof(data), data, status);
    if (sw != nullptr) {
        *sw = Skf2StatusWord(status);
    }
    return rc >= 0 && Skf2StatusWord(status) == SKF2_SW_OK;
}

// Refuses a negative n and one whose id would pass 0xFFFF, before the cast could wrap it onto
// another file's id. With the base 0x0021, n = 2 gives 0x0023.
bool DataFileId(int n, uint16_t* id) {
    if (n < 0 || n > 0xFFFF - SKF2_DATA_FILE_BASE) {
        return false;
    }
    *id = static_cast<uint16_t>(SKF2_DATA_FILE_BASE + n);
    return true;
}

bool Delete(zr_handle* h, uint16_t id) {
    const uint8_t data[2] = {static_cast<uint8_t>(id >> 8), static_cast<uint8_t>(id)};
    uint8_t status[2];
    return Delete_File(h, sizeof(data), data, status) >= 0 && Skf2StatusWord(status) == SKF2_SW_OK;
}

// The key files of a container in the order they are made: exchange public and private,
// signing public and private; the first id is the exchange public key.
int CreateKeyFiles(zr_handle* h, uint16_t firstId, bool rsa, bool rsa2048) {
    // One authentication comes before the whole series, not one per file.
    if (ZQ_AuthDir(h) != 0) {
        return -1;
    }
    for (uint16_t id = firstId; id < firstId + 4; ++id) {
        // A file that can be selected exists and is kept with its contents, so a call repeated
        // after a failure creates just what is still missing.
        if (Skf2SelectEf(h, id)) {
            continue;
        }
        // Odd distances from the first id are private: from 000A, these are 000B (1) and 000D (3).
        const bool isPrivate = (id - firstId) % 2 == 1;
        const Skf2FileSpec spec =
            rsa ? Skf2RsaKeyFileSpec(id, isPrivate, rsa2048) : Skf2EccKeyFileSpec(id, isPrivate);
        if (!Skf2CreateFile(h, spec)) {
            return -1;
        }
    }
    return 0;
}

}  // namespace

bool Skf2SelectDf(zr_handle* h, uint16_t id) {
    return Select(h, kSelectDf, id, nullptr);
}

bool Skf2SelectEf(zr_handle* h, uint16_t id, uint16_t* sw) {
    return Select(h, kSelectEf, id, sw);
}

int ZQ_CreateBIN(zr_handle* h, int n, uint32_t size) {
    uint16_t id = 0;
    // The size has to fit the two bytes it gets in the record. Authentication stands last, so bad
    // arguments are refused before the card is asked.
    if (!DataFileId(n, &id) || size > 0xFFFF || ZQ_AuthDir(h) != 0) {
        return -1;
    }
    // An old file of that number goes first; whether there was one does not matter.
    if (Skf2SelectEf(h, id)) {
        Delete(h, id);
    }
    return Skf2CreateFile(h, Skf2BinaryFileSpec(id, static_cast<uint16_t>(size))) ? 0 : -1;
}

int ZQ_DeleteBIN(zr_handle* h, int n) {
    uint16_t id = 0;
    if (!DataFileId(n, &id) || ZQ_AuthDir(h) != 0) {
        return -1;
    }
    if (!Skf2SelectEf(h, id)) {
        return 0;
    }
    return Delete(h, id) ? 0 : -1;
}

int ZQ_CreateCON(zr_handle* h, uint16_t conId) {
    if (ZQ_AuthDir(h) != 0) {
        return -1;
    }
    // Selecting an existing container makes it the current directory, so the authentication above,
    // made to the application, no longer serves: clearing needs another one, to the container. A
    // new container is created from the application and needs just the first.
    const bool made = Skf2SelectDf(h, conId)
                          ? ZQ_AuthDir(h) == 0 && Skf2ClearDf(h)
                          : Skf2CreateFile(h, Skf2DfSpec(conId, SKF2_CONTAINER_DF_SIZE));
    return made && Skf2CreateFile(h, Skf2BinaryFileSpec(SKF2_TABLE_EF, SKF2_CONTAINER_EF_SIZE)) &&
                   Skf2CreateFile(h, Skf2BinaryFileSpec(SKF2_FILES_EF, SKF2_CONTAINER_EF_SIZE))
               ? 0
               : -1;
}

int ZQ_CreateRSAFile(zr_handle* h, int bits) {
    if (bits != 1024 && bits != 2048) {
        return -1;
    }
    // The size matters only for files created now; one that exists is kept whatever size it was
    // made for.
    return CreateKeyFiles(h, SKF2_RSA_EXCHANGE_PUBLIC, true, bits == 2048);
}

int ZQ_CreateECCFile(zr_handle* h) {
    // The last argument has no effect for SM2, as Skf2EccKeyFileSpec takes no size.
    return CreateKeyFiles(h, SKF2_SM2_EXCHANGE_PUBLIC, false, false);
}
