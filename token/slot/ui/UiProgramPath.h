#pragma once
// Where the token library starts the UI service program from: fixed when the library is built
// (CMake's KV_UI_PROGRAM_PATH, by default the installed program). Nothing at run time - no
// environment variable, no working directory - chooses another program.

const char* KvUiProgramPath();
