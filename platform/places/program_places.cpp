/*
 * Derives the places of the profile, recordings, stills, help page and the names of locks from a
 * few facts about the running program. ThisProgramsPlaceFacts gathers the facts, RunsFromOwnFolder
 * turns them into one decision, and the profile and default folder functions branch on it. The
 * overloads without facts gather them afresh on each call. NormalPath gives the common spelling
 * that path comparisons and lock names rest on. An empty text stands for a place that cannot be
 * named, and only MakeDefaultFolder changes anything on disk.
 */
#include "program_places.h"

#include <unistd.h>

#include <QStandardPaths>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "module_path.h"
#include "profile_file.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kProfileName = "Suvane.ini";
constexpr const char* kOwnSubfolder = "Suvane/";

std::string Env(const char* name)
{
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

std::string WithSlash(std::string folder)
{
    if (!folder.empty() && folder.back() != '/')
        folder += '/';
    return folder;
}

}  // namespace

// Errors give a weaker answer instead of a failure: the text as it came when it cannot be made
// absolute, or a path tidied as text only when its links cannot be followed. The file itself need
// not exist yet.
std::string NormalPath(const std::string& path)
{
    std::error_code ec;
    const fs::path absolute = fs::absolute(path, ec);
    if (ec)
        return path;
    const fs::path normal = fs::weakly_canonical(absolute, ec);
    return ec ? absolute.lexically_normal().string() : normal.string();
}

namespace {

// Without such a standard folder $HOME takes its place: "/home/u" gives "/home/u/Suvane/". With
// neither, the text is empty and callers must be ready for that.
std::string UserFolderOrHome(QStandardPaths::StandardLocation location)
{
    const QString folder = QStandardPaths::writableLocation(location);
    if (!folder.isEmpty())
        return WithSlash(folder.toStdString()) + kOwnSubfolder;
    const std::string home = Env("HOME");
    return home.empty() ? std::string() : WithSlash(home) + kOwnSubfolder;
}

std::string DefaultFolder(const PlaceFacts& facts, QStandardPaths::StandardLocation location)
{
    if (RunsFromOwnFolder(facts))
        return facts.executableFolder;
    return UserFolderOrHome(location);
}

}  // namespace

PlaceFacts ThisProgramsPlaceFacts()
{
    PlaceFacts facts;
    facts.executableFolder = GetExecutableFolder();
    // An unknown folder leaves both flags false, and RunsFromOwnFolder then answers as for an
    // installed program.
    if (!facts.executableFolder.empty()) {
        facts.executableFolderWritable = ::access(facts.executableFolder.c_str(), W_OK) == 0;
        std::error_code ec;
        // With the error code a data folder that is missing or cannot be examined counts as absent
        // instead of throwing.
        facts.installedTree = fs::is_directory(InstalledDataFolder(facts.executableFolder), ec);
    }
    facts.configHome = Env("XDG_CONFIG_HOME");
    facts.home = Env("HOME");
    return facts;
}

bool RunsFromOwnFolder(const PlaceFacts& facts)
{
    // An installed tree counts as installed also where its user may write into it (root, or
    // a prefix in the user's home): the profile then never lands among the programs.
    return !facts.executableFolder.empty() && facts.executableFolderWritable && !facts.installedTree;
}

std::string ChooseProfilePath(const PlaceFacts& facts, const std::string& explicitProfile)
{
    // Made absolute at once, so a later change of the current folder does not move the profile.
    // Links are not followed here; the path keeps the name the user gave.
    if (!explicitProfile.empty()) {
        std::error_code ec;
        const fs::path absolute = fs::absolute(explicitProfile, ec);
        return ec ? std::string() : absolute.lexically_normal().string();
    }
    if (RunsFromOwnFolder(facts))
        return facts.executableFolder + kProfileName;
    // A relative $XDG_CONFIG_HOME is invalid and to be ignored.
    std::string configHome = facts.configHome;
    // With $HOME "/home/u" the fallback leads to "/home/u/.config/suvane/Suvane.ini".
    if (configHome.empty() || configHome.front() != '/')
        configHome = facts.home.empty() ? std::string() : WithSlash(facts.home) + ".config";
    if (configHome.empty())
        return {};
    return WithSlash(configHome) + "suvane/" + kProfileName;
}

