// Application sessions, containers and the PIN cache of one process against the virtual token.

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <cstring>

#include "CtxFixture.h"
#include "platform/ipc/KvShareMem.h"
#include "KvSimApdus.h"
#include "platform/ipc/UnixIpcUtils.h"
#include "base/KvEditionProfile.h"
#include "driver/ctx/app/KvTokAppEntries.h"
#include "driver/ctx/cache/KvTokCache.h"
#include "driver/ctx/context/KvTokProp.h"
#include "driver/ctx/pincache/KvTokPinCache.h"
#include "driver/ctx/pincache/KvTokPinSeal.h"
#include "driver/file/KvApduFile.h"
#include "driver/key/KvApduKey.h"

namespace KvCtxTest {
namespace {

// Drives the context layer through a slot and checks both the status of each call and the commands
// that reached the device. The fixture attaches the slot, keeps a pointer to the live edition
// profile so a test can switch modes in place, and puts the saved copy back afterwards. Derived
// fixtures add an open application for containers and files, two applications for the PIN cache,
// and a view of the sealed bytes. A typical test empties the command log with TakeLog, makes its
// calls through Run, then counts command headers such as 80 28. The log has to be emptied just
// before the step under test, or the commands of the setup are counted too.
class TokenCtxTest : public CCtxTest {
protected:
    void SetUp() override {
        CCtxTest::SetUp();
        // The profile is copied before the slot is attached, so TearDown can undo whatever a test
        // writes through the pointer.
        ASSERT_EQ(KvGetEditionProfile(&profile_), 0u);
        saved_ = *profile_;
        slot_ = Attach(Config());
        // Recorded ahead of the assertion, because a failing ASSERT leaves SetUp at once.
        initialised_ = slot_ != 0;
        ASSERT_NE(slot_, 0u);
        // Drops the commands sent while attaching, so a test starts with an empty log.
        TakeLog();
    }
    void TearDown() override {
        // GoogleTest runs TearDown even after a fatal failure in SetUp, and slot_ is still 0 if
        // attaching did not succeed.
        if (slot_ != 0) {
            EXPECT_EQ(Locked(slot_, [&] { return KvTokCtxClose(Ctx(slot_), 0); }), 0u);
        }
        *profile_ = saved_;
        CCtxTest::TearDown();
    }
    // An entry counts only if it equals the text as a whole, so callers pass just the two header
    // bytes in the form the log uses.
    size_t Count(const std::vector<std::string>& log, const std::string& apdu) {
        return static_cast<size_t>(std::count(log.begin(), log.end(), apdu));
    }
    // Hands the body to Locked with the fixture's slot and returns the body's status, so one
    // expectation can hold the call and its result.
    template <typename Body>
    uint32_t Run(Body&& body) {
        return Locked(slot_, body);
    }

