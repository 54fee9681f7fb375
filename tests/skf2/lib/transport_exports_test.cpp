// The driver's transport exports as a program that binds them by name meets them: each taken
// from the built library with dlsym and called on a virtual token of each variant, the
// per-variant names straight, not through the dispatching ZQ_APDUT0 and ZQ_Get_SN.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "KvSimDaemonProcess.h"
#include "skf2/usb/ZrTransport.h"

namespace {

// Binds the transport's C functions by name from the built library and calls them on one bulk and
// one HID token, both plugged into a simulator daemon. The fixture starts the daemon, plugs the
// tokens, opens the library and fills a table of function pointers, and the test then calls the
// library only through that table. For each listed token it compares the variant's own exchange
// and serial functions with the dispatching ones on the same handle. It ends by finalising and
// initialising the transport again and expecting the same list.
struct Transport {
// The pointer's type comes from the header's declaration, so a changed signature changes the
// member too. The leading :: is needed to reach the global function, because the member being
// declared has the same name.
#define KV_ZR_MEMBER(name) decltype(&::name) name = nullptr;
    KV_ZR_MEMBER(zr_io_initialize)
    KV_ZR_MEMBER(zr_io_finalize)
    KV_ZR_MEMBER(get_endpoint)
    KV_ZR_MEMBER(zr_get_device_list)
    KV_ZR_MEMBER(zr_connect_device)
    KV_ZR_MEMBER(zr_disconnect_device)
    KV_ZR_MEMBER(ZQ_APDUT0)
    KV_ZR_MEMBER(ZQ_Get_SN)
    KV_ZR_MEMBER(ZQ_APDUT0_bulk_zric)
    KV_ZR_MEMBER(ZQ_APDUT0_hid_zric)
    KV_ZR_MEMBER(ZQ_Get_SN_bulk_zric)
    KV_ZR_MEMBER(ZQ_Get_SN_hid_zric)
#undef KV_ZR_MEMBER

