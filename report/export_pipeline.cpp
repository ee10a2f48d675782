// The files of `export` in flight; see export_pipeline.h.
#include "export_pipeline.h"

#include <ostream>
#include <utility>

namespace report {

// When fewer than most_files_in_flight days are pending, room is free at once; otherwise the
// oldest is settled first, so at most four writes run together.
bool export_pipeline::make_room()
{
    return pending_.size() < most_files_in_flight || settle_oldest();
}

void export_pipeline::write_on_a_thread(std::string notes, std::string written_line, std::function<std::string()> write)
{
    pending_.push_back(
        pending_day{std::move(notes), std::async(std::launch::async, std::move(write)), std::move(written_line)});
}

void export_pipeline::add_notes(std::string notes)
{
    pending_.push_back(pending_day{std::move(notes), {}, {}});
}

// Needs at least one pending day: make_room calls it only with four pending, and settle only while
// the queue is not empty.
bool export_pipeline::settle_oldest()
{
    pending_day oldest = std::move(pending_.front());
    pending_.pop_front();
    here_.err << oldest.notes;
    // A day from add_notes has a default future, which is not valid, so only its notes are said.
    if (!oldest.writing.valid())
        return true;
    // Blocks until that day's thread has returned.
    const std::string problem = oldest.writing.get();
    if (!problem.empty()) {
        here_.failure(problem);
        return false;
    }
    here_.out << oldest.written_line;
    return true;
}

bool export_pipeline::settle()
{
    bool all_written = true;
    while (!pending_.empty())
        all_written = settle_oldest() && all_written;
    return all_written;
}

} // namespace report
