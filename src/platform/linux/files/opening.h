// Opening directories beneath an open one: never through a link, never above
// it, never onto another mount; and opens retried when the descriptors run
// out.
#pragma once

#include <errno.h>
#include <stdint.h>

namespace dos::host {

// After an open that failed for want of descriptors (EMFILE, ENFILE): raises
// the soft limit to the hard one, the first time, or else parks a listing.
// False when neither frees a descriptor, with errno as the open left it.
bool make_room_for_a_descriptor();
// Raises the soft limit on open files to the hard one, as the first
// shortage would; once. False when it was raised before or cannot be.
bool raise_descriptor_limit();

// Whether open_beneath opens with openat2 on this kernel: decided once, from
// dirfd, the first time it is asked (here or by an open).
enum class openat2_use : uint8_t { not_known_yet, available, missing };
openat2_use openat2_here(int dirfd);

// Runs an open until it succeeds or fails for a reason other than a lack of
// descriptors.
template <typename Open> int open_retrying(Open open)
{
    for (;;) {
        int fd = open();
        if (fd >= 0 || (errno != EMFILE && errno != ENFILE) || !make_room_for_a_descriptor())
            return fd;
    }
}

// A directory below dirfd, by a relative host path (which may be cut up on
// the way), opened with flags.
int open_beneath(int dirfd, char* relative, int flags);
// The subdirectory name of the directory dirfd, opened for listing.
int open_subdirectory(int dirfd, const char* name);
// A directory named by the first length characters of a DOS path, opened
// with flags, following links in every component but the last.
int open_named_directory(const char* path, unsigned length, int flags);

} // namespace dos::host
