/*
 * Converts between a clip's two names by adding or stripping one suffix, and moves the file from
 * one to the other in a fixed order: sync the data, rename, sync the folder.
 */
#include "clip_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace {

// The descriptor is closed even when fsync fails, and either failure gives false.
bool SyncPath(const std::string& path, int flags)
{
    const int fd = open(path.c_str(), flags | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = fsync(fd) == 0;
    return close(fd) == 0 && ok;
}

// "/v/a.avi" gives "/v", "/a.avi" gives "/", and a bare "a.avi" gives ".".
std::string FolderOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

std::string UnfinishedClipPath(const std::string& finalPath) { return finalPath + kUnfinishedClipSuffix; }

std::string FinalClipPath(const std::string& unfinishedPath)
{
    const size_t n = std::strlen(kUnfinishedClipSuffix);
    // A path that is nothing but the suffix is refused too, and the size test keeps the
    // subtraction from wrapping.
    if (unfinishedPath.size() <= n || unfinishedPath.compare(unfinishedPath.size() - n, n, kUnfinishedClipSuffix) != 0)
        return {};
    return unfinishedPath.substr(0, unfinishedPath.size() - n);
}

bool SyncFile(const std::string& path) { return SyncPath(path, O_RDONLY); }

bool FinishClipFile(const std::string& unfinishedPath, const std::string& finalPath, std::string* error)
{
    auto fail = [&](const char* what) {
        if (error)
            *error = std::string(what) + ": " + std::strerror(errno);
        return false;
    };
    if (!SyncFile(unfinishedPath))
        return fail("the clip cannot be written to the disk");
    // rename replaces a file already at finalPath, and works only within one file system.
    if (std::rename(unfinishedPath.c_str(), finalPath.c_str()) != 0)
        return fail("the clip cannot be given its name");
    // The rename itself is kept only once the folder is on the disk; a failure here loses
    // nothing that is not already written.
    SyncPath(FolderOf(finalPath), O_RDONLY | O_DIRECTORY);
    return true;
}
