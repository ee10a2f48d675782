# Sourced by the set-up scripts (from the project folder): builds the netCDF library as a static
# library for riometer-report, from Debian's own source package of the library that is installed.
#
# Why: Debian's shared netCDF library brings some forty more shared libraries (the network
# protocols of its remote-data reading, which riometer-report never uses); loading them costs more
# than exporting a day. Linked in, netCDF and HDF5 cost nothing until a file is written, and the
# program starts like a fully static one. When this cannot be done (no network, not root for the
# packages), riometer-report loads the shared library when it writes netCDF, as before.
#
# The source comes through apt from Debian's archive, checked as apt checks every package
# (signed release files, then the source package's checksums, checked again by dpkg-source), with
# a list of sources of its own inside the build folder: the machine's apt set-up is not changed.
# The result: build/netcdf-static/{include,lib}, and build/netcdf-static/VERSION naming the
# source version; built once per version of Debian's libnetcdf-dev.

netcdf_static_dir=build/netcdf-static
netcdf_source_dir=build/netcdf-source
# dpkg-dev unpacks and checks the source package; m4 is needed by its configure script; the
# static HDF5, szip and zlib libraries come with libhdf5-dev (a dependency of libnetcdf-dev),
# libaec-dev and zlib1g-dev.
netcdf_static_packages=(libnetcdf-dev dpkg-dev m4 libaec-dev zlib1g-dev)

# netcdf_static_ready: true when the static library is built for the installed libnetcdf-dev.
netcdf_static_ready() {
    local version
    version=$(dpkg-query -W -f='${source:Version}' libnetcdf-dev 2>/dev/null) || return 1
    [[ -n $version && -f $netcdf_static_dir/lib/libnetcdf.a && -f $netcdf_static_dir/include/netcdf.h &&
        $(cat "$netcdf_static_dir/VERSION" 2>/dev/null) == "$version" ]]
}

# build_static_netcdf: builds it when missing or of another version. Never fails the caller: on
# any failure it says so in one line (the details in build/netcdf-source/build.log) and returns 1,
# and riometer-report is built with the shared library instead.
build_static_netcdf() {
    netcdf_static_ready && return 0
    ensure_packages "${netcdf_static_packages[@]}" >/dev/null 2>&1 || {
        echo "The static netCDF library is not built (${packages_problem:-packages missing}):" \
            "riometer-report will load the shared one to write netCDF"
        return 1
    }
    local version log prefix
    version=$(dpkg-query -W -f='${source:Version}' libnetcdf-dev)
    log=$PWD/$netcdf_source_dir/build.log
    prefix=$PWD/$netcdf_static_dir
    echo "Building the netCDF library $version as a static library for riometer-report" \
        "(once; a few minutes)..."
    rm -rf "$netcdf_source_dir" "$netcdf_static_dir"
    mkdir -p "$netcdf_source_dir/lists/partial" "$netcdf_source_dir/cache/archives/partial"
    if ! (
        set -e
        cd "$netcdf_source_dir"
        cat >sources.sources <<EOF
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: $(. /etc/os-release && echo "$VERSION_CODENAME") $(. /etc/os-release && echo "$VERSION_CODENAME")-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF
        local apt_options=(-o "Dir::Etc::SourceList=$PWD/sources.sources" -o Dir::Etc::SourceParts=/dev/null
            -o "Dir::State::Lists=$PWD/lists" -o "Dir::Cache=$PWD/cache" -o APT::Sandbox::User=root)
        apt-get -q "${apt_options[@]}" update
        apt-get -q "${apt_options[@]}" source --download-only "netcdf=$version"
        # apt checked the files against the signed archive; dpkg-source checks them against the
        # source package's own checksums.
        dpkg-source -x netcdf_*.dsc source
        cd source
        # Only what writing local netCDF-4 files needs: no remote data (DAP, byte ranges, S3), no
        # Zarr, no plugins, no utilities.
        ./configure --quiet --prefix="$prefix" --disable-shared --enable-static \
            --disable-dap --disable-byterange --disable-nczarr --disable-libxml2 --disable-plugins \
            --disable-utilities --disable-testsets --disable-examples --disable-filter-testing --disable-doxygen \
            --with-pic CPPFLAGS=-I/usr/include/hdf5/serial "LDFLAGS=-L/usr/lib/$(gcc -print-multiarch)/hdf5/serial"
        make -j "$(nproc)"
        make install
    ) >"$log" 2>&1; then
        rm -rf "$netcdf_static_dir"
        echo "The static netCDF library could not be built (see $netcdf_source_dir/build.log):" \
            "riometer-report will load the shared one to write netCDF"
        return 1
    fi
    echo "$version" >"$netcdf_static_dir/VERSION"
    # The source and apt's lists are no longer needed; the log stays.
    find "$netcdf_source_dir" -mindepth 1 -maxdepth 1 ! -name build.log -exec rm -rf {} +
}