    uint32_t slot_ = 0;
    KvEditionProfile* profile_ = nullptr;
    KvEditionProfile saved_ = {};
};

TEST_F(TokenCtxTest, SessionIndexLimitsAndTheDevicePseudoSession) {
    uint32_t appId = 0;
    // Three kinds of index are told apart: 256 is out of range, 255 is the device itself and
    // yields application id 0xFFFF, and 3 is in range but has no open session.
    EXPECT_EQ(Run([&] { return KvTokAppGetId(slot_, 256, &appId); }), KV_ERR_TOK_BAD_SESSION);
    EXPECT_EQ(Run([&] { return KvTokAppGetId(slot_, 255, &appId); }), 0u);
    EXPECT_EQ(appId, 0xFFFFu);
    EXPECT_EQ(Run([&] { return KvTokAppGetId(slot_, 3, &appId); }), KV_ERR_TOK_NOT_FOUND);
    uint32_t session = 0;
    // A status word from the card is reported combined with KV_ERR_CARD_BASE, so the 6A88 for an
    // unknown application can still be read from the result.
    EXPECT_EQ(Run([&] { return KvTokAppOpen(slot_, "NOSUCHAPP", &session); }),
              KV_ERR_CARD_BASE | 0x6A88);
    EXPECT_EQ(Ctx(slot_)->cache->apps[0].name[0], '\0') << "a failed open claims no record";
}

// An open on a device whose context is open replaces it; what the first one held (its lists and
// its view of the shared cache) is released, which the leak checker of the sanitizer build sees.
TEST_F(TokenCtxTest, OpeningAgainReleasesTheContextBefore) {
    EXPECT_EQ(Run([&] { return KvTokCtxOpen(slot_); }), 0u);
    EXPECT_EQ(Run([&] { return KvTokCtxOpen(slot_); }), 0u);
    uint32_t appId = 0;
    EXPECT_EQ(Run([&] { return KvTokAppGetId(slot_, 255, &appId); }), 0u);
}

TEST_F(TokenCtxTest, EntriesRefuseAContextWhoseOpenFailed) {
    ASSERT_EQ(Run([&] { return KvTokCtxClose(Ctx(slot_), 0); }), 0u);
    // With the device information dropped as well, the next open has to ask the device again and
    // so runs into the fault set below.
    KvTokDropDevInfo(slot_);
    Ctl(std::string("fault ") + kPort + " sw 6A80");
    // The slot stays attached, so TearDown closes this context once more and expects 0: closing
    // must also work after a failed open.
    EXPECT_EQ(Run([&] { return KvTokCtxOpen(slot_); }), KV_ERR_CARD_BASE | 0x6A80);
    uint32_t appId = 0;
    EXPECT_EQ(Run([&] { return KvTokAppGetId(slot_, 255, &appId); }), KV_ERR_TOK_NO_CACHE);
}

TEST_F(TokenCtxTest, ApplicationLifecycle) {
    uint32_t session = 0;
    ASSERT_EQ(CreateApp(slot_, "APPA", &session), 0u);
    // Index 0 goes to the default application, as DefaultApplicationTakesSessionZero shows, so an
    // ordinary one starts at 1.
    EXPECT_GE(session, 1u);
    TakeLog();

    EXPECT_EQ(Run([&] {
                  return KvTokAppCreate(slot_, "APPA", reinterpret_cast<const uint8_t*>("a"), 1, 3,
                                        reinterpret_cast<const uint8_t*>("b"), 1, 3, 0xFF,
                                        &session);
              }),
              KV_ERR_TOK_APP_EXISTS);
    uint32_t again = 0;
    // Opening an application that is already open returns the same index and adds a user to it;
    // the two closes further down depend on that count.
    ASSERT_EQ(Run([&] { return KvTokAppOpen(slot_, "APPA", &again); }), 0u);
    EXPECT_EQ(again, session);
    EXPECT_TRUE(TakeLog().empty()) << "a second open in the process comes from the cache";

    BlkTokenAppInfoTag info;
    ASSERT_EQ(Run([&] { return KvTokAppGetInfo(slot_, session, &info); }), 0u);
    // The unary plus passes a copy of the field instead of a reference to it, which also works for
    // members that no reference may bind to, such as packed ones.
    EXPECT_EQ(+info.length, 49u);
    EXPECT_STREQ(info.name, "APPA");

    // The create and the later open each hold the session, so the first close only lowers the
    // count and sends no 80 28.
    ASSERT_EQ(Run([&] { return KvTokAppClose(slot_, session); }), 0u);
    EXPECT_EQ(Count(TakeLog(), "80 28"), 0u);
    ASSERT_EQ(Run([&] { return KvTokAppClose(slot_, session); }), 0u);
    EXPECT_EQ(Count(TakeLog(), "80 28"), 1u) << "the last close is sent";
    uint32_t appId = 0;
    // After the last close the index is free, so a lookup reports it as not found and not as out
    // of range.
    EXPECT_EQ(Run([&] { return KvTokAppGetId(slot_, session, &appId); }), KV_ERR_TOK_NOT_FOUND);

    uint8_t names[256];
    uint32_t length = sizeof(names);
    ASSERT_EQ(Run([&] { return KvTokAppEnum(slot_, names, &length); }), 0u);
    EXPECT_STREQ(reinterpret_cast<char*>(names), "APPA");
    // Read before the deletion, because deleting an application must raise the content counter by
    // exactly one.
    const uint32_t content = Ctx(slot_)->cache->counters[KV_TOK_CNT_CONTENT];
    ASSERT_EQ(Run([&] { return KvTokAppDelete(slot_, "APPA"); }), 0u);
    EXPECT_EQ(Ctx(slot_)->cache->counters[KV_TOK_CNT_CONTENT], content + 1);
    length = sizeof(names);
    ASSERT_EQ(Run([&] { return KvTokAppEnum(slot_, names, &length); }), 0u);
    // The list ends with an extra null byte, so an empty list has length 1 and not 0.
    EXPECT_EQ(length, 1u);
}

TEST_F(TokenCtxTest, DefaultApplicationTakesSessionZero) {
    // The pointer leads to the profile the library itself reads, so this takes effect at once.
    profile_->defaultAppFlag = 1;
    strcpy(profile_->defaultAppName, "DEFAPP");
    // Both applications are made with raw commands, so the opens below are the first the context
    // hears of them. OTHER is opened first and still gets index 1, which shows that 0 is held back
    // for the default name.
    for (const char* name : {"OTHER", "DEFAPP"}) {
        const KvSim::Bytes create = KvSim::Apdu::AppCreate(name, kAdminPin, 5, kUserPin, 5, 0xFF);
        uint8_t answer[64];
        uint32_t length = sizeof(answer);
        ASSERT_EQ(Run([&] {
                      return KvDevTransmit(slot_, 0, create.data(),
                                           static_cast<uint32_t>(create.size()), answer, &length);
                  }),
                  0u);
    }
    uint32_t other = 0;
    // Starts at 99 so that the expected 0 can only come from the call.
    uint32_t def = 99;
    ASSERT_EQ(Run([&] { return KvTokAppOpen(slot_, "OTHER", &other); }), 0u);
    ASSERT_EQ(Run([&] { return KvTokAppOpen(slot_, "DEFAPP", &def); }), 0u);
    EXPECT_EQ(other, 1u);
    EXPECT_EQ(def, 0u);
}

// Adds an application with an open session in which containers and files can be created at once.
// The helpers use EXPECT because a fatal assertion needs a function returning void; after a
// failure they still return, and the test goes on.
class TokenCntTest : public TokenCtxTest {
protected:
    void SetUp() override {
        TokenCtxTest::SetUp();
        ASSERT_EQ(CreateApp(slot_, "APPC", &session_), 0u);
        TakeLog();
    }
    uint32_t Create(const char* name) {
        uint32_t handle = 0;
        EXPECT_EQ(Run([&] { return KvTokCntCreate(slot_, session_, name, &handle); }), 0u);
        return handle;
    }
    BlkTokenCntInfoOutTag Info(uint32_t handle) {
        BlkTokenCntInfoOutTag info;
        EXPECT_EQ(Run([&] { return KvTokCntGetInfo(slot_, session_, handle, &info); }), 0u);
        return info;
    }
    uint32_t session_ = 0;
};

TEST_F(TokenCntTest, CreateFindAndList) {
    const uint32_t c1 = Create("C1");
    // Handles count up from 0x8000, so they are not the container ids of the token: the third
    // container below has id 3.
    EXPECT_EQ(c1, 0x8000u);
    EXPECT_EQ(Count(TakeLog(), "80 40"), 1u);
    // Creating a name that exists is no error: it returns the handle already given out.
    EXPECT_EQ(Create("C1"), c1);
    EXPECT_TRUE(TakeLog().empty()) << "a name the cache knows sends nothing";
    const uint32_t c2 = Create("C2");
    const uint32_t c3 = Create("C3");

    uint32_t handles[3];
    // The count goes in as the capacity of the array. Room for 2 with three containers present is
    // refused, and the count is set again before the next call because it is also an output.
    uint32_t count = 2;
    EXPECT_EQ(Run([&] { return KvTokCntList(slot_, session_, handles, &count); }),
              KV_ERR_TOK_ARRAY_SMALL);
    count = 3;
    ASSERT_EQ(Run([&] { return KvTokCntList(slot_, session_, handles, &count); }), 0u);
    EXPECT_EQ(std::vector<uint32_t>(handles, handles + 3), (std::vector<uint32_t>{c1, c2, c3}));

    uint32_t found = 0;
    ASSERT_EQ(Run([&] { return KvTokCntFind(slot_, session_, "C2", &found); }), 0u);
    EXPECT_EQ(found, c2);
    uint32_t cntId = 0;
    ASSERT_EQ(Run([&] { return KvTokCntGetId(slot_, session_, c3, &cntId); }), 0u);
    EXPECT_EQ(cntId, 3u);
    // 0x8050 lies 80 places past the first handle, where no container was opened, so it has the
    // form of a handle but finds nothing.
    EXPECT_EQ(Run([&] { return KvTokCntGetId(slot_, session_, 0x8050, &cntId); }),
              KV_ERR_TOK_NOT_FOUND);
    EXPECT_EQ(Run([&] { return KvTokCntFind(slot_, session_, "NONE", &found); }),
              KV_ERR_CARD_BASE | 0x6A82);

    uint8_t names[128];
    uint32_t length = sizeof(names);
    ASSERT_EQ(Run([&] { return KvTokCntListName(slot_, session_, names, &length); }), 0u);
    // Three names of two characters take 3 bytes each with their null, and the closing null makes
    // 10. The length is compared as well, since a plain C string would end after C1.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(names), length),
              std::string("C1\0C2\0C3\0\0", 10));
}

TEST_F(TokenCntTest, CertificatesAndPartialDeletion) {
    const uint32_t handle = Create("CERTS");
    // The two certificates differ in length and fill byte, so mixing up side 2 (signing) and side
    // 1 (exchange) would show.
    const std::vector<uint8_t> sign(700, 0x30);
    const std::vector<uint8_t> exch(500, 0x31);
    ASSERT_EQ(Run([&] { return KvTokCntWriteCert(slot_, session_, handle, 2, sign.data(), 700); }),
              0u);
    ASSERT_EQ(Run([&] { return KvTokCntWriteCert(slot_, session_, handle, 1, exch.data(), 500); }),
              0u);
    TakeLog();
    std::vector<uint8_t> out(1000);
    // Goes in as the capacity of the buffer and comes back as the certificate's length, here 700.
    uint32_t length = 1000;
    ASSERT_EQ(
        Run([&] { return KvTokCntReadCert(slot_, session_, handle, 2, out.data(), &length); }), 0u);
    EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + length), sign);
    BlkTokenCntInfoOutTag info = Info(handle);
    EXPECT_TRUE(TakeLog().empty()) << "certificate and information come from the cache";
    EXPECT_STREQ(info.name, "CERTS");
    EXPECT_EQ(+info.nameLen, 5u);
    // Flag value 4 marks a certificate without a key pair; PublicKeyLoadedOnceIntoTheCache sees 3
    // for a key pair without a certificate.
    EXPECT_EQ(+info.sign.keyFlags, 4u);
    EXPECT_EQ(+info.sign.certLen, 700u);
    EXPECT_EQ(+info.exch.certLen, 500u);

    // 0x03 | 0x10: only the signing side's certificate goes.
    ASSERT_EQ(Run([&] { return KvTokCntDelete(slot_, session_, handle, 0x13); }), 0u);
    EXPECT_EQ(Count(TakeLog(), "80 33"), 1u);
    // The information is fetched again to show that the cached record follows the deletion: the
    // signing flags fall from 4 to 0 while the exchange side keeps its 4.
    info = Info(handle);
    EXPECT_EQ(+info.sign.keyFlags, 0u);
    EXPECT_EQ(+info.exch.keyFlags, 4u);
    // No signing certificate left: nothing to send, the flag stays clear.
    ASSERT_EQ(Run([&] { return KvTokCntDelete(slot_, session_, handle, 0x12); }), 0u);
    EXPECT_TRUE(TakeLog().empty());

    BlkAsymKeyTag key;
    // Side 2 is valid but holds no key, which gives KV_ERR_TOK_NO_KEY; 3 names neither side and is
    // refused as an argument.
    EXPECT_EQ(Run([&] { return KvTokCntReadPubKey(slot_, session_, handle, 2, &key); }),
              KV_ERR_TOK_NO_KEY);
    EXPECT_EQ(Run([&] { return KvTokCntReadPubKey(slot_, session_, handle, 3, &key); }),
              KV_ERR_TOK_BAD_ARG);

    // 0x33 removes the container itself, sent as one 80 48, and its handle stops being valid.
    ASSERT_EQ(Run([&] { return KvTokCntDelete(slot_, session_, handle, 0x33); }), 0u);
    EXPECT_EQ(Count(TakeLog(), "80 48"), 1u);
    uint32_t cntId = 0;
    EXPECT_EQ(Run([&] { return KvTokCntGetId(slot_, session_, handle, &cntId); }),
              KV_ERR_TOK_NOT_FOUND);
    length = 1000;
    // Looks straight into the cached properties. The exchange certificate survived the partial
    // deletions, so this shows that removing the container drops it too; left behind, it could be
    // served for a later container with the same ids.
    EXPECT_EQ(KvTokPropGetCert(Ctx(slot_), 1, 1, 1, out.data(), &length), KV_ERR_TOK_NOT_FOUND);
}

