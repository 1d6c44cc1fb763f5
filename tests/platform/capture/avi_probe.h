// Test support: what a reader that no one here wrote (Debian's ffprobe) finds in a video file,
// and ways to run out of disk space (a file-size limit, a small tmpfs).
#pragma once

#include <sys/mount.h>
#include <sys/resource.h>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <unistd.h>

struct AviProbe {
    bool readable = false;       // ffprobe opened the file and found a video stream
    std::string codec;           // codec_name of the first video stream
    int width = 0;
    int height = 0;
    double frameRate = 0;        // r_frame_rate
    double duration = -1;        // the stream's duration in seconds (-1: none given)
    long frames = -1;            // frames decoded by counting (nb_read_frames)
    std::string output;          // what ffprobe printed, for failure messages
};

inline std::string RunCommand(const std::string& command, int* status = nullptr)
{
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0)
            out.append(buf, n);
        const int rc = pclose(p);
        if (status)
            *status = rc;
    } else if (status) {
        *status = -1;
    }
    return out;
}

inline std::string ShellQuote(const std::string& s)
{
    std::string q = "'";
    for (char c : s)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

inline AviProbe ProbeAvi(const std::string& path)
{
    AviProbe probe;
    int status = 0;
    probe.output = RunCommand("ffprobe -v error -select_streams v:0 -count_frames -show_entries "
                              "stream=codec_name,width,height,r_frame_rate,duration,nb_read_frames "
                              "-of default=noprint_wrappers=1 " + ShellQuote(path) + " 2>&1",
                              &status);
    std::map<std::string, std::string> kv;
    size_t at = 0;
    while (at < probe.output.size()) {
        size_t end = probe.output.find('\n', at);
        if (end == std::string::npos)
            end = probe.output.size();
        const std::string line = probe.output.substr(at, end - at);
        if (size_t eq = line.find('='); eq != std::string::npos)
            kv[line.substr(0, eq)] = line.substr(eq + 1);
        at = end + 1;
    }
    if (status != 0 || !kv.count("codec_name"))
        return probe;
    probe.readable = true;
    probe.codec = kv["codec_name"];
    probe.width = std::atoi(kv["width"].c_str());
    probe.height = std::atoi(kv["height"].c_str());
    const std::string rate = kv["r_frame_rate"];
    if (size_t slash = rate.find('/'); slash != std::string::npos && std::atof(rate.c_str() + slash + 1) > 0)
        probe.frameRate = std::atof(rate.c_str()) / std::atof(rate.c_str() + slash + 1);
    if (kv.count("duration") && kv["duration"] != "N/A")
        probe.duration = std::atof(kv["duration"].c_str());
    if (kv.count("nb_read_frames") && kv["nb_read_frames"] != "N/A")
        probe.frames = std::atol(kv["nb_read_frames"].c_str());
    return probe;
}

// What ffmpeg says while decoding every frame of a file; empty when nothing went wrong.
inline std::string DecodeErrors(const std::string& path)
{
    int status = 0;
    std::string out = RunCommand("ffmpeg -nostdin -v error -i " + ShellQuote(path) + " -f null - 2>&1", &status);
    return status == 0 ? out : out + " (exit status " + std::to_string(status) + ")";
}

// The container's duration in seconds as ffprobe reads it (-1: none given), for containers
// such as Matroska that give none per stream.
inline double ContainerDuration(const std::string& path)
{
    const std::string out =
        RunCommand("ffprobe -v error -show_entries format=duration -of csv=p=0 " + ShellQuote(path) + " 2>/dev/null");
    return out.empty() || out.rfind("N/A", 0) == 0 ? -1 : std::atof(out.c_str());
}

// Milliseconds since 2000-01-01 of a time-stamped name "YYYY-MM-DD-hh-mm-ss-mmm.ext" (local
// time, no leap seconds), for checking how far apart two clips started; -1 for another name.
inline long long TimestampNameMs(const std::string& name)
{
    int y, mo, d, h, mi, s, ms;
    char tail[8] = {};
    if (std::sscanf(name.c_str(), "%4d-%2d-%2d-%2d-%2d-%2d-%3d%7s", &y, &mo, &d, &h, &mi, &s, &ms, tail) != 8 ||
        name.size() != 27)
        return -1;
    static const int before[] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
    long long days = 0;
    for (int year = 2000; year < y; ++year)
        days += (year % 4 == 0 && (year % 100 != 0 || year % 400 == 0)) ? 366 : 365;
    days += before[(mo - 1) % 12] + (d - 1) + ((mo > 2 && y % 4 == 0 && (y % 100 != 0 || y % 400 == 0)) ? 1 : 0);
    return (((days * 24 + h) * 60 + mi) * 60 + s) * 1000LL + ms;
}

// While it lives, no file of this process may grow beyond `bytes` (writes beyond fail with
// EFBIG instead of raising SIGXFSZ), as on a disk that is full.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &m_old);
        m_oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = m_old;
        limit.rlim_cur = bytes;
        m_ok = setrlimit(RLIMIT_FSIZE, &limit) == 0;
    }
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &m_old);
        std::signal(SIGXFSZ, m_oldHandler);
    }
    bool Ok() const { return m_ok; }

private:
    rlimit m_old{};
    void (*m_oldHandler)(int) = SIG_DFL;
    bool m_ok = false;
};

// A tmpfs of `size` mounted on a fresh folder (root only); Ok() is false where mounting is not
// allowed, and the test is then skipped.
class SmallTmpfs {
public:
    SmallTmpfs(const std::filesystem::path& dir, const std::string& size) : m_dir(dir)
    {
        std::filesystem::create_directories(dir);
        m_ok = mount("tmpfs", dir.c_str(), "tmpfs", 0, ("size=" + size).c_str()) == 0;
    }
    ~SmallTmpfs()
    {
        if (m_ok)
            umount2(m_dir.c_str(), MNT_DETACH);
        std::error_code ec;
        std::filesystem::remove_all(m_dir, ec);
    }
    bool Ok() const { return m_ok; }
    const std::filesystem::path& Dir() const { return m_dir; }

private:
    std::filesystem::path m_dir;
    bool m_ok = false;
};

// While it lives, folder is read-only through its path, as a folder on a file system mounted
// read-only is, for root too: a read-only bind mount of the folder over itself. Files opened
// before keep being written through their descriptors. Ok() is false where mounting is not
// allowed, and the test is then skipped; Release() makes the folder writable again.
class ReadOnlyFolder {
public:
    explicit ReadOnlyFolder(const std::filesystem::path& folder) : m_folder(folder)
    {
        if (mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) != 0)
            return;
        m_mounted = true;
        m_ok = mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
    }
    ~ReadOnlyFolder() { Release(); }
    bool Ok() const { return m_ok; }
    void Release()
    {
        if (m_mounted)
            umount2(m_folder.c_str(), MNT_DETACH);
        m_mounted = false;
    }

private:
    std::filesystem::path m_folder;
    bool m_mounted = false;
    bool m_ok = false;
};

// A fresh folder under the temporary directory, removed with everything in it.
class TempDir {
public:
    explicit TempDir(const std::string& tag)
    {
        std::string pattern = (std::filesystem::temp_directory_path() / ("suvane-" + tag + "-XXXXXX")).string();
        if (mkdtemp(pattern.data()))
            m_path = pattern;
    }
    ~TempDir()
    {
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
    }
    const std::filesystem::path& Path() const { return m_path; }
    std::string operator/(const std::string& name) const { return (m_path / name).string(); }

private:
    std::filesystem::path m_path;
};
