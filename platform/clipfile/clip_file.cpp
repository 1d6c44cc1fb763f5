/*
 * Brings a finished clip from its unfinished name to its final one, and decides which folder
 * entries count as clip files at all. Both finishing functions sync the data, rename, then sync
 * the folder: one replaces what has the final name, the other steps through alternative names
 * until one is free. The second syncs through OpenOwnClipFile, which classifies the already open
 * descriptor with the same test that KindOfClipPath applies to a path. Failures travel in errno,
 * so its value has to survive until the message is built or the caller reads it.
 */
#include "clip_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

#include "clip_storage.h"

namespace {

bool SyncPath(const std::string& path, int flags)
{
    const int fd = open(path.c_str(), flags | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = fsync(fd) == 0;
    return close(fd) == 0 && ok;
}

// "clips/a.avi" gives "clips", "/a.avi" gives "/" and a bare "a.avi" gives ".", so the result can
// always be opened as a folder.
std::string FolderOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

bool SyncClipFile(const std::string& path)
{
    // Synced through a descriptor that cannot have followed a link to somewhere else.
    const int fd = OpenOwnClipFile(path, O_RDONLY);
    if (fd < 0)
        return false;
    const bool ok = fsync(fd) == 0;
    return close(fd) == 0 && ok;
}

}  // namespace

std::string UnfinishedClipPath(const std::string& finalPath) { return finalPath + kUnfinishedClipSuffix; }

std::string FinalClipPath(const std::string& unfinishedPath)
{
    const size_t n = std::strlen(kUnfinishedClipSuffix);
    // A path that is nothing but the suffix is refused too, since its final name would be empty.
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
    // The data must be on the disk before the rename; otherwise a power cut could leave the final
    // name on an incomplete file.
    if (!SyncFile(unfinishedPath))
        return fail("the clip cannot be written to the disk");
    if (std::rename(unfinishedPath.c_str(), finalPath.c_str()) != 0)
        return fail("the clip cannot be given its name");
    // The rename itself is kept only once the folder is on the disk; a failure here loses
    // nothing that is not already written.
    SyncPath(FolderOf(finalPath), O_RDONLY | O_DIRECTORY);
    return true;
}

ClipFileKind KindOfClipFile(const struct stat& st)
{
    if (S_ISLNK(st.st_mode))
        return ClipFileKind::Link;
    if (!S_ISREG(st.st_mode))
        return ClipFileKind::NotAFile;
    // A count of 0, an open file whose last name was removed, also ends up as SeveralNames and is
    // refused.
    return st.st_nlink == 1 ? ClipFileKind::Own : ClipFileKind::SeveralNames;
}

ClipFileKind KindOfClipPath(const std::string& path, struct stat* out)
{
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0)
        return ClipFileKind::Missing;
    if (out)
        *out = st;
    return KindOfClipFile(st);
}

const char* ClipFileKindText(ClipFileKind kind)
{
    switch (kind) {
    case ClipFileKind::Own:
        return "a clip file";
    case ClipFileKind::Link:
        return "a symbolic link";
    case ClipFileKind::SeveralNames:
        return "a file with other hard links";
    case ClipFileKind::NotAFile:
        return "not a regular file";
    case ClipFileKind::Missing:
        break;
    }
    return "not found";
}

int OpenOwnClipFile(const std::string& path, int flags, ClipFileKind* kind, struct stat* out)
{
    auto refuse = [&](ClipFileKind k) {
        if (kind)
            *kind = k;
        return -1;
    };
    const int fd = open(path.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    // A folder opened read-only does not fail here; the fstat check below turns it away.
    if (fd < 0)
        return refuse(errno == ELOOP                     ? ClipFileKind::Link
                      : errno == ENXIO || errno == EISDIR ? ClipFileKind::NotAFile
                                                          : ClipFileKind::Missing);
    struct stat st {};
    // Asking the descriptor and not the path means that an entry swapped after the open cannot
    // change the answer.
    const ClipFileKind k = fstat(fd, &st) == 0 ? KindOfClipFile(st) : ClipFileKind::Missing;
    if (k != ClipFileKind::Own) {
        close(fd);
        return refuse(k);
    }
    // Reads and writes of a regular file never block anyway; the flag only kept a FIFO's open
    // from waiting. It is cleared so that nothing later depends on it.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    if (kind)
        *kind = k;
    if (out)
        *out = st;
    return fd;
}

bool RenameWithoutReplacing(const std::string& from, const std::string& to)
{
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    // A file system without the flag: a second name fails when to is taken, then the first goes.
    if (link(from.c_str(), to.c_str()) != 0)
        return false;
    // If the old name cannot be removed, the new one is taken back so the file keeps a single
    // name; errno is saved because that second unlink may overwrite it.
    if (unlink(from.c_str()) != 0) {
        const int saved = errno;
        unlink(to.c_str());
        errno = saved;
        return false;
    }
    return true;
}

std::string AlternativeClipPath(const std::string& path, unsigned n)
{
    if (n == 0)
        return path;
    const size_t slash = path.rfind('/');
    const size_t nameAt = slash == std::string::npos ? 0 : slash + 1;
    const std::string name = path.substr(nameAt);
    const size_t dot = name.rfind('.');
    // A leading dot starts no extension: ".avi" is all stem, and a number goes after it.
    const size_t stemEnd = dot == std::string::npos || dot == 0 ? name.size() : dot;
    unsigned room = 0;
    if (IsAutomaticClipName(name)) {
        const unsigned ms = unsigned(std::stoul(name.substr(stemEnd - 3, 3)));
        room = 999 - ms;
        // With milliseconds 997 the room is 2: n = 1 and 2 give 998 and 999, then n = 3 keeps 997
        // and appends "-2" (3 - 2 + 1).
        if (n <= room) {
            char digits[4];
            std::snprintf(digits, sizeof digits, "%03u", ms + n);
            return path.substr(0, nameAt) + name.substr(0, stemEnd - 3) + digits + name.substr(stemEnd);
        }
    }
    return path.substr(0, nameAt) + name.substr(0, stemEnd) + "-" + std::to_string(n - room + 1) +
           name.substr(stemEnd);
}

std::string FinishClipFileUnderFreeName(const std::string& unfinishedPath, const std::string& finalPath,
                                        std::string* error)
{
    auto fail = [&](const char* what) {
        if (error)
            *error = std::string(what) + ": " + std::strerror(errno);
        return std::string();
    };
    if (!SyncClipFile(unfinishedPath))
        return fail("the clip cannot be written to the disk");
    constexpr unsigned kNames = 10000;
    for (unsigned n = 0; n < kNames; ++n) {
        const std::string candidate = AlternativeClipPath(finalPath, n);
        if (RenameWithoutReplacing(unfinishedPath, candidate)) {
            SyncPath(FolderOf(candidate), O_RDONLY | O_DIRECTORY);
            return candidate;
        }
        // Only a taken name is worth another try; any other error would meet the next candidate as
        // well.
        if (errno != EEXIST)
            return fail("the clip cannot be given its name");
    }
    // Set anew so that the message and the caller both see the reason as a taken name.
    errno = EEXIST;
    return fail("no free name is left for the clip");
}
