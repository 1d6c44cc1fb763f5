#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "profile_file.h"

namespace fs = std::filesystem;
using namespace std::string_literals;

namespace {

// A fresh folder per test; the profile lives in it as "Suvane.ini".
class ProfileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string templ = (fs::temp_directory_path() / "suvane-profile-XXXXXX").string();
        // A fatal failure in SetUp keeps the test body from running, so no test works with an
        // empty m_dir.
        ASSERT_NE(::mkdtemp(templ.data()), nullptr);
        m_dir = templ;
        m_path = (m_dir / "Suvane.ini").string();
    }
    void TearDown() override
    {
        std::error_code ec;
        // Gives the owner full rights back first, since a folder without them could not be
        // emptied. Errors go into ec, so cleaning up throws nothing after a test that has already
        // failed.
        fs::permissions(m_dir, fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(m_dir, ec);
    }

    void Put(const std::string& text) const { PutAt(m_path, text); }
    // Replaces the whole file. The assertion inside ends only this helper and not the calling
    // test, which goes on with the failure recorded.
    static void PutAt(const std::string& path, const std::string& text)
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        // Writes by length, so NUL bytes inside a text reach the file.
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
        ASSERT_TRUE(out.good()) << path;
    }
    std::string Contents() const { return ContentsOf(m_path); }
    // Returns the raw bytes. A file that cannot be opened gives an empty text, the same as an
    // empty file, so tests that care about the difference look at Entries or the file's status.
    static std::string ContentsOf(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // Every name in the folder; a failed write must leave no temporary file behind.
    std::vector<std::string> Entries() const
    {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(m_dir))
            names.push_back(e.path().filename().string());
        // The order of a directory listing is not defined, so the names are sorted before they are
        // compared.
        std::sort(names.begin(), names.end());
        return names;
    }
    // Makes a new object on each call, so a read after a write starts from the path alone and not
    // from an object used earlier.
    ProfileFile Profile() const { return ProfileFile(m_path); }

    fs::path m_dir;
    std::string m_path;
};

// Three tests share this text: the string reads, the comparison with the snapshot and the list of
// keys. A line added or moved here changes what they expect. The second [Config] and the unclosed
// "[Extra" stand at the end on purpose: since "[Extra" opens no section, "Broken" still belongs to
// the second [Config], which reads do not see.
const std::string kReadFixture =
    "; Suvane settings\n"
    "loose=before any section\n"
    "[Config]\n"
    "LatticeSize=12\n"
    "  Method =  3  \n"
    "AutoCaptDir=/home/user/録画 フォルダ\n"
    "Quoted=\"  padded  \"\n"
    "Single='x'\n"
    "HalfQuote=\"open\n"
    "Empty=\n"
    "NoEquals\n"
    ";Commented=9\n"
    "Dup=first\n"
    "dup=second\n"
    "Eq=a=b\n"
    "Inline=5 ; five\n"
    "\n"
    "[ window ]\n"
    "X=-40\n"
    "Y=+25\n"
    "[Config]\n"
    "Dup=third\n"
    "OnlyLater=5\n"
    "[Extra\n"
    "Broken=1\n";

TEST_F(ProfileTest, ReadsStringsFromFixture)
{
    Put(kReadFixture);
    struct Case { const char* section; const char* key; const char* def; std::string expected; };
    // The default is mostly "d", a text that no setting of the fixture holds, so a result of "d"
    // means "not found" and cannot be mistaken for an empty value.
    const Case cases[] = {
        {"Config", "LatticeSize", "d", "12"},
        {"CONFIG", "latticesize", "d", "12"},               // names match without regard to case
        {"Config", "Method", "d", "3"},                     // blanks around key and value trimmed
        {"Config", "AutoCaptDir", "d", "/home/user/録画 フォルダ"},
        {"Config", "Quoted", "d", "  padded  "},            // a pair of quotes is taken off
        {"Config", "Single", "d", "x"},
        {"Config", "HalfQuote", "d", "\"open"},             // a single quote stays
        {"Config", "Empty", "d", ""},                       // present but empty: empty, not default
        {"Config", "NoEquals", "d", "d"},                   // a line without "=" names no setting
        {"Config", ";Commented", "d", "d"},                 // refused name
        {"Config", "Commented", "d", "d"},
        {"Config", "Dup", "d", "first"},                    // first key of the first section wins
        {"Config", "OnlyLater", "d", "d"},                  // later sections of the same name unseen
        {"Config", "Eq", "d", "a=b"},                       // the first "=" splits
        {"Config", "Inline", "d", "5 ; five"},              // no comments after a value
        {"Window", "X", "d", "-40"},                        // blanks inside the brackets trimmed
        {"Window", "Y", "d", "+25"},
        {"Window", "Diff", "dflt", "dflt"},                 // missing key
        {"Other", "X", "dflt", "dflt"},                     // missing section
        {"Config", "loose", "d", "d"},                      // lines before the first section
        {"Extra", "Broken", "d", "d"},                      // "[Extra" without "]" opens nothing
        {"", "X", "d", "d"},
        {"Config", "", "d", "d"},
    };
    const ProfileFile p = Profile();
    for (const Case& c : cases)
        EXPECT_EQ(p.GetString(c.section, c.key, c.def), c.expected) << c.section << " / " << c.key;
}

