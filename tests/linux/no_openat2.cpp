// no_openat2 PROGRAM [ARGUMENT...]: runs a program on a kernel that seems to
// have no openat2. A seccomp filter makes the call fail with ENOSYS, as an
// older kernel does, and lets every other call through; then the program is
// executed with the filter in place, which it cannot remove.
//
// Exits with 125 when the filter cannot be installed or does not work, so
// that a caller can tell a machine without seccomp from a failing program.
#include <errno.h>
#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <stddef.h>
#include <stdio.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

#if defined(__x86_64__)
constexpr unsigned ARCHITECTURE = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr unsigned ARCHITECTURE = AUDIT_ARCH_AARCH64;
#elif defined(__i386__)
constexpr unsigned ARCHITECTURE = AUDIT_ARCH_I386;
#else
#error "no seccomp architecture known for this target"
#endif

constexpr int UNUSABLE = 125;

int refuse(const char* what)
{
    fprintf(stderr, "no_openat2: %s: %s\n", what, strerror(errno));
    return UNUSABLE;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        fprintf(stderr, "usage: no_openat2 PROGRAM [ARGUMENT...]\n");
        return 2;
    }
    sock_filter code[] = {
        // A call of another architecture's table is let through untouched:
        // its numbers mean other calls.
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, ARCHITECTURE, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_openat2, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (ENOSYS & SECCOMP_RET_DATA)),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program { static_cast<unsigned short>(sizeof code / sizeof code[0]), code };
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0)
        return refuse("PR_SET_NO_NEW_PRIVS");
    if (prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0)
        return refuse("PR_SET_SECCOMP");
    // The filter must be what the program meets: openat2 gone, the rest there.
    if (syscall(SYS_openat2, AT_FDCWD, ".", nullptr, 0) != -1 || errno != ENOSYS)
        return refuse("openat2 still answers");
    execv(argv[1], argv + 1);
    fprintf(stderr, "no_openat2: %s: %s\n", argv[1], strerror(errno));
    return 127;
}
