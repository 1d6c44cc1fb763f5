// The [Sources] section: read as a hand-written file gives it, written back as it reads, and
// private to its owner as soon as it holds a password.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "source_profile.h"

namespace {

struct Folder {
    std::filesystem::path path = std::filesystem::temp_directory_path() / ("suvane-sources-" + std::to_string(::getpid()));
    Folder() { std::filesystem::create_directories(path); }
    ~Folder() { std::filesystem::remove_all(path); }
};

mode_t ModeOf(const std::filesystem::path& p)
{
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st.st_mode & 0777;
}

}  // namespace

TEST(SourceProfile, ReadsAHandWrittenSection)
{
    const ProfileSnapshot profile(
        "[Sources]\nCount=4\nName0=玄関\nUri0=rtsp://192.168.1.20:554/stream1\nName1=過去の映像\n"
        "Uri1=file:///home/user/clip.avi\nName2=no uri\nUri3=rtsp://u:p@cam/x\n");
    const std::vector<SourceEntry> read = ReadSources(profile);
    const std::vector<SourceEntry> expected{
        {L"玄関", "rtsp://192.168.1.20:554/stream1"},
        {L"過去の映像", "file:///home/user/clip.avi"},
        {L"rtsp://cam/x", "rtsp://u:p@cam/x"},   // unnamed: named by its URI, credentials out
    };
    EXPECT_EQ(read, expected);

    EXPECT_TRUE(ReadSources(ProfileSnapshot("[Sources]\nCount=-5\n")).empty());
    std::string many = "[Sources]\nCount=2147483647\n";
    for (int k = 0; k < 100; ++k)
        many += "Uri" + std::to_string(k) + "=/v" + std::to_string(k) + ".avi\n";
    EXPECT_EQ(ReadSources(ProfileSnapshot(many)).size(), size_t(kMaxSources)) << "a huge count is bounded";
}

TEST(SourceProfile, WritesWhatReadsBackAndKeepsAPasswordPrivate)
{
    Folder folder;
    const std::filesystem::path path = folder.path / "Suvane.ini";
    std::ofstream(path) << "[Config]\nBeep=1\n";
    ::chmod(path.c_str(), 0644);
    const ProfileFile profile(path.string());

    const std::vector<SourceEntry> plain{{L"庭", "http://cam.local/video.mjpg"}};
    ASSERT_TRUE(WriteSources(profile, plain));
    EXPECT_EQ(ReadSources(profile), plain);
    EXPECT_EQ(ModeOf(path), mode_t(0644)) << "no secret, the user's mode stays";

    const std::vector<SourceEntry> secret{{L"庭", "http://cam.local/video.mjpg"}, {L"玄関", "rtsp://admin:hunter22@10.0.0.2/s"}};
    ASSERT_TRUE(WriteSources(profile, secret));
    EXPECT_EQ(ReadSources(profile), secret);
    EXPECT_EQ(ModeOf(path), mode_t(0600));
    EXPECT_EQ(profile.GetInt("Config", "Beep", 0), 1) << "the other settings stay";

    // A new profile holding a password never exists readable by others.
    const std::filesystem::path fresh = folder.path / "fresh.ini";
    ASSERT_TRUE(WriteSources(ProfileFile(fresh.string()), secret));
    EXPECT_EQ(ModeOf(fresh), mode_t(0600));
}
