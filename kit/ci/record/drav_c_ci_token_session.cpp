/*
 * Builds a cJSON object from name and number pairs in the order given and returns a copy of its
 * unformatted text, or an empty string when a cJSON step fails.
 */
#include "ci/record/drav_c_ci_token_session.h"

#include <cjson/cJSON.h>

#include "base/drav_c_owners.h"

std::string drav_c_ci_numbersObject(std::initializer_list<std::pair<const char*, double>> members) {
    DravJson object(cJSON_CreateObject());
    if (!object) {
        return std::string();
    }
    for (const auto& member : members) {
        if (cJSON_AddNumberToObject(object.get(), member.first, member.second) == nullptr) {
            return std::string();
        }
    }
    const DravJsonText printed(cJSON_PrintUnformatted(object.get()));
    return printed ? std::string(printed.get()) : std::string();
}
