/*
 * Fetches a port's log from the daemon and builds the kit's configuration as JSON text.
 * TokenRecord fills in ConfigRecord for the token library, and ConfigArray joins such records.
 */
#include "KitVirtualToken.h"

#include <cjson/cJSON.h>

namespace KitTest {

std::string CKitVirtualToken::ApduLog(const std::string& port) {
    std::string reply;
    daemon_.Ctl("log " + port, &reply);
    return reply;
}

std::string ConfigRecord(uint32_t type, const std::string& vid, const std::string& library) {
    cJSON* record = cJSON_CreateObject();
    cJSON_AddNumberToObject(record, "type", type);
    cJSON_AddStringToObject(record, "vid", vid.c_str());
    cJSON_AddStringToObject(record, "skfLib", library.c_str());
    // cJSON allocates this text separately from the record, so each is freed on its own.
    char* text = cJSON_PrintUnformatted(record);
    std::string printed = text;
    cJSON_free(text);
    cJSON_Delete(record);
    return printed;
}

std::string TokenRecord() {
    return ConfigRecord(kTokenType, kTokenVid, KIT_TOKEN_LIBRARY);
}

std::string ConfigArray(const std::initializer_list<std::string>& records) {
    std::string array = "[";
    for (const std::string& record : records) {
        // The size is 1 while only the bracket is there, so the first record gets no comma; no
        // records give "[]".
        array += (array.size() > 1 ? "," : "") + record;
    }
    return array + "]";
}

}  // namespace KitTest
