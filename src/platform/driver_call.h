// The calling convention of the unit's driver library, for src/device/drdaq.h: stdcall on 32-bit
// Windows, the compiler's default everywhere else (64-bit Windows has one convention only). Chosen
// here rather than by the build, so that every compiler that reads the declarations, inside this
// build or not, calls the driver the way the driver expects.
#pragma once

#ifdef DRDAQ_CALL
#error "DRDAQ_CALL is chosen by platform/driver_call.h; remove the definition given to the compiler"
#endif

#if defined(_WIN32) && !defined(_WIN64)
#define DRDAQ_CALL __stdcall
#else
#define DRDAQ_CALL
#endif
