// A fake xdg-open for tests of what the desktop opener starts: a script in a folder of its own
// (put first on PATH by the test) that writes its arguments and the descriptors it was started
// with (ls -l /proc/self/fd) beside itself, then ends with the code asked for.
#pragma once

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

struct FakeOpener {
    std::filesystem::path folder;

    explicit FakeOpener(std::filesystem::path where) : folder(std::move(where)) {}

    std::filesystem::path Script() const { return folder / "xdg-open"; }
    std::filesystem::path ArgsFile() const { return folder / "args"; }
    std::filesystem::path FdsFile() const { return folder / "fds"; }

    // An opener that ends with exitCode; a negative code: no opener at all.
    void Install(int exitCode) const
    {
        std::filesystem::remove(ArgsFile());
        std::filesystem::remove(FdsFile());
        std::filesystem::remove(Script());
        if (exitCode < 0)
            return;
        // The listing is written first and moved into place, so that its file is whole once seen.
        std::ofstream(Script()) << "#!/bin/sh\n"
                                << "printf '%s\\n' \"$@\" > '" << ArgsFile().string() << "'\n"
                                << "/bin/ls -l /proc/self/fd > '" << FdsFile().string() << ".part'\n"
                                << "/bin/mv '" << FdsFile().string() << ".part' '" << FdsFile().string() << "'\n"
                                << "exit " << exitCode << "\n";
        std::filesystem::permissions(Script(), std::filesystem::perms::owner_all);
    }

    bool Ran() const { return std::filesystem::exists(FdsFile()); }

    // The first argument of the last run.
    std::string Argument() const
    {
        std::ifstream in(ArgsFile());
        std::string line;
        std::getline(in, line);
        return line;
    }

    // The descriptors above 2 that the last run had from whoever started it, as "N -> target":
    // all of ls's but the one it reads the listing through.
    std::vector<std::string> Inherited() const
    {
        static const std::regex entry(R"((\d+) -> (.*)$)");
        static const std::regex ownListing(R"(/proc/\d+/fd)");
        std::vector<std::string> inherited;
        std::ifstream in(FdsFile());
        for (std::string line; std::getline(in, line);) {
            std::smatch m;
            if (!std::regex_search(line, m, entry) || std::stoi(m[1].str()) <= 2 ||
                std::regex_match(m[2].str(), ownListing))
                continue;
            inherited.push_back(m[1].str() + " -> " + m[2].str());
        }
        return inherited;
    }
};
