#include "stall_watch.h"

#include "harness.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <unistd.h>

namespace host_test {

namespace {

// The children of every thread of pid, and theirs, into out.
void add_descendants(pid_t pid, std::vector<pid_t>& out)
{
    std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR* dir = opendir(tasks.c_str());
    if (dir == nullptr)
        return;
    std::vector<pid_t> children;
    while (dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.')
            continue;
        std::string text = file_text(tasks + "/" + entry->d_name + "/children");
        const char* p = text.c_str();
        for (char* end; *p != 0; p = end) {
            long child = strtol(p, &end, 10);
            if (end == p)
                break;
            children.push_back(static_cast<pid_t>(child));
        }
    }
    closedir(dir);
    for (pid_t child : children) {
        out.push_back(child);
        add_descendants(child, out);
    }
}

// The sum of the numbers that follow each of the keys in text ("syscr: 12").
uint64_t sum_of(const std::string& text, std::initializer_list<const char*> keys)
{
    uint64_t sum = 0;
    for (const char* key : keys) {
        size_t at = text.find(key);
        if (at != std::string::npos)
            sum += strtoull(text.c_str() + at + strlen(key), nullptr, 10);
    }
    return sum;
}

// The process's CPU time in ticks, its threads' together: the 14th and 15th
// fields of its stat, counted after its name, which may hold anything.
uint64_t cpu_ticks(const std::string& stat)
{
    size_t name_end = stat.rfind(')');
    if (name_end == std::string::npos)
        return 0;
    const char* p = stat.c_str() + name_end + 1;
    uint64_t ticks = 0;
    for (unsigned field = 3; field <= 15 && *p != 0; ++field) {
        char* end;
        while (*p == ' ')
            ++p;
        uint64_t value = strtoull(p, &end, 10);
        if (field >= 14)
            ticks += value;
        p = end == p ? p + 1 : end;
        while (*p != ' ' && *p != 0)
            ++p;
    }
    return ticks;
}

// What moves when a process does, in one number that only grows while it
// lives.
uint64_t motion_of(pid_t pid)
{
    std::string base = "/proc/" + std::to_string(pid);
    return cpu_ticks(file_text(base + "/stat"))
        + sum_of(file_text(base + "/io"), { "syscr:", "syscw:", "rchar:", "wchar:" })
        + sum_of(file_text(base + "/status"), { "voluntary_ctxt_switches:", "nonvoluntary_ctxt_switches:" });
}

} // namespace

stall_watch::stall_watch(pid_t root, std::chrono::seconds patience)
    : root_(root)
    , patience_(patience)
    , last_move_(std::chrono::steady_clock::now())
    , last_look_(last_move_)
    , seen_(look())
{
}

stall_watch::figures stall_watch::look() const
{
    std::vector<pid_t> pids;
    if (root_ > 0)
        pids.push_back(root_);
    add_descendants(root_ > 0 ? root_ : getpid(), pids);
    figures now;
    for (pid_t pid : pids)
        now.emplace_back(pid, motion_of(pid));
    return now;
}

bool stall_watch::moving()
{
    auto now = std::chrono::steady_clock::now();
    if (now - last_look_ >= std::chrono::seconds(1)) {
        last_look_ = now;
        figures current = look();
        if (current != seen_) {
            seen_ = std::move(current);
            last_move_ = now;
        }
    }
    return now - last_move_ < patience_;
}

void stall_watch::progress()
{
    last_move_ = std::chrono::steady_clock::now();
}

} // namespace host_test
