// The host program's entry.
#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include "command.h"

// A standard descriptor that the caller left closed is opened on /dev/null,
// so that no directory the walks open takes its number and a key read or a
// message reaches it.
static void fill_standard_descriptors()
{
    for (int fd = 0; fd <= 2; ++fd)
        if (fcntl(fd, F_GETFD) == -1 && errno == EBADF && open("/dev/null", O_RDWR) != fd)
            _exit(0);
}

int main(int argc, char** argv)
{
    fill_standard_descriptors();
    prunall::main(argc, argv);
}
