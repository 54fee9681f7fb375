// Descriptors and bus position of a device, built from the daemon's description.

#include <cstdlib>
#include <cstring>

#include "KvSimUsbInternal.h"

namespace {

// The one configuration every simulated device has. BuildConfig writes it into the tree and
// libusb_get_config_descriptor_by_value compares with it, so both must use this constant.
constexpr uint8_t kConfigValue = 1;
constexpr uint8_t kHidClass = 3;
// Length of the HID class descriptor that follows a HID interface on the wire. It only counts
// towards wTotalLength; no such descriptor is placed in the block.
constexpr uint16_t kHidDescriptorSize = 9;

// The whole descriptor tree lives in one block, so that libusb_free_config_descriptor is one
// free(); every piece has pointer alignment.
static_assert(sizeof(libusb_config_descriptor) % alignof(void*) == 0, "layout");
static_assert(sizeof(libusb_interface) % alignof(void*) == 0, "layout");
static_assert(sizeof(libusb_interface_descriptor) % alignof(void*) == 0, "layout");
static_assert(sizeof(libusb_endpoint_descriptor) % alignof(void*) == 0, "layout");

// Counts the endpoints first, so that a single allocation can hold the config, then all
// interfaces, then their alternate settings, then all endpoints. The caller owns the block. On an
// error *out is left untouched.
int BuildConfig(const libusb_device* dev, libusb_config_descriptor** out) {
    if (dev == nullptr || out == nullptr) {
        return LIBUSB_ERROR_INVALID_PARAM;
    }
    const auto& ifs = dev->desc.interfaces;
    size_t endpoints = 0;
    for (const auto& i : ifs) {
        endpoints += i.endpoints.size();
    }
    // One interface with two endpoints, for example, needs one config, one libusb_interface, one
    // interface descriptor and two endpoint descriptors. These are sizes of C structs, not the
    // wire sizes summed up in total below.
    const size_t size =
        sizeof(libusb_config_descriptor) +
        ifs.size() * (sizeof(libusb_interface) + sizeof(libusb_interface_descriptor)) +
        endpoints * sizeof(libusb_endpoint_descriptor);
    // The zero fill is relied upon: bAlternateSetting, the string indexes, extra and extra_length
    // are never assigned below and must read as 0 or null.
    auto* block = static_cast<uint8_t*>(std::calloc(1, size));
    if (block == nullptr) {
        return LIBUSB_ERROR_NO_MEM;
    }
    auto* config = reinterpret_cast<libusb_config_descriptor*>(block);
    // Each array starts right behind the one before it. The order and the element counts here must
    // match the sum in size, or the last endpoints would be written past the block.
    auto* interfaces = reinterpret_cast<libusb_interface*>(config + 1);
    auto* alts = reinterpret_cast<libusb_interface_descriptor*>(interfaces + ifs.size());
    auto* eps = reinterpret_cast<libusb_endpoint_descriptor*>(alts + ifs.size());
    // Counts bytes as a real device would send them. A HID interface with two endpoints gives 9 +
    // 9 + 2 * 7 + 9 = 41; with another class it is 32.
    uint16_t total = LIBUSB_DT_CONFIG_SIZE;
    for (size_t n = 0; n < ifs.size(); ++n) {
        const KvSim::BlkSimInterfaceTag& src = ifs[n];
        libusb_interface_descriptor& alt = alts[n];
        alt.bLength = LIBUSB_DT_INTERFACE_SIZE;
        alt.bDescriptorType = LIBUSB_DT_INTERFACE;
        alt.bInterfaceNumber = src.number;
        alt.bNumEndpoints = static_cast<uint8_t>(src.endpoints.size());
        alt.bInterfaceClass = src.cls;
        alt.bInterfaceSubClass = src.subClass;
        alt.bInterfaceProtocol = src.protocol;
        // eps is not reset between interfaces, so at this point it marks the start of this
        // interface's own run. With no endpoints it points at the next run or the end of the
        // block, and bNumEndpoints of 0 keeps readers off it.
        alt.endpoint = eps;
        for (const KvSim::BlkSimEndpointTag& e : src.endpoints) {
            eps->bLength = LIBUSB_DT_ENDPOINT_SIZE;
            eps->bDescriptorType = LIBUSB_DT_ENDPOINT;
            eps->bEndpointAddress = e.address;
            eps->bmAttributes = e.attributes;
            eps->wMaxPacketSize = e.maxPacket;
            eps->bInterval = e.interval;
            ++eps;
        }
        interfaces[n].altsetting = &alt;
        // Alternate setting 0 is the only one, which is why libusb_set_interface_alt_setting
        // refuses any other number.
        interfaces[n].num_altsetting = 1;
        total = static_cast<uint16_t>(total + LIBUSB_DT_INTERFACE_SIZE +
                                      src.endpoints.size() * LIBUSB_DT_ENDPOINT_SIZE +
                                      (src.cls == kHidClass ? kHidDescriptorSize : 0));
    }
    config->bLength = LIBUSB_DT_CONFIG_SIZE;
    config->bDescriptorType = LIBUSB_DT_CONFIG;
    config->wTotalLength = total;
    config->bNumInterfaces = static_cast<uint8_t>(ifs.size());
    config->bConfigurationValue = kConfigValue;
    config->bmAttributes = 0x80;  // bus-powered
    config->MaxPower = 50;        // 100 mA
    config->interface = interfaces;
    *out = config;
    return LIBUSB_SUCCESS;
}

}  // namespace

