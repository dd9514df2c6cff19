// Figures for the parallel walks of the Linux platform: on a fresh tree
// for every run, the time to the question (the count) and the whole run
// (count and deletion) of
//   today   the core's own scan and delete walk over the platform's
//           sequential listing, in this process: what prunall does now;
//   engines the parallel count consumed depth first, as the listing layer
//           consumes it for the core, then the parallel deletion;
// with the process's CPUs cut to 1, 2 and all of them (PRUNALL_THREADS is
// not read: the thread count here is the CPU count), next to rm -rf and
// du -sb, and the peak resident memory of each run. Each run is a child
// process of its own, so that its CPUs and its memory are its own.
//
//   bench_parallel_engines [--files N] [--rounds R] [--dir D] [--cpus 1,2,15]
//                          [--shape levels|flat|dirs]
//
// levels is bench/run's tree; flat puts every file in the root, dirs every
// file in a directory of its own.
// Nothing is asserted: the figures are for reading.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "count_consumer.h"
#include "parallel_delete.h"
#include "parallel_scan.h"
#include "search_path.h"
#include "services.h"
#include "walk.h"
#include "worker_pool.h"

namespace {

using clock_type = std::chrono::steady_clock;

double seconds_since(clock_type::time_point start)
{
    return std::chrono::duration<double>(clock_type::now() - start).count();
}

[[noreturn]] void die(const std::string& what)
{
    fprintf(stderr, "%s: %s\n", what.c_str(), strerror(errno));
    exit(2);
}

// --- The tree ----------------------------------------------------------------

// bench/run's tree: three levels, 100 files in each leaf, sizes 0 to 600
// bytes from a multiplicative hash.
constexpr unsigned FILES_PER_LEAF = 100;

struct layout {
    unsigned first, second, third, leaves;
};

layout layout_for(unsigned long files)
{
    unsigned leaves = static_cast<unsigned>((files + FILES_PER_LEAF - 1) / FILES_PER_LEAF);
    unsigned side = std::max(1u, static_cast<unsigned>(std::lround(std::cbrt(static_cast<double>(leaves)))));
    unsigned third = (leaves + side * side - 1) / (side * side);
    return { side, side, third, leaves };
}

std::string two_digits(unsigned n)
{
    char text[16];
    snprintf(text, sizeof text, "d%02u", n);
    return text;
}

void make_leaf(const std::string& leaf, unsigned long first_file, unsigned count)
{
    static const char payload[601] = {};
    if (mkdir(leaf.c_str(), 0755) != 0)
        die("mkdir " + leaf);
    int dir = open(leaf.c_str(), O_RDONLY | O_DIRECTORY);
    for (unsigned f = 0; f < count; ++f) {
        char name[32];
        snprintf(name, sizeof name, "file%03u.dat", f);
        unsigned long serial = first_file + f;
        size_t size = static_cast<size_t>((serial * 2654435761ul) % 601);
        int fd = openat(dir, name, O_WRONLY | O_CREAT | O_EXCL, 0644);
        if (fd < 0 || write(fd, payload, size) != static_cast<ssize_t>(size))
            die("create " + leaf + "/" + name);
        close(fd);
    }
    close(dir);
}

// The other shapes: every file in the root itself, or every file in a
// directory of its own (a million entries either way for a million files).
std::string shape = "levels";

void make_files(const std::string& root, unsigned long files)
{
    unsigned threads = std::max(1u, std::thread::hardware_concurrency());
    std::vector<std::thread> makers;
    for (unsigned t = 0; t < threads; ++t)
        makers.emplace_back([&, t] {
            int dir = open(root.c_str(), O_RDONLY | O_DIRECTORY);
            for (unsigned long i = t; i < files; i += threads) {
                char name[32];
                snprintf(name, sizeof name, "%lu", i);
                if (shape == "dirs") {
                    if (mkdirat(dir, name, 0755) != 0)
                        die("mkdir");
                    strcat(name, "/f");
                }
                int fd = openat(dir, name, O_WRONLY | O_CREAT | O_EXCL, 0644);
                if (fd < 0)
                    die("create");
                close(fd);
            }
            close(dir);
        });
    for (std::thread& m : makers)
        m.join();
}

// Made by as many threads as there are CPUs: only the timed runs matter.
unsigned long make_tree(const std::string& root, unsigned long files)
{
    if (shape != "levels") {
        if (mkdir(root.c_str(), 0755) != 0)
            die("mkdir " + root);
        make_files(root, files);
        return 1;
    }
    layout l = layout_for(files);
    if (mkdir(root.c_str(), 0755) != 0)
        die("mkdir " + root);
    std::vector<std::string> leaves;
    unsigned made = 0;
    for (unsigned a = 0; a < l.first && made < l.leaves; ++a) {
        std::string one = root + "/" + two_digits(a);
        mkdir(one.c_str(), 0755);
        for (unsigned b = 0; b < l.second && made < l.leaves; ++b) {
            std::string two = one + "/" + two_digits(b);
            mkdir(two.c_str(), 0755);
            for (unsigned c = 0; c < l.third && made < l.leaves; ++c, ++made)
                leaves.push_back(two + "/" + two_digits(c));
        }
    }
    unsigned threads = std::max(1u, std::thread::hardware_concurrency());
    std::vector<std::thread> makers;
    for (unsigned t = 0; t < threads; ++t)
        makers.emplace_back([&, t] {
            for (size_t i = t; i < leaves.size(); i += threads) {
                unsigned long first = i * FILES_PER_LEAF;
                if (first < files)
                    make_leaf(leaves[i], first,
                        static_cast<unsigned>(std::min<unsigned long>(FILES_PER_LEAF, files - first)));
            }
        });
    for (std::thread& m : makers)
        m.join();
    return leaves.size();
}

// --- The measured runs, each in a child of its own -------------------------------

void keep_cpus(unsigned count)
{
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    sched_getaffinity(0, sizeof allowed, &allowed);
    cpu_set_t chosen;
    CPU_ZERO(&chosen);
    unsigned kept = 0;
    for (int cpu = 0; cpu < CPU_SETSIZE && kept < count; ++cpu)
        if (CPU_ISSET(cpu, &allowed)) {
            CPU_SET(cpu, &chosen);
            ++kept;
        }
    if (sched_setaffinity(0, sizeof chosen, &chosen) != 0)
        die("sched_setaffinity");
}

// Today's run: the core's walks over the platform's sequential listing.
void run_today(const std::string& root, double* question, double* whole)
{
    auto start = clock_type::now();
    std::string argument = "C:" + root;
    char search_path[dos::SEARCH_PATH_SIZE];
    prunall::build_search_path(search_path, argument.c_str());
    prunall::scan_tree(search_path);
    *question = seconds_since(start);
    if (!prunall::delete_tree(search_path) || rmdir(root.c_str()) != 0)
        die("today's deletion of " + root);
    *whole = seconds_since(start);
}

long peak_rss()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

void run_engines(const std::string& root, unsigned threads, double* question, double* whole)
{
    auto start = clock_type::now();
    engine::worker_pool pool;
    pool.start(threads - 1);
    engine::walk_limits limits;
    limits.pattern_length = static_cast<unsigned>(root.size()) + 6;
    limits.pattern_size = dos::SEARCH_PATH_SIZE;
    limits.max_depth = dos::SEARCH_PATH_SIZE / 2 + 8;
    int fd = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        die("open " + root);
    engine::parallel_scan scan;
    if (scan.start(pool, fd, limits) != 0)
        die("scan");
    parallel_test::consume(scan, limits);
    scan.finish();
    *question = seconds_since(start);
    if (getenv("BENCH_VERBOSE") != nullptr)
        fprintf(stderr, "count: %lu bytes of summaries at most, %lu jobs by the consumer, peak RSS %ld KiB\n",
            scan.memory_used(), scan.jobs_by_consumer(), peak_rss());
    engine::parallel_delete deletion;
    engine::delete_report report;
    if (!deletion.run(pool, fd, limits, &report)) {
        fprintf(stderr, "stopped at %s: %s\n", report.path, strerror(report.error));
        exit(2);
    }
    close(fd);
    if (rmdir(root.c_str()) != 0)
        die("rmdir " + root);
    *whole = seconds_since(start);
    if (getenv("BENCH_VERBOSE") != nullptr)
        fprintf(stderr, "deletion: %u directories at most, %u descriptors at most, peak RSS %ld KiB\n",
            deletion.peak_directories(), deletion.peak_descriptors(), peak_rss());
}

int child_main(int argc, char** argv)
{
    // --child today|engines ROOT CPUS
    std::string kind = argv[2];
    std::string root = argv[3];
    unsigned cpus = static_cast<unsigned>(atoi(argv[4]));
    (void)argc;
    keep_cpus(cpus);
    double question = 0;
    double whole = 0;
    if (kind == "today")
        run_today(root, &question, &whole);
    else
        run_engines(root, cpus, &question, &whole);
    printf("%.6f %.6f\n", question, whole);
    return 0;
}

struct measured {
    double question = 0;
    double whole = 0;
    long rss_kib = 0;
};

measured run_child(const std::vector<std::string>& args)
{
    int out[2];
    if (pipe(out) != 0)
        die("pipe");
    pid_t child = fork();
    if (child == 0) {
        dup2(out[1], 1);
        close(out[0]);
        close(out[1]);
        std::vector<char*> argv;
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(out[1]);
    std::string text;
    char buffer[256];
    ssize_t n;
    while ((n = read(out[0], buffer, sizeof buffer)) > 0)
        text.append(buffer, static_cast<size_t>(n));
    close(out[0]);
    int status;
    rusage usage {};
    wait4(child, &status, 0, &usage);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        fprintf(stderr, "%s failed\n", args[1].c_str());
        exit(2);
    }
    measured m;
    sscanf(text.c_str(), "%lf %lf", &m.question, &m.whole);
    m.rss_kib = usage.ru_maxrss;
    return m;
}

double run_tool(const std::vector<std::string>& args)
{
    auto start = clock_type::now();
    pid_t child = fork();
    if (child == 0) {
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        std::vector<char*> argv;
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int status;
    waitpid(child, &status, 0);
    return seconds_since(start);
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

std::string self_path()
{
    char path[4096];
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0)
        die("readlink /proc/self/exe");
    path[n] = 0;
    return path;
}

unsigned allowed_cpus()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    sched_getaffinity(0, sizeof set, &set);
    return static_cast<unsigned>(CPU_COUNT(&set));
}

} // namespace

