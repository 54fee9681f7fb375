// Small host helpers of the software key, and the entry points of its device that do nothing.

#include <sys/stat.h>

#include "softkey/drav_c_fkey.h"
#include "util/drav_c_base64.h"
#include "util/drav_c_file.h"

long l_hex2ascii(const unsigned char* in, uint32_t len, char* out, uint32_t* outLen) {
    return drav_c_utils_hex2ascii(in, len, out, outLen) == 0 ? 0 : -1;
}

long isHasFile(const char* path) {
    struct stat st {};
    return path != nullptr && stat(path, &st) == 0 ? 1 : 0;
}

uint32_t l_readFile(const char* path, unsigned char* buf, uint32_t* len) {
    return drav_c_utils_readFile(path, buf, len);
}

long QZKEY_EnumDev(void*, void*) {
    return 0;
}

long SKF_CancelWaitForDevEvent() {
    return 0;
}
