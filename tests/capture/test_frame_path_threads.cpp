// The path of a frame from a fake driver through the hand-off, the frame store under the named
// frame lock, to the worker's detection pass and picture, with every thread of the program
// running: no torn frame reaches a pass or a picture, and (under ThreadSanitizer) no race.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <unistd.h>

#include "app_record.h"
#include "display_loop.h"
#include "display_worker.h"
#include "frame_handoff.h"
#include "frame_store.h"
#include "kernel_time.h"
#include "named_mutex.h"
#include "system_clocks.h"

namespace {

// A row of 64 pixels takes 192 bytes, a multiple of 4, so the bitmap needs no row padding and a
// frame is exactly 3 * 64 * 48 = 9216 bytes.
constexpr int W = 64, H = 48;

// Accepts the picture and checks, while both locks are held, that the frame it was composed
// from is one whole frame: every byte of a frame carries the same value.
struct CheckingFront : FrontBuffer, DrawSurface {
    DetectionRecord* app = nullptr;
    // Counted in Publish while the worker runs and read by the test's own thread, hence atomic.
    std::atomic<int> pictures{0};
    std::atomic<int> torn{0};
    // The same object serves as front and as surface, and its drawing calls do nothing: only the
    // frame behind the picture matters here.
    DrawSurface* OffscreenSurface() override { return this; }
    void Publish(const DrawSurface&) override
    {
        // The pointer is read anew for each picture, because StoreFrame makes the image point at
        // another buffer.
        const uint8_t* bits = app->m_imgFrame.m_pBits;
        const uint8_t first = bits[0];
        for (uint32_t i = 0; i < app->m_imgFrame.m_nBitsSize; ++i)
            if (bits[i] != first) {
                // Stops at the first differing byte, so torn counts pictures and not bytes.
                ++torn;
                break;
            }
        ++pictures;
    }
    int Width() const override { return W; }
    int Height() const override { return H; }
    void StretchDIBits(int, int, int, int, int, int, const uint8_t*, int) override {}
    void FrameRect(const RECT&, GdiColor) override {}
    void SelectPen(int, GdiColor) override {}
    void SelectFont(const GdiFont&) override {}
    void SetTextColor(GdiColor) override {}
    void SetBkColor(GdiColor) override {}
    void SetBkTransparent(bool) override {}
    void TextOut(int, int, std::string_view) override {}
    void Arc(int, int, int, int, int, int, int, int) override {}
    void MoveTo(int, int) override {}
    void LineTo(int, int) override {}
};

struct NoAlarm : AlarmStarter, AutoCaptureStarter {
    void StartAlarm() override {}
    void StartAutoCapture() override {}
};

TEST(FramePathThreads, WholeFramesOnlyWhileDriverWorkerAndUserInterfaceRun)
{
    // The process id keeps test runs going on at the same time from sharing these named locks.
    const std::string frameName = "suvane-test-path-frame-" + std::to_string(::getpid());
    const std::string drawName = "suvane-test-path-draw-" + std::to_string(::getpid());
    {
        NamedMutex frameLock(frameName), drawLock(drawName);
        AppRecord app;
        app.m_hFrameMutex = &frameLock;
        app.m_nRefreshTime = 0;   // a pass in every cycle
        CObjectAnalyzer analyzer(&app);
        FrameRing ring;
        for (CDibImage* img : {&app.m_imgFrame, &app.m_imgBackground, &app.m_imgDiff, &app.m_imgMask})
            img->Create(W, H);
        ring.Create(W, H);
        AllocateCellGrid(app, W, H);

        std::atomic<int32_t> width{W}, height{H}, diff{0}, back{0}, stop{0};
        CheckingFront front;
        front.app = &app;
        const DisplayView view{analyzer, ring, width, height, diff, back, stop, &frameLock, &drawLock, front};
        SystemTickSource clock;
        SystemSleeper sleeper;
        SystemLocalClock localClock;
        NoAlarm none;
        const DisplayPorts ports{clock, sleeper, localClock, none, none};
        DisplayLoop loop(view, ports);
        DisplayWorker worker(loop);

        FrameHandoff handoff;
        std::atomic<bool> driverRuns{true};
        std::thread driver([&] {   // the streaming thread of a fake driver
            // The value moves on with each turn and wraps from 255 to 0. Frames that follow each
            // other therefore differ in every byte, and a mix of the two shows up in Publish.
            for (uint8_t value = 0; driverRuns.load(); ++value) {
                HandoffFrame f = handoff.BeginWrite(size_t{3} * W * H);
                // Without a buffer to write to, this frame is dropped, as a driver cannot wait for
                // its reader.
                if (f.data) {
                    for (size_t i = 0; i < size_t{3} * W * H; ++i)   // slowly, byte by byte
                        f.data[i] = value;
                    handoff.EndWrite(W, H, 0);
                }
                std::this_thread::yield();
            }
        });

        worker.Start();
        BITMAPINFOHEADER format{};
        format.biWidth = W;
        format.biHeight = H;
        format.biBitCount = 24;
        int stored = 0;
        // Runs for 1.5 seconds; the elapsed time is taken with TickDiff because the 32-bit tick
        // count wraps around.
        const uint32_t start = GetTickCount();
        // This thread plays the user-interface thread: it takes frames from the hand-off and
        // stores them, as the frame callback does.
        while (TickDiff(GetTickCount(), start) < 1500) {
            HandoffFrame f = handoff.Acquire();
            if (!f.data) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                continue;
            }
            VIDEOHDR header;
            // The header points straight at the hand-off's buffer; no bytes are copied on the way
            // to the store.
            header.lpData = f.data;
            header.dwBytesUsed = static_cast<uint32_t>(f.bytes);
            // Once stored, the buffer is the one the app's image points at; after a refusal or a
            // time-out the image keeps its previous one. The hand-off has to be told which of the
            // two happened, so every acquired frame ends in either Complete or Abandon.
            if (StoreFrame(app, format, header, 3000) == FrameStore::Stored) {
                handoff.Complete();
                ++stored;
            } else {
                handoff.Abandon();
            }
        }
        // The worker stops while the buffers it reads still exist, then the driver is told to end
        // and joined; a std::thread destroyed while still joinable would end the process.
        worker.Stop();
        driverRuns = false;
        driver.join();

        // These low bounds only prove that frames and pictures really flowed; without them, no
        // torn frame could also mean no frame at all.
        EXPECT_GT(stored, 10);
        EXPECT_GT(front.pictures.load(), 5);
        EXPECT_EQ(front.torn.load(), 0);
        app.m_hFrameMutex = nullptr;
    }
    // Removed after the inner block, when the lock objects that use the names are gone.
    NamedMutex::RemoveName(frameName);
    NamedMutex::RemoveName(drawName);
}

