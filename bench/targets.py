"""The targets of the parallel walks, as a table, and each measured figure
against them."""

import places
from measure import BIG_TREE
from report import groups, ratio
from tools import BASELINE_1, DU_RM, PRUNALL, PRUNALL_1, PRUNALL_2, PRUNALL_ALL, RM, RSYNC, XARGS

# The 300,000-file tree on tmpfs, where most targets are set.
AT_300K_TMPFS = {("tmpfs", 300_000)}

# A target on the ratio of two figures of the same tree on tmpfs or the
# disk: the tools whose figure is the numerator (the first one measured
# counts), the tool of the denominator, the figure ("median": the median
# seconds of a deletion; "question": the median seconds until the question,
# or of du -sb alone), the limit on each file system, and the trees where it
# is set (elsewhere the figure is shown against it, not judged).
TARGETS = [
    {"what": "prunall all CPUs / rm -rf", "tools": (PRUNALL_ALL, PRUNALL), "against": RM, "figure": "median",
     "limit": {"tmpfs": 0.30, "disk": 0.80}, "set_at": AT_300K_TMPFS | {("disk", 100_000)}},
    {"what": "prunall 2 CPUs / rm -rf", "tools": (PRUNALL_2,), "against": RM, "figure": "median",
     "limit": {"tmpfs": 0.80, "disk": 0.80}, "set_at": AT_300K_TMPFS},
    {"what": "prunall 1 CPU / baseline 1 CPU", "tools": (PRUNALL_1,), "against": BASELINE_1, "figure": "median",
     "limit": {"tmpfs": 1.05, "disk": 1.05}, "set_at": AT_300K_TMPFS},
    {"what": "time to the question / du -sb", "tools": (PRUNALL_ALL, PRUNALL), "against": DU_RM,
     "figure": "question", "limit": {"tmpfs": 0.15, "disk": 0.15}, "set_at": AT_300K_TMPFS},
]
# prunall with all CPUs against the usual parallel ways: ahead or behind.
PEERS = (RSYNC, XARGS)
# On the file systems that the benchmark makes itself, prunall against
# rm -rf: at most this ratio, or else ahead of it. On sshfs every call is a
# round trip, which the threads overlap.
OTHER_PLACE_LIMITS = {"sshfs": 0.10}
# The peak resident memory of prunall on trees of BIG_TREE files and more on
# tmpfs: bounded whatever the tree.
MAX_RSS_KIB = 16384


def figure_of(row, figure):
    if row is None or not row.ok():
        return None
    return row.median() if figure == "median" else row.question()


def first_figure(tools, names, figure):
    for name in names:
        value = figure_of(tools.get(name), figure)
        if value:
            return value
    return None


def verdict(value, limit):
    return "met" if value <= limit else "MISSED"


def ratio_lines(fs, files, tools):
    lines = []
    for target in TARGETS:
        value = ratio(first_figure(tools, target["tools"], target["figure"]),
                      figure_of(tools.get(target["against"]), target["figure"]))
        if value is None:
            continue
        limit = target["limit"][fs]
        judged = verdict(value, limit) if (fs, files) in target["set_at"] else "(the target is set elsewhere)"
        lines.append(f"{fs} {files} files: {target['what']} = {value:.2f}, target <= {limit:.2f}: {judged}")
    every = first_figure(tools, (PRUNALL_ALL, PRUNALL), "median")
    for tool in PEERS:
        value = figure_of(tools.get(tool), "median")
        if every and value:
            lines.append(f"{fs} {files} files: prunall all CPUs {every:.3f} s against {tool} {value:.3f} s: "
                         + ("ahead" if every < value else "BEHIND"))
    return lines


def other_place_lines(fs, files, tools):
    every = tools.get(PRUNALL_ALL) or tools.get(PRUNALL)
    rm = tools.get(RM)
    if not (every and rm and every.ok() and rm.ok()):
        return []
    value = ratio(every.median(), rm.median())
    limit = OTHER_PLACE_LIMITS.get(fs)
    if limit is not None:
        return [f"{fs} {files} files: {every.tool} / rm -rf = {value:.2f}, target <= {limit:.2f}: "
                + verdict(value, limit)]
    return [f"{fs} {files} files: {every.tool} / rm -rf = {value:.2f}, target: ahead of rm -rf: "
            + ("met" if value < 1 else "MISSED")]


def target_lines(rows):
    """Each measured figure that a target speaks of, against that target."""
    lines = []
    for (fs, files), tools in groups(rows):
        if fs in places.OTHER_PLACES:
            lines += other_place_lines(fs, files, tools)
        else:
            lines += ratio_lines(fs, files, tools)
    for row in rows:
        if row.tool in (PRUNALL, PRUNALL_ALL) and row.fs == "tmpfs" and row.files >= BIG_TREE and row.ok():
            lines.append(f"{row.fs} {row.files} files: peak RSS of {row.tool} {row.max_rss_kib} KiB, "
                         f"target <= {MAX_RSS_KIB} KiB: {verdict(row.max_rss_kib, MAX_RSS_KIB)}")
    return lines
