#pragma once
// Opens every kit header whose meaning differs between the two builds. Only the targets of a
// module registered PER_BUILD (compiled once per build) are compiled with KIT_PER_BUILD; a
// module shared by both builds is compiled once and linked into both libraries, so per-build
// code reached from it would silently carry the first build's meaning into the second.
#ifndef KIT_PER_BUILD
#error "a module shared by both kit builds includes a per-build header: make it PER_BUILD"
#endif