int main(int argc, char** argv)
{
    // Today's sequential walks are the platform's listings alone, without
    // the parallel walks the program now puts behind them.
    setenv(engine::THREADS_VARIABLE, "1", 1);
    if (argc >= 5 && strcmp(argv[1], "--child") == 0)
        return child_main(argc, argv);

    unsigned long files = 300000;
    unsigned rounds = 3;
    std::string dir = "/dev/shm";
    std::vector<unsigned> cpus;
    for (int i = 1; i < argc; i += 2) {
        std::string option = argv[i];
        if (i + 1 == argc)
            option = "--help"; // every option takes a value
        if (option == "--files")
            files = strtoul(argv[i + 1], nullptr, 10);
        else if (option == "--rounds")
            rounds = static_cast<unsigned>(atoi(argv[i + 1]));
        else if (option == "--dir")
            dir = argv[i + 1];
        else if (option == "--shape")
            shape = argv[i + 1];
        else if (option == "--cpus") {
            for (char* p = argv[i + 1]; *p != 0;) {
                cpus.push_back(static_cast<unsigned>(strtoul(p, &p, 10)));
                if (*p == ',')
                    ++p;
            }
        } else {
            fprintf(stderr,
                "usage: %s [--files N] [--rounds R] [--dir D] [--cpus 1,2,15] [--shape levels|flat|dirs]\n",
                argv[0]);
            return 2;
        }
    }
    unsigned all = allowed_cpus();
    if (cpus.empty())
        cpus = { 1, 2, all };
    std::string self = self_path();
    std::string root = dir + "/prunall-bench-" + std::to_string(getpid());

    layout l = layout_for(files);
    if (shape == "levels")
        printf("tree: %lu files in %u leaves, %u directories in all, under %s; %u rounds, medians\n", files,
            l.leaves, l.leaves + l.first + l.first * l.second, dir.c_str(), rounds);
    else
        printf("tree: %lu files, %s, under %s; %u rounds, medians\n", files,
            shape == "flat" ? "all in one directory" : "each in a directory of its own", dir.c_str(), rounds);

    std::vector<double> rm_times;
    std::vector<double> du_times;
    for (unsigned r = 0; r < rounds; ++r) {
        make_tree(root, files);
        du_times.push_back(run_tool({ "du", "-sb", root }));
        rm_times.push_back(run_tool({ "rm", "-rf", root }));
    }
    double rm = median(rm_times);
    double du = median(du_times);
    printf("rm -rf %.3f s, du -sb %.3f s (all %u CPUs)\n\n", rm, du, all);
    printf("%-8s %5s %11s %9s %10s %8s %9s\n", "walks", "CPUs", "question s", "whole s", "vs rm -rf",
        "q vs du", "RSS KiB");
    for (unsigned count : cpus) {
        for (const char* kind : { "today", "engines" }) {
            if (count == 1 && strcmp(kind, "engines") == 0)
                continue; // one CPU: the engines are not used at all
            std::vector<double> question;
            std::vector<double> whole;
            long rss = 0;
            for (unsigned r = 0; r < rounds; ++r) {
                make_tree(root, files);
                measured m = run_child({ self, "--child", kind, root, std::to_string(count) });
                question.push_back(m.question);
                whole.push_back(m.whole);
                rss = std::max(rss, m.rss_kib);
            }
            double q = median(question);
            double w = median(whole);
            printf("%-8s %5u %11.3f %9.3f %10.2f %8.2f %9ld\n", kind, count, q, w, w / rm, q / du, rss);
            fflush(stdout);
        }
    }
    return 0;
}
