/*
 * Finds and replaces records in a text where each one ends with a NUL. Replacing keeps the record
 * of the other kind, puts it first and appends the new one.
 */
#include "ci/licence/drav_c_licence_records.h"

#include <cstring>

void l_getLicenceExtension(const char* text, size_t size, const char** gjj, const char** sbj) {
    size_t at = 0;
    // An empty record ends the scan, so zero padding after the last record is not read.
    while (at < size && text[at] != '\0') {
        const size_t n = strnlen(text + at, size - at);
        const std::string record(text + at, n);
        // The prefix may stand anywhere in a record, and the pointer starts at the prefix. A later
        // match replaces an earlier one.
        const size_t g = record.find(DRAV_RECORD_GJJ);
        if (g != std::string::npos) {
            *gjj = text + at + g;
        }
        const size_t s = record.find(DRAV_RECORD_SBJ);
        if (s != std::string::npos) {
            *sbj = text + at + s;
        }
        at += n + 1;
    }
}

bool drav_c_licenceWithRecord(const char* oldText, size_t oldSize, const std::string& record,
                              std::string* text) {
    const char* gjj = nullptr;
    const char* sbj = nullptr;
    l_getLicenceExtension(oldText, oldSize, &gjj, &sbj);
    const bool newIsGjj = record.compare(0, 4, DRAV_RECORD_GJJ) == 0;
    const char* other = newIsGjj ? sbj : gjj;
    text->clear();
    if (other != nullptr) {
        // The copy stops at the old text's end even if the last record has no NUL.
        const size_t end = static_cast<size_t>(oldText + oldSize - other);
        text->append(other, strnlen(other, end));
        text->push_back('\0');
    }
    text->append(record);
    text->push_back('\0');
    // The exact bytes written must fit the file's 256 bytes.
    return text->size() <= DRAV_LICENCE_TEXT;
}
