// The settings table against the dialog template it names and the readers it serves.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>

#include "dialog_template.h"
#include "profile_load.h"
#include "resource_ids.h"
#include "setting_table.h"

namespace {

// The kind of control each way of showing a setting needs in dialog 130.
ControlKind KindFor(SettingControl control)
{
    // InvertedSlider is the same widget as Slider, and ShownCheck the same as Check: they differ
    // in how the value is handled, not in the control. None breaks out to GroupBox, a value the
    // table test doesn't reach, because it skips None rows before calling this function.
    switch (control) {
    case SettingControl::Check:
    case SettingControl::ShownCheck:
        return ControlKind::CheckBox;
    case SettingControl::Slider:
    case SettingControl::InvertedSlider:
        return ControlKind::Slider;
    case SettingControl::Spin:
        return ControlKind::Spin;
    case SettingControl::List:
        return ControlKind::ComboBoxDropList;
    case SettingControl::Radio:
        return ControlKind::RadioButton;
    case SettingControl::Text:
        return ControlKind::Edit;
    case SettingControl::None:
        break;
    }
    return ControlKind::GroupBox;
}

TEST(SettingTable, EveryRowIsWellFormedAndNamesAControlOfItsKind)
{
    // ASSERT stops the test here, since the loop below dereferences the template.
    const DialogTemplate* dialog = FindDialogTemplate(ids::IDD_SETTINGS);
    ASSERT_NE(dialog, nullptr);
    std::map<int, ControlKind> controls;
    for (const ControlTemplate& c : dialog->controls)
        controls[c.id] = c.kind;

    // Keys are collected without their section, so a key in Config may not be used again in
    // Window.
    std::set<std::string> keys;
    std::set<int> controlIds;
    for (const SettingRow& row : kSettingTable) {
        const std::string key(row.key);
        SCOPED_TRACE(key);
        EXPECT_TRUE(keys.insert(key).second) << "key twice";
        EXPECT_TRUE(row.section == setting_sections::kConfig || row.section == setting_sections::kWindow);
        // number and text are pointers to members of AppRecord, null when unused. A row without a
        // control may leave both null; a row with one must set exactly one of them.
        EXPECT_FALSE(row.number && row.text) << "a row fills one member";
        EXPECT_LE(row.min, row.max);
        // A row the dialog doesn't show has control id 0 and must not be marked as written by it.
        // The continue also keeps these rows out of the range check on the default below.
        if (row.control == SettingControl::None) {
            EXPECT_EQ(row.controlId, 0);
            EXPECT_FALSE(row.dialogWrites) << "the dialog writes only what it shows";
            continue;
        }
        EXPECT_TRUE(row.dialogWrites);
        EXPECT_TRUE(row.number || row.text);
        EXPECT_TRUE(controlIds.insert(row.controlId).second) << "control " << row.controlId << " twice";
        // ASSERT is needed before the next line: operator[] on the map would insert an entry for
        // an unknown id and compare a made-up kind.
        ASSERT_TRUE(controls.count(row.controlId)) << "dialog 130 has no control " << row.controlId;
        EXPECT_EQ(controls[row.controlId], KindFor(row.control));
        if (row.number) {
            EXPECT_GE(row.defaultValue, row.min) << "the dialog offers the default";
            EXPECT_LE(row.defaultValue, row.max);
        }
    }
}

// What the next start reads is what a fresh record holds without a file, and what the replay
// reads without --profile.
TEST(SettingTable, FreshRecordHoldsTheDefaultsThatAMissingFileGives)
{
    AppRecord fresh;
    AppRecord loaded;
    // These start values differ from the defaults, so a loader that left members alone when the
    // file is missing would fail below.
    loaded.m_nLatticeSize = 99;
    loaded.m_bFront = 7;
    loaded.m_strAutoCaptDir = L"/old";
    LoadSettings(loaded, ProfileFile("/nonexistent/Suvane.ini"));
    for (const SettingRow& row : kSettingTable) {
        SCOPED_TRACE(std::string(row.key));
        if (row.number) {
            // The fresh record checks the member's own initial value against the table; the loaded
            // one checks the default the loader applies. The two must not drift apart.
            EXPECT_EQ((fresh.*row.number).load(), row.defaultValue);
            EXPECT_EQ((loaded.*row.number).load(), row.defaultValue);
        }
        if (row.text) {
            EXPECT_TRUE((fresh.*row.text).empty());
            EXPECT_TRUE((loaded.*row.text).empty());
        }
    }
}

TEST(SettingTable, ReplayReadsOnlyItsRows)
{
    // The process id in the name keeps test processes running at the same time out of each other's
    // folder.
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("suvane-table-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::filesystem::path path = dir / "Suvane.ini";
    {
        // Every key holds 42 (the folder "/x"): a read row takes it, an unread row keeps its default.
        std::ofstream out(path);
        for (const char* section : {"Config", "Window"}) {
            out << "[" << section << "]\n";
            for (const SettingRow& row : kSettingTable)
                if (row.section == section)
                    out << row.key << "=" << (row.text ? "/x" : "42") << "\n";
        }
    }
    // The stream's scope has ended, so the file is flushed and closed before either loader reads
    // it.
    AppRecord replay;
    LoadReplaySettings(replay, ProfileFile(path.string()));
    AppRecord program;
    LoadSettings(program, ProfileFile(path.string()));
    // Both records are filled by now, so the folder can go before the checks and a failing one
    // leaves nothing behind.
    std::filesystem::remove_all(dir);

    for (const SettingRow& row : kSettingTable) {
        SCOPED_TRACE(std::string(row.key));
        if (row.number) {
            EXPECT_EQ((replay.*row.number).load(), row.replayReads ? 42 : row.defaultValue);
            // Flags such as Motion come back as 42 too: loading keeps the number as read and
            // doesn't force it into the control's range.
            EXPECT_EQ((program.*row.number).load(), 42);
        }
        if (row.text) {
            EXPECT_EQ(replay.*row.text, row.replayReads ? L"/x" : L"");
            EXPECT_EQ(program.*row.text, L"/x");
        }
    }
    // The detection and trigger settings are the replay's; the window's are not.
    for (const char* key : {"LatticeSize", "RefleshTime", "Sensitivity", "Method", "Ave", "Motion", "Trace",
                            "AutoCapt", "AutoCaptMethod", "ThresholdObjectNumber", "ThresholdRate", "CaptureTime"})
        EXPECT_EQ(replay.*(std::find_if(kSettingTable.begin(), kSettingTable.end(),
                                        [&](const SettingRow& r) { return r.key == key; })->number), 42) << key;
    // The file held 42 for both, so 100 and 1 are the defaults left standing by the replay's
    // loader.
    EXPECT_EQ(replay.m_nWindowX.load(), 100);
    EXPECT_EQ(replay.m_bFront.load(), 1);
}

}  // namespace

// The help page describes every menu item and setting in one entry: a heading that stands
// twice would say two things of one item.
TEST(HelpPage, EveryEntryStandsOnce)
{
    std::ifstream in(SUVANE_HELP_PAGE);
    ASSERT_TRUE(in) << SUVANE_HELP_PAGE;
    const std::string page((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::map<std::string, int> headings;
    for (size_t at = page.find("<th>"); at != std::string::npos; at = page.find("<th>", at + 4)) {
        const size_t end = page.find("</th>", at);
        ASSERT_NE(end, std::string::npos);
        ++headings[page.substr(at + 4, end - at - 4)];
    }
    EXPECT_GT(headings.size(), 20u);
    for (const auto& [heading, count] : headings)
        EXPECT_EQ(count, 1) << heading;
    // The keys kept by the compression dialog are named in its entry.
    for (const char* key : {"VideoCodec", "VideoQuality", "JpegQuality"})
        EXPECT_NE(page.find(key), std::string::npos) << key;
}
