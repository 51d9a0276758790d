// The file primitives every part of the tree uses, so each file we keep has
// one durability: a write that writes everything, a read to the end, a
// replace that a crash cannot leave half done, folders with exact modes and
// private folders.
// Errors keep the system's errno and name the call and the path, unless the
// caller names the steps itself. Any thread; nothing here keeps state.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "common/error.h"

namespace common {

// Writes every byte to `fd`, again after a signal and after a short write.
// Error: "<context>: <errno text>" (a write that takes nothing is EIO).
[[nodiscard]] Status writeAll(int fd, std::string_view bytes, std::string_view context);

// Reads `fd` to its end, again after a signal. Error: "<context>: <errno text>".
[[nodiscard]] Result<std::string> readAll(int fd, std::string_view context);

// The steps of replaceFile, for callers whose error texts name them their
// own way.
enum class ReplaceStep { kCreate, kMode, kWrite, kSync, kClose, kRename, kOpenFolder, kSyncFolder };
// The context of the failed step's error; `temporary` is the temporary
// file's name (empty at kCreate).
using ReplaceStepName = std::function<std::string(ReplaceStep step, const std::string& temporary)>;

// Replaces `path` whole with `bytes`, mode `mode` whatever the umask: a
// temporary file of a name of its own beside it, flushed to disk, renamed
// over `path`, then the folder flushed so the rename survives a crash. A
// reader sees the old file or the new one, never a part; two writers never
// share a temporary file. On failure the temporary file is removed and the
// old file stays as it was. Errors name the call and the path: "create
// temporary file in <folder>", "chmod <tmp>", "write <tmp>", "sync <tmp>",
// "close <tmp>", "rename <tmp> <path>", "open <folder>", "sync <folder>".
[[nodiscard]] Status replaceFile(const std::string& path, std::string_view bytes, unsigned mode);
// The same, with the errors' contexts from `name`.
[[nodiscard]] Status replaceFile(const std::string& path, std::string_view bytes, unsigned mode,
                                 const ReplaceStepName& name);

// Renames `from` over `to`, then flushes the folder of `to` so the rename
// survives a crash. Errors: "rename <from> <to>" (ENOENT for a missing
// `from`), "open <folder>", "sync <folder>".
[[nodiscard]] Status renameDurably(const std::string& from, const std::string& to);

// Creates `path` and its missing parents; every folder it creates gets
// exactly `mode`, whatever the umask. An existing folder is left as it is; an
// existing non-folder is ENOTDIR. Errors: "mkdir <path>", "chmod <path>".
[[nodiscard]] Status makeFolders(const std::string& path, unsigned mode);

// Creates the one folder `path` with `mode` (less the umask's bits); a name
// that exists already is taken as it is. Error: "mkdir <path>".
[[nodiscard]] Status makeFolder(const std::string& path, unsigned mode);

// Makes `path` a private folder of this user: it must be a real folder (not
// a symbolic link) owned by the effective user, and loses any group and other
// bits. Errors: "lstat <path>", "<path>: not a folder", "<path>: owned by
// another user" (the last two wrap the bare reason), "chmod <path>".
[[nodiscard]] Status checkPrivateFolder(const std::string& path);

// makeFolder with mode 0700, then checkPrivateFolder: the folder of a user
// in a place others may write to, where someone else may have made the name.
[[nodiscard]] Status makePrivateFolder(const std::string& path);

}  // namespace common
