#include "KvSim2CardState.h"

#include <algorithm>

#include "KvSimRecord.h"

namespace KvSim {

namespace {

constexpr uint16_t kDeviceRecordId = 0xEF01;
constexpr uint16_t kDeviceRecordFile = 0x0200;
constexpr size_t kDeviceRecord = 352;
constexpr char kDefaultLabel[] = "vtoken";
// A new transparent EF reads as erased flash: a length header FF FF says nothing was written.
constexpr uint8_t kErased = 0xFF;

std::string PathHex(const Sim2Path& path) {
    Bytes b;
    for (uint16_t id : path) {
        b.push_back(static_cast<uint8_t>(id >> 8));
        b.push_back(static_cast<uint8_t>(id));
    }
    return ToHex(b);
}

bool IsPrivateKind(uint8_t kind) {
    return kind == kKind2RsaPrivate || kind == kKind2Sm2Private;
}

void SaveTree(const BlkSim2FileTag& f, Sim2Path path, std::string& out) {
    path.push_back(f.id);
    CKvSimRecord r("file");
    r.PutWord("path", PathHex(path)).PutNum("kind", f.kind).PutNum("size", f.size);
    r.PutNum("code", f.sizeCode).PutHex("data", f.data);
    for (const auto& part : f.parts) {
        const std::string key = "part" + std::to_string(part.first);
        if (IsPrivateKind(f.kind)) {
            r.PutSecret(key, part.second);
        } else {
            r.PutHex(key, part.second);
        }
    }
    if (f.kind == kKind2Df) {
        r.PutSecret("key0", f.key0).PutNum("k0max", f.key0Tries.max);
        r.PutNum("k0left", f.key0Tries.left).PutNum("somax", f.so.max);
        r.PutNum("soleft", f.so.left);
    }
    out += r.Line() + '\n';
    for (const BlkSim2KeyTag& k : f.keys) {
        CKvSimRecord kr("key");
        kr.PutWord("path", PathHex(path)).PutNum("type", k.type).PutNum("id", k.id);
        kr.PutHex("use", k.use).PutNum("max", k.tries.max).PutNum("left", k.tries.left);
        kr.PutSecret("value", k.value);
        out += kr.Line() + '\n';
    }
    for (const BlkSim2FileTag& c : f.children) {
        SaveTree(c, path, out);
    }
}

// The DF that holds the file of this path (path from the MF's id on), or null.
BlkSim2FileTag* ParentOf(BlkSim2CardTag& card, const Bytes& path, uint16_t* id) {
    if (path.size() < 2 || path.size() % 2 != 0 || (path[0] << 8 | path[1]) != kMfId) {
        return nullptr;
    }
    Sim2Path ids;
    for (size_t i = 2; i < path.size(); i += 2) {
        ids.push_back(static_cast<uint16_t>(path[i] << 8 | path[i + 1]));
    }
    if (ids.empty()) {
        *id = kMfId;
        return nullptr;
    }
    *id = ids.back();
    ids.pop_back();
    return DfAt(card, ids);
}

bool LoadFile(CKvSimRecord& r, BlkSim2CardTag* card) {
    const Bytes path = r.Hex("path");
    uint16_t id = 0;
    BlkSim2FileTag* parent = ParentOf(*card, path, &id);
    BlkSim2FileTag* f = nullptr;
    if (id == kMfId && path.size() == 2) {
        f = &card->mf;
    } else if (parent != nullptr && parent->kind == kKind2Df && ChildOf(*parent, id) == nullptr) {
        parent->children.emplace_back();
        f = &parent->children.back();
    }
    if (f == nullptr) {
        return false;
    }
    f->id = id;
    f->kind = static_cast<uint8_t>(r.Num("kind", 0xFF));
    f->size = static_cast<uint16_t>(r.Num("size", 0xFFFF));
    f->sizeCode = static_cast<uint8_t>(r.Num("code", 0xFF));
    f->data = r.Hex("data");
    for (uint8_t part = kPartSm2; part <= kPartDq; ++part) {
        const std::string key = "part" + std::to_string(part);
        if (r.Has(key)) {
            f->parts[part] = IsPrivateKind(f->kind) ? r.Secret(key) : r.Hex(key);
        }
    }
    if (f->kind == kKind2Df) {
        f->key0 = r.Secret("key0");
        f->key0Tries.max = static_cast<uint8_t>(r.Num("k0max", kSim2MaxTries));
        f->key0Tries.left = static_cast<uint8_t>(r.Num("k0left", f->key0Tries.max));
        f->so.max = static_cast<uint8_t>(r.Num("somax", kSim2MaxTries));
        f->so.left = static_cast<uint8_t>(r.Num("soleft", f->so.max));
    }
    return r.Ok() && (f->kind != kKind2Binary || f->data.size() == f->size);
}

bool LoadKey(CKvSimRecord& r, BlkSim2CardTag* card) {
    uint16_t id = 0;
    BlkSim2FileTag* parent = ParentOf(*card, r.Hex("path"), &id);
    BlkSim2FileTag* file = parent != nullptr ? ChildOf(*parent, id) : nullptr;
    if (file == nullptr || file->kind != kKind2Keys) {
        return false;
    }
    BlkSim2KeyTag k;
    k.type = static_cast<uint8_t>(r.Num("type", 0xFF));
    k.id = static_cast<uint8_t>(r.Num("id", 0xFF));
    k.use = r.Hex("use");
    k.tries.max = static_cast<uint8_t>(r.Num("max", kSim2MaxTries));
    k.tries.left = static_cast<uint8_t>(r.Num("left", k.tries.max));
    k.value = r.Secret("value");
    file->keys.push_back(std::move(k));
    return r.Ok();
}

}  // namespace

const Bytes kSim2DefaultDeviceKey = {'1', '2', '3', '4', '5', '6', '7', '8',
                                     '1', '2', '3', '4', '5', '6', '7', '8'};
const Bytes kSim2DefaultDirKey = {0xFE, 0xDC, 0xBA, 0x98, 0x76, 0x54, 0x32, 0x10};
const Bytes kSim2DefaultPinKey = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};

