// Arbitrary reply frames into the second driver's card operations, through the transport's own
// reply parsers. Properties: nothing is read or written beyond the caller's buffers
// (exact-size heap buffers under ASan), and a successful operation never reports more output
// than its buffer holds.
//
// Input: byte 0 selects the operation, byte 1 the framing (bit 0: bulk, else HID); then the
// token's reply frames, each as a 16-bit big-endian length and that many bytes. A command for
// which the script has no frame left fails as a transport failure would.

#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

#include "skf2/card/Skf2BinFile.h"
#include "skf2/card/Skf2CardCipher.h"
#include "skf2/card/Skf2EccKey.h"
#include "skf2/apdu/Skf2Exchange.h"
#include "skf2/card/Skf2Files.h"
#include "skf2/card/Skf2Pin.h"
#include "skf2/card/Skf2RsaKey.h"
#include "skf2/apdu/Skf2Serial.h"
#include "skf2/usb/ZrFrame.h"
#include "skf2/usb/ZrTransport.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Script {
    const uint8_t* at;
    size_t left;
    bool bulk;

    // The next frame, or false when the script is done.
    bool Next(Bytes* frame) {
        if (left < 2) {
            return false;
        }
        const size_t n = static_cast<size_t>(at[0] << 8 | at[1]);
        if (n > left - 2) {
            return false;
        }
        frame->assign(at + 2, at + 2 + n);
        at += 2 + n;
        left -= 2 + n;
        return true;
    }
};

Script g_script;

int64_t Exchange(zr_handle*, const uint8_t*, int16_t, uint8_t* reply, uint16_t capacity,
                 uint16_t* replyLength) {
    Bytes frame;
    // Busy replies are skipped as the transport skips them.
    do {
        if (!g_script.Next(&frame)) {
            return ZR_ERR_TRANSPORT;
        }
    } while (g_script.bulk ? zr_bulk_is_busy(frame.data(), static_cast<int>(frame.size()))
                           : zr_hid_is_busy(frame.data(), static_cast<int>(frame.size())));
    // The frame in a heap buffer of its own size, so that a parser reading past it is caught.
    Bytes exact(frame);
    const int n = static_cast<int>(exact.size());
    const int64_t rc = g_script.bulk
                           ? zr_bulk_parse_reply(exact.data(), n, reply, capacity, replyLength)
                           : zr_hid_parse_reply(exact.data(), n, reply, capacity, replyLength);
    if (rc >= 0 && (*replyLength > capacity || rc > 0xFFFF)) {
        abort();
    }
    return rc;
}

int Serial(zr_handle*, uint8_t record[ZR_SERIAL_RECORD_LEN]) {
    Bytes frame;
    if (!g_script.Next(&frame) || frame.size() < ZR_SERIAL_RECORD_LEN) {
        return ZR_ERR_TRANSPORT;
    }
    memcpy(record, frame.data(), ZR_SERIAL_RECORD_LEN);
    return 0;
}

void Check(bool ok) {
    if (!ok) {
        abort();
    }
}

// Buffers of exact sizes on the heap.
Bytes Buf(size_t n) {
    return Bytes(n, 0x5a);
}

using Operation = std::function<void(zr_handle*)>;

