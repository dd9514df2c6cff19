"""The report: the table of figures, the profile of system calls, the
times to the question, and the machine they were taken on."""

import os
import platform

import places
from tools import ALL_TOOLS, DU_RM, FLOOR, PRUNALL, RM
from measure import POLL_SECONDS


def machine_description():
    cpu = "unknown"
    try:
        with open("/proc/cpuinfo") as info:
            for line in info:
                if line.startswith("model name"):
                    cpu = line.split(":", 1)[1].strip()
                    break
    except OSError:
        pass
    return [
        ("cores (nproc)", str(len(os.sched_getaffinity(0)))),
        ("CPU", cpu),
        ("kernel", platform.release()),
    ]


def fmt(value, digits=3):
    return "-" if value is None else f"{value:.{digits}f}"


def ratio(a, b):
    return None if a is None or b is None or b == 0 else a / b


def calls_per(row, count):
    return None if row.calls is None else row.calls[1] / count


def groups(rows):
    order = []
    grouped = {}
    for row in rows:
        key = (row.fs, row.files)
        if key not in grouped:
            grouped[key] = {}
            order.append(key)
        grouped[key][row.tool] = row
    return [(key, grouped[key]) for key in order]


def median_of(tools, tool):
    return tools[tool].median() if tool in tools else None


HEADER = ["file system", "files", "dirs", "tool", "median s", "min s", "max s",
          "vs du+rm", "vs rm", "to question s", "vs du -sb", "max RSS KiB", "sum RSS KiB",
          "calls/file", "calls/entry", "status"]
LEFT = {0, 3}


def table_lines(rows):
    lines = []
    for (fs, files), tools in groups(rows):
        du_rm = median_of(tools, DU_RM)
        rm = median_of(tools, RM)
        du = tools[DU_RM].question() if DU_RM in tools else None
        for tool in ALL_TOOLS:
            row = tools.get(tool)
            if row is None:
                continue
            entries = row.files + row.dirs + 1
            question = fmt(row.question())
            if row.question() is not None and not all(row.prompts_seen):
                question += "*"
            lines.append([
                fs, str(row.files), str(row.dirs), tool,
                fmt(row.median()),
                fmt(row.best()),
                fmt(max(row.seconds) if row.ok() else None),
                fmt(ratio(row.median(), du_rm), 2),
                fmt(ratio(row.median(), rm), 2),
                question,
                fmt(ratio(row.question(), du), 2),
                str(row.max_rss_kib) if row.ok() else "-",
                str(row.sum_rss_kib) if row.ok() and row.sum_rss_kib else "-",
                fmt(calls_per(row, row.files), 2),
                fmt(calls_per(row, entries), 2),
                "ok" if row.ok() else f"FAILED: {row.failure or 'not timed'}",
            ])
    return lines


def print_table(lines, out):
    widths = [max(len(HEADER[i]), *(len(line[i]) for line in lines)) for i in range(len(HEADER) - 1)]

    def show(cells):
        text = "  ".join(cell.ljust(widths[i]) if i in LEFT else cell.rjust(widths[i])
                         for i, cell in enumerate(cells[:-1]))
        print(text + "  " + cells[-1], file=out)

    show(HEADER)
    show(["-" * width for width in widths] + ["------"])
    for line in lines:
        show(line)


def markdown_table(lines):
    text = ["| " + " | ".join(HEADER) + " |",
            "|" + "|".join("---" if i in LEFT else "---:" for i in range(len(HEADER) - 1)) + "|---|"]
    text += ["| " + " | ".join(line) + " |" for line in lines]
    return "\n".join(text)


def profile_line(row):
    """The calls per file of a traced row, call by call, and the calls that
    took most of the time spent in calls (all threads added up)."""
    calls, total, seconds = row.calls
    shown = sorted(((count, name) for name, count in calls.items() if count / row.files >= 0.0005),
                   reverse=True)
    others = sum(count for count in calls.values() if count / row.files < 0.0005)
    parts = [f"{name} {count / row.files:.3f}" for count, name in shown]
    if others:
        parts.append(f"others {others} in all")
    # Threads that wait for work sit in futex: that time is told apart.
    waiting = seconds.get("futex", 0.0)
    spent = sum(seconds.values()) - waiting
    heaviest = sorted(((time_in, name) for name, time_in in seconds.items() if name != "futex"), reverse=True)[:4]
    where = ", ".join(f"{name} {100 * time_in / spent:.0f}% ({1e6 * time_in / calls[name]:.0f} us a call)"
                      for time_in, name in heaviest if calls[name]) if spent else "-"
    return (f"{row.tool} on {row.fs}, {row.files} files: {total} calls, {total / row.files:.3f} a file: "
            + ", ".join(parts) + f"; time in calls (all threads), futex aside: {spent:.2f} s, {where}"
            + (f"; in futex {waiting:.2f} s" if waiting else ""))


def profile_lines(rows):
    """The largest traced tree of each tool on tmpfs and the disk, and each
    traced tree of the other file systems."""
    lines = []
    for tool in [PRUNALL, RM, FLOOR]:
        traced = [row for row in rows if row.tool == tool and row.calls and row.fs in ("tmpfs", "disk")]
        if traced:
            lines.append(profile_line(max(traced, key=lambda r: (r.files, r.fs == "tmpfs"))))
    for row in rows:
        if row.calls and row.fs in places.OTHER_PLACES:
            lines.append(profile_line(row))
    return lines


def question_lines(rows):
    """The time until the question of each program that asks, against du -sb."""
    lines = []
    unseen = False
    for (fs, files), tools in groups(rows):
        du = tools[DU_RM].question() if DU_RM in tools else None
        parts = []
        for tool in ALL_TOOLS:
            row = tools.get(tool)
            if row is None or tool == DU_RM or row.question() is None:
                continue
            unseen |= not all(row.prompts_seen)
            against = f" ({ratio(row.question(), du):.2f} x du -sb)" if du else ""
            parts.append(f"{tool} {row.question():.3f} s{against}")
        if parts:
            lines.append(f"{fs} {files} files: time to the question: " + ", ".join(parts)
                         + (f"; du -sb {du:.3f} s" if du else ""))
    if unseen:
        lines.append("* The program was seen waiting for its answer before its question was read on "
                     "the pipe (a program whose output to a pipe stays in its buffer, or the two within "
                     f"one look): the time is when it was seen waiting in a read of its standard input, "
                     f"looked for every {POLL_SECONDS * 1000:.0f} ms.")
    return lines
