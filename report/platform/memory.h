// How the C library hands memory back: for a command that works through many days one after
// another, each needing tens of megabytes for a while. One implementation per system (in
// posix.cpp or windows.cpp).
#pragma once

namespace report {

// Keeps memory freed by one day's work for the next day's instead of giving it back to the
// system, which would hand fresh pages over again, a page fault each. Memory stays what the
// largest day needs. Where the C library needs no telling, nothing.
void keep_freed_memory_for_reuse();

} // namespace report
