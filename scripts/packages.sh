# Sourced by the set-up scripts: the Debian packages each step needs, and the installing of those
# that are missing. Installing needs root; without it the missing packages are named and the
# caller decides.

# Configuring and building the `default` preset, whose build holds the tests too (GoogleTest,
# libpng for the report's picture checks).
build_packages=(cmake make g++ googletest libgtest-dev libgmock-dev libpng-dev)
# What riometer-report needs to write netCDF files (the netCDF library); without it, CSV only.
report_packages=(libnetcdf-dev)

# How long to wait for another package manager (an apt-get in another terminal, unattended
# upgrades) to let go of its lock before giving up.
package_lock_wait_s=600

# Why the last ensure_packages did not install everything, for the caller's own messages.
packages_problem=""

# package_installed PACKAGE: true when dpkg has it installed.
package_installed() {
    # dpkg-query answers "no packages found" on its error output for a package it never saw.
    dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'
}

# apt_get ARGUMENT...: apt-get, quiet, waiting while another package manager holds its lock (said
# once on screen; up to package_lock_wait_s) rather than failing at once. apt-get's error output
# is shown; when it fails, its first error line is in apt_failure.
apt_failure=""
apt_get() {
    local errors status said=0 give_up_at=$((SECONDS + package_lock_wait_s))
    errors=$(mktemp)
    while :; do
        status=0
        # In English whatever the locale, so that a lock held by another is told from other failures.
        LC_ALL=C DEBIAN_FRONTEND=noninteractive apt-get -qq "$@" >/dev/null 2>"$errors" || status=$?
        if ((status != 0)) && grep -Eq 'Could not get lock|Unable to acquire the dpkg frontend lock|Unable to lock' "$errors" &&
            ((SECONDS < give_up_at)); then
            if ((!said)); then
                echo "Another package manager holds its lock ($(grep -m 1 'Could not get lock' "$errors" | sed 's/^E: //')):" \
                    "waiting for it, up to $((package_lock_wait_s / 60)) minutes"
                said=1
            fi
            sleep 5
            continue
        fi
        break
    done
    cat "$errors" >&2
    apt_failure=$(grep -m 1 '^E: ' "$errors" | sed 's/^E: //')
    [[ -n $apt_failure ]] || apt_failure="apt-get $1 ended with status $status"
    ((said && status != 0)) && apt_failure+=" (after waiting $((package_lock_wait_s / 60)) minutes for the lock)"
    rm -f "$errors"
    ((said && status == 0)) && echo "The package manager's lock was let go; going on"
    return "$status"
}

# ensure_packages PACKAGE...: installs those of PACKAGE that are missing. Returns 0 when all are
# installed afterwards; 1 when some are missing and this is not root; 2 when installing failed.
# Otherwise packages_problem says why. A name with ":i386" brings in the 32-bit architecture.
ensure_packages() {
    local missing=() package
    packages_problem=""
    for package in "$@"; do
        package_installed "$package" || missing+=("$package")
    done
    ((${#missing[@]} == 0)) && return 0
    if [[ $(id -u) -ne 0 ]]; then
        packages_problem="missing Debian packages: ${missing[*]} (run as root to install them)"
        echo "Missing Debian packages: ${missing[*]} (run as root to install them)" >&2
        return 1
    fi
    if [[ " ${missing[*]}" == *":i386"* ]] && ! dpkg --print-foreign-architectures | grep -qx i386; then
        dpkg --add-architecture i386
    fi
    echo "Installing Debian packages: ${missing[*]}"
    if ! apt_get update || ! apt_get install -y "${missing[@]}"; then
        packages_problem="installing ${missing[*]} failed: $apt_failure"
        echo "Could not install the Debian packages ${missing[*]}: $apt_failure" >&2
        return 2
    fi
}