TEST_F(ProfileTest, ReadsIntegersAsLeadingDecimalNumber)
{
    struct Case { std::string value; int32_t expected; };
    // The default in the check below is -77, which stands only in the last row. So text without a
    // leading number reads as 0 and not as the default, and just an empty value falls back. "0x10"
    // stops at the "x" and gives 0, while "+-5" has no digit after its first sign.
    const Case cases[] = {
        {"42", 42},
        {"+5", 5},
        {" 12abc", 12},
        {"12 34", 12},
        {"-", 0},
        {"+", 0},
        {"+-5", 0},
        {"abc", 0},
        {"0x10", 0},
        {"007", 7},
        {"-0", 0},
        {"-40", -40},
        {"\"17\"", 17},
        {"2147483647", INT32_MAX},
        {"2147483648", INT32_MAX},                          // out of range: nearest limit
        {"99999999999999999999999999", INT32_MAX},
        {"-2147483648", INT32_MIN},
        {"-2147483649", INT32_MIN},
        {"-99999999999999999999999999", INT32_MIN},
        {"", -77},                                          // empty value: the default
    };
    for (const Case& c : cases) {
        // The value goes into the file as it stands, so blanks and quotes are taken off on the way
        // to the number: "\"17\"" arrives as 17.
        Put("[Config]\nN=" + c.value + "\n");
        EXPECT_EQ(Profile().GetInt("Config", "N", -77), c.expected) << "value \"" << c.value << "\"";
    }
}

TEST_F(ProfileTest, MissingFileGivesDefaults)
{
    const ProfileFile p = Profile();
    EXPECT_EQ(p.GetInt("Config", "LatticeSize", 8), 8);
    EXPECT_EQ(p.GetString("Config", "AutoCaptDir", ""), "");
    // The wide overload has to hand back its default as well.
    EXPECT_EQ(p.GetString("Config", "AutoCaptDir", L"x"), L"x");
    EXPECT_EQ(ProfileFile("").GetInt("Config", "Method", 1), 1);
    // m_path was never created in this test, so this path lies below something that does not
    // exist.
    EXPECT_EQ(ProfileFile(m_path + "/below-a-file").GetInt("Config", "Method", 1), 1);
    EXPECT_TRUE(Entries().empty());   // reading creates nothing
}

TEST_F(ProfileTest, ReadsCrlfFileAndSkipsByteOrderMark)
{
    // If the mark were not skipped, the first line would not begin with "[", the section would
    // stay unknown and LatticeSize would read as 8. The folder ends in a blank and a CR, and both
    // must go while the blank inside "a b" stays.
    Put("\xEF\xBB\xBF[Config]\r\nLatticeSize=16\r\nAutoCaptDir=/tmp/a b \r\n[Window]\r\nX=7\r\n");
    const ProfileFile p = Profile();
    EXPECT_EQ(p.GetInt("Config", "LatticeSize", 8), 16);
    EXPECT_EQ(p.GetString("Config", "AutoCaptDir", ""), "/tmp/a b");
    EXPECT_EQ(p.GetInt("Window", "X", 100), 7);
}

// One write with the file before and after it. An empty "before" is an existing file of no bytes,
// unlike nullopt.
struct WriteCase {
    const char* name;
    std::optional<std::string> before;    // nullopt: no file
    std::string section, key, value;
    std::string after;
};

TEST_F(ProfileTest, WriteStringChangesOnlyItsLine)
{
    // The expected texts are exact to the byte. In the third row the indent, the odd spelling and
    // the blanks around "=" survive, and only what follows them is replaced: "  lattICEsize = 8  "
    // becomes "  lattICEsize = 16", without the old trailing blanks. New lines take the line ends
    // that the file already uses.
    const WriteCase cases[] = {
        {"new file", std::nullopt, "Window", "X", "120", "[Window]\nX=120\n"},
        {"empty file", "", "Window", "X", "120", "[Window]\nX=120\n"},
        {"existing key keeps place, spelling and blanks",
         "; top\n[config]\n  lattICEsize = 8  \nMethod=1\n", "Config", "LatticeSize", "16",
         "; top\n[config]\n  lattICEsize = 16\nMethod=1\n"},
        {"new key after the last setting, before blank lines and comments of the next section",
         "[Config]\nA=1\nB=2\n\n; window\n[Window]\nX=1\n", "Config", "C", "3",
         "[Config]\nA=1\nB=2\nC=3\n\n; window\n[Window]\nX=1\n"},
        {"new key in a section without settings goes under its header",
         "[Config]\n\n[Window]\n", "Config", "A", "1", "[Config]\nA=1\n\n[Window]\n"},
        {"new key in the last section without final line end",
         "[Window]\nX=1", "Window", "Y", "2", "[Window]\nX=1\nY=2\n"},
        {"new section at the end after one blank line",
         "[Config]\nA=1\n", "Window", "X", "5", "[Config]\nA=1\n\n[Window]\nX=5\n"},
        {"new section: no second blank line",
         "[Config]\nA=1\n\n", "Window", "X", "5", "[Config]\nA=1\n\n[Window]\nX=5\n"},
        {"new section after a file without final line end",
         "[Config]\nA=1", "Window", "X", "5", "[Config]\nA=1\n\n[Window]\nX=5\n"},
        {"duplicate key: the first changes",
         "[Config]\nDup=1\nDup=2\n", "Config", "DUP", "9", "[Config]\nDup=9\nDup=2\n"},
        {"duplicate section: the first gets the new key",
         "[Config]\nA=1\n[Window]\nX=1\n[Config]\nB=2\n", "Config", "B", "3",
         "[Config]\nA=1\nB=3\n[Window]\nX=1\n[Config]\nB=2\n"},
        {"a line without = is kept and not taken for the key",
         "[Config]\nA\n", "Config", "A", "1", "[Config]\nA\nA=1\n"},
        {"comment looking like the key is kept", "[Config]\n;A=0\n", "Config", "A", "1",
         "[Config]\nA=1\n;A=0\n"},
        {"CRLF file keeps CRLF", "[Config]\r\nA=1\r\n", "Config", "B", "2", "[Config]\r\nA=1\r\nB=2\r\n"},
        {"CRLF file: replaced value keeps the CR", "[Config]\r\nA=1\r\n", "Config", "A", "22",
         "[Config]\r\nA=22\r\n"},
        {"CRLF file: new section", "[Config]\r\nA=1\r\n", "Window", "X", "3",
         "[Config]\r\nA=1\r\n\r\n[Window]\r\nX=3\r\n"},
        {"byte-order mark kept", "\xEF\xBB\xBF[Config]\nA=1\n", "Config", "A", "2",
         "\xEF\xBB\xBF[Config]\nA=2\n"},
        {"only a byte-order mark", "\xEF\xBB\xBF", "Config", "A", "2", "\xEF\xBB\xBF[Config]\nA=2\n"},
        {"empty value", "[Config]\nAutoCaptDir=/tmp\n", "Config", "AutoCaptDir", "",
         "[Config]\nAutoCaptDir=\n"},
        {"blanks at the ends are protected by quotes", "", "Config", "D", " /tmp/x ",
         "[Config]\nD=\" /tmp/x \"\n"},
        {"a quoted text is quoted again", "", "Config", "D", "\"q\"", "[Config]\nD=\"\"q\"\"\n"},
        {"Japanese text as it is", "", "Config", "AutoCaptDir", "/home/利用者/動画",
         "[Config]\nAutoCaptDir=/home/利用者/動画\n"},
    };
    for (const WriteCase& c : cases) {
        std::error_code ec;
        // Clears away the previous case's file, so that a case with nullopt really starts without
        // one.
        fs::remove(m_path, ec);
        if (c.before)
            Put(*c.before);
        EXPECT_TRUE(Profile().WriteString(c.section, c.key, c.value)) << c.name;
        EXPECT_EQ(Contents(), c.after) << c.name;
        // Reading back must undo the quoting. For the value "q" with its quotes the file holds
        // D=""q"", and the reader takes off one pair, which leaves the quotes that belong to the
        // value.
        EXPECT_EQ(Profile().GetString(c.section, c.key, "<default>"), c.value) << c.name;
    }
}

