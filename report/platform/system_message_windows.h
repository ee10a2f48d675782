// The Windows system's own text for an error code, shared by the report's Windows files
// (windows.cpp, which defines it, and new_file_windows.cpp).
#pragma once

#include <string>

namespace report {

// FormatMessage's text for `error` without its trailing line end and full stop, or
// "Windows error N" when the system has none.
std::string system_message(unsigned long error);

} // namespace report