const std::vector<Operation>& Operations() {
    static const std::vector<Operation> ops = {
        [](zr_handle* h) {
            const uint8_t command[] = {0x80, 0x34, 0x00, 0x00, 0x30};
            Bytes reply = Buf(48);
            uint8_t status[2];
            const int n =
                ZQ_Application_Manager(h, sizeof(command), command, reply.data(), 48, status);
            Check(n <= 48);
        },
        [](zr_handle* h) {
            uint8_t bcd[4];
            char text[9];
            if (ZQ_GET_BCDSN(h, bcd) == 0) {
                Check(HextoStr(bcd, text, 4) == 8);
            }
        },
        [](zr_handle* h) {
            Bytes out = Buf(64);
            int len = 64;
            if (ZQ_ReadBinFile(h, out.data(), &len) == 0) {
                Check(len <= 64);
            }
        },
        [](zr_handle* h) {
            Bytes out = Buf(300);
            uint32_t done = 0;
            ZQ_ReadBinFile_ex(h, 1, 100, 300, out.data(), &done);
            Check(done <= 300);
        },
        [](zr_handle* h) {
            CSP_RSA_PUBLIC_KEY key;
            ZQ_ExportPubRsaKey(h, 1, 0, &key);
            ZQ_ExportPubRsaKey(h, 2, 1, &key);
        },
        [](zr_handle* h) {
            CSP_RSA_PRIVATE_KEY key;
            ZQ_GenerateTempRSA(h, 2048, &key);
        },
        [](zr_handle* h) {
            const Bytes in = Buf(128);
            Bytes out = Buf(128);
            int len = 0;
            if (ZQ_PrivateRsaDecrypt(h, 0, in.data(), 128, 1, out.data(), &len) == 0) {
                Check(len >= 0 && len <= 128 - 11);
            }
        },
        [](zr_handle* h) {
            CSP_RSA_PUBLIC_KEY key = {};
            key.bits = 2048;
            const Bytes data = Buf(35), sig = Buf(256);
            ZQ_TempPublicRsaVerify(h, key, data.data(), 35, sig.data(), 256);
        },
        [](zr_handle* h) {
            Bytes pub = Buf(64), priv = Buf(32);
            int pubLen = 0, privLen = 0;
            if (ZQ_GenerateTempEccKey(h, pub.data(), &pubLen, priv.data(), &privLen) == 0) {
                Check(pubLen == 64 && privLen == 32);
            }
        },
        [](zr_handle* h) {
            const Bytes cipher = Buf(96 + 40);
            Bytes out = Buf(40);
            int len = 0;
            if (ZQ_PrivateEccDecrypt(h, 1, cipher.data(), 136, out.data(), &len) == 0) {
                Check(len == 40);
            }
        },
        [](zr_handle* h) {
            const Bytes digest = Buf(32);
            Bytes sig = Buf(64);
            int len = 0;
            if (ZQ_PrivateEccSign(h, digest.data(), 32, sig.data(), &len) == 0) {
                Check(len == 64);
            }
        },
        [](zr_handle* h) {
            const Bytes id = Buf(16), pub = Buf(64), priv = Buf(32);
            Bytes key = Buf(16);
            int len = 0;
            if (ZQ_GenerateAgreeKey(h, 0, id.data(), 16, pub.data(), priv.data(), id.data(), 16,
                                    pub.data(), pub.data(), key.data(), &len) == 0) {
                Check(len == 16);
            }
        },
        [](zr_handle* h) {
            int tries = -1;
            ZQ_VerifySoPwd(h, "12345678", &tries);
            ZQ_ChangeSoPwd(h, "12345678", "87654321", &tries);
            ZQ_ReloadUserPwd(h, "12345678", "123456", &tries);
            Check(tries >= -1 && tries <= 15);
        },
        [](zr_handle* h) {
            const Bytes key = Buf(16), in = Buf(64);
            Bytes iv = Buf(16), out = Buf(64);
            int len = 0;
            if (ZQ_SymDecrypt(h, SKF2_SGD_SM1_CBC, 1, key.data(), 16, iv.data(), 16, in.data(), 64,
                              0, 0, 16, out.data(), &len) == 0) {
                Check(len >= 48 && len <= 64);
            }
        },
        [](zr_handle* h) { ZQ_CreateAPP(h, 0xAD01, "12345678", 10, "123456", 10); },
        [](zr_handle* h) { ZQ_CreateRSAFile(h, 1024); },
    };
    return ops;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) {
        return 0;
    }
    const std::vector<Operation>& ops = Operations();
    const Operation& op = ops[data[0] % ops.size()];
    g_script = {data + 2, size - 2, (data[1] & 1) != 0};
    zr_device device = {};
    device.apdu = Exchange;
    device.serial = Serial;
    zr_handle handle = {nullptr, &device, 0};
    op(&handle);
    return 0;
}