TEST_F(ProfileTest, WriteIntUsesDecimalText)
{
    const ProfileFile p = Profile();
    EXPECT_TRUE(p.WriteInt("Window", "X", -40));
    EXPECT_TRUE(p.WriteInt("Window", "Y", INT32_MIN));
    EXPECT_TRUE(p.WriteInt("Config", "LatticeSize", 8));
    EXPECT_TRUE(p.WriteInt("Window", "X", INT32_MAX));
    // X is written twice and keeps its place with the second value. Y joins the section that is
    // already there, and Config becomes a new section after one blank line.
    EXPECT_EQ(Contents(), "[Window]\nX=2147483647\nY=-2147483648\n\n[Config]\nLatticeSize=8\n");
    EXPECT_EQ(p.GetInt("Window", "X", 0), INT32_MAX);
    EXPECT_EQ(p.GetInt("Window", "Y", 0), INT32_MIN);
}

TEST_F(ProfileTest, SettingsRoundTripThroughTheProgramsKeys)
{
    // The settings dialog's write-back twice (the second changes every line in place), the
    // display toggles, then a fresh start reading everything back.
    struct Setting { const char* section; const char* key; int32_t first, second; };
    // For each key the second value differs from the first, so a write that changed nothing would
    // be noticed. Several pairs also change the number of digits, such as 100 to 5000, so the
    // lines after them have to move.
    const Setting settings[] = {
        {"Config", "LatticeSize", 8, 50},  {"Config", "RefleshTime", 100, 5000},
        {"Config", "Sensitivity", 20, 0},  {"Config", "Beep", 0, 1},
        {"Config", "Method", 1, 3},        {"Config", "ThresholdRate", 10, 100},
        {"Window", "Diff", 0, 1},          {"Window", "Back", 1, 0},
    };
    const ProfileFile p = Profile();
    for (const Setting& s : settings)
        ASSERT_TRUE(p.WriteInt(s.section, s.key, s.first));
    // Written after the Window keys, yet it must land at the end of [Config], because a new key
    // joins its own section and not the end of the file.
    ASSERT_TRUE(p.WriteString("Config", "AutoCaptDir", std::wstring(L"/tmp/古い")));
    const std::string afterFirst = Contents();
    EXPECT_EQ(afterFirst,
              "[Config]\nLatticeSize=8\nRefleshTime=100\nSensitivity=20\nBeep=0\nMethod=1\nThresholdRate=10\n"
              "AutoCaptDir=/tmp/古い\n\n[Window]\nDiff=0\nBack=1\n");
    for (const Setting& s : settings)
        ASSERT_TRUE(p.WriteInt(s.section, s.key, s.second));
    ASSERT_TRUE(p.WriteString("Config", "AutoCaptDir", std::wstring(L"/home/ユーザー/自動録画")));

    // A separate object for the same path stands in for the next start of the program.
    const ProfileFile again(m_path);
    for (const Setting& s : settings)
        EXPECT_EQ(again.GetInt(s.section, s.key, -1), s.second) << s.key;
    EXPECT_EQ(again.GetString("Config", "AutoCaptDir", std::wstring()), L"/home/ユーザー/自動録画");
    EXPECT_EQ(again.GetString("Config", "AutoCaptDir", ""), "/home/ユーザー/自動録画");
    // This key is never written, so the default comes back.
    EXPECT_EQ(again.GetInt("Config", "Front", 1), 1);
    // Same lines in the same order: only the values differ.
    auto keysOf = [](const std::string& text) {
        // Cuts each line at its first "=". A line without one is kept whole, because substr takes
        // npos as "to the end", so headers and blank lines are compared as well.
        std::vector<std::string> keys;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);)
            keys.push_back(line.substr(0, line.find('=')));
        return keys;
    };
    EXPECT_EQ(keysOf(Contents()), keysOf(afterFirst));
}

TEST_F(ProfileTest, ProfileInJapaneseFolderSurvivesWriteAndRead)
{
    // Here the path of the profile and the stored value both hold Japanese text and, in the path,
    // a blank, so neither may be changed on the way.
    const fs::path dir = m_dir / "設定 フォルダ" / "サブ";
    fs::create_directories(dir);
    const ProfileFile p((dir / "Suvane.ini").string());
    const std::string folder = (m_dir / "録画先").string();
    ASSERT_TRUE(p.WriteString("Config", "AutoCaptDir", folder));
    EXPECT_EQ(ProfileFile((dir / "Suvane.ini").string()).GetString("Config", "AutoCaptDir", ""), folder);
}