TEST_F(TokenCntTest, PublicKeyLoadedOnceIntoTheCache) {
    const uint32_t handle = Create("KEYS");
    uint32_t appId = 0;
    uint32_t cntId = 0;
    ASSERT_EQ(Run([&] { return KvTokAppGetId(slot_, session_, &appId); }), 0u);
    BlkAsymKeyTag generated;
    // The container record is only named so far: the key pair made behind the cache's back is
    // read when the container is first used.
    ASSERT_EQ(Run([&] {
                  // The handle less its base is the index into the context's container table,
                  // which supplies the name for finding the shared record.
                  const BlkTokenCntSessTag& cnt = Ctx(slot_)->cnts[handle - KV_TOK_CNT_HANDLE_BASE];
                  BlkTokenCntRecTag* record = KvTokCntRecFind(Ctx(slot_), appId, cnt.name, false);
                  // A missing record gives id 0 instead of a null dereference.
                  cntId = record != nullptr ? record->cntId : 0;
                  // The call goes directly to the command layer, so the cached record learns
                  // nothing of the new key.
                  return KvApduGenEccKeyPair(slot_, appId, cntId, 256, &generated);
              }),
              0u);
    TakeLog();
    BlkAsymKeyTag key;
    ASSERT_EQ(Run([&] { return KvTokCntReadPubKey(slot_, session_, handle, 2, &key); }), 0u);
    EXPECT_EQ(key.algorithm, static_cast<uint32_t>(KV_ASYM_SM2));
    // The coordinates are compared with those returned when the pair was generated, so a key of
    // another container or side would not pass.
    EXPECT_EQ(memcmp(key.sm2.x, generated.sm2.x, 32), 0);
    EXPECT_EQ(memcmp(key.sm2.y, generated.sm2.y, 32), 0);
    EXPECT_EQ(Ctx(slot_)->cntKeys->count, 1u) << "an SM2 key is registered for encryption";
    const BlkTokenCntInfoOutTag info = Info(handle);
    EXPECT_EQ(+info.sign.keyFlags, 3u);
    EXPECT_EQ(+info.sign.algorithm, 1u);
    EXPECT_EQ(+info.sign.bits, 256u);
    // The second read must neither ask the token again nor register the key twice; the counts
    // below cover both reads and the information call together.
    ASSERT_EQ(Run([&] { return KvTokCntReadPubKey(slot_, session_, handle, 2, &key); }), 0u);
    EXPECT_EQ(Ctx(slot_)->cntKeys->count, 1u);
    const std::vector<std::string> log = TakeLog();
    EXPECT_EQ(Count(log, "80 88"), 1u) << "the public key is read once";
    EXPECT_EQ(Count(log, "80 4A"), 1u);
}

