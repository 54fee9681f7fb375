// The tests link the system libusb; CTest's LD_LIBRARY_PATH must bring in the stand-in.

#include <dlfcn.h>
#include <libusb.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "KvSimDaemonProcess.h"
#include "KvSimProto.h"

namespace KvSim {
namespace {

TEST(StandInTest, IsTheLibusbThatIsLoaded) {
    Dl_info info{};
    ASSERT_NE(dladdr(reinterpret_cast<void*>(&libusb_init), &info), 0);
    ASSERT_NE(info.dli_fname, nullptr);
    EXPECT_EQ(std::filesystem::canonical(info.dli_fname), std::filesystem::canonical(StandInPath()))
        << "libusb comes from " << info.dli_fname << ": is LD_LIBRARY_PATH set for this test?";
    EXPECT_STREQ(libusb_get_version()->describe, "vtoken simulator");
}

TEST(StandInTest, WithoutADaemonTheBusIsEmptyOrInitFails) {
    const char* saved = std::getenv(kSocketEnv);
    const std::string restore = saved != nullptr ? saved : "";

    unsetenv(kSocketEnv);
    libusb_context* ctx = nullptr;
    ASSERT_EQ(libusb_init(&ctx), LIBUSB_SUCCESS);
    libusb_device** list = nullptr;
    EXPECT_EQ(libusb_get_device_list(ctx, &list), 0);
    libusb_free_device_list(list, 1);
    libusb_exit(ctx);

    // A configured daemon that does not answer is a broken set-up, not an empty bus.
    setenv(kSocketEnv, "/nonexistent/vtoken.socket", 1);
    EXPECT_EQ(libusb_init(&ctx), LIBUSB_ERROR_IO);

    if (saved != nullptr) {
        setenv(kSocketEnv, restore.c_str(), 1);
    } else {
        unsetenv(kSocketEnv);
    }
}

TEST(StandInTest, ErrorNamesAndTextsAreLibusbs) {
    struct {
        int code;
        const char* name;
        const char* text;
    } const cases[] = {
        {LIBUSB_SUCCESS, "LIBUSB_SUCCESS", "Success"},
        {LIBUSB_ERROR_NO_DEVICE, "LIBUSB_ERROR_NO_DEVICE",
         "No such device (it may have been disconnected)"},
        {LIBUSB_ERROR_BUSY, "LIBUSB_ERROR_BUSY", "Resource busy"},
        {LIBUSB_ERROR_TIMEOUT, "LIBUSB_ERROR_TIMEOUT", "Operation timed out"},
        {LIBUSB_ERROR_PIPE, "LIBUSB_ERROR_PIPE", "Pipe error"},
        {-1000, "**UNKNOWN**", "**UNKNOWN**"},
    };
    for (const auto& c : cases) {
        EXPECT_STREQ(libusb_error_name(c.code), c.name);
        EXPECT_STREQ(libusb_strerror(c.code), c.text);
    }
    EXPECT_EQ(libusb_has_capability(LIBUSB_CAP_HAS_HOTPLUG), 1);
    EXPECT_EQ(libusb_has_capability(LIBUSB_CAP_HAS_HID_ACCESS), 0);
}

}  // namespace
}  // namespace KvSim
