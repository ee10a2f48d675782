// The files of `export` in flight: each day's file is finished and written on a thread of its own
// while the next days are read, at most four at a time, so that the files' columns, their flushes
// to the disk and the next days' reading share both processors (two at a time left one idle much
// of the time). What a day says (its notes, then its line or its failure) is said in day order,
// once the days before it are settled, so that the output is what one day after another gives.
#pragma once

#include "command_context.h"

#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <string>

namespace report {

class export_pipeline {
public:
    static constexpr std::size_t most_files_in_flight = 4;

    explicit export_pipeline(const command_context& here) : here_(here) { }

    // Makes room for one more file: when most_files_in_flight are in flight, waits for the oldest
    // and says it. False when that one could not be written.
    bool make_room();
    // Starts `write` (which gives the failure, empty once the file is in place) on a thread of its
    // own; when it is settled, `notes` go to standard error and, once written, `written_line` to
    // standard output.
    void write_on_a_thread(std::string notes, std::string written_line, std::function<std::string()> write);
    // A day without a file: its notes, said in turn.
    void add_notes(std::string notes);
    // Waits for every day in flight and says each in day order, the files written after a failure
    // too; false after any failure.
    bool settle();

private:
    struct pending_day {
        std::string notes;                // what making the day said on standard error
        std::future<std::string> writing; // the failure, empty once written; none for a day without a file
        std::string written_line;
    };
    bool settle_oldest();

    const command_context& here_;
    std::deque<pending_day> pending_;
};

} // namespace report
