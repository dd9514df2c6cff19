// Trees whose links no client can see: on a share served by Samba or a NAS,
// on NFS, WinFsp, Dokan or VirtualBox's shared folders, a Unix link is
// followed by the server, and the client sees a plain folder, with no
// reparse bit, whose final path is the link's own name.
#pragma once

#include "calls.h"

namespace dos::windows {

// Says once on standard error, for the target or root path (length bytes)
// opened as h,
// that it is on such a file system.
void tell_if_server_follows_links(const char* path, unsigned length, handle h);
// Says once on standard error, for a floppy's root (the drive of letter,
// spelled as path's first length bytes), what its drive is when it is no
// removable disk: A: may be a subst folder, a network drive or a RAM disk.
void tell_if_no_floppy(char letter, const char* path, unsigned length);

} // namespace dos::windows