TEST_F(ProfileTest, TextsThatCouldBreakTheFileAreRefused)
{
    const std::string before = "[Config]\nA=1\n";
    // The fields are std::string and not const char*, because some of the texts contain a NUL that
    // a C string would end at.
    struct Case { std::string section, key, value; };
    // A line break in a value would start a line of its own: "2\nInjected=1" would add a setting.
    // Names are refused where the reader could not find them again, such as "A=B", which would be
    // split at its "=", or "A ", whose blank would be trimmed. The s suffix keeps the bytes after
    // a NUL; without it "2\0tail" would be a plain "2" and the write would succeed.
    const Case cases[] = {
        {"Config", "A", "2\nInjected=1"},
        {"Config", "A", "2\r[Window]"},
        {"Config", "A", "2\0tail"s},
        {"Config", "A", "\n"},
        {"", "A", "2"},
        {"Config", "", "2"},
        {"Con]fig", "A", "2"},
        {"Con\nfig", "A", "2"},
        {" Config", "A", "2"},
        {"Config", "A=B", "2"},
        {"Config", "[A]", "2"},
        {"Config", ";A", "2"},
        {"Config", "A ", "2"},
        {"Config", "A\nB", "2"},
        {"Config", "A\0"s, "2"},
    };
    for (const Case& c : cases) {
        // The file is set back for each case, so one unexpected write does not spoil the cases
        // after it.
        Put(before);
        EXPECT_FALSE(Profile().WriteString(c.section, c.key, c.value)) << c.section << "/" << c.key;
        EXPECT_EQ(Contents(), before) << c.section << "/" << c.key;
        EXPECT_EQ(Profile().GetInt("Config", "Injected", -1), -1);
    }
    // The wide overload must refuse a line break too.
    EXPECT_FALSE(Profile().WriteString("Config", "A", std::wstring(L"x\ny")));
    EXPECT_EQ(Contents(), before);
    EXPECT_EQ(Entries(), std::vector<std::string>{"Suvane.ini"});
}

TEST_F(ProfileTest, WideTextIsConvertedAndInvalidUnitsReplaced)
{
    // The literal is split after the escapes because letters such as "b" and "c" are hex digits
    // and would be read as part of them. Each invalid byte gives one U+FFFD: one for FF, two for
    // the cut-off E3 81, two for C0 AF and three for the encoded surrogate ED A0 80.
    Put("[Config]\nBad=a\xFF" "b\xE3\x81" "c\xC0\xAF" "d\xED\xA0\x80" "e\n");
    EXPECT_EQ(Profile().GetString("Config", "Bad", std::wstring()), L"a\uFFFDb\uFFFD\uFFFDc\uFFFD\uFFFDd\uFFFD\uFFFD\uFFFDe");
    std::wstring lone = L"x";
    // wchar_t has 32 bits on Linux, so it can hold a surrogate on its own and a number above
    // U+10FFFF, the last code point. Neither has a UTF-8 form, so each becomes EF BF BD, while the
    // emoji keeps its four bytes.
    lone += static_cast<wchar_t>(0xD800);
    lone += static_cast<wchar_t>(0x110000);
    lone += L"😀";
    ASSERT_TRUE(Profile().WriteString("Config", "W", lone));
    EXPECT_EQ(Profile().GetString("Config", "W", ""), "x\xEF\xBF\xBD\xEF\xBF\xBD\xF0\x9F\x98\x80");
}

TEST_F(ProfileTest, BadInputGivesDefinedResults)
{
    // Both texts are megabytes long but stay well under the 64 MiB at which a profile is refused,
    // so what is tested is the handling of long lines and not the size limit.
    const std::string hugeLine(3u << 20, 'z');
    const std::string hugeValue(2u << 20, 'v');
    // The s suffix counts for the whole run of adjacent literals, so the line break before "Nul="
    // belongs to the same std::string as the NUL after it. LatticeSize comes last to show that the
    // reader gets past all the odd lines.
    const std::string original =
        "[Config]\n" +
        hugeLine + "\n"                                      // megabytes without "="
        "Nul=ab\0cd\n"s +                                    // a value is cut at a NUL byte
        "Na\0me=1\n"s +                                      // a key with a NUL matches nothing
        "Invalid=\xC3\x28\xFF\n"                             // invalid UTF-8 comes back as it is
        "Big=" + hugeValue + "\n"
        "\0\0\0\n"s +
        "LatticeSize=9\n";
    Put(original);
    const ProfileFile p = Profile();
    EXPECT_EQ(p.GetString("Config", "Nul", "d"), "ab");
    EXPECT_EQ(p.GetString("Config", "Name", "d"), "d");
    EXPECT_EQ(p.GetString("Config", "Invalid", "d"), "\xC3\x28\xFF");
    EXPECT_EQ(p.GetString("Config", "Big", "d"), hugeValue);
    EXPECT_EQ(p.GetInt("Config", "LatticeSize", 8), 9);
    // Ten z's are only the beginning of the long line, and that line has no "=", so it names no
    // setting at all.
    EXPECT_EQ(p.GetString("Config", std::string(10, 'z'), "d"), "d");

    // A write keeps every odd byte of the other lines.
    ASSERT_TRUE(p.WriteInt("Config", "LatticeSize", 10));
    std::string expected = original;
    // rfind takes the last "=9", which is the one of LatticeSize, and replaces just those two
    // bytes.
    expected.replace(expected.rfind("=9"), 2, "=10");
    EXPECT_EQ(Contents(), expected);
    ASSERT_TRUE(p.WriteInt("Config", "New", 1));
    // LatticeSize is the last setting of the section and of the file, so the new key is simply
    // appended.
    EXPECT_EQ(Contents(), expected + "New=1\n");
}

