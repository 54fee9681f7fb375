#pragma once
// Second-family tokens of the simulation for the driver's tests: one daemon for the whole test
// program (libusb, and with it the stand-in's connection to the daemon, is initialised once
// per process), tokens plugged for a test's scope, their APDU logs, and a connection opened by
// serial text. Test programs using it load the stand-in through LD_LIBRARY_PATH.

#include <string>
#include <vector>

#include "Skf2Ossl.h"
#include "skf2/usb/ZrTransport.h"

namespace Skf2Test {

// The daemon, started on first use; false when it cannot start.
bool Skf2SimReady();
// Runs a control command; true when the daemon carried it out.
bool Skf2SimCtl(const std::string& line, std::string* reply = nullptr);

// A token plugged at `port` for the scope (removed with its state when it goes). `transport`
// is "bulk" or "hid"; `options` are further plug options (vtokenctl help).
class CSkf2SimToken {
public:
    CSkf2SimToken(const std::string& port, const std::string& transport,
                  const std::string& options = "");
    ~CSkf2SimToken();
    CSkf2SimToken(const CSkf2SimToken&) = delete;
    CSkf2SimToken& operator=(const CSkf2SimToken&) = delete;

    bool ok() const { return ok_; }
    const std::string& port() const { return port_; }
    const std::string& serial() const { return serial_; }  // the SKF device name
    const std::string& reply() const { return reply_; }    // of the plug command

    // The exchanges since the last clearing, "COMMAND -> ANSWER" in upper-case hexadecimal.
    std::vector<std::string> Log() const;
    std::vector<std::string> Commands() const;  // the command halves, lower case
    void ClearLog() const;

private:
    std::string port_;
    std::string serial_;
    std::string reply_;
    bool ok_ = false;
};

// A connection to the token of that serial text (ZQ_Open), closed when it goes.
class CSkf2Connection {
public:
    explicit CSkf2Connection(const std::string& serial);
    ~CSkf2Connection();
    CSkf2Connection(const CSkf2Connection&) = delete;
    CSkf2Connection& operator=(const CSkf2Connection&) = delete;

    zr_handle* get() const { return h_; }
    const std::string& usbName() const { return usbName_; }

private:
    zr_handle* h_ = nullptr;
    std::string usbName_;
};

// Records every command a connection sends, for the scope: the connection's exchange is
// wrapped, the transport underneath stays the real one. One recorder at a time.
class CSkf2Recorder {
public:
    explicit CSkf2Recorder(zr_handle* h);
    ~CSkf2Recorder();
    CSkf2Recorder(const CSkf2Recorder&) = delete;
    CSkf2Recorder& operator=(const CSkf2Recorder&) = delete;

    std::vector<std::string> commands;  // lower-case hexadecimal

private:
    static int64_t Record(zr_handle* h, const uint8_t* command, int16_t length, uint8_t* reply,
                          uint16_t capacity, uint16_t* replyLength);
    zr_handle* h_;
    zr_apdu_fn original_;
};

// True when a command of the card's log (secret bytes shown as "**") is the one sent.
bool Skf2SameCommand(const std::string& logged, const std::string& sent);

// What the SKF layer does before it creates applications: selects the MF and authenticates
// with the device key (the challenge and eight zeros under SM4, halves XORed).
bool Skf2DeviceAuth(zr_handle* h,
                    const Bytes& deviceKey = Bytes({'1', '2', '3', '4', '5', '6', '7', '8', '1',
                                                    '2', '3', '4', '5', '6', '7', '8'}));

}  // namespace Skf2Test
