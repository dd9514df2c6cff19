// Whether a tree is on a file system whose server may follow links: any
// volume on the network, and any whose file system is not one of Windows'
// own (a user-mode one names itself, "FUSE-sshfs", "VBoxSharedFolderFS").
#include "servers.h"

#include "opening.h"
#include "reasons.h"

namespace dos::windows {

namespace {

bool told;
bool told_drive;

bool same_letters(const char16_t* a, const char* b)
{
    unsigned i = 0;
    for (; a[i] != 0 && b[i] != 0; ++i)
        if (a[i] != static_cast<char16_t>(b[i]))
            return false;
    return a[i] == 0 && b[i] == 0;
}

// The file systems that Windows itself keeps on local disks.
bool is_windows_own(const char16_t* name)
{
    static const char* const OWN[] = { "NTFS", "ReFS", "FAT", "FAT32", "exFAT", "UDF", "CDFS" };
    for (const char* own : OWN)
        if (same_letters(name, own))
            return true;
    return false;
}

} // namespace

void tell_if_server_follows_links(const char* path, unsigned length, handle h)
{
    // Under Wine every drive is a host folder, and Wine's own following of
    // links is caught where it happens.
    if (told || win->under_wine)
        return;
    bool remote = false;
    char16_t name[64];
    if (win->volume_facts(h, &remote, name, sizeof name / sizeof name[0]) != 0)
        return;
    if (!remote && is_windows_own(name))
        return;
    told = true;
    report("note on", path, length, SERVER_MAY_FOLLOW_LINKS);
}

void tell_if_no_floppy(char letter, const char* path, unsigned length)
{
    // Under Wine every drive is a host folder.
    if (win->under_wine || letter == 0 || told_drive)
        return;
    told_drive = true;
    char16_t name[] = { static_cast<char16_t>(static_cast<unsigned char>(letter)), u':', u'\\', 0 };
    uint32_t reason = 0;
    switch (win->drive_type(name)) {
    case DRIVE_IS_FIXED:
        reason = DRIVE_FIXED_DISK;
        break;
    case DRIVE_IS_REMOTE:
        reason = DRIVE_NETWORK;
        break;
    case DRIVE_IS_CD:
        reason = DRIVE_CD;
        break;
    case DRIVE_IS_RAM_DISK:
        reason = DRIVE_RAM_DISK;
        break;
    default:
        return;
    }
    report("note on", path, length, reason);
}

} // namespace dos::windows