TEST_F(TokenCntTest, LogoutForgetsTheVerifiedPinAndTheCachedOne) {
    profile_->pinCacheMode = KV_PIN_CACHE_PROCESS;
    uint8_t item[KV_TOK_ITEM];
    memset(item, 0x42, sizeof(item));
    ASSERT_EQ(Run([&] { return KvTokCachePinSet(slot_, session_, 1, item); }), 0u);
    // Succeeds only while the user is logged in, so the 6982 at the end can be put down to the
    // logout and not to missing rights from the start.
    ASSERT_NE(Create("BEFORE"), 0u);
    TakeLog();
    ASSERT_EQ(Run([&] { return KvTokClearSecureState(slot_, session_); }), 0u);
    EXPECT_EQ(Count(TakeLog(), "80 1C"), 1u);
    // An empty cache entry is no error: the call returns 0 and fills the item with zeros. The same
    // buffer still held 0x42, so the zeros must have been written by the call.
    ASSERT_EQ(Run([&] { return KvTokCachePinGet(slot_, session_, 1, 1, item); }), 0u);
    EXPECT_EQ(std::vector<uint8_t>(item, item + KV_TOK_ITEM), std::vector<uint8_t>(KV_TOK_ITEM, 0));
    uint32_t handle = 0;
    // 6982 is the ISO 7816 status for a security condition that is not met.
    EXPECT_EQ(Run([&] { return KvTokCntCreate(slot_, session_, "AFTER", &handle); }),
              KV_ERR_CARD_BASE | 0x6982);
}

TEST_F(TokenCntTest, FilesByListId) {
    BlkTokenCtxTag* ctx = Ctx(slot_);
    BlkTokenAppSessTag* session = nullptr;
    BlkTokenAppRecTag* app = nullptr;
    ASSERT_EQ(KvTokGetAppSessionRec(ctx, session_, &session, &app), 0u);
    // The files are made through the command layer, past the cache, and the name without the KVOBJ
    // prefix is put between the others so that the filter has to skip in both directions.
    for (const char* name : {"KVOBJ0001", "notes", "KVOBJ0002"}) {
        BlkTokenFileAttrTag attr = {};
        strcpy(attr.name, name);
        attr.size = 64;
        attr.readRights = attr.writeRights = 0xFF;
        ASSERT_EQ(
            Run([&] { return KvApduFileCreate(slot_, app->appId, KV_FILE_FORM_SHORT, &attr); }),
            0u);
    }
    TakeLog();
    uint32_t id = 0;
    ASSERT_EQ(Run([&] { return KvTokFileFindCached(ctx, session, app, "notes", &id); }), 0u);
    // The session index sits above the low 20 bits, so the ids of session 1 start at 0x100000 and
    // ids from different sessions cannot collide.
    EXPECT_EQ(id >> 20, session_) << "file ids carry the session index";
    uint32_t again = 0;
    ASSERT_EQ(Run([&] { return KvTokFileFindCached(ctx, session, app, "notes", &again); }), 0u);
    EXPECT_EQ(again, id);
    EXPECT_EQ(Count(TakeLog(), "80 36"), 1u) << "the second lookup is the list's";
    BlkTokenFileAttrTag attr;
    ASSERT_EQ(KvTokFileInfoCached(ctx, app, id, &attr), 0u);
    EXPECT_STREQ(attr.name, "notes");
    EXPECT_EQ(attr.size, 64u);
    // Only an id that a lookup has handed out can be resolved; the next number belongs to no file
    // known here.
    EXPECT_EQ(KvTokFileInfoCached(ctx, app, id + 1, &attr), KV_ERR_NOT_FOUND);

    struct Case {
        uint32_t objects;
        std::string names;
    };
    // Filter value 1 selects the KVOBJ names and 0 the others. Two names of 9 characters take 10
    // bytes each and the closing null makes 21; notes takes 6 and ends at 7.
    for (const Case& c : {Case{1, std::string("KVOBJ0001\0KVOBJ0002\0\0", 21)},
                          Case{0, std::string("notes\0\0", 7)}}) {
        SCOPED_TRACE(c.objects);
        uint8_t out[64];
        uint32_t length = sizeof(out);
        ASSERT_EQ(Run([&] { return KvTokFileListFiltered(ctx, app, c.objects, out, &length); }),
                  0u);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(out), length), c.names);
        // Three bytes are too few for either list, so both filters must report the short buffer.
        length = 3;
        EXPECT_EQ(Run([&] { return KvTokFileListFiltered(ctx, app, c.objects, out, &length); }),
                  KV_ERR_BUFFER_TOO_SMALL);
    }

    ASSERT_EQ(Run([&] { return KvTokFileDeleteCached(ctx, app, id); }), 0u);
    EXPECT_EQ(Count(TakeLog(), "80 32"), 1u);
    // The deletion also takes the entry out of the cached list, or the old attributes would still
    // be returned.
    EXPECT_EQ(KvTokFileInfoCached(ctx, app, id, &attr), KV_ERR_NOT_FOUND);
}

