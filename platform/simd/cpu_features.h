// What the processor offers beyond the build's baseline, asked once per process. The picture
// conversions use 16-byte shuffles (SSSE3) where it has them and plain code elsewhere.
#pragma once

inline bool HasSsse3()
{
#if defined(__x86_64__) || defined(__i386__)
    static const bool has = __builtin_cpu_supports("ssse3");
    return has;
#else
    return false;
#endif
}
