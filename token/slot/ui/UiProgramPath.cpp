#include "UiProgramPath.h"

const char* KvUiProgramPath() {
    return KV_UI_PROGRAM_PATH;
}