// Once the file list is read, a name it lacks is answered as the token answers it (6A82) without
// a command; a content change drops the list, so a file made meanwhile is found again.
TEST_F(TokenCntTest, TheFileListAnswersForAbsentNamesUntilTheContentChanges) {
    BlkTokenCtxTag* ctx = Ctx(slot_);
    BlkTokenAppSessTag* session = nullptr;
    BlkTokenAppRecTag* app = nullptr;
    ASSERT_EQ(KvTokGetAppSessionRec(ctx, session_, &session, &app), 0u);
    // Creates a file through the command layer only, so the kept list does not notice it until the
    // content is reported as changed.
    const auto create = [&](const char* name) {
        BlkTokenFileAttrTag attr = {};
        strcpy(attr.name, name);
        attr.size = 16;
        attr.readRights = attr.writeRights = 0xFF;
        return Run([&] { return KvApduFileCreate(slot_, app->appId, KV_FILE_FORM_SHORT, &attr); });
    };
    ASSERT_EQ(create("notes"), 0u);
    uint8_t out[64];
    uint32_t length = sizeof(out);
    ASSERT_EQ(Run([&] { return KvTokFileListFiltered(ctx, app, 0, out, &length); }), 0u);
    EXPECT_EQ(Count(TakeLog(), "80 34"), 1u);

    uint32_t id = 0;
    EXPECT_EQ(Run([&] { return KvTokFileFindCached(ctx, session, app, "later", &id); }),
              KV_ERR_CARD_BASE | 0x6A82);
    length = sizeof(out);
    ASSERT_EQ(Run([&] { return KvTokFileListFiltered(ctx, app, 0, out, &length); }), 0u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), length), std::string("notes\0\0", 7));
    EXPECT_TRUE(TakeLog().empty()) << "the kept list answers both";

    ASSERT_EQ(create("later"), 0u);
    // Without this call the list read earlier would go on answering 6A82 for the new file.
    ASSERT_EQ(Run([&] { return KvTokContentChanged(ctx, 0); }), 0u);
    TakeLog();
    EXPECT_EQ(Run([&] { return KvTokFileFindCached(ctx, session, app, "later", &id); }), 0u);
    const std::vector<std::string> log = TakeLog();
    EXPECT_EQ(Count(log, "80 34"), 1u) << "the list is read again";
    // The renewed list is followed by one 80 36 for the file that was asked for.
    EXPECT_EQ(Count(log, "80 36"), 1u);
}

TEST_F(TokenCtxTest, DefaultApplicationParameters) {
    BlkTokenDefaultAppTag params;
    // A null output is refused as a bad argument.
    EXPECT_EQ(KvTokGetDefaultAppParam(slot_, nullptr), KV_ERR_TOK_BAD_ARG);
    ASSERT_EQ(KvTokGetDefaultAppParam(slot_, &params), 0u);
    // Name and PIN are compared with the live profile, while the try counters and the rights are
    // checked as fixed values.
    EXPECT_STREQ(params.name, profile_->defaultAppName);
    EXPECT_EQ(params.userTries, 6u);
    EXPECT_EQ(params.adminTries, 14u);
    EXPECT_EQ(params.createRights, 0x11u);
    EXPECT_EQ(params.userPinLen, profile_->defaultUserPinLen);
    EXPECT_EQ(memcmp(params.userPin, profile_->defaultUserPin, params.userPinLen), 0);
}

// Opens two applications, so that an action on one can be checked for its effect on the other.
// Writes go to the store that the profile mode selects, while reads name their store: 1 is the
// session store of the process, 2 the shared one.
class TokenPinCacheTest : public TokenCtxTest {
protected:
    void SetUp() override {
        TokenCtxTest::SetUp();
        ASSERT_EQ(CreateApp(slot_, "PINA", &a_), 0u);
        ASSERT_EQ(CreateApp(slot_, "PINB", &b_), 0u);
        memset(item_, 0x5C, sizeof(item_));
    }
    std::vector<uint8_t> Get(uint32_t session, uint32_t type, uint32_t store) {
        uint8_t out[KV_TOK_ITEM];
        // Filled with 0xEE first, so neither an item nor the zeros of an empty entry can be read
        // from a buffer the call left alone.
        memset(out, 0xEE, sizeof(out));
        EXPECT_EQ(Run([&] { return KvTokCachePinGet(slot_, session, type, store, out); }), 0u);
        return std::vector<uint8_t>(out, out + KV_TOK_ITEM);
    }
    uint32_t Set(uint32_t session, uint32_t type) {
        return Run([&] { return KvTokCachePinSet(slot_, session, type, item_); });
    }
    // What a read returns, with status 0, when nothing is cached.
    const std::vector<uint8_t> kNone = std::vector<uint8_t>(KV_TOK_ITEM, 0);
    std::vector<uint8_t> Item() const { return std::vector<uint8_t>(item_, item_ + KV_TOK_ITEM); }
    uint32_t a_ = 0;
    uint32_t b_ = 0;
    uint8_t item_[KV_TOK_ITEM];
};

TEST_F(TokenPinCacheTest, StoreFollowsTheProfileMode) {
    profile_->pinCacheMode = KV_PIN_CACHE_PROCESS;
    ASSERT_EQ(Set(a_, 1), 0u);
    EXPECT_EQ(Get(a_, 1, 1), Item());
    EXPECT_EQ(Get(a_, 1, 2), kNone);
    // The types are kept apart: type 6, the fingerprint item, stays empty although type 1 has just
    // been stored.
    EXPECT_EQ(Get(a_, 6, 1), kNone);

    profile_->pinCacheMode = KV_PIN_CACHE_SHARED;
    ASSERT_EQ(Set(b_, 6), 0u);
    EXPECT_EQ(Get(b_, 6, 2), Item());
    EXPECT_EQ(Get(b_, 6, 1), kNone);

    profile_->pinCacheMode = KV_PIN_CACHE_OFF;
    // Returns 0 although nothing is cleared, because a clear is a write and follows the mode like
    // any other.
    ASSERT_EQ(Run([&] { return KvTokCachePinClr(slot_, a_, 1); }), 0u);
    EXPECT_EQ(Get(a_, 1, 1), Item()) << "mode 0 ignores writes, clears included";
    ASSERT_EQ(Run([&] { return KvTokCachePinClrAll(slot_, 1, 2); }), 0u);
    EXPECT_EQ(Get(a_, 1, 1), Item()) << "store 2 is not a clear-all target";
    // Unlike the single clear, this one does not depend on the mode and empties the session store
    // even while caching is off.
    ASSERT_EQ(Run([&] { return KvTokCachePinClrAll(slot_, 1, 1); }), 0u);
    EXPECT_EQ(Get(a_, 1, 1), kNone);
}

