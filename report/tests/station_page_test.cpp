// The station's page in a real browser: a fortnight and a day of the simulated unit's log is
// plotted and exported as the schedule does it, and index.html is opened in headless Chromium from
// the plot folder, as a file and through python3's http.server on the loopback address, at a
// desktop's width and at a phone's. The screenshots must show the page's text and the last hours'
// plot drawn across the page's width; the page must fit a phone's width, show the station, the
// days and their files, and fetch nothing from outside its folder nor any file that is not there.
// Without Chromium (Debian package chromium) the test says "SKIP: reason" and is skipped.
//
// With RIOMETER_PAGE_PICTURES=FOLDER set, the screenshots of the page as a file are kept there as
// station-page.png and station-page-phone.png (report/tools/make-pictures.sh makes the README's).
#include "report_test_support.h"

#include "end_to_end/child_process.h"
#include "plot.h"
#include "png_pixels.h"
#include "test_folder.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace {

using report_test::rgb_image;
using report_test::run_report;
using report_test::start_of;
using namespace std::chrono_literals;

// The last day of the log, and a minute after its newest record: when the schedule last ran.
const std::int64_t first_day = start_of("2025-03-01");
constexpr int days = 15;
const std::int64_t made = first_day + days * report::seconds_per_day + 60;

// A phone's width in CSS pixels. Headless Chromium's window is never narrower than 500, so the
// page is shown at this width in a frame of a page of the test's own, which measures whether
// anything is wider than the frame. (The frame does not read the page's viewport setting, which
// only a phone's browser applies: the test checks the setting is there.)
constexpr int phone_width = 360;
constexpr int desktop_width = 1280;
constexpr int page_height = 1800;

end_to_end::launch_options program(const std::filesystem::path& path, std::vector<std::string> arguments)
{
    end_to_end::launch_options options;
    options.program = path;
    options.working_directory = std::filesystem::temp_directory_path();
    options.on_terminal = false;
    options.arguments = std::move(arguments);
    return options;
}

// Runs a program to its end (at most `limit`); its output, or a failure naming it.
std::string run_to_end(const end_to_end::launch_options& options, std::chrono::milliseconds limit = 60s)
{
    end_to_end::child_process child(options);
    const std::optional<int> status = child.wait_exit(limit);
    if (!status || end_to_end::exit_code(*status) != 0)
        ADD_FAILURE() << options.program << " failed: " << child.output();
    return child.output();
}

// What the browser made of a page: its screenshot and, from the page's own script or its DOM,
// the text it showed.
struct browser_view {
    rgb_image screenshot;
    std::string output; // the DOM as Chromium dumps it, among its own lines
};

// Headless Chromium as the issue's flags run it as root: no sandbox, no GPU, nothing of its own
// fetched from the network, a new empty profile each time.
browser_view open_in_browser(
    const std::string& url, int width, const std::filesystem::path& png, const std::filesystem::path& profile)
{
    browser_view view;
    view.output = run_to_end(program(RIOMETER_CHROMIUM,
        {"--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
            "--disable-background-networking", "--disable-component-update", "--disable-sync", "--log-level=3",
            // The phone's frame reads the page in it, both being files.
            "--allow-file-access-from-files", "--user-data-dir=" + profile.string(),
            "--window-size=" + std::to_string(width) + "," + std::to_string(page_height),
            "--screenshot=" + png.string(), "--dump-dom", url}));
    view.screenshot = report_test::read_png(png);
    return view;
}

// How many pixel columns, of the first `width`, show the plots' blue somewhere (the trace, its
// band; scaled down, the trace blends with the white around it): the last hours' plot spans most
// of the page's width, a thumbnail a fifth of it.
int trace_columns(const rgb_image& image, int width)
{
    int columns = 0;
    for (int x = 0; x < width && x < image.width; ++x)
        for (int y = 0; y < image.height; ++y)
            if (const report_test::rgb pixel = image.at(x, y);
                pixel.blue - pixel.red > 60 && pixel.blue - pixel.green > 30) {
                ++columns;
                break;
            }
    return columns;
}

