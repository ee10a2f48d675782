#!/usr/bin/env python3
"""Turns the JSON reports of record_cost_bench (one per file system) into the Markdown table of
docs/performance.md, followed by the measured values next to each goal. It reports; it never
fails a run because a goal is missed.

Usage: results_table.py REPORT.json [REPORT.json ...]
"""
import json
import statistics
import sys

PATHS = {
    "incremental": "incremental record",
    "full_copy": "record, full copy",
    "cp": "`cp --reflink=auto`",
    "cp_fsync": "`cp --reflink=auto` + fsync",
    "no_room": "record, full copy does not fit",
    "blocked_folder": "record, a folder where the snapshot goes",
    "blocked_immutable": "record, snapshot may not be replaced",
}
PATH_ORDER = list(PATHS)


def size_bytes(label):
    if label == "empty":
        return 0.0
    units = {"KiB": 1 << 10, "MiB": 1 << 20, "GiB": 1 << 30}
    for unit, factor in units.items():
        if label.endswith(unit):
            return float(label[: -len(unit)]) * factor
    return float(label)


def label(size):
    return size.replace("MiB", " MiB")


def human_bytes(value):
    if value is None:
        return "n/a"
    for unit, factor in (("GiB", 1 << 30), ("MiB", 1 << 20), ("KiB", 1 << 10)):
        if abs(value) >= 0.995 * factor:
            return f"{value / factor:.1f} {unit}"
    return f"{value:.0f} B"


def human_time(milliseconds):
    if milliseconds is None:
        return "n/a"
    if milliseconds < 1:
        return f"{milliseconds * 1000:.0f} µs"
    if milliseconds < 1000:
        return f"{milliseconds:.3g} ms"
    return f"{milliseconds / 1000:.3g} s"


def to_milliseconds(value, unit):
    return value * {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}[unit]


COUNTERS = ("wchar", "write_bytes", "dev_write", "peak_rss", "rss_growth", "replaced")


def load(paths):
    """One row per benchmark: the median over its repetitions, and the fastest and slowest run."""
    runs = {}
    for path in paths:
        with open(path, encoding="utf-8") as report:
            data = json.load(report)
        for bench in data.get("benchmarks", []):
            if bench.get("run_type", "iteration") != "iteration":
                continue
            parts = bench["run_name"].split("/")
            if len(parts) < 3 or parts[0] not in PATHS:
                continue
            runs.setdefault(bench["run_name"], (parts, []))[1].append(bench)
    rows = []
    for parts, benches in runs.values():
        row = {"path": parts[0], "fs": parts[1], "size": parts[2], "iterations": benches[0].get("iterations")}
        row["runs"] = len(benches)
        errors = [b.get("error_message") for b in benches if b.get("error_occurred")]
        row["error"] = errors[0] if errors else None
        if not row["error"]:
            times = [to_milliseconds(b["real_time"], b["time_unit"]) for b in benches]
            row["ms"], row["ms_min"], row["ms_max"] = statistics.median(times), min(times), max(times)
            for counter in COUNTERS:
                values = [b[counter] for b in benches if counter in b]
                row[counter] = statistics.median(values) if values else None
            row["peak_rss_max"] = max((b["peak_rss"] for b in benches if "peak_rss" in b), default=None)
        rows.append(row)
    file_systems = []
    for row in rows:
        if row["fs"] not in file_systems:
            file_systems.append(row["fs"])
    rows.sort(key=lambda r: (file_systems.index(r["fs"]), size_bytes(r["size"]), PATH_ORDER.index(r["path"])))
    return rows


def replaced_text(row):
    if row["path"] not in ("incremental", "full_copy") or row.get("replaced") is None:
        return "–"
    if row["path"] == "full_copy":
        return f"{row['replaced']:.0%} of records"
    return "none" if row["replaced"] == 0 else "at least one record"