    // Takes every function by name; the first missing one's name, or "".
    std::string Load(void* lib) {
// One argument gives both the member and, as text, the symbol to look up, so the two cannot drift
// apart. The return leaves Load itself, and the members after the missing one stay null.
#define KV_ZR_LOAD(name)                                        \
    name = reinterpret_cast<decltype(name)>(dlsym(lib, #name)); \
    if (name == nullptr) {                                      \
        return #name;                                           \
    }
        KV_ZR_LOAD(zr_io_initialize)
        KV_ZR_LOAD(zr_io_finalize)
        KV_ZR_LOAD(get_endpoint)
        KV_ZR_LOAD(zr_get_device_list)
        KV_ZR_LOAD(zr_connect_device)
        KV_ZR_LOAD(zr_disconnect_device)
        KV_ZR_LOAD(ZQ_APDUT0)
        KV_ZR_LOAD(ZQ_Get_SN)
        KV_ZR_LOAD(ZQ_APDUT0_bulk_zric)
        KV_ZR_LOAD(ZQ_APDUT0_hid_zric)
        KV_ZR_LOAD(ZQ_Get_SN_bulk_zric)
        KV_ZR_LOAD(ZQ_Get_SN_hid_zric)
#undef KV_ZR_LOAD
        return "";
    }
};

// The names in a device list: NUL-terminated, ended by one more NUL.
std::vector<std::string> Names(const char* list, size_t size) {
    std::vector<std::string> names;
    // Each step skips a name and its NUL: for "ab", "c" and the end mark, at goes 0, 3, 5 and
    // stops on the empty name. The size is tested first, so a list without an end mark is not
    // indexed past its size.
    for (size_t at = 0; at < size && list[at] != '\0'; at += names.back().size() + 1) {
        names.emplace_back(list + at);
    }
    return names;
}

class Skf2TransportExports : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(daemon_.Start());
        ASSERT_TRUE(daemon_.Ctl("plug 1-2 family=2 transport=bulk"));
        ASSERT_TRUE(daemon_.Ctl("plug 1-3 family=2 transport=hid"));
        lib_ = dlopen(SKF2_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(lib_, nullptr) << dlerror();
        ASSERT_EQ(zr_.Load(lib_), "");
    }
    // This also runs when SetUp stopped at a failed assertion, so the library may not have been
    // opened.
    void TearDown() override {
        if (lib_ != nullptr) {
            dlclose(lib_);
        }
    }

    KvSim::CKvSimDaemonProcess daemon_;
    void* lib_ = nullptr;
    Transport zr_;
};

TEST_F(Skf2TransportExports, EachVariantsFunctionsAnswerByName) {
    ASSERT_EQ(zr_.zr_io_initialize(), 0);
    size_t size = 0;
    ASSERT_EQ(zr_.zr_get_device_list(nullptr, &size), 0);
    std::vector<char> list(size);
    ASSERT_EQ(zr_.zr_get_device_list(list.data(), &size), 0);
    const std::vector<std::string> names = Names(list.data(), size);
    ASSERT_EQ(names.size(), 2u);

    const uint8_t challenge[] = {0x00, 0x84, 0x00, 0x00, 0x08};
    for (const std::string& name : names) {
        const bool bulk = name.find("-0001-") != std::string::npos;
        SCOPED_TRACE(name);
        zr_handle* h = nullptr;
        ASSERT_EQ(zr_.zr_connect_device(name.c_str(), &h), 0);

        // The bulk variant's endpoints; the HID variant has none.
        uint8_t out = 0;
        uint8_t in = 0;
        EXPECT_EQ(zr_.get_endpoint(h->dev->device, &out, &in), bulk ? 0 : -1);
        if (bulk) {
            EXPECT_EQ(out, 0x01);
            EXPECT_EQ(in, 0x82);
        }

        auto apdu = bulk ? zr_.ZQ_APDUT0_bulk_zric : zr_.ZQ_APDUT0_hid_zric;
        auto serial = bulk ? zr_.ZQ_Get_SN_bulk_zric : zr_.ZQ_Get_SN_hid_zric;
        uint8_t reply[ZR_REPLY_MAX];
        uint16_t replyLength = 0;
        EXPECT_EQ(apdu(h, challenge, sizeof(challenge), reply, &replyLength), 0x9000);
        // The challenge asks for 8 bytes (its last byte), and the status word comes back as the
        // return value, not in this length.
        EXPECT_EQ(replyLength, 8u);
        // Cleared so that the next check cannot pass on the length left by the direct call.
        replyLength = 0;
        EXPECT_EQ(zr_.ZQ_APDUT0(h, challenge, sizeof(challenge), reply, &replyLength), 0x9000);
        EXPECT_EQ(replyLength, 8u);

        // Both buffers start as zeros, so comparing whole records is well defined even for bytes a
        // call leaves unwritten.
        uint8_t record[ZR_SERIAL_RECORD_LEN] = {};
        uint8_t viaDispatch[ZR_SERIAL_RECORD_LEN] = {};
        ASSERT_EQ(serial(h, record), 0);
        ASSERT_EQ(zr_.ZQ_Get_SN(h, viaDispatch), 0);
        EXPECT_EQ(std::memcmp(record, viaDispatch, sizeof(record)), 0);
        EXPECT_STREQ(reinterpret_cast<const char*>(record), "vtoken");
        EXPECT_EQ(zr_.zr_disconnect_device(h), 0);
    }

    // Shut down and initialised again, the transport lists as before.
    EXPECT_EQ(zr_.zr_io_finalize(), 0);
    // A second finalise in a row must also answer 0.
    EXPECT_EQ(zr_.zr_io_finalize(), 0);
    ASSERT_EQ(zr_.zr_io_initialize(), 0);
    // The size is both input and output: the earlier call replaced it with the bytes used, so the
    // buffer's full capacity is set again.
    size = list.size();
    ASSERT_EQ(zr_.zr_get_device_list(list.data(), &size), 0);
    EXPECT_EQ(Names(list.data(), size), names);
}

}  // namespace
