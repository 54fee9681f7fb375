#pragma once
// The control tool's commands for second-family tokens: plugging one in (plug PORT family=2
// ...) and the commands whose meaning follows the card's layout (provision, tries).

#include <string>
#include <vector>

#include "KvSim2Ids.h"
#include "KvSimBus.h"

namespace KvSim {

// Creates and plugs in a second-family device at config.port (already parsed) from the plug
// command's words.
bool Plug2(CKvSimBus& bus, BlkSimDeviceConfigTag config, const std::vector<std::string>& w,
           std::string* reply);
// "provision" and "tries" on a second-family device.
bool Provision2Command(CKvSimBus& bus, CKvSimDevice& device, const std::vector<std::string>& w,
                       std::string* reply);
bool Tries2(CKvSimDevice& device, const std::vector<std::string>& w, std::string* reply);

}  // namespace KvSim