TEST_F(ProfileTest, OversizedFileIsNeitherReadNorReplaced)
{
    Put("[Config]\nLatticeSize=9\n");
    // One byte more than 64 MiB is already too much. The first two lines are still in the file, so
    // reading 8, the default, instead of 9 shows that the file was not used at all.
    ASSERT_EQ(::truncate(m_path.c_str(), (64 << 20) + 1), 0);    // sparse: costs no disk
    EXPECT_EQ(Profile().GetInt("Config", "LatticeSize", 8), 8);
    EXPECT_FALSE(Profile().WriteInt("Config", "LatticeSize", 5));
    EXPECT_EQ(fs::file_size(m_path), (64u << 20) + 1);
    // The refused write must also leave no temporary file next to the profile.
    EXPECT_EQ(Entries(), std::vector<std::string>{"Suvane.ini"});
}

TEST_F(ProfileTest, SomethingOtherThanAFileIsNotReplaced)
{
    // A folder in the file's place.
    fs::create_directory(m_path);
    // A file inside makes the folder's fate visible: had the folder been cleared or replaced,
    // "keep" would be gone.
    PutAt(m_path + "/inside", "keep");
    EXPECT_EQ(Profile().GetInt("Config", "A", 4), 4);
    EXPECT_FALSE(Profile().WriteInt("Config", "A", 1));
    EXPECT_EQ(ContentsOf(m_path + "/inside"), "keep");
    fs::remove_all(m_path);

    // A FIFO must not hang a read or a write.
    ASSERT_EQ(::mkfifo(m_path.c_str(), 0600), 0);
    EXPECT_EQ(Profile().GetInt("Config", "A", 4), 4);
    EXPECT_FALSE(Profile().WriteInt("Config", "A", 1));
    // The FIFO must still be one. A write that put a regular file in its place would have
    // destroyed it.
    EXPECT_TRUE(fs::is_fifo(m_path));
}

// What stands in the profile's place, told apart without opening anything that could block.
TEST_F(ProfileTest, AccessTellsAFileFromWhatIsNone)
{
    using State = ProfileAccess::State;
    struct Case {
        const char* name;
        // Runs only when its case is reached, after the folder was emptied, so the cases cannot
        // get in each other's way at m_path.
        std::function<std::string()> make;   // returns the path to check
        State state;
        const char* reason;   // part of the reason; empty: any
    };
    const Case cases[] = {
        {"regular file", [this] { Put("[Config]\n"); return m_path; }, State::Readable, ""},
        {"empty file", [this] { Put(""); return m_path; }, State::Readable, ""},
        {"missing", [this] { return m_path; }, State::Missing, "No such file"},
        {"missing folder", [this] { return (m_dir / "no" / "Suvane.ini").string(); }, State::Missing,
         "No such file"},
        {"no path", [] { return std::string(); }, State::Missing, ""},
        {"folder", [this] { fs::create_directory(m_path); return m_path; }, State::NotAFile,
         "is a directory"},
        // A FIFO without a writer: opened for reading it would block for ever.
        {"FIFO", [this] { ::mkfifo(m_path.c_str(), 0600); return m_path; }, State::NotAFile,
         "is not a regular file"},
        {"/dev/null", [] { return std::string("/dev/null"); }, State::NotAFile,
         "is not a regular file"},
        {"/dev/zero", [] { return std::string("/dev/zero"); }, State::NotAFile,
         "is not a regular file"},
        {"link to /dev/urandom",
         [this] { fs::create_symlink("/dev/urandom", m_path); return m_path; }, State::NotAFile,
         "is not a regular file"},
        {"link to a file",
         [this] {
             // The link is followed, so what counts is the file behind it and not the link itself.
             PutAt((m_dir / "real.ini").string(), "[Config]\n");
             fs::create_symlink(m_dir / "real.ini", m_path);
             return m_path;
         },
         State::Readable, ""},
        {"too large",
         [this] {
             // truncate needs an existing file, so an empty one is written first and then
             // stretched without filling the disk.
             Put("");
             // The result goes into a variable because a fatal assertion contains a plain return,
             // which does not compile in a lambda that returns a string.
             [[maybe_unused]] const int rc = ::truncate(m_path.c_str(), (64 << 20) + 1);
             return m_path;
         },
         State::Unreadable, "larger than a profile"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::error_code ec;
        // Earlier cases leave a folder, a FIFO or a link at m_path. Rebuilding the whole folder
        // removes them all, and only then may make() run.
        fs::remove_all(m_dir, ec);
        fs::create_directory(m_dir);
        const ProfileAccess access = CheckProfileAccess(c.make());
        EXPECT_EQ(access.state, c.state) << access.reason;
        // Searching for an empty text succeeds at position 0, so a case with an empty reason
        // accepts whatever was reported.
        EXPECT_NE(access.reason.find(c.reason), std::string::npos) << access.reason;
        // The search above would let a reason through for a readable file, so its absence is
        // checked separately.
        if (c.state == State::Readable) {
            EXPECT_EQ(access.reason, "");
        }
    }
}

TEST_F(ProfileTest, WriteFailsWhenTheFolderCannotExist)
{
    // The parent is a regular file: fails for root too.
    Put("[Config]\nA=1\n");
    const ProfileFile below(m_path + "/Suvane.ini");
    EXPECT_FALSE(below.WriteInt("Config", "A", 2));
    EXPECT_EQ(Contents(), "[Config]\nA=1\n");
    EXPECT_FALSE(ProfileFile("").WriteInt("Config", "A", 2));
    // Without MissingFolder::Create a write does not make the missing folders, and the list of
    // names below shows that not even "no" was started.
    EXPECT_FALSE(ProfileFile((m_dir / "no" / "such" / "Suvane.ini").string()).WriteInt("Config", "A", 2));
    EXPECT_EQ(Entries(), std::vector<std::string>{"Suvane.ini"});
}

TEST_F(ProfileTest, FolderOfAPerUserProfileIsMadeByTheFirstWrite)
{
    const fs::path below = m_dir / "config" / "suvane" / "Suvane.ini";
    // With Create the missing folders may be made, but by a write and not by a read. Two levels
    // are missing here.
    const ProfileFile profile(below.string(), ProfileFile::MissingFolder::Create);
    // Reading makes nothing.
    EXPECT_EQ(profile.GetInt("Config", "A", 7), 7);
    EXPECT_FALSE(fs::exists(m_dir / "config"));

    ASSERT_TRUE(profile.WriteInt("Config", "A", 2));
    EXPECT_EQ(ContentsOf(below.string()), "[Config]\nA=2\n");
    // The new folders are open to their owner alone, mode 0700. A folder made with the usual
    // rights would be 0755 under a umask of 022 and fail here.
    for (const fs::path& made : {m_dir / "config", m_dir / "config" / "suvane"})
        EXPECT_EQ(fs::status(made).permissions() & fs::perms::all, fs::perms::owner_all) << made;
    // A parent that is a file still fails, and leaves the file alone.
    Put("[Config]\nA=1\n");
    // Create does not help when the parent is a regular file, since no folder can be made below
    // one.
    EXPECT_FALSE(ProfileFile(m_path + "/x/Suvane.ini", ProfileFile::MissingFolder::Create).WriteInt("Config", "A", 3));
    EXPECT_EQ(Contents(), "[Config]\nA=1\n");
}

// Runs fn in a child whose files may not grow beyond limitBytes, as on a full disk.
bool WriteInChildWithFileSizeLimit(rlim_t limitBytes, const std::function<bool()>& fn)
{
    // The limit is set in a child because it holds for a whole process, and an ordinary user
    // cannot raise a hard limit again once it is lowered. The child reports through its exit
    // status: 1 if fn returned true, 0 if false and 3 if the limit could not be set. It leaves
    // through _exit, so the cleanup registered by the test program does not run a second time.
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::signal(SIGXFSZ, SIG_IGN);    // a write beyond the limit then fails with EFBIG
        rlimit lim{limitBytes, limitBytes};
        if (::setrlimit(RLIMIT_FSIZE, &lim) != 0)
            ::_exit(3);
        ::_exit(fn() ? 1 : 0);
    }
    int status = 0;
    EXPECT_EQ(::waitpid(pid, &status, 0), pid);
    // A child killed by a signal has no exit status, so this is checked before the status is used.
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_NE(WEXITSTATUS(status), 3) << "setrlimit failed";
    return WEXITSTATUS(status) == 1;
}

