# Sourced by run-simulated.sh and simulated-log.sh (from the project folder): installs what the
# README's commands need when some of it is missing (as root), then builds, with the `default`
# preset, the target `programs`: riometer-logger, riometer-report and the simulated log's writer,
# in one build. Says on screen what riometer-report cannot do when the build writes no netCDF, and
# the fix.
source scripts/packages.sh
source scripts/netcdf_static.sh

# build_programs: as above; ends the calling script with status 1 when the build fails.
build_programs() {
    ensure_packages "${build_packages[@]}" || exit 1
    # Without these riometer-report still builds, writing CSV only: said once it is built.
    ensure_packages "${report_packages[@]}" || true
    mkdir -p build
    # The netCDF library linked into riometer-report, so that writing a file does not first load
    # forty shared libraries; without it the shared library is loaded instead.
    build_static_netcdf || true
    echo "Configuring the build (build/default)..."
    cmake --preset default >build/default-configure.log 2>&1 ||
        { cat build/default-configure.log; exit 1; }
    echo "Building riometer-logger and riometer-report (a minute or two the first time)..."
    # The build's progress lines only, so the screen shows it moving; on failure the whole output.
    local status
    set +o pipefail
    cmake --build --preset default -j "$(nproc)" --target programs 2>&1 |
        tee build/default-build.log | { grep --line-buffered -E '^\[ *[0-9]+%\] (Building|Linking)' || true; }
    status=${PIPESTATUS[0]}
    set -o pipefail
    if ((status != 0)); then
        cat build/default-build.log
        exit 1
    fi
    say_when_no_netcdf
}

# say_when_no_netcdf: tries riometer-report's netCDF export on a day of one record and, when it
# fails, says what that costs, riometer-report's own reason, and the fix.
say_when_no_netcdf() {
    local scratch
    scratch=$(mktemp -d)
    printf '1767225600 16000\r\n' >"$scratch/riometer_HLV.txt" # 2026-01-01 00:00:00 UTC
    if ! build/default/riometer-report export --format netcdf --day 2026-01-01 --out "$scratch/files" \
        "$scratch/riometer_HLV.txt" >"$scratch/said.txt" 2>&1; then
        cat <<EOF

NOTE: this build of riometer-report writes no netCDF: \`export\` writes CSV files only, and
\`export --format netcdf\` fails. riometer-report said:
$(sed 's/^/    /' "$scratch/said.txt")
The fix: install the Debian packages ${report_packages[*]}
(as root: apt-get install ${report_packages[*]}), then run scripts/run-simulated.sh again,
which builds anew.

EOF
    fi
    rm -rf "$scratch"
}