BlkSim2CardTag NewCard2(uint32_t serial, bool issued) {
    BlkSim2CardTag card;
    card.serial = serial;
    card.dirKey = kSim2DefaultDirKey;
    card.pinKey = kSim2DefaultPinKey;
    card.mf.id = kMfId;
    card.mf.kind = kKind2Df;
    card.mf.key0 = kSim2DefaultDeviceKey;
    card.mf.key0Tries = {kSim2DeviceKeyTries, kSim2DeviceKeyTries};
    if (issued) {
        BlkSim2FileTag* record =
            AddChild(card, card.mf, kDeviceRecordId, kKind2Binary, kDeviceRecordFile, 0);
        Bytes content(kDeviceRecord, 0);
        std::copy(kDefaultLabel, kDefaultLabel + sizeof(kDefaultLabel) - 1, content.begin());
        WriteHeaded(*record, content);
    }
    return card;
}

uint32_t FileBytes2(const BlkSim2FileTag& f) {
    const uint32_t rsaBytes = f.sizeCode == 0 ? 128 : 256;
    switch (f.kind) {
        case kKind2Df:
            return 0;
        case kKind2RsaPublic:
            return 4 + rsaBytes;
        case kKind2RsaPrivate:
            return 5 * rsaBytes / 2;
        case kKind2Sm2Public:
            return 64;
        case kKind2Sm2Private:
            return 32;
        default:
            return f.size;
    }
}

uint32_t UsedSpace2(const BlkSim2FileTag& df) {
    uint32_t used = 0;
    for (const BlkSim2FileTag& f : df.children) {
        used += f.kind == kKind2Df ? UsedSpace2(f) : FileBytes2(f);
    }
    return used;
}

uint32_t FreeSpace2(const BlkSim2CardTag& card) {
    const uint32_t used = UsedSpace2(card.mf);
    return used < card.totalSpace ? card.totalSpace - used : 0;
}

