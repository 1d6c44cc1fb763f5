// The whole program on the demo camera: start-up as the executable runs it, a few seconds of
// live pictures, then the close. The composed picture is checked against the detection engine
// run on the very frames the demo camera streamed.
#include "wait_until.h"
#include <gtest/gtest.h>

#include <QTest>

#include <map>
#include <optional>
#include <set>

#include "demo_scene.h"
#include "detection_pass.h"
#include "main_frame.h"
#include "peltar_app.h"
#include "peltar_view.h"
#include "shell_fixture.h"

namespace {

int g_argc = 1;
char g_arg0[] = "test_end_to_end";
char* g_argv[] = {g_arg0, nullptr};

bool IsPure(QRgb p, int r, int g, int b) { return qRed(p) == r && qGreen(p) == g && qBlue(p) == b; }

// Demo frames at 320 x 240, each rendered once.
const std::vector<uint8_t>& DemoFrame(uint64_t n)
{
    static std::map<uint64_t, std::vector<uint8_t>> frames;
    auto it = frames.find(n);
    if (it == frames.end())
        it = frames.emplace(n, RenderDemoFrameDib(n, 320, 240)).first;
    return it->second;
}

// The demo frame a picture was composed on: the one equal to it in the most pixels (almost
// all of them: only the overlays differ).
std::optional<uint64_t> MatchDemoFrame(const QImage& picture, uint64_t from, uint64_t upTo)
{
    const int W = picture.width(), H = picture.height();
    std::optional<uint64_t> best;
    int bestSame = (W / 3) * (H / 3) * 85 / 100;
    for (uint64_t n = from; n <= upTo; ++n) {
        const std::vector<uint8_t>& dib = DemoFrame(n);
        int same = 0;
        for (int y = 0; y < H; y += 3)
            for (int x = 0; x < W; x += 3) {
                const uint8_t* p = dib.data() + (size_t(H - 1 - y) * W + x) * 3;
                same += IsPure(picture.pixel(x, y), p[2], p[1], p[0]);
            }
        if (same > bestSame) {
            bestSame = same;
            best = n;
        }
    }
    return best;
}

// The object boxes the engine finds in frame n against frame m as background.
std::vector<RECT> EngineBoxes(uint64_t n, uint64_t m, int W, int H)
{
    AppRecord app;
    CObjectAnalyzer analyzer(&app);
    FrameRing ring;
    CreateFrameBuffers(app, ring, W, H);
    for (uint32_t p = 0; p < app.m_imgMask.m_nBitsSize; ++p)
        app.m_imgMask.m_pBits[p] = 1;
    const std::vector<uint8_t>& frame = DemoFrame(n);
    const std::vector<uint8_t>& background = DemoFrame(m);
    std::copy(frame.begin(), frame.end(), app.m_imgFrame.m_pBits);
    std::copy(background.begin(), background.end(), app.m_imgBackground.m_pBits);
    PassState state;
    RunPixelStage(app, ring, state, W, H);
    RunCellStage(app, state, W, H);
    state.nLabelEnd = analyzer.LabelCells();
    RunBoxStage(app, state, W, H);
    std::vector<RECT> boxes;
    for (int k = 0; k < state.nLabelEnd - FIRST_LABEL; ++k)
        boxes.push_back(app.m_pObjects[size_t(k)].rcBox);
    return boxes;
}

// Whether the border of box is red in the picture. The markers and labels drawn after the
// object frames may cover a few of its pixels.
bool RedFrameAt(const QImage& picture, const RECT& box)
{
    const int W = picture.width(), H = picture.height();
    int border = 0, red = 0;
    auto visit = [&](int x, int y) {
        if (x < 0 || y < 0 || x >= W || y >= H)
            return;
        ++border;
        red += IsPure(picture.pixel(x, y), 255, 0, 0);
    };
    for (int x = box.left; x < box.right; ++x) {
        visit(x, box.top);
        visit(x, box.bottom - 1);
    }
    for (int y = box.top + 1; y < box.bottom - 1; ++y) {
        visit(box.left, y);
        visit(box.right - 1, y);
    }
    return border > 0 && red * 10 >= border * 7;
}

int GreenPixelsIn(const QImage& picture, QRect area)
{
    int count = 0;
    area &= picture.rect();
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            count += IsPure(picture.pixel(x, y), 0, 255, 0);
    return count;
}

TEST(EndToEnd, LivePictureShowsFramesAroundMovingObjectsAndTheTexts)
{
    TempProfile profile;
    profile.Write("[Config]\nEasyInfo=1\n[Window]\nX=10\nY=20\n");
    TestLockNames locks;
    SetDemoCameraMode(DemoCameraMode::Only);

    CPeltarApp* app = SuvaneApp();
    app->SetProfilePath(profile.path.string());
    app->SetLockNames(locks.frame, locks.draw);
    ASSERT_TRUE(app->InitInstance());
    CPeltarView* view = app->MainFrame()->View();
    ASSERT_TRUE(WaitUntil([&] { return view->PublishedPictures() > 20; }, 20000));

    // Pictures taken while the program runs undisturbed, then matched each to its demo frame
    // and to the engine's boxes for it once the program has closed (the work of matching
    // would hold up this thread, through which the frames reach the engine).
    QElapsedTimer clock;
    clock.start();
    std::vector<std::pair<QImage, qint64>> pictures;
    for (int i = 0; i < 40; ++i) {
        QTest::qWait(150);
        pictures.emplace_back(view->FrontImage().convertToFormat(QImage::Format_RGB32), clock.elapsed());
    }
    app->MainFrame()->move(30, 40);
    app->MainFrame()->close();
    EXPECT_FALSE(view->WorkerRunning());
    EXPECT_EQ(profile.File().GetInt("Window", "X", -1), 30);
    EXPECT_EQ(profile.File().GetInt("Window", "Y", -1), 40);

    int checked = 0;
    std::optional<uint64_t> lastFrame;
    for (const auto& [picture, atMs] : pictures) {
        ASSERT_EQ(picture.size(), QSize(320, 240));
        // The first search reaches as far as the frames streamed so far could; later ones go on
        // from the frame before.
        const uint64_t from = lastFrame.value_or(0);
        const uint64_t upTo = lastFrame ? *lastFrame + 45 : uint64_t(15 * (20 + atMs / 1000));
        const auto n = MatchDemoFrame(picture, from, upTo);
        ASSERT_TRUE(n.has_value()) << "the picture is no demo frame";
        lastFrame = n;

        // The texts: time stamp, object count, rate in green where they belong.
        EXPECT_GT(GreenPixelsIn(picture, QRect(5, 2, 150, 14)), 50);
        EXPECT_GT(GreenPixelsIn(picture, QRect(5, 208, 110, 14)), 50);
        EXPECT_GT(GreenPixelsIn(picture, QRect(5, 224, 190, 14)), 50);

        // The boxes of the pass that drew this picture: its frame is this one or a little
        // older, its background the frame of the pass before.
        bool matched = false;
        for (uint64_t pass = *n; pass + 8 >= *n && pass > 10 && !matched; --pass)
            for (uint64_t back = pass - 1; back + 8 >= pass && !matched; --back) {
                const std::vector<RECT> boxes = EngineBoxes(pass, back, 320, 240);
                if (boxes.empty())
                    break;
                matched = std::all_of(boxes.begin(), boxes.end(), [&](const RECT& b) { return RedFrameAt(picture, b); });
            }
        if (matched)
            ++checked;
    }
    EXPECT_GE(checked, 10) << "red frames did not match the engine's objects";
}

}  // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    CPeltarApp app(g_argc, g_argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
