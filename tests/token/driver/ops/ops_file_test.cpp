// Files and token objects through the driver table.

#include <string>
#include <vector>

#include "KvSimApdus.h"
#include "OpsFixture.h"
#include "driver/ctx/app/KvTokAppEntries.h"
#include "driver/device/KvApduDevice.h"
#include "driver/device/KvApduPin.h"
#include "driver/file/KvApduFile.h"
#include "driver/ops/file/KvTokFile.h"

namespace KvOpsTest {
namespace {

// Exercises files and data objects of one application through the driver table, reading back what
// was written and checking the handles and return codes. The fixture creates the application and
// verifies the user PIN, and the tests share its session. Objects are stored as files, but the
// file entries hide them and refuse their reserved names. The last test also talks to the card
// below the driver table, to make a PIN verification the driver does not count as its own.
class COpsFileTest : public COpsTest {
protected:
    void SetUp() override {
        COpsTest::SetUp();
        ASSERT_EQ(CreateApp("FILEAPP", &session_), 0u);
        ASSERT_EQ(VerifyUser(session_, kUserPin), 0u);
    }
    // Passes 0xFF for both access rights, which makes a file open to everyone. The test on PIN
    // ownership passes 0x10 instead for a file that needs the user.
    uint32_t Create(const char* name, uint32_t size, uint32_t* file) {
        return Call<decltype(KvTokFileCreateViaNameEx)>(KV_TOK_FN_FILE_CREATE, slot_, session_,
                                                        name, size, 0xFFu, 0xFFu, file);
    }
    std::vector<std::string> Names() {
        std::vector<uint8_t> out(4096);
        uint32_t n = static_cast<uint32_t>(out.size());
        EXPECT_EQ((Call<decltype(KvTokFileEnumName)>(KV_TOK_FN_FILE_ENUM_NAME, slot_, session_,
                                                     out.data(), &n)),
                  0u);
        std::vector<std::string> names;
        // The names lie one after another, each ended by a zero byte, and an empty name or the
        // returned length ends the list. For "plain" followed by two zero bytes, the first name
        // moves the position to 6, where the second zero stops the loop.
        for (uint32_t at = 0; at < n && out[at] != 0;) {
            names.emplace_back(reinterpret_cast<char*>(&out[at]));
            at += static_cast<uint32_t>(names.back().size()) + 1;
        }
        return names;
    }
    uint32_t session_ = 0;
};

TEST_F(COpsFileTest, DataAcrossTheTransferLimit) {
    uint32_t file = 0;
    ASSERT_EQ(Create("big", 6000, &file), 0u);
    // The bits of a file handle from 20 upwards hold the session that created it.
    EXPECT_EQ(file >> 20, session_);
    std::vector<uint8_t> data(5000);
    for (size_t i = 0; i < data.size(); ++i) {
        // The pattern repeats after 256 bytes, since 13 is odd, so a piece stored a few bytes off
        // its place does not compare equal.
        data[i] = static_cast<uint8_t>(i * 13 + 1);
    }
    // Starts at offset 10 and ends at 5010, inside the 6000 bytes of the file, so neither end of
    // the data coincides with an end of the file.
    ASSERT_EQ((Call<decltype(KvTokFileWrite)>(KV_TOK_FN_FILE_WRITE, slot_, session_, file,
                                              data.data(), 10u, uint32_t(data.size()))),
              0u);
    std::vector<uint8_t> back(data.size());
    ASSERT_EQ((Call<decltype(KvTokFileRead)>(KV_TOK_FN_FILE_READ, slot_, session_, file,
                                             back.data(), 10u, uint32_t(back.size()))),
              0u);
    EXPECT_EQ(back, data);

    BlkTokFileAttrOutTag attr = {};
    ASSERT_EQ(
        (Call<decltype(KvTokFileGetAttrEx)>(KV_TOK_FN_FILE_GET_ATTR, slot_, session_, file, &attr)),
        0u);
    EXPECT_EQ(std::string(attr.name), "big");
    EXPECT_EQ(attr.size, 6000u);
    uint8_t name[40] = {};
    uint32_t nameLen = sizeof(name);
    ASSERT_EQ((Call<decltype(KvTokFileGetName)>(KV_TOK_FN_FILE_GET_NAME, slot_, session_, file,
                                                name, &nameLen)),
              0u);
    // Built from the returned length, so the name must come back without a terminating zero
    // counted in.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(name), nameLen), "big");
}

TEST_F(COpsFileTest, FindDeleteAndReservedNames) {
    uint32_t file = 0;
    ASSERT_EQ(Create("abc", 16, &file), 0u);
    // Names shaped like those of stored objects cannot be created here, so that the file entries
    // cannot produce something the object entries would take for their own.
    EXPECT_EQ(Create("KVOBJ000000040001", 16, &file), KV_ERR_TOK_BAD_ARG);
    uint32_t found = 0;
    EXPECT_EQ((Call<decltype(KvTokFileFindEx)>(KV_TOK_FN_FILE_FIND, slot_, session_,
                                               "KVOBJ000000040001", &found)),
              KV_ERR_TOK_NO_KEY);
    // Four bytes of the prefix are an ordinary name.
    EXPECT_NE(
        (Call<decltype(KvTokFileFindEx)>(KV_TOK_FN_FILE_FIND, slot_, session_, "KVOB", &found)),
        KV_ERR_TOK_NO_KEY);
    ASSERT_EQ(
        (Call<decltype(KvTokFileFindEx)>(KV_TOK_FN_FILE_FIND, slot_, session_, "abc", &found)), 0u);
    // Finding by name must give the same handle that creation gave.
    EXPECT_EQ(found, file);
    ASSERT_EQ((Call<decltype(KvTokFileDelete)>(KV_TOK_FN_FILE_DELETE, slot_, session_, file)), 0u);
    // The file is already gone, yet a null output is reported as a bad argument: the pointer is
    // checked before the file is looked up.
    EXPECT_EQ((Call<decltype(KvTokFileGetAttrEx)>(KV_TOK_FN_FILE_GET_ATTR, slot_, session_, file,
                                                  nullptr)),
              KV_ERR_TOK_BAD_ARG);
    BlkTokFileAttrOutTag attr = {};
    EXPECT_EQ(
        (Call<decltype(KvTokFileGetAttrEx)>(KV_TOK_FN_FILE_GET_ATTR, slot_, session_, file, &attr)),
        KV_ERR_NOT_FOUND);
}

TEST_F(COpsFileTest, DataObjectsAreFilesTheFileEntriesHide) {
    uint32_t file = 0;
    ASSERT_EQ(Create("plain", 8, &file), 0u);
    KvTokObjHandle pub = 0, priv = 0;
    ASSERT_EQ((Call<decltype(KvTokObjectCreate)>(KV_TOK_FN_OBJECT_CREATE, slot_, session_, 4u, 64u,
                                                 &pub)),
              0u);
    // 0x8004 is object type 4 with the private bit 0x8000 set.
    ASSERT_EQ((Call<decltype(KvTokObjectCreate)>(KV_TOK_FN_OBJECT_CREATE, slot_, session_, 0x8004u,
                                                 64u, &priv)),
              0u);
    // A public object's handle carries the type in its top four bits and the session in the eight
    // bits below them.
    EXPECT_EQ(pub >> 28, 4u);
    EXPECT_EQ((pub >> 20) & 0xFF, session_);
    EXPECT_EQ(priv & KV_TOK_OBJ_PRIVATE_BIT, KV_TOK_OBJ_PRIVATE_BIT);
    // Three files exist by now, but the two that back the objects must not be listed.
    EXPECT_EQ(Names(), std::vector<std::string>{"plain"});

    const std::vector<uint8_t> value = {1, 2, 3, 4, 5};
    ASSERT_EQ((Call<decltype(KvTokObjectWrite)>(KV_TOK_FN_OBJECT_WRITE, slot_, session_, pub,
                                                value.data(), uint32_t(value.size()))),
              0u);
    std::vector<uint8_t> back(64);
    uint32_t backLen = static_cast<uint32_t>(back.size());
    ASSERT_EQ((Call<decltype(KvTokObjectRead)>(KV_TOK_FN_OBJECT_READ, slot_, session_, pub,
                                               back.data(), &backLen)),
              0u);
    // The object has 64 bytes and 5 were written, so a read may return more than the value. The
    // comparison covers the written bytes.
    ASSERT_GE(backLen, value.size());
    EXPECT_TRUE(std::equal(value.begin(), value.end(), back.begin()));

    // One object of each kind exists, so each listing must return exactly its own. The count goes
    // in as the capacity and comes back as the number found.
    for (const uint32_t isPrivate : {0u, 1u}) {
        SCOPED_TRACE(isPrivate);
        uint32_t handles[16] = {};
        uint32_t count = 16;
        ASSERT_EQ((Call<decltype(KvTokObjectList)>(KV_TOK_FN_OBJECT_LIST, slot_, session_,
                                                   isPrivate, handles, &count)),
                  0u);
        ASSERT_EQ(count, 1u);
        EXPECT_EQ(handles[0], isPrivate ? priv : pub);
    }
    // The third handle is of type 1, the certificate form checked in the key pair test. The filter
    // works in place: matching handles are moved to the front and the count is lowered from 3 to
    // 1.
    uint32_t mixed[] = {pub, priv, 0x10328001};
    uint32_t count = 3;
    ASSERT_EQ((Call<decltype(KvTokObjectFilter)>(KV_TOK_FN_OBJECT_FILTER, slot_, session_, 0x8004u,
                                                 mixed, &count)),
              0u);
    ASSERT_EQ(count, 1u);
    EXPECT_EQ(mixed[0], priv);
    EXPECT_EQ((Call<decltype(KvTokObjectFilter)>(KV_TOK_FN_OBJECT_FILTER, slot_, session_, 5u,
                                                 mixed, &count)),
              KV_ERR_TOK_NOT_SUPPORTED);

    ASSERT_EQ((Call<decltype(KvTokObjectDelete)>(KV_TOK_FN_OBJECT_DELETE, slot_, session_, pub)),
              0u);
    // The top four bits give type 5, which is refused as a bad argument.
    EXPECT_EQ(
        (Call<decltype(KvTokObjectDelete)>(KV_TOK_FN_OBJECT_DELETE, slot_, session_, 0x50000000u)),
        KV_ERR_TOK_BAD_ARG);
}

// No container is created, since the handles are computed from the numbers alone. Type goes to bit
// 28, session to bit 20, key spec to bit 16 and the container to the low 16 bits: 2, 3, 2 and
// 0x8001 give 0x20328001. The three results differ just in the type: 2 public, 3 private, 1
// certificate.
TEST_F(COpsFileTest, KeyPairHandlesAreArithmetic) {
    KvTokObjHandle pub = 0, priv = 0, cert = 0;
    ASSERT_EQ((Call<decltype(KvTokObjectGetKeyPairId)>(KV_TOK_FN_OBJECT_KEY_PAIR_ID, slot_, 3u,
                                                       0x8001u, 2u, &pub, &priv, &cert)),
              0u);
    EXPECT_EQ(pub, 0x20328001u);
    EXPECT_EQ(priv, 0x30328001u);
    EXPECT_EQ(cert, 0x10328001u);
    uint32_t cnt = 0, keySpec = 0;
    // The way back: the private handle must split into the container and key spec it was made
    // from.
    ASSERT_EQ((Call<decltype(KvTokObjectGetCntHandle)>(KV_TOK_FN_OBJECT_CNT_HANDLE, slot_, 3u, priv,
                                                       &cnt, &keySpec)),
              0u);
    EXPECT_EQ(cnt, 0x8001u);
    EXPECT_EQ(keySpec, 2u);
    // 256 does not fit the eight session bits of a handle, so it is refused instead of running
    // into the type.
    EXPECT_EQ((Call<decltype(KvTokObjectGetCntHandle)>(KV_TOK_FN_OBJECT_CNT_HANDLE, slot_, 256u,
                                                       priv, &cnt, &keySpec)),
              KV_ERR_TOK_BAD_SESSION);
}

// A PIN that the card holds verified by a command this process did not make (another process's)
// opens none of the user's files to it: the application is logged out before such a command. A
// file open to everyone costs no logout, and the process's own verification opens the files.
TEST_F(COpsFileTest, OnlyThisProcessesOwnVerificationOpensTheUsersFiles) {
    uint32_t mine = 0;
    uint32_t open = 0;
    ASSERT_EQ((Call<decltype(KvTokFileCreateViaNameEx)>(KV_TOK_FN_FILE_CREATE, slot_, session_,
                                                        "mine", 4u, 0x10u, 0x10u, &mine)),
              0u);
    ASSERT_EQ(Create("open", 4, &open), 0u);
    // The commands sent directly to the card need its application id, not the driver's session.
    uint32_t appId = 0;
    ASSERT_EQ(Call<decltype(KvTokAppGetId)>(KV_TOK_FN_APP_GET_ID, slot_, session_, &appId), 0u);
    // Drops the verification made in SetUp, so that the cases start with no verification of this
    // process.
    ASSERT_EQ(Call<decltype(KvTokClearSecureState)>(KV_TOK_FN_CLEAR_SECURE_STATE, slot_, session_),
              0u);
    // The user PIN verified on the card as another process verifies it.
    auto verifiedElsewhere = [&] {
        KvSim::Apdu::Challenge8 challenge;
        // The challenge has to come from the card just before the command that is built with it. A
        // failed ASSERT in here leaves just the lambda, not the test.
        ASSERT_EQ(KvApduGenRandomDirect(slot_, challenge.data(), 8), 0u);
        const KvSim::Bytes apdu =
            KvSim::Apdu::Verify(static_cast<uint16_t>(appId), 1, kUserPin, challenge);
        ASSERT_EQ(KvApduVerifyPinPlain(slot_, appId, KV_PIN_USER, apdu.data() + 9, 16), 0u);
    };
    // Reads the user's file by name directly on the card, past the file entries and their logout.
    // It succeeds as long as the card itself still holds the PIN verified.
    auto cardStillVerified = [&] {
        uint8_t data[4] = {};
        uint32_t length = sizeof data;
        return KvApduFileRead(slot_, appId, reinterpret_cast<const uint8_t*>("mine"), 4, 0, 4, data,
                              &length) == 0;
    };
    const uint8_t data[4] = {1, 2, 3, 4};
    uint8_t back[4] = {};
    const struct {
        const char* what;
        uint32_t file;
        bool write;
        uint32_t rc;
    } cases[] = {{"read the user's file", mine, false, KV_ERR_SW_NOT_LOGGED_IN},
                 {"write the user's file", mine, true, KV_ERR_SW_NOT_LOGGED_IN},
                 {"read a file open to everyone", open, false, 0u},
                 {"write a file open to everyone", open, true, 0u}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Repeated for each case, because a refused case before it has logged the application out.
        verifiedElsewhere();
        const uint32_t rc = c.write ? Call<decltype(KvTokFileWrite)>(KV_TOK_FN_FILE_WRITE, slot_,
                                                                     session_, c.file, data, 0u, 4u)
                                    : Call<decltype(KvTokFileRead)>(KV_TOK_FN_FILE_READ, slot_,
                                                                    session_, c.file, back, 0u, 4u);
        EXPECT_EQ(rc, c.rc);
        // Ties both outcomes together: a refused access must have ended the card's verification,
        // and an access to an open file must have left it in place.
        EXPECT_EQ(cardStillVerified(), c.rc == 0);
    }
    // From here the verification goes through the driver, so the same file that was refused above
    // can be written and read.
    ASSERT_EQ(VerifyUser(session_, kUserPin), 0u);
    EXPECT_EQ(
        (Call<decltype(KvTokFileWrite)>(KV_TOK_FN_FILE_WRITE, slot_, session_, mine, data, 0u, 4u)),
        0u);
    EXPECT_EQ(
        (Call<decltype(KvTokFileRead)>(KV_TOK_FN_FILE_READ, slot_, session_, mine, back, 0u, 4u)),
        0u);
    EXPECT_EQ(std::vector<uint8_t>(back, back + 4), std::vector<uint8_t>(data, data + 4));
}

}  // namespace
}  // namespace KvOpsTest
