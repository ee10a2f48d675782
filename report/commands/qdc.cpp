// `riometer-report qdc`: the quiet-day curve of a day, bin by bin, after header lines that say
// whose data these are and how the curve was made.
#include "commands/command.h"
#include "commands/sky_command.h"

#include "civil_time.h"
#include "curve_reading.h"
#include "station_setup.h"
#include "text_format.h"

namespace report {

namespace {

// Prints the quiet-day curve of one day. read_sky_request first reads the command line and the
// station setup, and makes sure there is a longitude. read_sky_day then reads the log over the
// curve's window into a quiet_day_reading, and the curve is asked of that reading with the day's
// main calibration table, or none. The header comes from days_text, identity_lines and
// provenance_lines, followed by one line per bin, and all of it is gathered in one string before
// it reaches standard output. The notes on the curve's days and the rejected lines go to standard
// error after the table.
const char* const qdc_help = R"(Usage: riometer-report qdc --day DAY [--longitude DEG] [--days N] [--centred]
                           [--calibration FILE] [--station FILE] [LOG]

The quiet-day curve (QDC) for DAY: the level the sky gives on quiet days at each local sidereal
time, from the N UTC days before DAY (with --centred, the N days around it). Absorption only
lowers the sky's power and interference only raises it. Each day's records are screened first:
values at the converter's limits (-32768, 32767), bursts standing more than 5 noise above the
local level (spikes, interference, solar radio bursts) and carriers between a sharp rise and a
sharp fall take no part; bursts that come back at the same sidereal time on most days, and not at
the same UTC time, are the sky's own. The sidereal day is cut into 144 bins of 10 sidereal
minutes and each day's median taken in each bin (with at least half a bin's records). The quiet
days are the highest group of days whose whole levels agree, less a slow trend of the gain
through them; with fewer than 5 the window reaches further back, up to 30 days before DAY. In
each bin the highest group of days that agree (holding a quiet day) is averaged, an upper
envelope that absorption below cannot pull down on however many days; the curve is that of DAY.
Last, a Fourier series in sidereal time, its harmonics chosen by cross-validation, is fitted to
the bins with at least 3 days, weighted by how well each is known; it bridges the other bins.

Prints header lines (starting with '#': the days used; the station, the units that recorded DAY,
marked SIMULATED when the logger's simulated unit did, and the calibration table, each when
known; the method and its settings, each day's bins), then one line per bin:
  lst_hours value days
lst_hours is the bin's middle (bins start at 0 h local sidereal time), value the curve there in
raw counts or, with a calibration, dBm, days the number of days that took part in the bin.

  --day DAY          the day the curve is for (YYYY-MM-DD)
  --longitude DEG    the station's longitude in degrees east (west negative); needed here or
                     as longitude in the station file
  --days N           the days to use (7 to 30, default 14)
  --centred          the days around DAY, half before and half after (the odd one before),
                     for reprocessing an archive; DAY itself is never used
  --calibration FILE the receiver's table from raw value to dBm: lines "raw dBm", raw
                     increasing; '#' starts a comment. Values outside the table are not used.
                     Without it, the station file's table of the unit that recorded most of
                     DAY, if it has one.
  --station FILE     the station file (by default station.txt beside the log); the command
                     line wins over it

Standard error says when days of the window have no data, and how old the days used are.
Exit status: 0 done, 1 fewer than 7 of the days have data, or the log, the station file, the
unit history or the calibration could not be read, 2 a wrong command line.
)";

} // namespace

int run_qdc(const command_context& here, const std::vector<std::string>& arguments)
{
    sky_request request;
    if (const std::optional<int> done
        = read_sky_request(here, arguments, {}, qdc_help, "the day the curve is for", request))
        return *done;
    std::optional<quiet_day_reading> reading;
    rejected_lines rejected;
    // When this returns nothing, reading holds a value, and the dereferences of reading below rely
    // on that.
    if (const std::optional<int> failed = read_sky_day(here, request, reading, rejected))
        return *failed;
    const std::int64_t day = request.day;
    const station_setup& setup = request.setup;
    const recording_units& units = reading->day_units();
    // A null table means the values stay raw counts; a table turns them into dBm, and that choice
    // drives the unit word, the decimals and the calibration header.
    const calibration* const table = units.main_table();
    std::string error;
    // On failure, error says why and the command ends through here.failure with nothing printed to
    // standard output.
    const std::optional<quiet_day_curve> curve = reading->curve(table, error);
    if (!curve)
        return here.failure(error);

    std::vector<std::filesystem::path> tables;
    // Only a table in use is named in the header; table_file of the main part is taken to hold a
    // path whenever main_table returned a table.
    if (table != nullptr)
        tables.push_back(*units.table_file(units.main_part()));
    // dBm values get 3 decimals and raw counts 1, so a raw value of 1523.46 prints as 1523.5.
    const int decimals = table != nullptr ? 3 : 1;
    // The first header line reads like "# qdc 2025-03-01 longitude 19.2000 unit raw days
    // 2025-02-15 2025-02-16 ...", where days_text supplies the leading space before each day.
    std::string text = "# qdc " + day_name(day) + " longitude " + fixed(*setup.longitude, 4) + " unit "
        + (table != nullptr ? "dBm" : "raw") + " days" + days_text(curve->days_used) + "\n"
        + identity_lines(setup, units, tables) + provenance_lines(*curve, setup.window, table != nullptr)
        + "# lst_hours value days\n";
    // The loop prints one line per bin with its middle in hours to 4 decimals. With the help's 144
    // bins of 10 sidereal minutes, bin 0 would print about 0.0833.
    for (int bin = 0; bin < qdc_bins; ++bin) {
        append_fixed(text, quiet_day_curve::bin_middle(bin), 4);
        text += ' ';
        append_fixed(text, curve->values[static_cast<std::size_t>(bin)], decimals);
        text += ' ' + std::to_string(curve->days_in_bin[static_cast<std::size_t>(bin)]) + '\n';
    }
    // Everything reaches standard output in one write, after every step that can fail, so a failed
    // run prints no partial table.
    here.out << text;
    report_curve_notes(here, *curve, day, setup.window);
    rejected.report(here.err);
    return 0;
}

} // namespace report