bool IsProfileBesideExecutable(const PlaceFacts& facts, const std::string& profilePath)
{
    if (facts.executableFolder.empty() || profilePath.empty())
        return false;
    return NormalPath(profilePath) == NormalPath(facts.executableFolder + kProfileName);
}

std::string PathDigest(const std::string& text)
{
    // FNV-1a, 64 bits: stable across runs and builds, which std::hash need not be.
    uint64_t hash = 14695981039346656037ull;
    // The bytes must be unsigned: a negative char would be sign-extended to 64 bits and change the
    // digest of a path with non-ASCII letters. The product wraps modulo 2^64, as the hash intends.
    for (const unsigned char c : text) {
        hash ^= c;
        hash *= 1099511628211ull;
    }
    // 16 digits and the closing NUL; the zero padding keeps the length the same for small hashes.
    char digits[17];
    std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(hash));
    return digits;
}

std::string LockNameForProfile(const std::string& baseName, const std::string& profilePath)
{
    // Without a profile the copy shares its locks with nobody.
    if (profilePath.empty())
        return baseName + ".p" + std::to_string(::getpid());
    return baseName + "." + PathDigest(NormalPath(profilePath));
}

std::string DefaultRecordingFolder(const PlaceFacts& facts)
{
    return DefaultFolder(facts, QStandardPaths::MoviesLocation);
}

std::string DefaultStillFolder(const PlaceFacts& facts) { return DefaultFolder(facts, QStandardPaths::PicturesLocation); }

std::string DefaultRecordingFolder() { return DefaultRecordingFolder(ThisProgramsPlaceFacts()); }

std::string DefaultStillFolder() { return DefaultStillFolder(ThisProgramsPlaceFacts()); }

std::string AutoRecordingFolder(const PlaceFacts& facts, const std::string& folderText)
{
    if (!folderText.empty() || RunsFromOwnFolder(facts))
        return folderText;
    return DefaultRecordingFolder(facts);
}

std::string AutoRecordingFolder(const std::string& folderText)
{
    return AutoRecordingFolder(ThisProgramsPlaceFacts(), folderText);
}

std::string DefaultVideoFile(const PlaceFacts& facts)
{
    constexpr const char* kName = "capture.avi";
    // The bare name is relative, so it is taken against the current folder when opened.
    return RunsFromOwnFolder(facts) ? std::string(kName) : DefaultRecordingFolder(facts) + kName;
}

std::string DefaultVideoFile() { return DefaultVideoFile(ThisProgramsPlaceFacts()); }

void MakeDefaultFolder(const PlaceFacts& facts, const std::string& folder)
{
    if (RunsFromOwnFolder(facts) || folder.empty())
        return;
    // The slash makes "x" and "x/" compare equal: for a folder that does not exist yet,
    // normalising keeps a trailing slash, and the default folders have one.
    const std::string wanted = NormalPath(WithSlash(folder));
    for (const std::string& own : {DefaultRecordingFolder(facts), DefaultStillFolder(facts)}) {
        if (!own.empty() && NormalPath(own) == wanted)
            MakeMissingFolders(own);
    }
}

void MakeDefaultFolder(const std::string& folder) { MakeDefaultFolder(ThisProgramsPlaceFacts(), folder); }

std::string InstalledDataFolder(const std::string& executableFolder)
{
    return WithSlash(executableFolder) + SUVANE_DATA_FROM_BIN + "/";
}

std::string HelpPagePath() { return HelpPagePath(GetExecutableFolder()); }

std::string HelpPagePath(const std::string& folder)
{
    if (folder.empty())
        return {};
    // Joined without a separator, so folder must end in "/".
    const std::string beside = folder + "help.htm";
    std::error_code ec;
    if (fs::exists(beside, ec))
        return beside;
    const std::string installed = InstalledDataFolder(folder) + "help.htm";
    return fs::exists(installed, ec) ? installed : beside;
}
