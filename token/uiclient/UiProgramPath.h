#pragma once
// Where the token library starts the UI service program from: fixed when the library is built
// (CMake's KV_UI_PROGRAM_PATH), or, by default, the installed program found from the folder the
// library itself was loaded from (the install layout puts it at a fixed place relative to the
// library, so `cmake --install --prefix` anywhere keeps them together). Nothing at run time -
// no environment variable, no working directory - chooses another program.

const char* KvUiProgramPath();
