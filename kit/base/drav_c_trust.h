#pragma once
// Files another user cannot change: the rule the kit applies to its configuration file and to
// the SKF libraries it loads, whose code runs with the application's rights.

#include <sys/stat.h>

#include <string>

// Owned by this (effective) user or root, and writable by neither group nor others.
bool drav_c_safeFromOthers(const struct stat& st);

// Why another user may change what st describes ("owned by user 1001", "writable by group or
// others (mode 0664)"), or an empty text when drav_c_safeFromOthers holds.
std::string drav_c_othersMayChange(const struct stat& st);

// The canonical form of an absolute path to a regular file that no other user can change or
// replace: the file and its folder follow the rule above, and every folder above them either
// follows it too or is root's with the sticky bit (as /tmp: there only an entry's owner may
// rename or remove it). Checked part by part without following links, so what the canonical
// path names is what was checked, until this user or root changes it. False (out emptied) for
// a relative path, a path that does not resolve, or any part another user may change; then
// *why (when given) says which part and why: "no such file", "<path> is not a regular file",
// "the folder <path> is writable by group or others (mode 0777)", ...
bool drav_c_trustedPath(const char* path, std::string* canonical, std::string* why = nullptr);
