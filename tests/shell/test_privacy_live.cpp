// The privacy masks of the profile in the running program on the demo camera: every picture it
// gives out (a camera still, a window still, the pictures of an automatic clip of each codec,
// with and without the pre-capture, the event's picture and its thumbnail in the event list)
// holds black in the black polygon, the blocks of the pixelated one, and the camera's own pixels
// elsewhere.
#include "wait_until.h"
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QImage>
#include <QPixmap>

#include <filesystem>

#include "avi_probe.h"
#include "event_list_dlg.h"
#include "event_log.h"
#include "masked_pictures.h"
#include "recording_fixture.h"
#include "resource_ids.h"
#include "shell_fixture.h"

namespace fs = std::filesystem;

namespace {

// Drawn at twice the camera's size: the program scales them to its 320 x 240 pictures.
const PrivacyMasks kMasks{640,
                          480,
                          {{{{40, 40}, {260, 30}, {300, 140}, {180, 200}, {50, 160}}, kPrivacyBlack},
                           {{{300, 280}, {500, 260}, {540, 440}, {320, 450}}, kPrivacyPixelated}}};

struct Output {
    std::string name;
    QImage picture;
    MaskFidelity fidelity;
};

void ExpectMasked(const Output& out, uint64_t lastFrame, uint64_t* frame = nullptr)
{
    SCOPED_TRACE(out.name);
    ASSERT_EQ(out.picture.size(), out.fidelity == MaskFidelity::Thumbnail
                                      ? QSize(EventListModel::kThumbWidth, EventListModel::kThumbHeight)
                                      : QSize(320, 240));
    ExpectMaskedDemoPicture(out.picture, kMasks, 320, 240, out.fidelity, lastFrame, frame);
}

TEST(PrivacyLive, EveryPictureGivenOutIsMaskedAndTheRestIsTheCamera)
{
    struct Case {
        const char* codec;
        int preCapture;          // seconds: the clip's pictures all come through the ring's JPEG pictures then
        MaskFidelity clip;
        bool stills;             // the camera and window stills too (once is enough: they take no codec)
    } const cases[] = {
        {"mjpeg", 1, MaskFidelity::Lossy, true},
        {"raw", 0, MaskFidelity::Exact, false},
        {"h264", 1, MaskFidelity::Lossy, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.codec);
        TempDir clips("live-privacy");
        QElapsedTimer running;
        running.start();
        FrameFixture f("[Config]\nAutoCapt=1\nAutoCaptMethod=0\nThresholdObjectNumber=1\nCaptureTime=1\nPreCaptureTime=" +
                       std::to_string(c.preCapture) + "\nMotionArea=0\nObject=0\nVideoCodec=" + std::string(c.codec) + "\nAutoCaptDir=" +
                       clips.Path().string() + "\n" + MaskSection(kMasks));
        f.View()->OnInitialUpdate();
        f.frame->show();
        ASSERT_TRUE(WaitUntil([&] { return f.View()->PublishedPictures() > 3; }, 10000));
        f.frame->OnCommand(ids::ID_EVENT_LIST);
        CEventListDlg* list = f.View()->EventList();
        ASSERT_TRUE(list);

        std::vector<Output> outputs;
        if (c.stills) {
            f.frame->OnCommand(ids::ID_CAMERA_STILL);
            CStillCaptureDlg& still = f.View()->m_dlgStill;
            still.m_editFolder->setText(QString::fromStdString(clips.Path().string()));
            const std::wstring stillPath = still.OnCaptureStill();
            ASSERT_FALSE(stillPath.empty());
            outputs.push_back({"camera still", QImage(QString::fromStdWString(stillPath)), MaskFidelity::Exact});
            still.close();
            const std::string windowPath = clips / "window.bmp";
            {
                FileDialogHand hand(QString::fromStdString(windowPath));
                f.frame->OnCommand(ids::ID_SCREEN_STILL);
            }
            outputs.push_back({"window still", QImage(QString::fromStdString(windowPath)), MaskFidelity::Exact});
            fs::remove(windowPath);
        }

        // An automatic clip (with the seconds before it where asked), its event and the thumbnail
        // the list shows.
        const std::string log = EventLogPath(clips.Path().string());
        ASSERT_TRUE(WaitUntil([&] { return !ReadEventLog(log).empty(); }, 40000)) << "no event";
        ASSERT_TRUE(WaitUntil([&] { return list->Model()->rowCount() >= 1; }, 20000));
        const std::optional<EventRecord> event = list->Model()->EventAt(0);
        ASSERT_TRUE(event);
        list->Model()->data(list->Model()->index(0), Qt::DecorationRole);   // asks for its thumbnail
        ASSERT_TRUE(WaitUntil([&] { return list->Model()->ThumbnailsPending() == 0; }, 20000));
        QImage thumbnail;
        for (int row = 0; row < list->Model()->rowCount(); ++row)   // where a newer event moved it
            if (list->Model()->EventAt(row)->clip == event->clip)
                thumbnail = list->Model()->data(list->Model()->index(row), Qt::DecorationRole).value<QPixmap>().toImage();
        f.frame->OnCommand(ids::ID_APP_EXIT);
        const uint64_t lastFrame = static_cast<uint64_t>(running.elapsed()) * kDemoFramesPerSecond / 1000 + 30;

        std::string error;
        const std::vector<QImage> pictures = DecodeClipPictures(clips / event->clip, &error);
        ASSERT_GE(pictures.size(), 10u) << event->clip << ": " << error;
        outputs.push_back({"the clip's first picture", pictures.front(), c.clip});
        outputs.push_back({"the clip's last picture", pictures.back(), c.clip});
        const Output picture{"event picture", QImage(QString::fromStdString(clips / event->picture)), MaskFidelity::Lossy};

        for (const Output& out : outputs)
            ExpectMasked(out, lastFrame);
        uint64_t pictureFrame = 0;
        ExpectMasked(picture, lastFrame, &pictureFrame);
        ExpectMasked({"event list thumbnail", thumbnail, MaskFidelity::Thumbnail}, lastFrame, &pictureFrame);
    }
}

}  // namespace