// Dark pixels of text in the rows from `top` to `bottom`: the page's heading and station line.
int text_pixels(const rgb_image& image, int top, int bottom, int width)
{
    int dark = 0;
    for (int y = top; y < bottom && y < image.height; ++y)
        for (int x = 0; x < width && x < image.width; ++x) {
            const report_test::rgb pixel = image.at(x, y);
            dark += pixel.red + pixel.green + pixel.blue < 200 ? 1 : 0;
        }
    return dark;
}

// What is wrong with the links of a page in `folder`: every src, href and url() must be a
// relative path inside the folder (no scheme, no leading '/', no "..") naming a file that is
// there; one line per fault.
std::vector<std::string> link_faults(const std::filesystem::path& folder)
{
    const std::string html = read_file(folder / "index.html");
    std::vector<std::string> faults;
    const std::regex link(R"((?:src|href)\s*=\s*["']([^"']*)["']|url\(\s*["']?([^"')]*))", std::regex::icase);
    for (auto match = std::sregex_iterator(html.begin(), html.end(), link); match != std::sregex_iterator(); ++match) {
        const std::string target = (*match)[1].matched ? (*match)[1].str() : (*match)[2].str();
        const std::string path = target.substr(0, target.find_first_of("?#"));
        const bool has_scheme = std::regex_search(path, std::regex("^[A-Za-z][A-Za-z0-9+.-]*:"));
        const bool leaves = path.empty() || path.front() == '/' || path.front() == '\\'
            || std::regex_search(path, std::regex(R"((^|[/\\])\.\.([/\\]|$))"));
        if (has_scheme || leaves)
            faults.push_back("points outside its folder: " + target);
        else if (!std::filesystem::is_regular_file(folder / path))
            faults.push_back("links a file that is not there: " + target);
    }
    return faults;
}

class station_page : public testing::Test {
protected:
    void SetUp() override
    {
        if (std::string(RIOMETER_CHROMIUM).empty() || !std::filesystem::exists(RIOMETER_CHROMIUM))
            GTEST_SKIP() << "SKIP: chromium is not installed (Debian package chromium): the station's page was not "
                            "opened in a browser";
        // The station as scripts/simulated-log.sh sets one up: the log, the unit history that says
        // the simulated unit recorded it, and a station file with the unit's calibration.
        std::filesystem::create_directories(data);
        run_to_end(program(RIOMETER_SIMULATED_LOG,
            {report::day_name(report::day_of(first_day)), std::to_string(days), (data / "riometer_HLV.out").string()}));
        const std::string identity = run_to_end(program(RIOMETER_SIMULATED_LOG, {"--identity"}));
        write_file(data / "riometer_HLV.units",
            std::to_string(first_day - 1) + " " + identity.substr(0, identity.find('\n')) + "\r\n");
        std::filesystem::copy_file(RIOMETER_SIMULATED_CALIBRATION, data / "simulated-unit-calibration.txt");
        write_file(data / "station.txt",
            "code = SIM\nname = Simulated station\nlatitude = 68.35\nlongitude = 19.23\nfrequency_mhz = 30\n"
            "calibration = simulated-unit-calibration.txt\n");
        // What the schedule runs, the export first so that the index links its files.
        const std::string log = (data / "riometer_HLV.out").string();
        for (const std::vector<std::string>& command :
            {std::vector<std::string>{"export", "--last", "2", "--out", (page / "exports").string(), log},
                {"plot", "--last", "3", "--out", page.string(), log},
                {"plot", "--last-hours", "6", "--out", page.string(), log}}) {
            const auto run = run_report(command, made);
            ASSERT_EQ(run.status, 0) << command.front() << ": " << run.err;
        }
        // The phone's frame, outside the page's folder; it writes into its own title, for
        // --dump-dom, what it measured and the text the page showed.
        write_file(scratch.path() / "phone.html",
            "<!DOCTYPE html><html><head><style>body{margin:0}iframe{border:0;width:" + std::to_string(phone_width)
                + "px;height:" + std::to_string(page_height - 100)
                + "px}</style></head><body><iframe id=\"page\" src=\"station/www/index.html\"></iframe>"
                  "<script>\n"
                  "document.getElementById('page').addEventListener('load', function () {\n"
                  "  var page = this.contentDocument, widest = page.documentElement.scrollWidth;\n"
                  "  page.querySelectorAll('.days').forEach(function (each) { widest = Math.max(widest, "
                  "each.scrollWidth); });\n"
                  "  document.title = 'MEASURED widest ' + widest + ' of '"
                  " + page.documentElement.clientWidth + '\\n' + page.body.innerText + '\\nEND';\n"
                  "});\n</script></body></html>\n");
    }

