// The client tests choose the program the client starts; the library takes it from here in
// place of the path fixed at build time.
#include <string>

#include "uiclient/UiProgramPath.h"

std::string g_testUiProgramPath;

const char* KvUiProgramPath() {
    return g_testUiProgramPath.c_str();
}
