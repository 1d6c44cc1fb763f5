// The frame hand-off between one writer (the streaming thread) and one reader (the
// user-interface thread), driven by a fake producer without GStreamer.
#include "frame_handoff.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// Writes one frame whose every byte is derived from `tag`.
uint64_t Produce(FrameHandoff& h, uint8_t tag, size_t bytes = 64)
{
    HandoffFrame f = h.BeginWrite(bytes);
    if (!f.data)
        return 0;
    std::memset(f.data, tag, bytes);
    return h.EndWrite(8, 8, tag);
}

}  // namespace

TEST(FrameHandoff, ReaderGetsNewestFrameAndOlderWaitingFramesAreDropped)
{
    FrameHandoff h;
    EXPECT_EQ(h.Acquire().data, nullptr);
    EXPECT_EQ(Produce(h, 1), 1u);
    EXPECT_EQ(Produce(h, 2), 2u);   // replaces frame 1 before anyone took it
    EXPECT_EQ(Produce(h, 3), 3u);
    HandoffFrame f = h.Acquire();
    ASSERT_NE(f.data, nullptr);
    EXPECT_EQ(f.sequence, 3u);
    EXPECT_EQ(f.data[0], 3);
    EXPECT_EQ(f.timeMs, 3u);
    EXPECT_EQ(f.width, 8);
    EXPECT_EQ(h.Acquire().data, nullptr);   // one hand-over at a time
    h.Complete();
    EXPECT_EQ(h.Acquire().data, nullptr);   // nothing new waits
    EXPECT_EQ(h.Published(), 3u);
    EXPECT_EQ(h.Dropped(), 2u);
}

TEST(FrameHandoff, HandedBufferIsNeverWrittenUntilANewerFrameIsHanded)
{
    FrameHandoff h;
    Produce(h, 10);
    HandoffFrame handed = h.Acquire();
    h.Complete();
    ASSERT_EQ(h.Handed().data, handed.data);

    // Many frames pass while the reader holds frame 10, some acquired but abandoned, one
    // acquired and held open while the writer goes on.
    for (int i = 0; i < 50; ++i) {
        Produce(h, static_cast<uint8_t>(20 + i));
        if (i % 7 == 0) {
            HandoffFrame a = h.Acquire();
            ASSERT_NE(a.data, nullptr);
            EXPECT_NE(a.data, handed.data);
            h.Abandon();
        }
    }
    Produce(h, 99);
    HandoffFrame open = h.Acquire();
    ASSERT_NE(open.data, nullptr);
    EXPECT_EQ(open.data[0], 99);
    for (int i = 0; i < 20; ++i) {
        Produce(h, static_cast<uint8_t>(100 + i));
        EXPECT_EQ(open.data[0], open.data[63]);
    }
    const uint8_t openTag = open.data[0];
    for (size_t i = 0; i < 64; ++i) {
        ASSERT_EQ(handed.data[i], 10) << "handed buffer written at byte " << i;
        ASSERT_EQ(open.data[i], openTag) << "buffer being handed over written at byte " << i;
    }
    h.Complete();   // the open frame is handed now; frame 10's buffer may be reused
    EXPECT_EQ(h.Handed().data, open.data);
    EXPECT_EQ(h.Handed().data[0], openTag);
}

TEST(FrameHandoff, GrowingFramesKeepTheHandedBufferInPlace)
{
    FrameHandoff h;
    Produce(h, 5, 16);
    HandoffFrame small = h.Acquire();
    h.Complete();
    for (int i = 0; i < 6; ++i) {
        HandoffFrame f = h.BeginWrite(1 << 16);
        ASSERT_NE(f.data, nullptr);
        EXPECT_NE(f.data, small.data);
        EXPECT_EQ(f.bytes, size_t{1} << 16);
        std::memset(f.data, 7, f.bytes);
        h.EndWrite(256, 85, 0);
    }
    EXPECT_EQ(h.Handed().data, small.data);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(small.data[i], 5);
    HandoffFrame big = h.Acquire();
    ASSERT_NE(big.data, nullptr);
    EXPECT_EQ(big.bytes, size_t{1} << 16);
    EXPECT_EQ(big.data[(1 << 16) - 1], 7);
}

TEST(FrameHandoff, CancelledWriteIsNotPublished)
{
    FrameHandoff h;
    HandoffFrame f = h.BeginWrite(8);
    ASSERT_NE(f.data, nullptr);
    EXPECT_EQ(h.BeginWrite(8).data, nullptr);   // one open write only
    h.CancelWrite();
    EXPECT_EQ(h.Acquire().data, nullptr);
    EXPECT_EQ(h.EndWrite(1, 1, 0), 0u);         // nothing open
    EXPECT_EQ(h.Published(), 0u);
}

// A fake camera thread writes frames as fast as it can; the "user-interface" thread takes
// them and publishes the pointer under a frame lock, as the frame callback does; a "worker"
// thread reads the current frame under that lock, as the detection pass does. Every frame is
// filled with one byte value and carries its sequence number: a torn or overwritten frame
// shows up as a mixed buffer (and as a data race under ThreadSanitizer).
TEST(FrameHandoff, ConcurrentProducerReaderAndWorkerNeverSeeATornFrame)
{
    constexpr size_t kBytes = 4096;
    constexpr uint64_t kFrames = 4000;
    FrameHandoff h;
    std::mutex frameLock;                   // stands for the program's frame lock
    const uint8_t* current = nullptr;       // guarded by frameLock
    uint64_t currentSeq = 0;                // guarded by frameLock
    std::atomic<bool> producing{true};
    std::atomic<uint64_t> torn{0}, handed{0}, checked{0};

    auto consistent = [](const uint8_t* p, uint64_t seq) {
        uint64_t stored;
        std::memcpy(&stored, p, sizeof stored);
        if (stored != seq)
            return false;
        for (size_t i = sizeof stored; i < kBytes; ++i)
            if (p[i] != static_cast<uint8_t>(seq))
                return false;
        return true;
    };

    std::thread producer([&] {
        for (uint64_t n = 1; n <= kFrames; ++n) {
            HandoffFrame f = h.BeginWrite(kBytes);
            if (!f.data)
                continue;
            const uint64_t seq = h.Published() + 1;   // EndWrite numbers the frame so
            std::memcpy(f.data, &seq, sizeof seq);
            std::memset(f.data + sizeof seq, static_cast<uint8_t>(seq), kBytes - sizeof seq);
            EXPECT_EQ(h.EndWrite(1, 1, 0), seq);
            if (n % 64 == 0)
                std::this_thread::yield();
        }
        producing = false;
    });
    std::thread worker([&] {
        while (producing || checked.load() == 0) {
            std::lock_guard lock(frameLock);
            if (current) {
                if (!consistent(current, currentSeq))
                    ++torn;
                ++checked;
            }
        }
    });
    // The reader plays the user-interface thread.
    uint64_t last = 0;
    while (producing || handed.load() == 0) {
        HandoffFrame f = h.Acquire();
        if (!f.data) {
            std::this_thread::yield();
            continue;
        }
        EXPECT_GT(f.sequence, last);
        last = f.sequence;
        if (!consistent(f.data, f.sequence))
            ++torn;
        {
            std::lock_guard lock(frameLock);
            current = f.data;
            currentSeq = f.sequence;
        }
        h.Complete();
        ++handed;
    }
    producer.join();
    worker.join();
    EXPECT_EQ(torn.load(), 0u);
    EXPECT_GT(handed.load(), 0u);
    EXPECT_GT(checked.load(), 0u);
    EXPECT_EQ(h.Published(), kFrames);   // one writer always finds a buffer
}