    // Checks what a browser showed of the page at `base` (file:// or http://, ending in '/'),
    // at both widths, under the names `kind`-desktop.png and `kind`-phone.png.
    void check_views(const std::string& base, const std::string& phone_base, const std::string& kind)
    {
        SCOPED_TRACE(kind);
        const browser_view desktop = open_in_browser(base + "www/index.html", desktop_width,
            scratch.path() / (kind + "-desktop.png"), scratch.path() / (kind + "-profile-desktop"));
        ASSERT_EQ(desktop.screenshot.width, desktop_width);
        EXPECT_GT(trace_columns(desktop.screenshot, desktop_width), desktop_width / 2)
            << "the last hours' plot is not drawn across the page";
        EXPECT_GT(text_pixels(desktop.screenshot, 0, 100, desktop_width), 1000) << "no heading at the top";
        for (const char* text : {"Riometer plots: SIM Simulated station",
                 "68.35\u00B0 N, 19.23\u00B0 E \u00B7 30.0 MHz", "Made 2025-03-16 00:01 UTC.", "<h2>Latest hours</h2>",
                 ">2025-03-15</a>", ">2025-03-13</a>", "href=\"exports/SIM-20250315.nc\""})
            EXPECT_NE(desktop.output.find(text), std::string::npos) << "the page does not show " << text;

        const browser_view phone = open_in_browser(phone_base + "phone.html", 500,
            scratch.path() / (kind + "-phone.png"), scratch.path() / (kind + "-profile-phone"));
        EXPECT_GT(trace_columns(phone.screenshot, phone_width), phone_width / 2)
            << "the last hours' plot is not drawn across a phone's width";
        EXPECT_GT(text_pixels(phone.screenshot, 0, 60, phone_width), 300) << "no heading at the top";
        EXPECT_EQ(trace_columns(phone.screenshot, 500) - trace_columns(phone.screenshot, phone_width), 0)
            << "something is drawn beyond a phone's width";
        std::smatch measured;
        ASSERT_TRUE(std::regex_search(phone.output, measured, std::regex(R"(MEASURED widest (\d+) of (\d+)\n)")))
            << "the phone's frame measured nothing: " << phone.output.substr(0, 2000);
        EXPECT_LE(std::stoi(measured[1]), std::stoi(measured[2])) << "the page is wider than a phone";
        const std::string shown = phone.output.substr(static_cast<std::size_t>(measured.position(0)));
        for (const char* text :
            {"SIM Simulated station", "30.0 MHz", "2025-03-15", "2025-03-14", "2025-03-13", "SIM-00000 (SIMULATED)"})
            EXPECT_NE(shown.find(text), std::string::npos) << "a phone is not shown " << text;
        if (const char* keep = std::getenv("RIOMETER_PAGE_PICTURES"); keep != nullptr && kind == "file") {
            std::filesystem::copy_file(scratch.path() / "file-desktop.png",
                std::filesystem::path(keep) / "station-page.png", std::filesystem::copy_options::overwrite_existing);
            std::filesystem::copy_file(scratch.path() / "file-phone.png",
                std::filesystem::path(keep) / "station-page-phone.png",
                std::filesystem::copy_options::overwrite_existing);
        }
    }

