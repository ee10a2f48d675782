#!/usr/bin/env python3
"""Turns the JSON report of report_bench into the Markdown table of docs/performance.md (section
riometer-report) and the measured values next to each goal. It reports; it never fails a run
because a goal is missed.

Usage: report_results.py REPORT.json
"""
import json
import statistics
import sys

WHAT = {
    "start/true": "starting `/bin/true` (the floor under every process row)",
    "start/help": "`riometer-report --help` (start and end, nothing read)",
    "wc_l/year": "`wc -l` of the 512 MiB log",
    "summary/year": "`summary` of the 512 MiB log",
    "wc_l/year_one_cpu": "`wc -l` of the 512 MiB log, held to one processor",
    "summary/year_one_cpu": "`summary` of the 512 MiB log, held to one processor",
    "plot_day/year": "`plot --day` of one day out of the 512 MiB log",
    "plot_day/day": "`plot --day` of the same day out of a log of that day alone",
    "check/year": "`check` of the 512 MiB log",
    "absorption/year": "`absorption` (QDC from 14 days, then the day) out of the 512 MiB log",
    "qdc/year": "`qdc` (the QDC from 14 days alone) out of the 512 MiB log",
    "summary/fifteen_days": "`summary` of a log holding only those 15 days",
    "absorption/fifteen_days": "`absorption` of the last of those 15 days out of that log",
    "qdc/fifteen_days": "`qdc` of the last of those 15 days out of that log",
    "summary_memory/1MiB": "`summary` of the first 1 MiB, in a forked child",
    "summary_memory/64MiB": "`summary` of the first 64 MiB, in a forked child",
    "summary_memory/512MiB": "`summary` of the whole 512 MiB, in a forked child",
    "absorption_memory/fifteen_days": "`absorption` out of the 15-day log, in a forked child",
    "absorption_memory/year": "`absorption` out of the 512 MiB log, in a forked child",
    "export_day/csv": "`export --day` of the plotted day out of the 512 MiB log, CSV",
    "export_day/netcdf": "`export --day` of the same day, netCDF",
    "export_year/csv": "`export` of every day of the 512 MiB log in one call, with the quiet-day curve, CSV",
    "export_year_memory/csv": "the same in a forked child",
    "copy_exports/csv": "the files that export wrote, written again one by one, each flushed (their write time)",
    "export_year/netcdf": "the same export of every day, netCDF",
    "export_year_memory/netcdf": "the same in a forked child",
    "copy_exports/netcdf": "its files written again one by one, each flushed (their write time)",
}


def human_time(ms):
    return f"{ms * 1000:.0f} µs" if ms < 1 else f"{ms:.3g} ms" if ms < 100 else f"{ms:.0f} ms"


def human_bytes(value):
    return f"{value / (1 << 20):.2f} MiB"


def main(path):
    with open(path) as handle:
        report = json.load(handle)
    runs = {}
    counters = {}
    for entry in report["benchmarks"]:
        if entry.get("run_type") != "iteration" or entry.get("error_occurred"):
            continue
        name = entry["run_name"].split("/iterations:")[0]
        runs.setdefault(name, []).append(entry["real_time"])
        for key in ("peak_rss", "rss_growth"):
            if key in entry:
                counters.setdefault(name, {}).setdefault(key, []).append(entry[key])

    print("| row | what | time per run: median (min–max) | memory: rise of the resident size (peak) |")
    print("|---|---|---:|---:|")
    # A row of the baseline program (RIOMETER_BENCH_BASELINE) follows the same row of this build.
    for name in [n for row in WHAT for n in (row, row + "/baseline") if n in runs]:
        times = runs[name]
        peak = counters.get(name, {}).get("peak_rss")
        growth = counters.get(name, {}).get("rss_growth")
        memory = f"{human_bytes(max(growth))} ({human_bytes(max(peak))})" if peak else "–"
        what = WHAT[name] if name in WHAT else "the same, by the baseline program"
        print(f"| `{name}` | {what} | {human_time(statistics.median(times))} "
              f"({human_time(min(times))}–{human_time(max(times))}) | {memory} |")

    def median(name):
        return statistics.median(runs[name]) if name in runs else None

    print()
    print("Against the goals (medians):")
    if median("summary/year") and median("wc_l/year"):
        print(f"- summary of 512 MiB within 2x `wc -l`: {median('summary/year') / median('wc_l/year'):.2f}x")
    if median("summary/year_one_cpu") and median("wc_l/year_one_cpu"):
        print(f"- the same, both held to one processor: {median('summary/year_one_cpu') / median('wc_l/year_one_cpu'):.2f}x")
    if median("plot_day/year") and median("plot_day/day"):
        print(f"- plot --day out of 512 MiB within 1.5x the one-day log: "
              f"{median('plot_day/year') / median('plot_day/day'):.2f}x")
    if median("check/year"):
        print(f"- check of 512 MiB under 10 ms: {human_time(median('check/year'))}"
              f" (starting /bin/true: {human_time(median('start/true') or 0)},"
              f" riometer-report --help: {human_time(median('start/help') or 0)})")
    rises = [max(counters[n]["rss_growth"]) for n in ("summary_memory/1MiB", "summary_memory/64MiB", "summary_memory/512MiB")
             if n in counters]
    if rises:
        print(f"- summary's memory (rise of the resident size) at 1 MiB, 64 MiB, 512 MiB: {', '.join(human_bytes(p) for p in rises)}")
    # The goal is measured like with like: qdc and absorption of the last day out of the 15-day
    # log, against summary of that very log. Out of the 512 MiB log they also find the 15 days.
    for command in ("qdc", "absorption"):
        if median(f"{command}/fifteen_days") and median("summary/fifteen_days"):
            print(f"- {command} of one day within 2x summary of the same 15 days (both out of the 15-day log): "
                  f"{median(f'{command}/fifteen_days') / median('summary/fifteen_days'):.2f}x")
    for command in ("qdc", "absorption"):
        if median(f"{command}/year") and median("summary/fifteen_days"):
            print(f"- {command} of that day out of the 512 MiB log, against the same summary: "
                  f"{median(f'{command}/year') / median('summary/fifteen_days'):.2f}x")
    rises = [max(counters[n]["rss_growth"]) for n in ("absorption_memory/fifteen_days", "absorption_memory/year")
             if n in counters]
    if rises:
        print(f"- absorption's memory (rise of the resident size), 15-day log and 512 MiB log: {', '.join(human_bytes(p) for p in rises)}")
    for format in ("csv", "netcdf"):
        if median(f"export_day/{format}") and median("plot_day/year"):
            print(f"- export of one day ({format}) out of 512 MiB within 2x plot of that day: "
                  f"{median(f'export_day/{format}') / median('plot_day/year'):.2f}x")
    for format in ("csv", "netcdf"):
        year = median(f"export_year/{format}")
        if year and median("summary/year"):
            writing = median(f"copy_exports/{format}") or 0
            print(f"- export of every day in one call ({format}) within 2x summary plus the files' write time: "
                  f"{human_time(year)} against 2 x {human_time(median('summary/year'))}"
                  f" + {human_time(writing)} = {human_time(2 * median('summary/year') + writing)}"
                  f" ({year / (2 * median('summary/year') + writing):.2f} of that)")
        if f"export_year_memory/{format}" in counters:
            print(f"- its memory (rise of the resident size): "
                  f"{human_bytes(max(counters[f'export_year_memory/{format}']['rss_growth']))}")

if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    main(sys.argv[1])