TEST_F(TokenPinCacheTest, ResetClearsEveryApplication) {
    profile_->pinCacheMode = KV_PIN_CACHE_PROCESS;
    ASSERT_EQ(Set(a_, 1), 0u);
    ASSERT_EQ(Set(b_, 1), 0u);
    ASSERT_EQ(Set(b_, 6), 0u);
    // Changing the mode moves nothing: the second application now has its type 1 item in both
    // stores, and the reset has to find both.
    profile_->pinCacheMode = KV_PIN_CACHE_SHARED;
    ASSERT_EQ(Set(b_, 1), 0u);
    // Called for the first application, yet the item of the second goes too, from both stores,
    // whatever the mode is at that moment.
    ASSERT_EQ(Run([&] { return KvTokCachePinReset(slot_, a_, 1); }), 0u);
    EXPECT_EQ(Get(b_, 1, 1), kNone);
    EXPECT_EQ(Get(b_, 1, 2), kNone);
    EXPECT_EQ(Get(b_, 6, 1), Item()) << "the fingerprint item is another type";
}

TEST_F(TokenPinCacheTest, RefusedTypesAndStores) {
    uint8_t out[KV_TOK_ITEM];
    EXPECT_EQ(Run([&] { return KvTokCachePinGet(slot_, a_, 2, 1, out); }), KV_ERR_TOK_BAD_ARG);
    EXPECT_EQ(Set(a_, 2), KV_ERR_TOK_BAD_ARG);
    EXPECT_EQ(Run([&] { return KvTokCachePinClr(slot_, a_, 2); }), KV_ERR_TOK_BAD_ARG);
    EXPECT_EQ(Run([&] { return KvTokCachePinReset(slot_, a_, 2); }), KV_ERR_TOK_BAD_ARG);
    // Clearing all entries of an unknown type is accepted and returns 0, while the calls for a
    // single session refuse the same type.
    EXPECT_EQ(Run([&] { return KvTokCachePinClrAll(slot_, 2, 1); }), 0u);
    EXPECT_EQ(Run([&] { return KvTokCachePinGet(slot_, a_, 1, 3, out); }), KV_ERR_TOK_BAD_STORE);
    EXPECT_EQ(Run([&] { return KvTokCachePinGet(slot_, 77, 1, 1, out); }), KV_ERR_TOK_NOT_FOUND);
    // Called without Run, which is bound to the fixture's own slot, because the slot number is
    // what is being refused.
    EXPECT_EQ(KvTokCachePinGet(40, a_, 1, 1, out), KV_ERR_DEV_BAD_SLOT);
}

// Where a cached item's sealed bytes lie, to inspect and to garble them.
struct SealedPlace {
    // Points into the live record, so a write through it changes the store, and a value needed
    // later has to be copied out first.
    uint8_t* item;
    // Holds the nonce in bytes 0 to 7 and the tag in bytes 8 to 23.
    uint8_t* seal;
};

// Uses an item whose parts can be recognised in memory and finds the place where its sealed form
// lies, so tests can search, alter and recompute the stored bytes.
class TokenPinSealTest : public TokenPinCacheTest {
protected:
    void SetUp() override {
        TokenPinCacheTest::SetUp();
        // The PIN as the slot layer would hand it over: digits, then padding.
        memset(item_, 0, sizeof(item_));
        memcpy(item_, "12345678", 8);
        memset(item_ + 8, 0xA7, sizeof(item_) - 8);
    }
    // In the session store, item and seal lie together in the session's record. In the shared
    // store the item is in the application record, but the seals have a table of their own,
    // indexed by that record's position and then 0 for the PIN or 1 for the fingerprint.
    SealedPlace Place(uint32_t session, uint32_t type, uint32_t store) {
        BlkTokenCtxTag* ctx = Ctx(slot_);
        const bool pin = type == KV_TOK_ITEM_USER_PIN;
        if (store == KV_TOK_STORE_SESSION) {
            BlkTokenAppSessTag& s = ctx->apps[session];
            return {pin ? s.pinItem : s.fpItem, pin ? s.pinSeal : s.fpSeal};
        }
        BlkTokenAppSessTag* s = nullptr;
        BlkTokenAppRecTag* r = nullptr;
        EXPECT_EQ(KvTokGetAppSessionRec(ctx, session, &s, &r), 0u);
        BlkTokenPinSealsTag* seals = KvTokPinSeals(ctx->cache);
        return {pin ? r->pinItem : r->fpItem, seals->seal[r - ctx->cache->apps][pin ? 0 : 1]};
    }
    // The search returns the end of the range when the bytes do not occur.
    static bool Holds(const uint8_t* data, size_t n, const uint8_t* what, size_t length) {
        return std::search(data, data + n, what, what + length) != data + n;
    }
    // Whether the PIN digits or any 8-byte run of the item lie anywhere in the bytes.
    bool Exposes(const uint8_t* data, size_t n) const {
        // Steps through the item in aligned runs of 8: the first is the digits 12345678, the later
        // ones are padding. Each run is searched for at any offset of the data, not only at
        // aligned ones.
        for (size_t at = 0; at + 8 <= KV_TOK_ITEM; at += 8) {
            if (Holds(data, n, item_ + at, 8)) {
                return true;
            }
        }
        return false;
    }
};

