/*
 * Reads the executable's path from its /proc link and cuts it after the last slash to get the
 * folder.
 */
#include "module_path.h"

#include <unistd.h>

#include <vector>

std::string GetExecutablePath()
{
    // The link's length is not known in advance; grow the buffer until the text fits.
    std::vector<char> buffer(256);
    for (;;) {
        const ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (n < 0)
            return {};
        // readlink cuts silently, so a full buffer may hold a partial path: 256 bytes returned
        // means another try with 512.
        if (static_cast<size_t>(n) < buffer.size())
            return std::string(buffer.data(), static_cast<size_t>(n));
        if (buffer.size() >= (1u << 20))
            return {};
        buffer.resize(buffer.size() * 2);
    }
}

std::string FolderOfPath(const std::string& path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return {};
    return path.substr(0, slash + 1);
}

std::string GetExecutableFolder()
{
    return FolderOfPath(GetExecutablePath());
}
