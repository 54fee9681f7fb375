#pragma once
// The records the kit's log callback delivers while an object of this class lives: the callback
// is the test's for that time, and off again when it goes.

#include <string>

namespace KitTest {

class CKitLogRecords {
public:
    CKitLogRecords();
    ~CKitLogRecords();
    CKitLogRecords(const CKitLogRecords&) = delete;
    CKitLogRecords& operator=(const CKitLogRecords&) = delete;

    // Whether a record delivered since the start (or the last Clear) holds the text; an empty
    // text asks for nothing.
    bool Said(const std::string& text) const;
    void Clear();
};

}  // namespace KitTest
