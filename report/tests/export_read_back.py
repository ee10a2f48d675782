"""Reads an exported day back as a scientist would, and prints it in one plain form for the tests.

    python3 export_read_back.py FILE...
    python3 export_read_back.py --append FILE
    python3 export_read_back.py --run-code MARKDOWN FOLDER

Each FILE (its output begins with "file FILE") ending in .nc is read with the netCDF4 module, one
ending in .csv with the csv module and with pandas.read_csv(FILE, comment='#'). Prints:
    variable NAME DTYPE DIMENSIONS                   (netCDF: every variable)
    units NAME=UNITS                                 (netCDF: each variable's units)
    attribute NAME=VALUE                             (netCDF global attributes, CSV '# key: value';
                                                      numbers as briefly as they read back, space
                                                      between the numbers of a list)
    columns NAME,NAME,...                            (CSV: the header row)
    pandas ROWS COLUMNS                              (CSV: what pandas made of it)
    row EPOCH TIME_UTC RAW POWER QDC ABSORPTION FLAGS  ('-' where the file has no such column)
    interval EPOCH RAW_MEAN POWER QDC ABSORPTION FLAGS (a -10s file; the values whole)

With --append, opens the netCDF FILE for changing, as a user adds to an archive's file, and adds a
global attribute `checked_by` and a variable `checked(station, time)` of ones; prints nothing.

With --run-code, runs every ```python block of MARKDOWN in turn in FOLDER, as one program, as a
reader who copies them would: what they print is the output.
"""
import csv
import math
import sys
import time


def number(value, decimals=3):
    """The value with `decimals` digits after the point, or whole (repr) for None."""
    if value is None:
        return "-"
    value = float(value)
    if math.isnan(value):
        return "nan"
    return repr(value) if decimals is None else f"{value:.{decimals}f}"


def iso(epoch):
    return time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(epoch))


def read_netcdf(path):
    import netCDF4
    import numpy

    # As a user reads it: masking on, so a value a reader would take for missing shows as "masked";
    # but raw, which has no fill value, unmasked: netCDF4-python would take -32767, its default
    # fill value for int16, for missing (docs/export.md says so).
    def column(variable):
        if variable.name == "raw":
            variable.set_auto_mask(False)
        values = variable[:]
        return numpy.ma.getdata(values), numpy.ma.getmaskarray(values)

    def shown(values, mask, i, decimals=3):
        return "masked" if mask[i] else number(values[i], decimals)

    def attribute(value):
        if isinstance(value, str):
            return value
        return " ".join(numpy.format_float_positional(each, trim="-") for each in numpy.atleast_1d(value))

    with netCDF4.Dataset(path) as data:
        for name, variable in data.variables.items():
            print(f"variable {name} {variable.dtype} {','.join(variable.dimensions)}")
            if "units" in variable.ncattrs():
                print(f"units {name}={variable.units}")
        for name in data.ncattrs():
            print(f"attribute {name}={attribute(data.getncattr(name))}")
        # The station's one time series: each (station, time) column as its time series.
        columns = {name: tuple(part.reshape(-1) for part in column(data.variables[name])) for name in
                   ("time", "raw", "raw_mean", "power", "qdc", "absorption", "flags") if name in data.variables}
        times, time_mask = columns["time"]
        for i in range(len(times)):
            epoch = int(times[i])
            if "raw" in columns:
                parts = [shown(*columns["raw"], i, 0)]
                for name in ("power", "qdc", "absorption"):
                    parts.append(shown(*columns[name], i) if name in columns else "-")
                parts.append(shown(*columns["flags"], i, 0) if "flags" in columns else "-")
                print(f"row {epoch} {iso(epoch)} " + " ".join(parts))
            else:
                # Each value whole (as the float the file holds), for the tests to print as they need.
                parts = [shown(*columns[name], i, None) for name in ("raw_mean", "power", "qdc", "absorption")]
                print(f"interval {epoch} " + " ".join(parts) + f" {shown(*columns['flags'], i, 0)}")


def read_csv(path):
    import pandas

    with open(path, newline="") as file:
        lines = [line for line in file if not line.startswith("#")]
    with open(path, newline="") as file:
        for line in file:
            if line.startswith("# "):
                key, _, value = line[2:].rstrip("\n").partition(": ")
                print(f"attribute {key}={value}")
    reader = csv.DictReader(lines)
    print("columns " + ",".join(reader.fieldnames))
    if "raw_mean" in reader.fieldnames:
        for row in reader:
            values = [math.nan if row[name] == "" else float(row[name])
                      for name in ("raw_mean", "power_dbm", "qdc_dbm", "absorption_db")]
            print(f"interval {row['epoch_seconds']} " + " ".join(number(v, None) for v in values)
                  + f" {row['flags'] or 'masked'}")
        return
    rows = list(reader)
    frame = pandas.read_csv(path, comment="#")
    print(f"pandas {len(frame)} {','.join(frame.columns)}")
    epochs = [int(row["epoch_seconds"]) for row in rows]
    if list(frame["epoch_seconds"]) != epochs or list(frame["raw"]) != [int(row["raw"]) for row in rows]:
        print("mismatch between pandas and the csv module")
    for epoch, row in zip(epochs, rows):
        if row["time_utc"] != iso(epoch):
            print(f"mismatch time_utc {row['time_utc']} epoch {epoch}")
        values = [row.get(name) for name in ("power_dbm", "qdc_dbm", "absorption_db")]
        values = [None if v is None else (math.nan if v == "" else float(v)) for v in values]
        print(f"row {epoch} {row['time_utc']} {int(row['raw'])} " + " ".join(number(v) for v in values)
              + f" {row.get('flags', '-')}")


def append(path):
    import netCDF4
    import numpy

    with netCDF4.Dataset(path, "a") as data:
        data.checked_by = "a reader"
        checked = data.createVariable("checked", "u1", ("station", "time"))
        checked[:] = numpy.ones((1, len(data.dimensions["time"])), dtype="u1")


def run_code(markdown, folder):
    import os
    import re

    with open(markdown) as file:
        blocks = re.findall(r"^```python\n(.*?)^```", file.read(), re.M | re.S)
    os.chdir(folder)
    exec(compile("\n".join(blocks), markdown, "exec"), {"__name__": "__main__"})


if __name__ == "__main__":
    if sys.argv[1] == "--append":
        append(sys.argv[2])
        sys.exit(0)
    if sys.argv[1] == "--run-code":
        run_code(sys.argv[2], sys.argv[3])
        sys.exit(0)
    for path in sys.argv[1:]:
        print(f"file {path}")
        (read_netcdf if path.endswith(".nc") else read_csv)(path)