    temporary_folder scratch;
    const std::filesystem::path data = scratch.path() / "station" / "RIOMETER-DATA";
    const std::filesystem::path page = scratch.path() / "station" / "www";
};

TEST_F(station_page, shows_the_station_the_latest_plot_and_the_days_as_a_file_and_from_a_web_server)
{
    const std::string html = read_file(page / "index.html");
    EXPECT_NE(html.find("<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"), std::string::npos);
    EXPECT_EQ(link_faults(page), std::vector<std::string>{});

    check_views(
        "file://" + (scratch.path() / "station").string() + "/", "file://" + scratch.path().string() + "/", "file");

    // python3's static server, on a free port of the loopback address, serving the folder that
    // holds the page's folder and the phone's frame.
    end_to_end::launch_options server = program("/usr/bin/python3",
        {"-u", "-m", "http.server", "0", "--bind", "127.0.0.1", "--directory", scratch.path().string()});
    end_to_end::child_process serving(server);
    const std::regex listening(R"(Serving HTTP on 127\.0\.0\.1 port (\d+))");
    ASSERT_TRUE(serving.read_until([&](const std::string& text) { return std::regex_search(text, listening); }, 20s))
        << "http.server did not start: " << serving.output();
    std::smatch port;
    const std::string started = serving.output();
    std::regex_search(started, port, listening);
    const std::string base = "http://127.0.0.1:" + port[1].str() + "/";
    check_views(base + "station/", base, "http");
    serving.send_signal(SIGTERM);
    serving.wait_exit(20s);

    // Every request the browser made for the page: inside its folder (or the phone's frame), and
    // there. The site's icon, /favicon.ico, is one the browser asks every site for by itself.
    const std::regex request(R"re("GET (\S+) HTTP/1\.1" (\d+))re");
    const std::string log = serving.output();
    std::set<std::string> asked;
    for (auto each = std::sregex_iterator(log.begin(), log.end(), request); each != std::sregex_iterator(); ++each) {
        const std::string path = (*each)[1].str().substr(0, (*each)[1].str().find('?'));
        asked.insert(path);
        if (path == "/favicon.ico")
            continue;
        EXPECT_TRUE(path.starts_with("/station/www/") || path == "/phone.html") << "fetched outside the page: " << path;
        EXPECT_TRUE((*each)[2].str() == "200" || (*each)[2].str() == "304") << path << " answered " << (*each)[2].str();
    }
    for (const char* path : {"/station/www/index.html", "/station/www/riometer-latest.svg"})
        EXPECT_EQ(asked.count(path), 1u) << "never fetched " << path << ":\n" << log;
}

TEST(station_page_links, a_link_outside_the_folder_or_to_a_missing_plot_is_found)
{
    temporary_folder folder;
    write_file(folder.path() / "riometer-2025-03-14.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\"/>\n");
    const struct {
        const char* legend;
        const char* html;
        const char* fault; // empty: none
    } cases[] = {
        {"a plot that is there", "<img src=\"riometer-2025-03-14.svg?5\">", ""},
        {"a plot that is not", "<a href=\"riometer-2025-03-13.svg\">", "links a file that is not there"},
        {"another site", "<img src=\"https://example.org/logo.png\">", "points outside its folder"},
        {"a page without a scheme", "<script src=\"//example.org/a.js\"></script>", "points outside its folder"},
        {"the folder above", "<a href=\"../riometer-2025-03-14.svg\">", "points outside its folder"},
        {"the root", "<link href='/style.css'>", "points outside its folder"},
        {"a style's image", "<style>body{background:url(https://example.org/b.png)}</style>",
            "points outside its folder"},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.legend);
        write_file(folder.path() / "index.html", std::string("<!DOCTYPE html>\n") + each.html + "\n");
        const std::vector<std::string> faults = link_faults(folder.path());
        if (std::string(each.fault).empty()) {
            EXPECT_EQ(faults, std::vector<std::string>{});
        } else {
            ASSERT_EQ(faults.size(), 1u);
            EXPECT_EQ(faults.front().find(each.fault), 0u) << faults.front();
        }
    }
}

} // namespace
