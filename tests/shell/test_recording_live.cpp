// Recording inside the running program on the demo camera: automatic clips spaced by the
// hold-off, and the screen still reached by Ctrl+S.
#include "wait_until.h"
#include <gtest/gtest.h>

#include <QTest>

#include <algorithm>
#include <filesystem>

#include "avi_probe.h"
#include "recording_fixture.h"
#include "resource_ids.h"
#include "shell_fixture.h"

namespace {

std::vector<std::string> FilesIn(const std::filesystem::path& dir, const std::string& extension)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        if (entry.path().extension() == extension)
            names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(RecordingLive, AutomaticClipsAreNamedSpacedAndReadable)
{
    TempDir clips("live-clips");
    FrameFixture f("[Config]\nAutoCapt=1\nAutoCaptMethod=0\nThresholdObjectNumber=1\nCaptureTime=1\nAutoCaptDir=" +
                   clips.Path().string() + "\n");
    f.View()->OnInitialUpdate();
    f.frame->show();
    // The first clip may start after 3 s; each next one more than (1 + 3) s + 1 s after.
    ASSERT_TRUE(WaitUntil([&] { return FilesIn(clips.Path(), ".avi").size() >= 3; }, 30000));
    f.frame->OnCommand(ids::ID_APP_EXIT);

    const std::vector<std::string> names = FilesIn(clips.Path(), ".avi");
    ASSERT_GE(names.size(), 3u);
    for (size_t i = 0; i < names.size(); ++i) {
        EXPECT_TRUE(IsTimestampName(names[i], ".avi")) << names[i];
        const AviProbe probe = ProbeAvi(clips / names[i]);
        EXPECT_TRUE(probe.readable) << names[i] << ": " << probe.output;
        if (i + 1 < names.size()) {   // the last one may have been cut by the close
            EXPECT_EQ(probe.width, 320);
            EXPECT_EQ(probe.height, 240);
            EXPECT_NEAR(probe.duration, 1.0, 1.0 / 15 + 0.01) << names[i];
        }
        if (i > 0) {
            EXPECT_GT(TimestampNameMs(names[i]) - TimestampNameMs(names[i - 1]), 5000) << names[i];
        }
    }
    EXPECT_EQ(f.View()->m_bAutoRecording.load(), 1);
}

TEST(RecordingLive, CtrlSSavesTheWindowPicture)
{
    TempDir out("live-still");
    FrameFixture f("[Config]\nEasyInfo=1\n");
    f.View()->OnInitialUpdate();
    f.frame->show();
    ASSERT_TRUE(WaitUntil([&] { return f.View()->PublishedPictures() > 3; }, 10000));
    const std::string path = out / "still.bmp";
    {
        FileDialogHand hand(QString::fromStdString(path));
        f.frame->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(f.frame.get()));
        QTest::keyClick(f.frame.get(), Qt::Key_S, Qt::ControlModifier);
        ASSERT_TRUE(WaitUntil([&] { return std::filesystem::exists(path); }, 10000))
            << "view " << f.View()->width() << "x" << f.View()->height();
    }
    EXPECT_EQ(std::filesystem::file_size(path), 307254u);   // 32-bit, 320 x 240, with its headers
    const std::string identify = RunCommand("identify -format '%w %h' " + ShellQuote(path));
    EXPECT_EQ(identify, "320 240");
}

}  // namespace
