#pragma once
// The user's files at fixed names in the user's own directories (the token library's object
// files, its event key and its processes' regions, the second driver's lock file), made and
// opened one way.
//
// A file is made nameless, made complete as its user needs (sized, its content written, its
// locks taken) and only then linked under its name, never in place of another file: a creator
// that dies at any point leaves either nothing or a whole file. A file that an older release
// made at its name and completed afterwards opens like any other; a user whose file may then be
// found empty or short takes it over under its own rule.
//
// A file found at a name is used only when it is fit: a regular file of the calling user's own
// with a single name (a second name would make its content another file's too), closed to
// group and others. The name is never followed as a link, and a FIFO there is not waited on.

#include <sys/stat.h>

#include <functional>

// The mode of a file made here, whatever the umask.
constexpr mode_t KV_PLACE_FILE_MODE = 0600;

// Whether a file found at a name is fit to be used (see above).
bool KvPlaceFileFit(const struct stat& st);
// Whether it is a file that only its mode can keep from being fit, which its owner may mend.
bool KvPlaceFileFitButMode(const struct stat& st);

// Opens the file at `name` below `dir` when it is fit; `access` is O_RDONLY or O_RDWR. -1 with
// errno ENOENT when the name is free, EPERM when something unfit holds it, else as openat says
// (EACCES for a file closed to its owner).
int KvPlaceOpenFile(int dir, const char* name, int access);

// Makes the file at `name` below `dir`: `complete`, when given, makes the nameless file whole
// and answers whether it could. Without it an empty file is whole, and is made at its name where
// no nameless file can be had. A read-write descriptor, or -1: errno EEXIST when the name is
// taken, else why the file could not be made.
int KvPlaceMakeFile(int dir, const char* name, const std::function<bool(int fd)>& complete = {});
