#pragma once
// A user's desktop for the deliverable's dialog tests: an X server of the test's own under a
// window manager, the virtual token (RSA containers), and the environment of a client program
// that shows its dialogs there.

#include <string>
#include <vector>

#include "DeliverToken.h"
#include "ui_harness.h"

namespace KvDeliver {

class CDeliverDesktop {
public:
    CDeliverDesktop() : manager_(x_), token_("rsa") {}

    // What did not come up; empty when all did.
    std::string Missing() const {
        if (!x_.ok())
            return "Xvfb did not start";
        if (!manager_.ok())
            return "openbox did not manage the display";
        return token_.Ready() ? "" : "the virtual token did not start";
    }
    const uitest::XServer& X() const { return x_; }
    const CDeliverToken& Token() const { return token_; }
    // A client program's environment on the desktop.
    std::vector<std::string> Env() const {
        std::vector<std::string> env = token_.ClientEnv();
        env.push_back(x_.env());
        return env;
    }

private:
    uitest::XServer x_;
    uitest::WindowManager manager_;
    CDeliverToken token_;
};

}  // namespace KvDeliver