extern "C" {

int LIBUSB_CALL libusb_get_device_descriptor(libusb_device* dev,
                                             struct libusb_device_descriptor* desc) {
    if (dev == nullptr || desc == nullptr) {
        return LIBUSB_ERROR_INVALID_PARAM;
    }
    // Clearing also leaves bDeviceClass at 0, which in USB means that the class is given per
    // interface, where BuildConfig puts it.
    std::memset(desc, 0, sizeof(*desc));
    desc->bLength = LIBUSB_DT_DEVICE_SIZE;
    desc->bDescriptorType = LIBUSB_DT_DEVICE;
    desc->bcdUSB = 0x0200;
    desc->bMaxPacketSize0 = 64;
    desc->idVendor = dev->desc.vid;
    desc->idProduct = dev->desc.pid;
    desc->bcdDevice = dev->desc.bcdDevice;
    // Non-zero indexes tell the caller that these strings exist; their text is fetched from the
    // daemon through an open handle.
    desc->iManufacturer = 1;
    desc->iProduct = 2;
    desc->iSerialNumber = 3;
    desc->bNumConfigurations = 1;
    return LIBUSB_SUCCESS;
}

int LIBUSB_CALL libusb_get_config_descriptor(libusb_device* dev, uint8_t config_index,
                                             struct libusb_config_descriptor** config) {
    return config_index == 0 ? BuildConfig(dev, config) : LIBUSB_ERROR_NOT_FOUND;
}

int LIBUSB_CALL libusb_get_active_config_descriptor(libusb_device* dev,
                                                    struct libusb_config_descriptor** config) {
    // Needs no handle and does not ask the daemon, so the result does not depend on the
    // configuration currently set.
    return BuildConfig(dev, config);
}

int LIBUSB_CALL libusb_get_config_descriptor_by_value(libusb_device* dev, uint8_t value,
                                                      struct libusb_config_descriptor** config) {
    return value == kConfigValue ? BuildConfig(dev, config) : LIBUSB_ERROR_NOT_FOUND;
}

void LIBUSB_CALL libusb_free_config_descriptor(struct libusb_config_descriptor* config) {
    // One free() releases the whole tree, and null is allowed. Each successful get call allocates
    // its own block, so each needs its own call here.
    std::free(config);
}

uint8_t LIBUSB_CALL libusb_get_bus_number(libusb_device* dev) {
    return dev != nullptr ? dev->desc.bus : 0;
}

uint8_t LIBUSB_CALL libusb_get_device_address(libusb_device* dev) {
    return dev != nullptr ? dev->desc.address : 0;
}

uint8_t LIBUSB_CALL libusb_get_port_number(libusb_device* dev) {
    // The last element of the path is the device's own port: for ports 1, 4 the answer is 4. An
    // empty path gives 0, as a null device does.
    return dev != nullptr && !dev->desc.ports.empty() ? dev->desc.ports.back() : 0;
}

// Returns the number of ports written, which is 0 for an empty path.
int LIBUSB_CALL libusb_get_port_numbers(libusb_device* dev, uint8_t* port_numbers,
                                        int port_numbers_len) {
    if (dev == nullptr || port_numbers_len <= 0 || port_numbers == nullptr) {
        return LIBUSB_ERROR_INVALID_PARAM;
    }
    const auto& ports = dev->desc.ports;
    // A path of three ports with room for two is refused before anything is written. The cast
    // relies on the check above, since a negative length would turn into a huge one.
    if (ports.size() > static_cast<size_t>(port_numbers_len)) {
        return LIBUSB_ERROR_OVERFLOW;
    }
    std::memcpy(port_numbers, ports.data(), ports.size());
    return static_cast<int>(ports.size());
}

int LIBUSB_CALL libusb_get_port_path(libusb_context*, libusb_device* dev, uint8_t* path,
                                     uint8_t path_length) {
    return libusb_get_port_numbers(dev, path, path_length);
}

libusb_device* LIBUSB_CALL libusb_get_parent(libusb_device*) {
    // No hub objects are modelled; a device's position is told only by its bus, address and port
    // numbers.
    return nullptr;
}

int LIBUSB_CALL libusb_get_device_speed(libusb_device* dev) {
    return dev != nullptr ? static_cast<int>(dev->desc.speed)
                          : static_cast<int>(LIBUSB_SPEED_UNKNOWN);
}

int LIBUSB_CALL libusb_get_max_packet_size(libusb_device* dev, unsigned char endpoint) {
    if (dev == nullptr) {
        return LIBUSB_ERROR_INVALID_PARAM;
    }
    for (const auto& i : dev->desc.interfaces) {
        for (const auto& e : i.endpoints) {
            // The address includes the direction bit, so 0x81 and 0x01 are different endpoints.
            // The first match in the order of the description wins.
            if (e.address == endpoint) {
                return e.maxPacket;
            }
        }
    }
    return LIBUSB_ERROR_NOT_FOUND;
}

int LIBUSB_CALL libusb_get_max_iso_packet_size(libusb_device* dev, unsigned char endpoint) {
    return libusb_get_max_packet_size(dev, endpoint);
}

}  // extern "C"
