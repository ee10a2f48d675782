#!/usr/bin/env bash
# Measures what riometer-report costs on a year of logging (bench/report_bench.cpp): it makes a
# 512 MiB log and logs cut from it in a scratch folder under /tmp (RIOMETER_BENCH_SCRATCH picks
# another place), times summary, plot --day, check (and qdc/absorption) beside `wc -l` of the
# same file with a warm cache, and export of a day and of every day of the log (with a second
# copy of the exported files for their write time), and prints the machine, Google Benchmark's
# report and a Markdown table (the one in docs/performance.md). Keeps the JSON report in
# build/bench-results/.
#
# Needs about 5 GiB free (the logs and two copies of a year's CSV files) for some minutes and
# removes every file it made on every way out.
# Arguments go to the benchmark, for instance  scripts/bench-report.sh --benchmark_filter=check
# Not part of the tests.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD

scratch_base=${RIOMETER_BENCH_SCRATCH:-/tmp}
results=$repo/build/bench-results
bench=$repo/build/default/report_bench
scratch=""
cleanup() {
    [[ -n $scratch ]] && rm -rf --one-file-system "$scratch"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

source "$repo/scripts/bench_common.sh"
need_benchmark_tools bench-report.sh
# riometer-report as the run command builds it: the netCDF library linked in where it can be.
source "$repo/scripts/packages.sh"
source "$repo/scripts/netcdf_static.sh"
(cd "$repo" && build_static_netcdf) || true

cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)" --target report_bench riometer-report >/dev/null
mkdir -p "$results"
available=$(df --output=avail -B1 "$scratch_base" | tail -1)
if ((available < 5 * 1024 * 1024 * 1024)); then
    echo "bench-report.sh: less than 5 GiB free on $scratch_base; set RIOMETER_BENCH_SCRATCH to a roomier folder" >&2
    exit 1
fi
scratch=$(mktemp -d "$scratch_base/riometer-bench-report.XXXXXX")

{
    describe_machine
    echo "scratch:     $scratch on $(findmnt -n -o SOURCE,FSTYPE -T "$scratch")"
    echo "wc:          $(wc --version | head -1)"
    echo "load:        $(cut -d' ' -f1-3 /proc/loadavg) (1, 5, 15 min)"
    echo "commit:      $(git -C "$repo" log -1 --format='%h %s' 2>/dev/null || echo unknown)$(
        [[ -n $(git -C "$repo" status --porcelain -- report bench 2>/dev/null) ]] && echo ' (with uncommitted changes in report/ or bench/)')"
} | tee "$results/report-machine.txt"

echo
started=$SECONDS
# Repetitions of the rows interleaved at random, so that a change in the machine's load while it
# runs does not fall on one row only.
"$bench" --benchmark_format=console --benchmark_enable_random_interleaving=true \
    --benchmark_out="$results/report.json" --benchmark_out_format=json "$scratch" "$@"
echo
echo "=== Results ($((SECONDS - started)) s)"
python3 "$repo/bench/report_results.py" "$results/report.json" | tee "$results/report-table.md"
