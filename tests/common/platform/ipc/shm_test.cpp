/*
 * Exercises named shared memory through its handle calls and checks the outcome against the size
 * and presence of the backing file. Tests that need a second process start a Helper, wait for its
 * "ready" before checking anything, then send it a command and collect its exit code, so the other
 * side is in a known state at each check. Names come from UniqueName, which keeps objects of
 * different tests apart, and handles are closed at the end because the last close is what removes
 * the file.
 */
#include <sys/stat.h>

#include <cstring>
#include <thread>
#include <vector>

#include "platform/ipc/KvShareMem.h"
#include "ipc_fixture.h"

namespace {

using kvtest::Helper;
using kvtest::UniqueName;

using ShareMemTest = IpcTest;

// Gives -1 when stat fails, so a missing object cannot pass for an empty one.
off_t FileSize(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

TEST_F(ShareMemTest, CreateZeroFilledGrowAndReopen) {
    const std::string name = UniqueName("grow");
    BlkUnixShmTag* none = nullptr;
    // Size 0 asks only for an object that already exists, so an unused name is refused instead of
    // created.
    EXPECT_EQ(KV_ERR_NOT_EXIST, KvShareMemOpen(name.c_str(), 0, &none));
    BlkUnixShmTag* shm = nullptr;
    ASSERT_EQ(KV_OK, KvShareMemOpen(name.c_str(), 4096, &shm));
    uint32_t size = 0;
    ASSERT_EQ(KV_OK, KvShareMemGetSize(shm, &size));
    EXPECT_EQ(4096u, size);
    // The buffer starts as 0xEE so that the comparison with zeros holds only if the read really
    // overwrote it.
    std::vector<uint8_t> content(4096, 0xEE);
    ASSERT_EQ(KV_OK, KvShareMemRead(shm, 0, content.data(), 4096));
    EXPECT_EQ(std::vector<uint8_t>(4096, 0), content);
    ASSERT_EQ(KV_OK, KvShareMemWrite(shm, 100, "hello", 5));

    // Another process asks for 8,192 bytes: the object grows and keeps its content.
    Helper grower({"grow-shm", name, "8192"});
    ASSERT_EQ("", grower.Expect("ready"));
    EXPECT_EQ(8192, FileSize(kvtest::ShmFilePath(name)));
    BlkUnixShmTag* whole = nullptr;
    // With size 0 an existing object is mapped at its present size, so this handle sees all 8,192
    // bytes while shm keeps the 4,096 it was opened with.
    ASSERT_EQ(KV_OK, KvShareMemOpen(name.c_str(), 0, &whole));
    ASSERT_EQ(KV_OK, KvShareMemGetSize(whole, &size));
    EXPECT_EQ(8192u, size);
    uint8_t mark = 0;
    // Offset 8191 is the last byte of the grown object. Nothing in this process wrote 0xAB there,
    // so the value must have come from the helper through the shared object.
    ASSERT_EQ(KV_OK, KvShareMemRead(whole, 8191, &mark, 1));
    EXPECT_EQ(0xAB, mark);
    char text[6] = {};
    ASSERT_EQ(KV_OK, KvShareMemRead(whole, 100, text, 5));
    EXPECT_STREQ("hello", text);
    grower.Send("close");
    EXPECT_EQ(0, grower.Wait());
    ASSERT_EQ(KV_OK, KvShareMemClose(whole));

    // The first handle still maps 4,096 bytes.
    EXPECT_EQ(KV_ERR_NO_MEMORY, KvShareMemRead(shm, 4000, content.data(), 200));
    // In 32 bits 0xFFFFFFFF + 2 wraps round to 1, so a bounds check on the plain sum would let
    // this write through.
    EXPECT_EQ(KV_ERR_NO_MEMORY, KvShareMemWrite(shm, 0xFFFFFFFF, "x", 2));
    // 4000 + 96 is exactly 4096, so a range may end at the edge of the mapping; 4000 + 200 above
    // runs past it.
    EXPECT_EQ(KV_OK, KvShareMemRead(shm, 4000, content.data(), 96));
    ASSERT_EQ(KV_OK, KvShareMemClose(shm));
    // The helper and the second handle are gone by now, so closing shm was the last close and took
    // the file with it.
    EXPECT_FALSE(kvtest::PathExists(kvtest::ShmFilePath(name)));
}

TEST_F(ShareMemTest, LargerHandleInSameProcessGrowsObject) {
    const std::string name = UniqueName("grow-local");
    BlkUnixShmTag* small = nullptr;
    BlkUnixShmTag* large = nullptr;
    ASSERT_EQ(KV_OK, KvShareMemOpen(name.c_str(), 16, &small));
    ASSERT_EQ(KV_OK, KvShareMemOpen(name.c_str(), 64 * 1024, &large));
    // The file itself must have grown, not just the mapping: touching a mapped page that lies
    // wholly beyond the end of its file raises SIGBUS.
    EXPECT_EQ(64 * 1024, FileSize(kvtest::ShmFilePath(name)));
    // Touching the end of the larger mapping must not fault.
    ASSERT_EQ(KV_OK, KvShareMemWrite(large, 64 * 1024 - 4, "tail", 4));
    ASSERT_EQ(KV_OK, KvShareMemClose(large));
    ASSERT_EQ(KV_OK, KvShareMemClose(small));
}

TEST_F(ShareMemTest, LockIsRecursiveAndExcludesOtherHandles) {
    const std::string name = UniqueName("lock");
    BlkUnixShmTag* a = nullptr;
    BlkUnixShmTag* b = nullptr;
    ASSERT_EQ(KV_OK, KvShareMemOpen(name.c_str(), 64, &a));
    ASSERT_EQ(KV_OK, KvShareMemOpen(name.c_str(), 64, &b));
    ASSERT_EQ(KV_OK, KvShareMemLock(a));
    ASSERT_EQ(KV_OK, KvShareMemWrite(a, 0, "in", 2));  // takes the lock again
    void* data = nullptr;
    ASSERT_EQ(KV_OK, KvShareMemGetData(b, &data));
    // A second thread makes the attempt so that it cannot succeed as a recursive take by the
    // owner. The timeout also shows that the write's own lock and unlock left the outer hold in
    // place.
    std::thread([&] { EXPECT_EQ(KV_ERR_TIMEOUT, KvShareMemLockTimeout(b, 10)); }).join();
    // The bytes were written through a and are read through b's pointer, so both handles show the
    // same memory.
    EXPECT_EQ(0, std::memcmp(data, "in", 2));
    ASSERT_EQ(KV_OK, KvShareMemUnlock(a));
    std::thread([&] {
        // The main thread has already let go, so nobody holds the lock here. The unlock is
        // refused, and the take with timeout 0 that follows succeeds only if the lock is free at
        // once.
        EXPECT_EQ(KV_ERR_NOT_OWNER, KvShareMemUnlock(a));
        EXPECT_EQ(KV_OK, KvShareMemLockTimeout(b, 0));
        EXPECT_EQ(KV_OK, KvShareMemUnlock(b));
    }).join();
    ASSERT_EQ(KV_OK, KvShareMemClose(a));
    ASSERT_EQ(KV_OK, KvShareMemClose(b));
}

// How the process that held a mark went away.
enum class EnMarkEnd { kLetGo, kEnded, kKilled };

// A mark held by another process shows until that process lets go of it, ends or is killed; the
// process's own marks never show to it, and another holder keeps a mark showing.
TEST_F(ShareMemTest, MarksShowWhileAnotherLivingProcessHoldsThem) {
    const std::string name = UniqueName("marks");
    BlkUnixShmTag* shm = nullptr;
    ASSERT_EQ(KV_OK, KvShareMemOpen(name.c_str(), 64, &shm));
    ASSERT_EQ(KV_OK, UnixShmMarkHold(shm, 7, true));
    EXPECT_FALSE(UnixShmMarkHeldByOther(shm, 7));
    const struct {
        const char* what;
        EnMarkEnd end;
    } cases[] = {{"let go", EnMarkEnd::kLetGo},
                 {"ended", EnMarkEnd::kEnded},
                 {"killed", EnMarkEnd::kKilled}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Helper holder({"mark-shm", name, "9"});
        ASSERT_EQ("", holder.Expect("ready"));
        // Two processes hold mark 9 at the same time, so marks are shared rather than exclusive.
        // When the second one ends, the mark must go on showing because of the first.
        Helper second({"mark-shm", name, "9"});
        ASSERT_EQ("", second.Expect("ready"));
        EXPECT_TRUE(UnixShmMarkHeldByOther(shm, 9));
        EXPECT_FALSE(UnixShmMarkHeldByOther(shm, 10));
        // Mark 7 is held by this process alone, so it stays hidden from it even while others hold
        // marks on the same object.
        EXPECT_FALSE(UnixShmMarkHeldByOther(shm, 7));
        second.Send("end");
        EXPECT_EQ(0, second.Wait());
        EXPECT_TRUE(UnixShmMarkHeldByOther(shm, 9));
        switch (c.end) {
            case EnMarkEnd::kLetGo:
                holder.Send("release");
                ASSERT_EQ("", holder.Expect("ready"));
                // The holder is still running here, so it is the release that cleared the mark and
                // not the end of the process.
                EXPECT_FALSE(UnixShmMarkHeldByOther(shm, 9));
                holder.Send("end");
                EXPECT_EQ(0, holder.Wait());
                break;
            case EnMarkEnd::kEnded:
                holder.Send("end");
                EXPECT_EQ(0, holder.Wait());
                break;
            case EnMarkEnd::kKilled:
                holder.Kill();  // and reaped
                break;
        }
        EXPECT_FALSE(UnixShmMarkHeldByOther(shm, 9));
    }
    // KV_FILE_MARKS is itself out of range. Holding it is an error, while the query has no error
    // code to give and just answers false.
    EXPECT_EQ(KV_ERR_INVALID_PARAM, UnixShmMarkHold(shm, KV_FILE_MARKS, true));
    EXPECT_FALSE(UnixShmMarkHeldByOther(shm, KV_FILE_MARKS));
    EXPECT_EQ(KV_ERR_INVALID_PARAM, UnixShmMarkHold(nullptr, 0, true));
    ASSERT_EQ(KV_OK, KvShareMemClose(shm));
}

TEST_F(ShareMemTest, BadArgumentsAndHandles) {
    BlkUnixShmTag* shm = nullptr;
    EXPECT_EQ(KV_ERR_INVALID_PARAM, KvShareMemOpen(nullptr, 16, &shm));
    EXPECT_EQ(KV_ERR_INVALID_PARAM, KvShareMemOpen("", 16, &shm));
    EXPECT_EQ(KV_ERR_INVALID_PARAM, KvShareMemOpen("x", 16, nullptr));
    EXPECT_EQ(KV_ERR_NOT_SUPPORTED, KvShareMemCreate2(nullptr, 1, "x", 16, &shm));
    EXPECT_EQ(KV_ERR_NOT_SUPPORTED, KvShareMemOpen2(1, "x", &shm));
    // This struct never came from an open call. The calls must recognise that and refuse it before
    // they use its fields.
    BlkUnixShmTag forged{};
    uint32_t size = 0;
    EXPECT_EQ(KV_ERR_INVALID_PARAM, KvShareMemGetSize(&forged, &size));
    EXPECT_EQ(KV_ERR_INVALID_PARAM, KvShareMemLock(&forged));
    EXPECT_EQ(KV_ERR_INVALID_PARAM, KvShareMemClose(&forged));
    const std::string name = UniqueName("args");
    // A real handle is used from here on, so the refusals below can only be due to the null
    // pointers.
    ASSERT_EQ(KV_OK, KvShareMemOpen(name.c_str(), 16, &shm));
    EXPECT_EQ(KV_ERR_INVALID_PARAM, KvShareMemRead(shm, 0, nullptr, 1));
    EXPECT_EQ(KV_ERR_INVALID_PARAM, KvShareMemGetSize(shm, nullptr));
    ASSERT_EQ(KV_OK, KvShareMemClose(shm));
}

}  // namespace
