// How the C library hands memory back: for a command that needs megabytes for a while and then
// as much again for something else (a day's records, then its file; one day, then the next). One
// implementation per system (in posix.cpp or windows.cpp).
#pragma once

namespace report {

// Keeps memory freed by one piece of work for the next instead of giving it back to the system,
// which would hand fresh pages over again, a page fault each. Memory stays what the largest
// piece needs. Where the C library needs no telling, nothing.
void keep_freed_memory_for_reuse();

} // namespace report
