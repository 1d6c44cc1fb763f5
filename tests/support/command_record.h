// What the tests of the running program read back of what it wrote or ran: a file's lines, and a
// command that records each of its runs.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

// The lines of a file (none when it is not there).
inline std::vector<std::string> FileLines(const std::string& path)
{
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// A shell script at path whose every run appends its words (each followed by '|') as one line to
// the file named first.
inline void WriteRecordingScript(const std::string& path)
{
    std::ofstream(path) << "#!/bin/sh\nf=\"$1\"; shift\nprintf '%s|' \"$@\" >> \"$f\"\necho >> \"$f\"\n";
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
}
