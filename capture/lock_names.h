// Names of the two named locks, shared with a second running copy of the program: the frame
// lock and the draw lock.
#pragma once

inline constexpr const char* kFrameMutexName = "_SUVANE_MUTEX";
inline constexpr const char* kDrawMutexName = "_SUVANE_MUTEX2";
