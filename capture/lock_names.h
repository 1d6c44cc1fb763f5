// The base names of the two named locks, the frame lock and the draw lock. The locks a copy
// opens carry its profile in their names as well (LockNameForProfile), and the user in their
// shared-memory names (NamedMutex), so only copies of one user on one profile share them.
#pragma once

inline constexpr const char* kFrameMutexName = "_SUVANE_MUTEX";
inline constexpr const char* kDrawMutexName = "_SUVANE_MUTEX2";
