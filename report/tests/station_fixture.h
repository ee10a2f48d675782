// A station's folder as the station and the logger leave it, for the tests of what the report
// knows of the station: the log, station.txt and the unit history riometer_HLV.units beside it,
// and calibration tables. Each test writes only the files its case needs.
#pragma once

#include "report_test_support.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace report_test {

// A line of the unit history as the logger writes it when it opens a unit.
inline std::string unit_line(std::int64_t time, const std::string& model, const std::string& serial)
{
    return std::to_string(time) + " " + model + "\t" + serial + "\t01Jan25\tUSB 2.0\t1\t2.1\t" + model + " unit\r\n";
}
inline std::string station_unit(std::int64_t time, const std::string& serial = "AB123/456")
{
    return unit_line(time, "STATION ADC", serial);
}
inline std::string simulated_unit(std::int64_t time)
{
    return unit_line(time, "SIMULATED DAQ", "SIM-00000");
}

struct station_folder {
    scratch_folders scratch;
    const std::filesystem::path log = scratch.work() / "riometer_HLV.txt";

    std::filesystem::path file(const std::string& name) const { return scratch.work() / name; }
    void write_log(const std::vector<report::record>& records) const { write_file(log, log_of(records)); }
    void write_station(const std::string& text) const { write_file(file("station.txt"), text); }
    void write_units(const std::string& text) const { write_file(file("riometer_HLV.units"), text); }
};

} // namespace report_test
