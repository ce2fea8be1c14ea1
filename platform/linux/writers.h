// A write through a shared mapping changes a file's times only when it dirties a page that
// was clean; a page stays dirty, and writable without a fault, until it is written back. So a
// program that mapped a file and wrote to it can go on writing it unseen for a while after
// its times last changed (on tmpfs, forever).
#pragma once

#include "platform/linux/files.h"

namespace platform {

// Whether the open file fd, in `state`, may be written through such a mapping now: it is open
// for writing somewhere, or that cannot be told (a lease on its file system is `blind` to
// some writers), and its times changed lately (or its file system never writes pages back:
// `untimed`).
bool MayBeWrittenUnseen(int fd, const FileState& state, bool untimed, bool blind);

// Finds out, from the kernel's settings, how long after its times last changed a file may
// still be written unseen; to be called while no file is open, as it opens files of its own.
void LearnUnseenWindow();

}  // namespace platform