TEST_F(ProfileTest, FullDiskLeavesTheOldFileWhole)
{
    std::string original = "[Config]\n";
    // Two hundred lines of at least 20 characters make the file several times larger than the 1024
    // bytes allowed below, so the write has to break off partway.
    for (int i = 0; i < 200; ++i)
        original += "DetectAreaPointx" + std::to_string(i) + "=" + std::to_string(i * 3) + "\n";
    Put(original);
    ASSERT_GT(original.size(), 3000u);
    ::chmod(m_path.c_str(), 0640);

    const std::string path = m_path;
    EXPECT_FALSE(WriteInChildWithFileSizeLimit(1024, [&] {
        return ProfileFile(path).WriteInt("Config", "DetectAreaNum", 4);
    }));
    // The old text must be complete. Had the profile been written in place, it would now end after
    // at most 1024 bytes.
    EXPECT_EQ(Contents(), original);
    EXPECT_EQ(Entries(), std::vector<std::string>{"Suvane.ini"});
    // The last of the generated lines, 199 * 3 = 597, can still be read.
    EXPECT_EQ(ProfileFile(path).GetInt("Config", "DetectAreaPointx199", -1), 597);

    // The same write with room succeeds, and the mode stays.
    EXPECT_TRUE(WriteInChildWithFileSizeLimit(1 << 20, [&] {
        return ProfileFile(path).WriteInt("Config", "DetectAreaNum", 4);
    }));
    EXPECT_EQ(Contents(), original + "DetectAreaNum=4\n");
    EXPECT_EQ(fs::status(m_path).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

TEST_F(ProfileTest, WriteKeepsPermissionsAndNewFileFollowsUmask)
{
    Put("[Config]\nA=1\n");
    // 0604 is a mode that a common umask does not produce for a new file, so finding it afterwards
    // means that it was carried over.
    ASSERT_EQ(::chmod(m_path.c_str(), 0604), 0);
    ASSERT_TRUE(Profile().WriteInt("Config", "A", 2));
    struct stat st {};
    ASSERT_EQ(::stat(m_path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0604u);

    const std::string fresh = (m_dir / "fresh.ini").string();
    // The umask belongs to the whole process, so it is put back right after the write and before
    // an assertion could leave the test. A new file starts from 0666, and without the bits of 027
    // that gives 0640.
    const mode_t old = ::umask(027);
    const bool written = ProfileFile(fresh).WriteInt("Window", "X", 1);
    ::umask(old);
    ASSERT_TRUE(written);
    ASSERT_EQ(::stat(fresh.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST_F(ProfileTest, EveryWriteOfAProfileWithACredentialMakesItTheOwnersAlone)
{
    const struct {
        const char* name;
        const char* before;       // the file before the write (nullptr: none)
        mode_t mode;              // its mode
        const char* section;      // the write
        const char* key;
        const char* value;
        mode_t after;             // the mode after the write
        bool holds;               // the text afterwards holds a credential
    } cases[] = {
        {"hand-written password, another key written", "[Sources]\nUri0=rtsp://cam:secret@10.0.0.5/live\n", 0644,
         "Sources", "Count", "1", 0600, true},
        {"copied with group and other read", "[Window]\nX=1\n[Sources]\nUri0=http://u:p@h/x\n", 0664, "Window",
         "X", "2", 0600, true},
        {"a password typed with # and /", "[Sources]\n", 0644, "Sources", "Uri0",
         "rtsp://cam:pa#s/w?d@10.0.0.5/live", 0600, true},
        {"a user name only", "[Sources]\n", 0644, "Sources", "Uri0", "rtsp://cam@10.0.0.5/live", 0600, true},
        {"in a comment", "; rtsp://cam:secret@10.0.0.5/live\n[Window]\n", 0644, "Window", "X", "1", 0600, true},
        {"a new file", nullptr, 0, "Sources", "Uri0", "rtsp://cam:secret@10.0.0.5/live", 0600, true},
        {"no credential keeps its mode", "[Sources]\nUri0=rtsp://10.0.0.5/live\n", 0644, "Sources", "Count", "1",
         0644, false},
        {"private stays private", "[Window]\nX=1\n", 0600, "Window", "X", "2", 0600, false},
        {"the broker's password written", "[MQTT]\nHost=h\n", 0644, "MQTT", "Password", "s3cret", 0600, true},
        {"the broker's password by hand", "[MQTT]\n  password = s3cret\n", 0644, "MQTT", "Port", "1883", 0600,
         true},
        {"no broker password", "[MQTT]\nPassword=\n", 0644, "MQTT", "User", "watcher", 0644, false},
        {"a quoted empty password", "[MQTT]\nPassword=\"\"\n", 0644, "MQTT", "Port", "1", 0644, false},
        {"a key that only ends in password", "[MQTT]\nNoPassword=1\n", 0644, "MQTT", "Port", "1", 0644, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(m_path);
        if (c.before) {
            Put(c.before);
            ASSERT_EQ(::chmod(m_path.c_str(), c.mode), 0);
            EXPECT_EQ(CheckProfileSecrecy(m_path).Exposed(), ProfileTextHoldsCredential(c.before) && (c.mode & 044));
        }
        const mode_t old = ::umask(022);
        const bool written = Profile().WriteString(c.section, c.key, std::string_view(c.value));
        ::umask(old);
        ASSERT_TRUE(written);
        struct stat st {};
        ASSERT_EQ(::stat(m_path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, c.after);
        const ProfileSecrecy secrecy = CheckProfileSecrecy(m_path);
        EXPECT_EQ(secrecy.holdsCredential, c.holds);
        EXPECT_FALSE(secrecy.Exposed());
        EXPECT_EQ(Profile().GetString(c.section, c.key, std::string_view()), c.value);
    }
    EXPECT_FALSE(CheckProfileSecrecy((m_dir / "missing.ini").string()).Exposed());
}

TEST_F(ProfileTest, WriteThroughSymbolicLinkKeepsTheLink)
{
    const std::string real = (m_dir / "real.ini").string();
    PutAt(real, "[Config]\nA=1\n");
    // The target is relative and therefore counts from the folder of the link, not from the
    // current folder. A write has to resolve it in the same way.
    fs::create_symlink("real.ini", m_path);
    ASSERT_TRUE(Profile().WriteInt("Config", "A", 2));
    // Putting a new file at m_path itself would turn the link into a regular file and leave
    // real.ini with its old value.
    EXPECT_TRUE(fs::is_symlink(m_path));
    EXPECT_EQ(ContentsOf(real), "[Config]\nA=2\n");
    EXPECT_EQ(Profile().GetInt("Config", "A", 0), 2);
}

TEST(DefaultProfilePath, IsSuvaneIniBesideTheExecutable)
{
    // /proc/self/exe is a link to the running program, so the expected folder comes from the
    // system and not from the code under test.
    const fs::path exe = fs::canonical("/proc/self/exe");
    const std::string path = DefaultProfilePath();
    EXPECT_EQ(fs::path(path).filename(), "Suvane.ini");
    EXPECT_EQ(fs::path(path).parent_path(), exe.parent_path());
}

TEST(ProfileFolder, IsTheAbsoluteFolderOfTheProfileWithATrailingSlash)
{
    const std::string cwd = fs::current_path().string();
    // Dots are folded, so "/a/./b/../c/Suvane.ini" gives "/a/c/", and a relative path starts from
    // the current folder. The root stays a single "/", and an empty path stays empty instead of
    // turning into the current folder.
    const struct {
        std::string path;
        std::string folder;
    } cases[] = {
        {"/opt/suvane/Suvane.ini", "/opt/suvane/"},
        {"/Suvane.ini", "/"},
        {"/a/./b/../c/Suvane.ini", "/a/c/"},
        {"conf/Suvane.ini", cwd + "/conf/"},
        {"Suvane.ini", cwd + "/"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ProfileFolder(c.path), c.folder) << c.path;
}

}  // namespace

namespace {

// Every read a snapshot answers must be what the file's own read gives for the same names.
void ExpectSnapshotReadsAsTheFile(const ProfileFile& file, const std::vector<std::string>& sections,
                                  const std::vector<std::string>& keys, const std::string& what)
{
    // One snapshot answers all the lookups, while the file is asked anew for each. The defaults -7
    // and "?" make a missing key visible on both sides.
    const ProfileSnapshot snapshot = file.Read();
    for (const std::string& section : sections)
        for (const std::string& key : keys) {
            // A fatal assertion leaves only this helper, so a caller that loops has to ask
            // HasFailure itself.
            ASSERT_EQ(snapshot.GetInt(section, key, -7), file.GetInt(section, key, -7))
                << what << " [" << section << "] " << key;
            ASSERT_EQ(snapshot.GetString(section, key, std::string_view("?")),
                      file.GetString(section, key, std::string_view("?")))
                << what << " [" << section << "] " << key;
            ASSERT_EQ(snapshot.GetString(section, key, std::wstring_view(L"?")),
                      file.GetString(section, key, std::wstring_view(L"?")))
                << what << " [" << section << "] " << key;
        }
}

}  // namespace

TEST_F(ProfileTest, SnapshotReadsAsTheFileOnFixturesAndRandomTexts)
{
    // Besides names that exist, both lists hold other spellings, missing names and names that a
    // profile refuses, such as "a]b" or "a=b". The snapshot must agree with the file on those as
    // well.
    const std::vector<std::string> sections{"Config", "config", "window", "Window", "Extra", "", " Config",
                                            "[Config]", "a]b", "Missing"};
    const std::vector<std::string> keys{"LatticeSize", "method", "AutoCaptDir", "Quoted", "Single", "HalfQuote",
                                        "Empty", "NoEquals", ";Commented", "Commented", "Dup", "Eq", "Inline",
                                        "X", "Y", "OnlyLater", "Broken", "loose", "", " X", "[x", "a=b", "k0",
                                        "k1", "K2", "k3"};
    Put(kReadFixture);
    ExpectSnapshotReadsAsTheFile(Profile(), sections, keys, "fixture");
    Put("\xEF\xBB\xBF[Config]\r\nLatticeSize=9\r\n[window]\r\nX=\"-3\"\r\n");
    ExpectSnapshotReadsAsTheFile(Profile(), sections, keys, "bom crlf");
    // The length is given because a string made from a bare literal would end at the NUL. The 34
    // bytes reach up to \xfe, so the last line has no line end.
    Put(std::string("[Config]\nAutoCaptDir=a\0b\nMethod=\xff\xfe\n", 34));
    ExpectSnapshotReadsAsTheFile(Profile(), sections, keys, "nul and bad utf-8");

    // Random texts from the pieces INI lines are made of, deterministic from the seed.
    const std::vector<std::string> pieces{"[Config]", "[ window ]", "[config", "[]", "[Extra]", "k0", "K1", "k2",
                                          "k3", "X", "Y", "Method", "=", "==", " ", "\t", "\r", "\n", "\n", "\n",
                                          ";", "\"", "'", "12", "-5", "+7", "99999999999", "abc", "\0"s, "]"};
    uint32_t seed = 12345;
    // The unsigned product wraps at 32 bits, which is well defined, so each run produces the same
    // texts and a failing round can be repeated.
    auto next = [&seed] { return seed = seed * 1664525u + 1013904223u; };
    for (int round = 0; round < 120; ++round) {
        std::string text;
        // Between 0 and 59 pieces, so an empty file can come up too.
        const int length = static_cast<int>(next() % 60);
        for (int i = 0; i < length; ++i)
            text += pieces[(next() >> 8) % pieces.size()];
        Put(text);
        ExpectSnapshotReadsAsTheFile(Profile(), sections, keys, "round " + std::to_string(round));
        // Stops at the first round that differs. Its number is in the message, and later rounds
        // would only add noise.
        if (HasFailure())
            return;
    }
}

TEST_F(ProfileTest, SnapshotListsTheKeysAReadCanFind)
{
    Put(kReadFixture);
    // The expected list leaves out "loose", which stands before the first section, "NoEquals", the
    // commented line, the second "dup" and everything in the later [Config]. "Empty" is listed,
    // because a key without a value is still present.
    const ProfileSnapshot snapshot = Profile().Read();
    // First section of a name only, first line of a key only, as the file spells it.
    EXPECT_EQ(snapshot.Keys("config"), (std::vector<std::string_view>{"LatticeSize", "Method", "AutoCaptDir",
                                                                      "Quoted", "Single", "HalfQuote", "Empty",
                                                                      "Dup", "Eq", "Inline"}));
    EXPECT_EQ(snapshot.Keys("Window"), (std::vector<std::string_view>{"X", "Y"}));
    EXPECT_TRUE(snapshot.Keys("Missing").empty());
    // A missing file gives an empty snapshot and not an error.
    EXPECT_TRUE(ProfileFile((m_dir / "none.ini").string()).Read().Keys("Config").empty());

    // The snapshot is what the file held when it was read.
    ASSERT_TRUE(Profile().WriteInt("Config", "LatticeSize", 30));
    // The file now says 30, and the snapshot keeps answering 12.
    EXPECT_EQ(snapshot.GetInt("Config", "LatticeSize", 0), 12);
    const ProfileSnapshot copy = snapshot;
    EXPECT_EQ(copy.GetString("Config", "AutoCaptDir", std::string_view()), "/home/user/録画 フォルダ");
}

// A profile the user made read-only stays as it is: writes fail and leave no trace, also for a
// user whom the permissions would not stop (root), and through a symbolic link.
TEST_F(ProfileTest, ReadOnlyProfileIsLeftAlone)
{
    const std::string text = "[Config]\nLatticeSize=8\n";
    const std::string real = (m_dir / "real.ini").string();
    // The first round has the profile itself read-only, the second a read-only file behind a link.
    for (const bool throughLink : {false, true}) {
        std::error_code ec;
        fs::remove(m_path, ec);
        fs::remove(real, ec);
        const std::string file = throughLink ? real : m_path;
        PutAt(file, text);
        if (throughLink)
            fs::create_symlink("real.ini", m_path);
        ASSERT_EQ(::chmod(file.c_str(), 0444), 0);
        // Taken after the set-up, so the link and its target are part of the list that must not
        // change.
        const std::vector<std::string> before = Entries();

        // The three writes take different ways through the file: changing a value, adding a key
        // and adding a section.
        EXPECT_FALSE(Profile().WriteInt("Config", "LatticeSize", 20)) << throughLink;
        EXPECT_FALSE(Profile().WriteString("Config", "AutoCaptDir", std::string_view("/x"))) << throughLink;
        EXPECT_FALSE(Profile().WriteInt("Window", "X", 5)) << throughLink;
        EXPECT_EQ(ContentsOf(file), text);
        struct stat st {};
        ASSERT_EQ(::stat(file.c_str(), &st), 0);
        // The write must not lift the protection either, not even when it fails in the end.
        EXPECT_EQ(st.st_mode & 07777, 0444u);
        EXPECT_EQ(Entries(), before) << "no temporary file, no replaced link";
        EXPECT_EQ(fs::is_symlink(m_path), throughLink);
        EXPECT_EQ(Profile().GetInt("Config", "LatticeSize", 0), 8);
        // Makes the file writable again. After the second round m_path is still the link, so the
        // closing write goes through it to real.ini.
        ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
    }
    // Writable again, the next write goes through.
    EXPECT_TRUE(Profile().WriteInt("Config", "LatticeSize", 20));
    EXPECT_EQ(Profile().GetInt("Config", "LatticeSize", 0), 20);
}