TEST_F(TokenPinSealTest, StoresNeverHoldTheItemInClearAndGiveItBack) {
    for (const uint32_t store : {KV_TOK_STORE_SESSION, KV_TOK_STORE_SHARED}) {
        for (const uint32_t type : {KV_TOK_ITEM_USER_PIN, KV_TOK_ITEM_USER_FP}) {
            SCOPED_TRACE("store " + std::to_string(store) + " type " + std::to_string(type));
            // The mode has to match the store, or the item would be written to the other one and
            // the read below would find nothing.
            profile_->pinCacheMode =
                store == KV_TOK_STORE_SESSION ? KV_PIN_CACHE_PROCESS : KV_PIN_CACHE_SHARED;
            ASSERT_EQ(Set(a_, type), 0u);
            // Both memory areas are searched whichever store is in use, so a clear copy left in
            // the wrong one is noticed as well.
            EXPECT_FALSE(
                Exposes(reinterpret_cast<const uint8_t*>(Ctx(slot_)->cache), KV_TOK_SHM_SIZE))
                << "the shared mapping holds the item";
            EXPECT_FALSE(Exposes(reinterpret_cast<const uint8_t*>(Ctx(slot_)->apps),
                                 sizeof(Ctx(slot_)->apps)))
                << "the session records hold the item";
            EXPECT_EQ(Get(a_, type, store), Item());
            // Copied because Place returns pointers into the record that the next Set overwrites.
            const std::vector<uint8_t> first(Place(a_, type, store).item,
                                             Place(a_, type, store).item + KV_TOK_ITEM);
            ASSERT_EQ(Set(a_, type), 0u);
            EXPECT_NE(std::vector<uint8_t>(Place(a_, type, store).item,
                                           Place(a_, type, store).item + KV_TOK_ITEM),
                      first)
                << "each store draws a fresh nonce";
            ASSERT_EQ(Run([&] { return KvTokCachePinClr(slot_, a_, type); }), 0u);
            EXPECT_EQ(Get(a_, type, store), kNone);
        }
    }
}