def table(rows):
    lines = [
        "| file system | log | path | time per record (or cp): median (min–max) | wchar per record | "
        "write_bytes per record | device writes per record | peak RSS (growth) | snapshot replaced |",
        "|---|---|---|---:|---:|---:|---:|---:|---|",
    ]
    for row in rows:
        head = f"| {row['fs']} | {label(row['size'])} | {PATHS[row['path']]} |"
        if row["error"]:
            lines.append(head + f" failed: {row['error']} | | | | | |")
            continue
        spread = f"{human_time(row['ms'])} ({human_time(row['ms_min'])}–{human_time(row['ms_max'])})"
        peak = "–"
        if row.get("peak_rss") is not None:
            peak = f"{human_bytes(row['peak_rss_max'])} (+{human_bytes(row['rss_growth'])})"
        lines.append(
            head
            + f" {spread} | {human_bytes(row['wchar'])} | {human_bytes(row['write_bytes'])} |"
            + f" {human_bytes(row.get('dev_write'))} | {peak} | {replaced_text(row)} |"
        )
    per_path = {}
    for row in rows:
        if not row["error"]:
            per_path.setdefault(PATHS[row["path"]], {})[label(row["size"])] = row["iterations"]
    counts = "; ".join(
        f"{path}: " + ", ".join(f"{iterations} ({size})" for size, iterations in sizes.items())
        for path, sizes in per_path.items()
    )
    lines.append("")
    lines.append(
        f"Each row: {max(r['runs'] for r in rows)} runs, each on a new log. Records (or cp runs) per run: {counts}. "
        "Times and counters are medians over the runs, counters per record; peak RSS is the highest of the runs, "
        "growth the median."
    )
    return "\n".join(lines)


def find(rows, fs, path, size):
    for row in rows:
        if row["fs"] == fs and row["path"] == path and row["size"] == size and not row["error"]:
            return row
    return None


def goals(rows):
    out = ["", "Goals, and what this run measured (a report, not a check):", ""]
    file_systems = []
    sizes = []
    for row in rows:
        if row["fs"] not in file_systems:
            file_systems.append(row["fs"])
        if row["size"] not in sizes:
            sizes.append(row["size"])
    sizes = [size for size in sizes if size != "empty"]
    if not sizes:
        return ""
    smallest, largest = sizes[0], sizes[-1]

    out.append(f"- Incremental record at {label(largest)} within 1.5x its cost at {label(smallest)}:")
    for fs in file_systems:
        small, large = find(rows, fs, "incremental", smallest), find(rows, fs, "incremental", largest)
        if small and large:
            ratio = large["ms"] / small["ms"]
            verdict = "met" if ratio <= 1.5 else "not met"
            out.append(
                f"  - {fs}: {human_time(large['ms'])} vs {human_time(small['ms'])}, {ratio:.2f}x ({verdict})"
            )
    out.append(f"- Incremental record at {label(largest)} writes no more than a few KiB:")
    for fs in file_systems:
        large = find(rows, fs, "incremental", largest)
        if large:
            out.append(
                f"  - {fs}: wchar {human_bytes(large['wchar'])}, write_bytes {human_bytes(large['write_bytes'])}, "
                f"device {human_bytes(large.get('dev_write'))} per record"
            )
    out.append("- Full copy no slower than `cp --reflink=auto` of the same file (and than cp + fsync):")
    for fs in file_systems:
        for size in sizes:
            full, cp, cp_fsync = (find(rows, fs, path, size) for path in ("full_copy", "cp", "cp_fsync"))
            if full and cp:
                ratio = full["ms"] / cp["ms"]
                verdict = "met" if ratio <= 1.0 else "not met"
                text = f"  - {fs}, {label(size)}: {human_time(full['ms'])} vs cp {human_time(cp['ms'])}, {ratio:.2f}x ({verdict})"
                if cp_fsync:
                    text += f"; vs cp + fsync {human_time(cp_fsync['ms'])}, {full['ms'] / cp_fsync['ms']:.2f}x"
                out.append(text)
    out.append("- Memory flat (peak RSS of the incremental record across log sizes):")
    for fs in file_systems:
        peaks = [find(rows, fs, "incremental", size) for size in sizes]
        peaks = [row for row in peaks if row]
        if peaks:
            listed = ", ".join(f"{label(row['size'])}: {human_bytes(row['peak_rss_max'])}" for row in peaks)
            growth = max(row["rss_growth"] or 0 for row in peaks)
            out.append(f"  - {fs}: {listed}; largest growth during the records {human_bytes(growth)}")
    no_room = [row for row in rows if row["path"] == "no_room" and not row["error"]]
    if no_room:
        out.append("- While a full copy does not fit, a record writes about one record's bytes, not the log:")
        for row in no_room:
            out.append(
                f"  - {row['fs']}, {label(row['size'])} log: wchar {human_bytes(row['wchar'])}, "
                f"write_bytes {human_bytes(row['write_bytes'])} per record, {human_time(row['ms'])} per record"
            )
    return "\n".join(out)


def main(argv):
    if len(argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    rows = load(argv[1:])
    if not rows:
        print("no results in " + ", ".join(argv[1:]), file=sys.stderr)
        return 1
    print(table(rows))
    print(goals(rows))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
