// File commands of an application: create (80 30), delete (80 32), list (80 34), information
// (80 36), read (80 38) and write (80 3A). Files have the size given at creation. Creating
// needs the application's file-creation rights, reading the file's read rights, writing and
// deleting its write rights.

#include <algorithm>

#include "KvSimCard.h"

namespace KvSim {

namespace {

constexpr size_t kFileNameMax = 32;
constexpr size_t kShortRecord = 32 + 12;  // name(32), size, read rights, write rights
constexpr size_t kLongRecord = 64 + 12;   // the same with a 64-byte name field

BlkSimFileTag* FindFile(BlkSimAppTag& app, const std::string& name) {
    for (BlkSimFileTag& f : app.files) {
        if (f.name == name) {
            return &f;
        }
    }
    return nullptr;
}

// 80 30 to 80 36 carry the application id in P1-P2.
BlkSimAppTag* AppOfParams(CKvSimCardCtx& ctx, const BlkSimApduTag& apdu, BlkSimResponseTag& rsp) {
    BlkSimAppTag* app = ctx.OpenApp(static_cast<uint16_t>(apdu.p1 << 8 | apdu.p2));
    if (app == nullptr) {
        Fail(rsp, kSwNoApp);
    }
    return app;
}

// The file named by the whole data.
BlkSimFileTag* NamedFile(CKvSimCardCtx& ctx, const BlkSimApduTag& apdu, BlkSimAppTag** app,
                         BlkSimResponseTag& rsp) {
    *app = AppOfParams(ctx, apdu, rsp);
    if (*app == nullptr) {
        return nullptr;
    }
    BlkSimFileTag* file = FindFile(**app, std::string(apdu.data.begin(), apdu.data.end()));
    if (file == nullptr) {
        Fail(rsp, kSwNotFound);
    }
    return file;
}

void Create(CKvSimCardCtx& ctx, const BlkSimApduTag& apdu, BlkSimResponseTag& rsp) {
    BlkSimAppTag* app = AppOfParams(ctx, apdu, rsp);
    if (app == nullptr) {
        return;
    }
    const size_t field = apdu.data.size() == kLongRecord ? 64 : 32;
    if (apdu.data.size() != kShortRecord && apdu.data.size() != kLongRecord) {
        Fail(rsp, kSwWrongLength);
        return;
    }
    CKvSimReader in(apdu.data, field);
    BlkSimFileTag file;
    file.name = FieldText(apdu.data.data(), field);
    const uint32_t size = in.Be32();
    file.readRights = in.Be32();
    file.writeRights = in.Be32();
    if (file.name.empty() || file.name.size() > kFileNameMax) {
        Fail(rsp, kSwWrongData);
    } else if (FindFile(*app, file.name) != nullptr) {
        Fail(rsp, kSwExists);
    } else if (!ctx.HasRights(*app, app->createRights)) {
        Fail(rsp, kSwSecurity);
    } else if (size > ctx.FreeSpace()) {
        Fail(rsp, kSwNoSpace);
    } else {
        file.data.assign(size, 0);
        app->files.push_back(std::move(file));
        ctx.changed = true;
    }
}

void Delete(CKvSimCardCtx& ctx, const BlkSimApduTag& apdu, BlkSimResponseTag& rsp) {
    BlkSimAppTag* app = nullptr;
    BlkSimFileTag* file = NamedFile(ctx, apdu, &app, rsp);
    if (file == nullptr) {
        return;
    }
    if (!ctx.HasRights(*app, file->writeRights)) {
        Fail(rsp, kSwSecurity);
        return;
    }
    app->files.erase(app->files.begin() + (file - app->files.data()));
    ctx.changed = true;
}

// An application without files lists as the empty list (one zero byte).
void List(CKvSimCardCtx& ctx, const BlkSimApduTag& apdu, BlkSimResponseTag& rsp) {
    const BlkSimAppTag* app = AppOfParams(ctx, apdu, rsp);
    if (app == nullptr) {
        return;
    }
    if (!apdu.data.empty()) {
        Fail(rsp, kSwWrongLength);
        return;
    }
    std::vector<std::string> names;
    for (const BlkSimFileTag& f : app->files) {
        names.push_back(f.name);
    }
    rsp.data = MultiString(names);
    if (names.empty()) {
        rsp.data.resize(1);
    }
}

void Info(CKvSimCardCtx& ctx, const BlkSimApduTag& apdu, BlkSimResponseTag& rsp) {
    BlkSimAppTag* app = nullptr;
    const BlkSimFileTag* file = NamedFile(ctx, apdu, &app, rsp);
    if (file != nullptr) {
        PutBe32(rsp.data, static_cast<uint32_t>(file->data.size()));
        PutBe32(rsp.data, file->readRights);
        PutBe32(rsp.data, file->writeRights);
    }
}

// Read and write carry the application id and the low 16 bits of the offset in the data and
// the offset's bits 16 to 23 in P2. The file they name, once the command is well formed, the
// file's rights allow the access and the offset lies within the file.
BlkSimFileTag* AccessFile(CKvSimCardCtx& ctx, const BlkSimApduTag& apdu, const CKvSimReader& in,
                          uint16_t appId, const Bytes& name, size_t offset, bool write,
                          BlkSimResponseTag& rsp) {
    if (apdu.p1 != 0) {
        Fail(rsp, kSwWrongP1P2);
        return nullptr;
    }
    if (!in.Done()) {
        Fail(rsp, kSwWrongLength);
        return nullptr;
    }
    BlkSimAppTag* app = ctx.OpenApp(appId);
    if (app == nullptr) {
        Fail(rsp, kSwNoApp);
        return nullptr;
    }
    BlkSimFileTag* file = FindFile(*app, std::string(name.begin(), name.end()));
    if (file == nullptr) {
        Fail(rsp, kSwNotFound);
    } else if (!ctx.HasRights(*app, write ? file->writeRights : file->readRights)) {
        Fail(rsp, kSwSecurity);
        file = nullptr;
    } else if (offset > file->data.size()) {
        Fail(rsp, kSwOffset);
        file = nullptr;
    }
    return file;
}

size_t Offset(const BlkSimApduTag& apdu, CKvSimReader& in) {
    return static_cast<size_t>(apdu.p2) << 16 | in.Be16();
}

// Data: app, offset(u16), count(u16), name length(u16), name. Reads stop at the file's end.
void Read(CKvSimCardCtx& ctx, const BlkSimApduTag& apdu, BlkSimResponseTag& rsp) {
    CKvSimReader in(apdu.data);
    const uint16_t appId = in.Be16();
    const size_t offset = Offset(apdu, in);
    const size_t count = in.Be16();
    const Bytes name = in.Take(in.Be16());
    const BlkSimFileTag* file = AccessFile(ctx, apdu, in, appId, name, offset, false, rsp);
    if (file != nullptr) {
        const auto from = file->data.begin() + static_cast<long>(offset);
        rsp.data.assign(from,
                        from + static_cast<long>(std::min(count, file->data.size() - offset)));
    }
}

// Data: app, offset(u16), name length(u16), name, count(u16), the bytes.
void Write(CKvSimCardCtx& ctx, const BlkSimApduTag& apdu, BlkSimResponseTag& rsp) {
    CKvSimReader in(apdu.data);
    const uint16_t appId = in.Be16();
    const size_t offset = Offset(apdu, in);
    const Bytes name = in.Take(in.Be16());
    const Bytes data = in.Take(in.Be16());
    BlkSimFileTag* file = AccessFile(ctx, apdu, in, appId, name, offset, true, rsp);
    if (file == nullptr) {
        return;
    }
    if (data.size() > file->data.size() - offset) {
        Fail(rsp, kSwNoSpace);
        return;
    }
    std::copy(data.begin(), data.end(), file->data.begin() + static_cast<long>(offset));
    ctx.changed = true;
}

}  // namespace

void AddFileCommands(CKvSimCommandTable& table) {
    table.Add(0x80, 0x30, Create);
    table.Add(0x80, 0x32, Delete);
    table.Add(0x80, 0x34, List);
    table.Add(0x80, 0x36, Info);
    table.Add(0x80, 0x38, Read);
    table.Add(0x80, 0x3A, Write);
}

}  // namespace KvSim
