#pragma once
// Opens every kit header whose meaning differs between the builds. Only the targets of a module
// registered PER_BUILD (compiled once per build) are compiled with DRAV_BUILD; a module shared
// by all builds is compiled once and linked into every library, so per-build code reached from
// it would silently carry one build's meaning into the others.
#ifndef DRAV_BUILD
#error "a module shared by the kit's builds includes a per-build header: make it PER_BUILD"
#endif
