#include "platform/config/KvCfgTree.h"

#include "platform/base/KvMem.h"

namespace {

constexpr uint32_t kRecordHeader = 8;  // id, length
constexpr uint32_t kEntryHeader = 5;   // column, length

template <typename T>
uint32_t CfgAllocZero(T** out) {
    void* p = nullptr;
    uint32_t rc = KvMemAlloc(&p, nullptr, sizeof(T));
    *out = static_cast<T*>(p);
    return rc;
}

const BlkCfgCellTag* CfgTreeFindCell(const BlkCfgTreeTag* tree, uint32_t group, uint32_t index,
                                     uint32_t column) {
    if (tree == nullptr || group >= KV_CFG_GROUPS || index >= KV_CFG_INDEXES ||
        column >= KV_CFG_COLUMNS) {
        return nullptr;
    }
    const BlkCfgIndexesTag* indexes = tree->groups[group];
    if (indexes == nullptr || indexes->columns[index] == nullptr) {
        return nullptr;
    }
    const BlkCfgCellTag* cell = &indexes->columns[index]->cells[column];
    return cell->value != nullptr ? cell : nullptr;
}

}  // namespace

uint32_t CfgLoadLe(const uint8_t* bytes, uint32_t width) {
    uint32_t v = 0;
    for (uint32_t i = width; i > 0; --i) {
        v = v << 8 | bytes[i - 1];
    }
    return v;
}

uint32_t CfgTreeCreate(BlkCfgTreeTag** out) {
    if (out == nullptr) {
        return KV_ERR_INVALID_PARAM;
    }
    return CfgAllocZero(out);
}

void CfgTreeDestroy(BlkCfgTreeTag** tree) {
    if (tree == nullptr || *tree == nullptr) {
        return;
    }
    for (BlkCfgIndexesTag*& indexes : (*tree)->groups) {
        if (indexes == nullptr) {
            continue;
        }
        for (BlkCfgColumnsTag*& columns : indexes->columns) {
            if (columns == nullptr) {
                continue;
            }
            for (BlkCfgCellTag& cell : columns->cells) {
                if (cell.value != nullptr) {
                    KvMemSafeClear(cell.value, cell.length);
                    KvMemFree(reinterpret_cast<void**>(&cell.value));
                }
            }
            KvMemFree(reinterpret_cast<void**>(&columns));
        }
        KvMemFree(reinterpret_cast<void**>(&indexes));
    }
    KvMemFree(reinterpret_cast<void**>(tree));
}

uint32_t CfgTreeAddValue(BlkCfgTreeTag* tree, uint32_t group, uint32_t index, uint32_t column,
                         uint32_t type, const uint8_t* bytes, uint32_t length) {
    if (tree == nullptr || (bytes == nullptr && length != 0)) {
        return KV_ERR_INVALID_PARAM;
    }
    if (group >= KV_CFG_GROUPS || index >= KV_CFG_INDEXES || column >= KV_CFG_COLUMNS ||
        length == UINT32_MAX) {
        return KV_ERR_INVALID_DATA;
    }
    uint32_t rc = KV_OK;
    BlkCfgIndexesTag*& indexes = tree->groups[group];
    if (indexes == nullptr && (rc = CfgAllocZero(&indexes)) != KV_OK) {
        return rc;
    }
    BlkCfgColumnsTag*& columns = indexes->columns[index];
    if (columns == nullptr && (rc = CfgAllocZero(&columns)) != KV_OK) {
        return rc;
    }
    BlkCfgCellTag& cell = columns->cells[column];
    if (cell.value != nullptr) {
        return KV_ERR_INVALID_DATA;
    }
    // The extra zero byte lets a text be read as a C string even if its NUL is missing.
    void* copy = nullptr;
    if ((rc = KvMemAlloc(&copy, nullptr, length + 1)) != KV_OK) {
        return rc;
    }
    if (length != 0) {
        KvMemCpy(copy, length, bytes, length);
    }
    cell.type = type;
    cell.length = length;
    cell.value = static_cast<uint8_t*>(copy);
    return KV_OK;
}

uint32_t CfgTreeGetValue(const BlkCfgTreeTag* tree, uint32_t group, uint32_t index, uint32_t column,
                         uint32_t* type, void* out, uint32_t* length) {
    if (type == nullptr || length == nullptr) {
        return KV_ERR_INVALID_PARAM;
    }
    const BlkCfgCellTag* cell = CfgTreeFindCell(tree, group, index, column);
    if (cell == nullptr) {
        return KV_ERR_NOT_FOUND;
    }
    *type = cell->type;
    return KvGetReturnData(cell->value, cell->length, out, length);
}

uint32_t CfgParseString(BlkCfgTreeTag* tree, uint32_t id, const uint8_t* value, uint32_t length) {
    uint32_t pos = 0;
    while (length - pos > kEntryHeader) {
        const uint32_t column = value[pos];
        const uint32_t textLen = CfgLoadLe(value + pos + 1, 4);
        if (textLen > length - pos - kEntryHeader) {
            return KV_ERR_INVALID_DATA;
        }
        uint32_t rc = CfgTreeAddValue(tree, KvCfgIdGroup(id), KvCfgIdIndex(id), column,
                                      KV_CFG_TYPE_TEXT, value + pos + kEntryHeader, textLen);
        if (rc != KV_OK) {
            return rc;
        }
        pos += kEntryHeader + textLen;
    }
    return pos == length ? KV_OK : KV_ERR_INVALID_DATA;
}

uint32_t CfgTreeParse(const uint8_t* records, uint32_t length, BlkCfgTreeTag** out) {
    if (records == nullptr || out == nullptr) {
        return KV_ERR_INVALID_PARAM;
    }
    *out = nullptr;
    BlkCfgTreeTag* tree = nullptr;
    uint32_t rc = CfgTreeCreate(&tree);
    uint32_t pos = 0;
    // A record is read only while more than its header remains, so an empty value is accepted
    // only when further records follow it.
    while (rc == KV_OK && length - pos > kRecordHeader) {
        const uint32_t id = CfgLoadLe(records + pos, 4);
        const uint32_t n = CfgLoadLe(records + pos + 4, 4);
        if (n > length - pos - kRecordHeader) {
            rc = KV_ERR_INVALID_DATA;
            break;
        }
        const uint8_t* value = records + pos + kRecordHeader;
        const uint32_t type = KvCfgIdType(id);
        rc = type == KV_CFG_TYPE_TEXT
                 ? CfgParseString(tree, id, value, n)
                 : CfgTreeAddValue(tree, KvCfgIdGroup(id), KvCfgIdIndex(id), 0, type, value, n);
        pos += kRecordHeader + n;
    }
    if (rc == KV_OK && pos != length) {
        rc = KV_ERR_INVALID_DATA;
    }
    if (rc != KV_OK) {
        CfgTreeDestroy(&tree);
        return rc;
    }
    *out = tree;
    return KV_OK;
}
