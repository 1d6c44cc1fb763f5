// Where the profile, the help page and the default folders of recordings are found, for a
// program in a folder of its own and for an installed one.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <vector>

#include "module_path.h"
#include "program_places.h"

namespace fs = std::filesystem;

namespace {

struct TempDir {
    fs::path path;
    TempDir()
    {
        // mkdtemp replaces the X characters in place, so it needs a writable string, which must be
        // a named variable here.
        std::string templ = (fs::temp_directory_path() / "suvane-places-XXXXXX").string();
        path = ::mkdtemp(templ.data());
    }
    // Removes the folder with all its content, also when an assertion leaves the test early.
    ~TempDir() { fs::remove_all(path); }
    // The places code works with folder texts that end in a slash, while fs::path gives none; the
    // tests join names to this directly.
    std::string Folder() const { return path.string() + "/"; }
};

// Builds the facts by hand, so a test can pose as root, as an installed program or as a user
// without a home, whatever machine it runs on.
PlaceFacts Facts(bool writable, bool installed, std::string configHome = "/home/u/.cfg", std::string home = "/home/u")
{
    PlaceFacts facts;
    facts.executableFolder = "/opt/suvane/bin/";
    facts.executableFolderWritable = writable;
    facts.installedTree = installed;
    facts.configHome = std::move(configHome);
    facts.home = std::move(home);
    return facts;
}

TEST(ProfilePlace, BesideAnExecutableOfItsOwnElsePerUser)
{
    struct Case {
        const char* what;
        PlaceFacts facts;
        const char* expected;
    };
    // Two conditions put the profile beside the program: a writable folder and no installed tree.
    // Root can write to an installed tree, so being writable is not enough. The per-user path
    // needs an absolute configHome, else home plus .config, and is empty without either.
    const Case cases[] = {
        {"own writable folder", Facts(true, false), "/opt/suvane/bin/Suvane.ini"},
        {"folder not writable", Facts(false, false), "/home/u/.cfg/suvane/Suvane.ini"},
        {"installed tree, writable for root", Facts(true, true), "/home/u/.cfg/suvane/Suvane.ini"},
        {"installed tree", Facts(false, true), "/home/u/.cfg/suvane/Suvane.ini"},
        {"XDG_CONFIG_HOME unset", Facts(false, true, ""), "/home/u/.config/suvane/Suvane.ini"},
        {"XDG_CONFIG_HOME with a slash", Facts(false, true, "/c/"), "/c/suvane/Suvane.ini"},
        {"relative XDG_CONFIG_HOME is ignored", Facts(false, true, "cfg"), "/home/u/.config/suvane/Suvane.ini"},
        {"no home at all", Facts(false, true, "", ""), ""},
        {"executable's folder unknown", [] {
             // The writable flag stays true while the folder is empty. The profile must still go
             // to the per-user place and not to a bare file name.
             PlaceFacts f = Facts(true, false);
             f.executableFolder.clear();
             return f;
         }(), "/home/u/.cfg/suvane/Suvane.ini"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ChooseProfilePath(c.facts, ""), c.expected) << c.what;
}

TEST(ProfilePlace, ExplicitProfileWinsAndIsMadeAbsolute)
{
    const std::string cwd = fs::current_path().string();
    // An explicit path wins over both kinds of facts. It is cleaned of "." and "..", and a
    // relative one is taken from the current folder.
    EXPECT_EQ(ChooseProfilePath(Facts(true, false), "/etc/../srv/cam1.ini"), "/srv/cam1.ini");
    EXPECT_EQ(ChooseProfilePath(Facts(false, true), "cams/./two.ini"), cwd + "/cams/two.ini");
}

TEST(LockNames, OneNamePerProfileFileWhereverItLies)
{
    TempDir dir;
    // The folder a/sub has to exist for the spelling a/sub/../Suvane.ini to lead to the file on
    // disk.
    fs::create_directories(dir.path / "a/sub");
    fs::create_directories(dir.path / "b");
    std::ofstream(dir.path / "a/Suvane.ini") << "[Config]\n";
    std::ofstream(dir.path / "b/Suvane.ini") << "[Config]\n";
    fs::create_symlink(dir.path / "a/Suvane.ini", dir.path / "link.ini");

    // Every spelling of one file gives one name, and so do the same names asked again.
    const std::string a = LockNameForProfile("_SUVANE_MUTEX", dir.Folder() + "a/Suvane.ini");
    // The link has another file name and another folder, so the lock name must come from the file
    // it leads to and not from the text of the path.
    for (const std::string& spelling : {dir.Folder() + "a/sub/../Suvane.ini", dir.Folder() + "a/./Suvane.ini",
                                        dir.Folder() + "link.ini", dir.Folder() + "a/Suvane.ini"})
        EXPECT_EQ(LockNameForProfile("_SUVANE_MUTEX", spelling), a) << spelling;

    // Copies each with the profile beside its own executable, and copies with profiles
    // anywhere else, all have names of their own.
    std::set<std::string> names;
    // Some of these profiles are not created, such as a/sub/Suvane.ini and cam1.ini. A name is
    // still needed for them, because a program may take its lock before its profile is first
    // written.
    for (const std::string& profile : {dir.Folder() + "a/Suvane.ini", dir.Folder() + "b/Suvane.ini",
                                       dir.Folder() + "a/sub/Suvane.ini", dir.Folder() + "cam1.ini",
                                       std::string("/home/u/.config/suvane/Suvane.ini")}) {
        for (const char* base : {"_SUVANE_MUTEX", "_SUVANE_MUTEX2"}) {
            const std::string name = LockNameForProfile(base, profile);
            // rfind with position 0 looks for a match at the very start, so this checks that the
            // name begins with the base and a dot.
            EXPECT_EQ(name.rfind(std::string(base) + ".", 0), 0u) << name;
            EXPECT_NE(name, base) << profile;
            EXPECT_EQ(name.find('/'), std::string::npos) << name;   // a valid shared-memory name
            names.insert(name);
        }
    }
    // Five profiles times two bases. The set drops duplicates, so a count of 10 shows that no two
    // names are the same.
    EXPECT_EQ(names.size(), 10u);

    // Without a profile, the name is this process's own.
    const std::string none = LockNameForProfile("_SUVANE_MUTEX", "");
    // The process id keeps two programs without a profile from sharing one lock.
    EXPECT_NE(none.find(std::to_string(::getpid())), std::string::npos) << none;
    EXPECT_EQ(names.count(none), 0u);
}

// Runs with HOME and XDG_CONFIG_HOME pointed at a folder of the test, restored afterwards.
class UserFolders : public ::testing::Test {
protected:
    // Both values have to be saved before setenv, or TearDown would put the test's own folders
    // back.
    void SetUp() override
    {
        Save("HOME");
        Save("XDG_CONFIG_HOME");
        ::setenv("HOME", home.path.c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (home.path / ".config").c_str(), 1);
    }
    void TearDown() override
    {
        // No value means the variable was not set and is removed again; a variable that was set
        // but empty returns as empty.
        for (const auto& [name, value] : saved)
            value ? ::setenv(name.c_str(), value->c_str(), 1) : ::unsetenv(name.c_str());
    }
    void Save(const std::string& name)
    {
        // The text is copied at once, since a later setenv may make the pointer from getenv
        // invalid.
        const char* v = std::getenv(name.c_str());
        saved.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
    }
    // gtest makes a new fixture for each test, so each one starts with an empty home folder.
    TempDir home;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved;
};

TEST_F(UserFolders, InstalledProgramRecordsIntoTheUsersVideosAndPictures)
{
    fs::create_directories(home.path / ".config");
    // $HOME stands in the file as plain text and the code under test has to replace it. The names
    // differ from the usual Videos and Pictures, so the result shows that the file was read.
    std::ofstream(home.path / ".config" / "user-dirs.dirs")
        << "XDG_VIDEOS_DIR=\"$HOME/Filme\"\nXDG_PICTURES_DIR=\"$HOME/Bilder\"\n";
    fs::create_directories(home.path / "Filme");
    fs::create_directories(home.path / "Bilder");

    // These facts name /home/u as the home, yet the folders expected below lie in the test's home:
    // the user's media folders come from the environment and not from the facts.
    const PlaceFacts installed = Facts(false, true);
    EXPECT_EQ(DefaultRecordingFolder(installed), home.Folder() + "Filme/Suvane/");
    EXPECT_EQ(DefaultStillFolder(installed), home.Folder() + "Bilder/Suvane/");
    // Named, not made: nothing is created before something is saved.
    EXPECT_FALSE(fs::exists(home.path / "Filme" / "Suvane"));

    const PlaceFacts own = Facts(true, false);
    EXPECT_EQ(DefaultRecordingFolder(own), "/opt/suvane/bin/");
    EXPECT_EQ(DefaultStillFolder(own), "/opt/suvane/bin/");

    // The folder texts of the profile and of the video dialog.
    EXPECT_EQ(AutoRecordingFolder(installed, ""), home.Folder() + "Filme/Suvane/");
    // A text that is given passes through unchanged, even a relative one; just the empty text is
    // filled in, and for an installed program alone.
    EXPECT_EQ(AutoRecordingFolder(installed, "clips"), "clips");
    EXPECT_EQ(AutoRecordingFolder(own, ""), "");
    EXPECT_EQ(AutoRecordingFolder(own, "/srv/clips"), "/srv/clips");
    EXPECT_EQ(DefaultVideoFile(installed), home.Folder() + "Filme/Suvane/capture.avi");
    EXPECT_EQ(DefaultVideoFile(own), "capture.avi");
}

TEST_F(UserFolders, OnlyTheDefaultFoldersOfAnInstalledProgramAreMadeForTheUser)
{
    // There is no user-dirs.dirs in this test's home, so the defaults fall back to Videos and
    // Pictures.
    const PlaceFacts installed = Facts(false, true);
    const PlaceFacts own = Facts(true, false);
    const fs::path videos = home.path / "Videos" / "Suvane";
    const fs::path pictures = home.path / "Pictures" / "Suvane";

    MakeDefaultFolder(own, videos.string());   // a program of its own folder makes none
    // A folder that is not one of the two defaults is left alone, so a mistyped path in the
    // profile does not become a new folder.
    MakeDefaultFolder(installed, (home.path / "elsewhere").string());
    MakeDefaultFolder(installed, "");
    // Looks at the parent, so that a call which made just Videos would be noticed too.
    EXPECT_FALSE(fs::exists(home.path / "Videos"));
    EXPECT_FALSE(fs::exists(home.path / "elsewhere"));

    // Videos does not exist yet either, so the missing parent has to be made along with the
    // folder.
    MakeDefaultFolder(installed, DefaultRecordingFolder(installed));
    EXPECT_TRUE(fs::is_directory(videos));
    MakeDefaultFolder(installed, pictures.string());   // also named without the trailing "/"
    EXPECT_TRUE(fs::is_directory(pictures));
}

TEST(HelpPage, BesideTheExecutableFirstThenTheInstalledDataFolder)
{
    TempDir prefix;
    const std::string bin = prefix.Folder() + "bin/";
    fs::create_directories(bin);
    // With no page anywhere the path beside the program is still returned, so a caller gets a path
    // that may not exist.
    EXPECT_EQ(HelpPagePath(bin), bin + "help.htm") << "neither: the page beside, as before";

    const std::string data = InstalledDataFolder(bin);
    fs::create_directories(data);
    std::ofstream(data + "help.htm") << "<html></html>";
    // Both sides go through canonical because the data folder may be spelled by way of bin/.. and
    // still be the same place. canonical needs an existing file, so the page is written first.
    EXPECT_EQ(fs::canonical(HelpPagePath(bin)), fs::canonical(prefix.path / "share" / "suvane" / "help.htm"));

    // Both pages exist now, which is what shows the order of the search.
    std::ofstream(bin + "help.htm") << "<html></html>";
    EXPECT_EQ(HelpPagePath(bin), bin + "help.htm");
    EXPECT_EQ(HelpPagePath(""), "");
}

TEST(PlaceFacts, ABuildFolderIsAFolderOfItsOwn)
{
    const PlaceFacts facts = ThisProgramsPlaceFacts();
    EXPECT_EQ(facts.executableFolder, GetExecutableFolder());
    EXPECT_FALSE(facts.installedTree);
    // With installedTree false the answer rests on write access alone. Comparing with access() and
    // not with true lets the test pass in a read-only build folder as well.
    EXPECT_EQ(RunsFromOwnFolder(facts), ::access(facts.executableFolder.c_str(), W_OK) == 0);
}

}  // namespace
