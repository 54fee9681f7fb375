/*
 * Collects log records in one list shared by the whole process, guarded by a mutex. The callback
 * is a plain function with no argument for an object, so two CKitLogRecords alive together would
 * share records.
 */
#include "KitLogRecords.h"

#include <mutex>
#include <vector>

#include "log/drav_logger.h"

namespace KitTest {

namespace {

std::mutex g_lock;
std::vector<std::string> g_records;

void Collect(const char* record) {
    std::lock_guard<std::mutex> lock(g_lock);
    g_records.push_back(record);
}

}  // namespace

CKitLogRecords::CKitLogRecords() {
    // Emptied before the callback is set, so records from an earlier object cannot satisfy Said.
    Clear();
    setLogCallback(Collect);
}

CKitLogRecords::~CKitLogRecords() {
    setLogCallback(nullptr);
}

bool CKitLogRecords::Said(const std::string& text) const {
    if (text.empty()) {
        return true;  // asks for nothing, records or none
    }
    std::lock_guard<std::mutex> lock(g_lock);
    for (const std::string& record : g_records) {
        if (record.find(text) != std::string::npos) {
            return true;
        }
    }
    return false;
}

void CKitLogRecords::Clear() {
    std::lock_guard<std::mutex> lock(g_lock);
    g_records.clear();
}

}  // namespace KitTest