TEST_F(TokenPinSealTest, ChangedOrMovedItemsReadAsNothingCached) {
    struct Case {
        const char* what;
        uint32_t store;
        // Receives the places of the first and the second application; lambdas without captures
        // convert to this plain function pointer.
        void (*garble)(SealedPlace from, SealedPlace other);
    };
    const Case cases[] = {
        {"item byte flipped", 1, [](SealedPlace p, SealedPlace) { p.item[40] ^= 0x01; }},
        {"tag byte flipped", 1, [](SealedPlace p, SealedPlace) { p.seal[23] ^= 0x80; }},
        {"nonce byte flipped", 2, [](SealedPlace p, SealedPlace) { p.seal[0] ^= 0x01; }},
        {"seal wiped", 2, [](SealedPlace p, SealedPlace) { memset(p.seal, 0, KV_TOK_SEAL); }},
        {"item of another application", 2,
         [](SealedPlace p, SealedPlace other) {
             // Item and seal are both genuine here, made with the same key. They must still fail,
             // because the tag also covers the position of the application record and that
             // differs.
             memcpy(p.item, other.item, KV_TOK_ITEM);
             memcpy(p.seal, other.seal, KV_TOK_SEAL);
         }},
        {"arbitrary bytes", 1,
         [](SealedPlace p, SealedPlace) { memset(p.item, 0x31, KV_TOK_ITEM); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        profile_->pinCacheMode = c.store == 1 ? KV_PIN_CACHE_PROCESS : KV_PIN_CACHE_SHARED;
        // Storing both items anew repairs what the case before has damaged.
        ASSERT_EQ(Set(a_, 1), 0u);
        ASSERT_EQ(Set(b_, 1), 0u);
        // Shows that the item opens before it is altered, so the empty result afterwards is due to
        // the change.
        ASSERT_EQ(Get(a_, 1, c.store), Item());
        c.garble(Place(a_, 1, c.store), Place(b_, 1, c.store));
        EXPECT_EQ(Get(a_, 1, c.store), kNone);
        EXPECT_EQ(Get(b_, 1, c.store), Item()) << "the other application's item is untouched";
    }
}

// The shared store's sealing, redone with OpenSSL: the key is the token cache's own random key in
// its mapping, the keystream HMAC blocks of 'E' || nonce || counter, the tag the first 16 bytes
// of HMAC of 'T' || store, type, position || nonce || enciphered item.
TEST_F(TokenPinSealTest, SharedSealOpensWithOpenSsl) {
    profile_->pinCacheMode = KV_PIN_CACHE_SHARED;
    ASSERT_EQ(Set(a_, 1), 0u);
    const SealedPlace place = Place(a_, 1, KV_TOK_STORE_SHARED);
    BlkTokenCtxTag* ctx = Ctx(slot_);
    BlkTokenAppSessTag* s = nullptr;
    BlkTokenAppRecTag* r = nullptr;
    ASSERT_EQ(KvTokGetAppSessionRec(ctx, a_, &s, &r), 0u);
    // The tag covers store 2, type 1 and the record's position as three 32-bit integers in the
    // machine's own byte order, 12 bytes in all.
    const uint32_t bound[3] = {2, 1, static_cast<uint32_t>(r - ctx->cache->apps)};
    uint8_t key[KV_TOK_PIN_KEY];
    memcpy(key, KvTokPinSeals(ctx->cache)->key, sizeof(key));
    unsigned length = 0;

    std::vector<uint8_t> tagInput{'T'};
    const auto* b = reinterpret_cast<const uint8_t*>(bound);
    // The order is fixed: the letter, the 12 bound bytes, the 8 byte nonce, then the item as
    // stored. The tag can therefore be checked before anything is deciphered.
    tagInput.insert(tagInput.end(), b, b + sizeof(bound));
    tagInput.insert(tagInput.end(), place.seal, place.seal + 8);
    tagInput.insert(tagInput.end(), place.item, place.item + KV_TOK_ITEM);
    uint8_t tag[32];
    ASSERT_NE(HMAC(EVP_sha256(), key, sizeof(key), tagInput.data(), tagInput.size(), tag, &length),
              nullptr);
    // HMAC-SHA-256 gives 32 bytes, of which the seal keeps the first 16 behind the nonce.
    EXPECT_EQ(memcmp(tag, place.seal + 8, 16), 0);

    std::vector<uint8_t> plain(place.item, place.item + KV_TOK_ITEM);
    // Each counter value yields 32 bytes of keystream, so counter 1 starts at byte 32 of the item.
    for (uint8_t counter = 0; counter * 32u < KV_TOK_ITEM; ++counter) {
        // One letter, 8 bytes of nonce and one byte of counter make the 10 bytes of input.
        uint8_t input[10] = {'E'};
        memcpy(input + 1, place.seal, 8);
        input[9] = counter;
        uint8_t block[32];
        ASSERT_NE(HMAC(EVP_sha256(), key, sizeof(key), input, sizeof(input), block, &length),
                  nullptr);
        // The second condition stops inside the last block when the item is not a multiple of 32
        // bytes long.
        for (uint32_t i = 0; i < 32 && counter * 32u + i < KV_TOK_ITEM; ++i) {
            plain[counter * 32u + i] ^= block[i];
        }
    }
    EXPECT_EQ(plain, Item());
}

// The secret the slot layer keys its records with comes from the store's random key (for the
// shared store the cache's own, drawn with the first item), never from the library: a cache
// whose key is gone (as after a rebuild) opens nothing old and draws a new key.
TEST_F(TokenPinSealTest, SecretsComeFromEachStoresRandomKey) {
    BlkTokenPinSealsTag* seals = KvTokPinSeals(Ctx(slot_)->cache);
    const std::vector<uint8_t> none(KV_TOK_PIN_KEY, 0);
    // Wipes the key in the mapping so that the next use has to draw one.
    memset(seals->key, 0, KV_TOK_PIN_KEY);
    uint8_t shared[KV_TOK_PIN_SECRET];
    uint8_t process[KV_TOK_PIN_SECRET];
    ASSERT_EQ(Run([&] { return KvTokPinCacheSecret(slot_, KV_TOK_STORE_SHARED, shared); }), 0u);
    const std::vector<uint8_t> key(seals->key, seals->key + KV_TOK_PIN_KEY);
    ASSERT_NE(key, none) << "the shared key is drawn on first use";
    uint8_t mac[32];
    unsigned length = 0;
    // The label starts with K, while the keystream input starts with E and the tag input with T,
    // so the three uses of one key never hash the same input.
    const char label[] = "Kslot PIN cache records";
    // The size less one leaves the literal's closing null out of the hashed label.
    ASSERT_NE(HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
                   reinterpret_cast<const uint8_t*>(label), sizeof(label) - 1, mac, &length),
              nullptr);
    EXPECT_EQ(memcmp(mac, shared, KV_TOK_PIN_SECRET), 0);
    ASSERT_EQ(Run([&] { return KvTokPinCacheSecret(slot_, KV_TOK_STORE_SESSION, process); }), 0u);
    // The session store has a key of its own, so its secret differs from the shared one.
    EXPECT_NE(memcmp(process, shared, KV_TOK_PIN_SECRET), 0);
    EXPECT_EQ(Run([&] { return KvTokPinCacheSecret(slot_, 3, process); }), KV_ERR_TOK_BAD_STORE);

    profile_->pinCacheMode = KV_PIN_CACHE_SHARED;
    ASSERT_EQ(Set(a_, 1), 0u);
    // Storing an item uses the key that is already there; a new one would make the items of other
    // applications unreadable.
    EXPECT_EQ(std::vector<uint8_t>(seals->key, seals->key + KV_TOK_PIN_KEY), key);
    memset(seals->key, 0, KV_TOK_PIN_KEY);
    // With its key gone the stored item fails its check and reads as nothing cached, with status 0
    // and no error.
    EXPECT_EQ(Get(a_, 1, 2), kNone);
    ASSERT_EQ(Set(a_, 1), 0u);
    EXPECT_NE(std::vector<uint8_t>(seals->key, seals->key + KV_TOK_PIN_KEY), key);
    EXPECT_NE(std::vector<uint8_t>(seals->key, seals->key + KV_TOK_PIN_KEY), none);
    EXPECT_EQ(Get(a_, 1, 2), Item());
}

TEST_F(TokenPinSealTest, ForkedChildDrawsItsOwnProcessKey) {
    profile_->pinCacheMode = KV_PIN_CACHE_PROCESS;
    ASSERT_EQ(Set(a_, 1), 0u);
    const SealedPlace inherited = Place(a_, 1, KV_TOK_STORE_SESSION);
    // Describes the entry by its bytes and by what the tag is bound to: the store, type 1 and, in
    // this store, the session index as position.
    const KvTokPinSlot slot{inherited.item, inherited.seal, KV_TOK_STORE_SESSION, 1, a_};
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The child reports through its exit code, since a failed expectation in it would not
        // reach the parent's results.
        uint8_t out[KV_TOK_ITEM];
        if (KvTokPinOpen(slot, out) != 0 || std::vector<uint8_t>(out, out + KV_TOK_ITEM) != kNone) {
            _exit(1);  // the parent's item opened under the child's key
        }
        // The child seals into its own copy of the process memory, which is why the parent can
        // still open its item at the end.
        if (KvTokPinSeal(slot, item_) != 0 || KvTokPinOpen(slot, out) != 0 ||
            std::vector<uint8_t>(out, out + KV_TOK_ITEM) != Item()) {
            _exit(2);  // the child's own key does not round-trip
        }
        // Ends the child with _exit so that it runs neither TearDown nor the exit handlers
        // inherited from the parent.
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(Get(a_, 1, 1), Item()) << "the parent keeps its key";
}

TEST_F(TokenPinSealTest, AnotherUserCannotReachTheSharedStore) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to start a process as another user";
    }
    profile_->pinCacheMode = KV_PIN_CACHE_SHARED;
    ASSERT_EQ(Set(a_, 1), 0u);
    const BlkTokenCacheDevInfoTag& info = Ctx(slot_)->cache->devInfo;
    char name[600];
    // The cache is named after the token's serial number, of which at most 32 bytes are used: a
    // recorded length of 40 would count as 32.
    ASSERT_EQ(
        KvTokCacheName(2, info.serial, std::min<uint32_t>(info.serialLen, 32), name, sizeof(name)),
        0u);
    char path[4096];
    ASSERT_EQ(FileName2Path(name, KV_IPC_FILE_SHM, path, sizeof(path)), 0u);
    struct stat st {};
    ASSERT_EQ(stat(path, &st), 0);
    // The mask leaves the permission bits, which must allow reading and writing to the owner
    // alone.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        constexpr uid_t kNobody = 65534;
        // The order matters: once the user id is given up, the process may no longer change its
        // groups. Code 1 thus means the switch itself did not work and nothing was tested.
        if (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0) {
            _exit(1);
        }
        BlkUnixShmTag* shm = nullptr;
        if (KvShareMemOpen(name, 0, &shm) == 0) {
            _exit(2);  // found the other user's cache by name
        }
        // EACCES is required, so a wrong path, which would give ENOENT, does not pass as a
        // refusal. errno is looked at only when open has returned a negative value.
        if (open(path, O_RDONLY) >= 0 || errno != EACCES) {
            _exit(3);  // read the other user's cache file
        }
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // The owner can still read its item after the child's attempts.
    EXPECT_EQ(Get(a_, 1, 2), Item());
}

}  // namespace
}  // namespace KvCtxTest