BlkSim2FileTag* ChildOf(BlkSim2FileTag& df, uint16_t id) {
    for (BlkSim2FileTag& f : df.children) {
        if (f.id == id) {
            return &f;
        }
    }
    return nullptr;
}

BlkSim2FileTag* DfAt(BlkSim2CardTag& card, const Sim2Path& path) {
    BlkSim2FileTag* df = &card.mf;
    for (uint16_t id : path) {
        df = ChildOf(*df, id);
        if (df == nullptr || df->kind != kKind2Df) {
            return nullptr;
        }
    }
    return df;
}

BlkSim2FileTag* AddChild(BlkSim2CardTag& card, BlkSim2FileTag& df, uint16_t id, uint8_t kind,
                         uint16_t size, uint8_t sizeCode) {
    if (ChildOf(df, id) != nullptr || id == kMfId) {
        return nullptr;
    }
    BlkSim2FileTag f;
    f.id = id;
    f.kind = kind;
    f.size = size;
    f.sizeCode = sizeCode;
    if (kind == kKind2Binary) {
        f.data.assign(size, kErased);
    }
    if (kind == kKind2Df) {
        f.key0 = card.dirKey;
    }
    df.children.push_back(std::move(f));
    return &df.children.back();
}

void InstallKey(BlkSim2FileTag& df, BlkSim2FileTag& keyFile, BlkSim2KeyTag key) {
    key.tries.left = key.tries.max;
    if (key.type != kKey2Pin) {
        df.so = key.tries;
    }
    auto& keys = keyFile.keys;
    keys.erase(std::remove_if(keys.begin(), keys.end(),
                              [&key](const BlkSim2KeyTag& k) { return k.id == key.id; }),
               keys.end());
    keys.push_back(std::move(key));
}

void WriteHeaded(BlkSim2FileTag& ef, const Bytes& data) {
    Bytes content = {static_cast<uint8_t>(data.size() >> 8), static_cast<uint8_t>(data.size())};
    Append(content, data);
    content.resize(std::min(content.size(), ef.data.size()));
    std::copy(content.begin(), content.end(), ef.data.begin());
}

std::string SaveCard2(const BlkSim2CardTag& card) {
    CKvSimRecord head("card2");
    head.PutNum("serial", card.serial).PutHex("version", card.version, sizeof(card.version));
    head.PutNum("space", card.totalSpace).PutSecret("dirkey", card.dirKey);
    head.PutSecret("pinkey", card.pinKey);
    std::string out = head.Line() + '\n';
    SaveTree(card.mf, {}, out);
    return out;
}

bool LoadCard2(const std::vector<std::string>& lines, BlkSim2CardTag* card) {
    *card = BlkSim2CardTag{};
    CKvSimRecord head;
    if (lines.empty() || !CKvSimRecord::Parse(lines[0], &head) || head.Kind() != "card2") {
        return false;
    }
    card->serial = static_cast<uint32_t>(head.Num("serial", kSim2MaxSerial));
    const Bytes version = head.Hex("version", sizeof(card->version));
    std::copy(version.begin(), version.end(), card->version);
    card->totalSpace = static_cast<uint32_t>(head.Num("space", kSim2MaxSpace));
    card->dirKey = head.Secret("dirkey");
    card->pinKey = head.Secret("pinkey");
    if (!head.Ok()) {
        return false;
    }
    for (size_t i = 1; i < lines.size(); ++i) {
        CKvSimRecord r;
        if (lines[i].empty()) {
            continue;
        }
        if (!CKvSimRecord::Parse(lines[i], &r)) {
            return false;
        }
        const bool ok = r.Kind() == "file"  ? LoadFile(r, card)
                        : r.Kind() == "key" ? LoadKey(r, card)
                                            : false;
        if (!ok) {
            return false;
        }
    }
    return card->mf.kind == kKind2Df && card->mf.id == kMfId;
}

}  // namespace KvSim