TEST(FrameStore, RefusesFramesOfAnotherSizeAndKeepsThePreviousOnTimeout)
{
    const std::string name = "suvane-test-store-" + std::to_string(::getpid());
    {
        NamedMutex lock(name);
        AppRecord app;
        app.m_hFrameMutex = &lock;
        app.m_imgFrame.Create(4, 2);
        uint8_t* own = app.m_imgFrame.m_pBits;
        std::vector<uint8_t> frame(24, 9);
        VIDEOHDR header;
        header.lpData = frame.data();
        header.dwBytesUsed = 24;
        BITMAPINFOHEADER format{};
        // 8 by 1 takes the same 24 bytes as the 4 by 2 image, so only a check of width and height
        // can refuse it.
        format.biWidth = 8;
        format.biHeight = 1;
        EXPECT_EQ(StoreFrame(app, format, header, 100), FrameStore::WrongSize);
        EXPECT_EQ(app.m_imgFrame.m_pBits, own);
        format.biWidth = 4;
        format.biHeight = 2;
        // Now the dimensions match and the data is one byte short of 4 * 2 * 3 = 24.
        header.dwBytesUsed = 23;
        EXPECT_EQ(StoreFrame(app, format, header, 100), FrameStore::WrongSize);
        header.dwBytesUsed = 24;

        std::atomic<bool> held{false}, release{false};
        // Another thread holds the lock until told to let go, so that StoreFrame meets a lock it
        // cannot get.
        std::thread other([&] {
            lock.Wait(INFINITE);
            held = true;
            while (!release.load())
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            lock.Release();
        });
        // Waits until the lock is really taken; otherwise StoreFrame could get it first and the
        // time-out would not occur.
        while (!held.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_EQ(StoreFrame(app, format, header, 20), FrameStore::LockTimeout);
        EXPECT_EQ(app.m_imgFrame.m_pBits, own);
        release = true;
        // After the join the lock is free, so the same call that timed out now succeeds.
        other.join();
        EXPECT_EQ(StoreFrame(app, format, header, 1000), FrameStore::Stored);
        // The image takes over the pointer itself, so the caller's bytes must outlive their use as
        // the current frame.
        EXPECT_EQ(app.m_imgFrame.m_pBits, frame.data());
        // The image gets its own buffer back before it is destroyed, since the bytes it points at
        // belong to the vector.
        app.m_imgFrame.m_pBits = own;
        app.m_hFrameMutex = nullptr;
    }
    NamedMutex::RemoveName(name);
}

}  // namespace
