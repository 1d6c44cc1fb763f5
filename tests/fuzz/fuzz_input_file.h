// The fuzzer's input as a file: the profile reader reads files, not memory. The file lies in a
// folder of this process's own under /dev/shm (memory, so that millions of runs do not wear a
// disk), else the temporary folder.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

inline const std::filesystem::path& FuzzFolder()
{
    static const std::filesystem::path folder = [] {
        std::error_code error;
        std::filesystem::path base = "/dev/shm";
        if (!std::filesystem::is_directory(base, error))
            base = std::filesystem::temp_directory_path();
        const std::filesystem::path f = base / ("suvane-fuzz-" + std::to_string(getpid()));
        std::filesystem::create_directories(f);
        std::atexit([] { std::filesystem::remove_all(FuzzFolder()); });
        return f;
    }();
    return folder;
}

// Writes the bytes to `name` in the folder, replacing what was there; returns its path.
inline std::string WriteFuzzFile(const char* name, const uint8_t* data, size_t size)
{
    const std::string path = (FuzzFolder() / name).string();
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f || (size && std::fwrite(data, 1, size, f) != size) || std::fclose(f) != 0)
        std::abort();   // the fuzzer's own folder must take the file
    return path;
}

// What the file holds now.
inline std::string ReadFuzzFile(const std::string& path)
{
    std::string text;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        char chunk[4096];
        for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, f)) > 0;)
            text.append(chunk, n);
        std::fclose(f);
    }
    return text;
}

// A broken property: say which and stop, so that the fuzzer keeps the input.
#define FUZZ_CHECK(condition)                                                        \
    do {                                                                             \
        if (!(condition)) {                                                          \
            std::fprintf(stderr, "fuzz check failed: %s (%s:%d)\n", #condition,      \
                         __FILE__, __LINE__);                                        \
            std::abort();                                                            \
        }                                                                            \
    } while (0)
