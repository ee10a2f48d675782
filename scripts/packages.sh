# Sourced by the set-up scripts: installs the Debian packages a step needs when some are missing.
# Installing needs root; without it the missing packages are named and the caller decides.

# ensure_packages PACKAGE...: returns 0 when all are installed afterwards, 1 when some are missing
# and could not be installed (not root). A name with ":i386" brings in the 32-bit architecture.
ensure_packages() {
    local missing=() package
    for package in "$@"; do
        dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' ||
            missing+=("$package")
    done
    ((${#missing[@]} == 0)) && return 0
    if [[ $(id -u) -ne 0 ]]; then
        echo "Missing Debian packages: ${missing[*]} (run as root to install them)" >&2
        return 1
    fi
    if [[ " ${missing[*]}" == *":i386"* ]] && ! dpkg --print-foreign-architectures | grep -qx i386; then
        dpkg --add-architecture i386
    fi
    echo "Installing Debian packages: ${missing[*]}"
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null
}
