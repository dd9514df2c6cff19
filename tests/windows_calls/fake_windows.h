// A Windows of the tests' own behind the file services' table of Win32 and
// NT calls: drives and shares holding folders, files and links, the
// process's current directory and "=C:" variables, handles with the sharing
// and deletion rules that decide what the program sees, and the console as
// text. A link is Windows' own (opened itself, removed itself) or, with
// under_wine, a Unix one as Wine shows it (followed by every open).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace fake {

enum class type { file, directory, windows_link, unix_link };

struct node {
    std::u16string name;
    enum type type = type::file;
    uint32_t attributes = 0x20;
    uint64_t size = 0;
    node* parent = nullptr;
    std::vector<std::unique_ptr<node>> children;
    node* target = nullptr; // a link's; nullptr for a dangling one
    // Its reparse tag: a Windows link's (a symbolic link's unless told),
    // or a file's or folder's that a driver keeps (a OneDrive folder holds
    // entries of its own); 0 for none, and for every Wine link.
    uint32_t tag = 0;
    // The 8.3 name NTFS gives a long name, which opens it as its own name
    // does.
    std::u16string short_name;
    // Faults. Another program holds it open without delete sharing (every
    // open for deletion is a sharing violation), or with it (a deletion
    // without POSIX semantics leaves it delete pending).
    bool held_without_delete_sharing = false;
    bool held_with_delete_sharing = false;
    // A brief holder (a virus scanner, the indexer): it lets go once the
    // entry has been looked for this many times, by any open.
    int holder_lets_go_after = -1;
    bool attributes_unreadable = false;
    // GetFinalPathNameByHandleW fails on it with this error: a volume
    // without a DOS name gives ERROR_PATH_NOT_FOUND, a file system that
    // cannot name its files ERROR_NOT_SUPPORTED.
    uint32_t final_path_error = 0;
    // Names the file has outside the tests' tree (hard links): deleting
    // this name leaves the file, its attributes with it, under those.
    uint32_t other_names = 0;
    // Every disposition on it fails with this error: a running program's
    // image, a folder a share serves.
    uint32_t disposition_error = 0;
    // Under Wine: a deletion that Wine takes and then cannot carry out (its
    // folder is read-only to the Unix user): the name stays once the last
    // handle is closed.
    bool unlink_fails = false;
    // A root's: every call on its volume fails with it.
    uint32_t volume_error = 0;
    // A root's: its file system's name, and whether it is on the network.
    std::u16string file_system = u"NTFS";
    uint32_t drive_type = 2; // GetDriveTypeW's: removable
    bool remote = false;
    // Run once, right after a listing has given this entry.
    std::function<void()> after_listed;
    // State.
    bool delete_pending = false;
    int handles = 0;
    // The handles the program still held on it as its run ended, which
    // Windows then closed.
    int handles_at_exit = 0;
};

struct machine {
    bool under_wine = false;
    // Under Wine, the bytes of the Unix path of the folder behind each
    // drive (0: the drives' Unix paths are not looked at). Like Wine, an
    // open whose Unix path passes 4,095 bytes fails.
    unsigned unix_root_bytes = 24;
    // Under Wine, /proc/self/mountinfo, and the folder each Unix path in it
    // opens.
    std::string mountinfo;
    std::map<std::string, node*> unix_paths;
    bool posix_semantics = true;
    // FILE_DISPOSITION_FLAG_IGNORE_READONLY_ATTRIBUTE, from Windows 10 1809
    // on; before, the flag is an invalid parameter.
    bool ignore_read_only = true;
    // Roots by their names: "Z:", "A:", "\\srv\share".
    std::map<std::u16string, std::unique_ptr<node>> roots;
    std::u16string cwd = u"Z:\\work";
    std::map<std::u16string, std::u16string> variables;
    // A volume's own names ("\\?\Volume{GUID}") and the drive each names.
    std::map<std::u16string, std::u16string> volume_names;
    std::vector<std::unique_ptr<node>> gone; // removed, kept for open handles
    // The memory the program took from the system, and how many more
    // allocations the system grants (-1: as many as asked for).
    uint64_t allocated = 0;
    int allocations_left = -1;
    // The calls the program made of the file services' table, by name, and,
    // under Wine, the names that look-ups in other letters read: each reads
    // the whole folder of the name it did not find as it is.
    std::map<std::string, uint64_t> calls;
    uint64_t names_read_in_other_letters = 0;
    // The pauses the program made, and how long they were in all.
    int pauses = 0;
    uint64_t paused_ms = 0;

    // The console: what the program wrote, and what it is given.
    std::string out;
    std::string err;
    // Both, as a console that shows them shows them.
    std::string screen;
    std::string keys; // read_key, one at a time; END_OF_INPUT after them
    std::string input; // read_stdin_char
    std::function<void()> at_question; // run at the first key read

    node& root(const std::u16string& name);
    node& dir(node& parent, const std::string& name, uint32_t attributes = 0x10);
    node& file(node& parent, const std::string& name, uint64_t size = 0, uint32_t attributes = 0x20);
    node& windows_link(node& parent, const std::string& name, node& target, uint32_t tag = 0xA000000C);
    // A folder that is a reparse point and no link: OneDrive's, ProjFS's.
    node& reparse_dir(node& parent, const std::string& name, uint32_t tag);
    node& unix_link(node& parent, const std::string& name, node* target);
    // Puts a link in the place of n, as another program that renames n
    // away (into Z:\elsewhere) and makes the link under its name.
    node& swap_for_link(node& n, node& target);
    // A floppy's drive: its disk pulled (the drive not ready), or another
    // disk put in, which is given, empty, and which the handles to the one
    // before do not reach (under Wine they still do).
    node& pull_disk(const std::u16string& drive);
    node& swap_disk(const std::u16string& drive);

    // The entry a path ("Z:\work\t\a") names, links not followed; nullptr
    // when there is none (or it is delete pending).
    node* find(const std::string& path);
    // Every path below a node, "name" and "name\sub", sorted.
    std::vector<std::string> tree(const std::string& path);
};

// Runs prunall with argv[1] = argument on machine m: the exit status.
int run(machine& m, const std::string& argument);

std::u16string u16(const std::string& utf8);
std::string u8(const std::u16string& text);

} // namespace fake
