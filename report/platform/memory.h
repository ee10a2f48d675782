// How the C library hands out memory to the report's commands, set once as the program starts.
// One implementation per system (in posix.cpp or windows.cpp).
#pragma once

namespace report {

// Sets up the C library's heap for the whole run: memory freed by one day's work kept for the
// next day's instead of given back to the system (which would hand fresh pages over again, a page
// fault each), one heap for every thread, and where the system offers large pages, the heap on
// them. Memory stays what the largest day needs. Where the C library needs no telling, nothing.
// Called before any thread starts.
void prepare_memory();

} // namespace report
