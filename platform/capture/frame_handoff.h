// FrameHandoff: the bounded pool through which frames pass from the streaming thread (one
// writer) to the user-interface thread (one reader). Three buffers:
//  - the one handed to the frame callback last ("handed"): the program reads it in place until
//    a newer frame replaces it, so it is never written while it is handed;
//  - at most one finished frame waiting to be picked up ("published");
//  - the one the writer fills.
// While the reader is inside the callback with a new frame, the previous handed buffer stays
// reserved too; then the writer recycles the waiting frame (the older one is dropped) or, when
// nothing is free, drops the incoming frame.
//
// Writer (streaming thread): BeginWrite, fill the bytes, EndWrite (or CancelWrite).
// Reader (user-interface thread): Acquire, hand the frame over, Complete (or Abandon).
// The lock guards only the slot states, never a copy of pixels.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

struct HandoffFrame {
    uint8_t* data = nullptr;        // bytes of the frame
    size_t bytes = 0;               // bytes used
    int width = 0;
    int height = 0;
    uint32_t timeMs = 0;            // capture time, ms since the stream started
    uint64_t sequence = 0;          // counts published frames from 1
};

class FrameHandoff {
public:
    static constexpr int kSlots = 3;

    FrameHandoff() = default;
    FrameHandoff(const FrameHandoff&) = delete;
    FrameHandoff& operator=(const FrameHandoff&) = delete;

    // Writer: a buffer of at least `bytes` bytes to fill, or data == nullptr when none is free
    // (the frame is dropped). Only one write may be open at a time.
    HandoffFrame BeginWrite(size_t bytes);
    // Writer: the buffer of the open write becomes the waiting frame, replacing (dropping) a
    // frame that was still waiting. Returns its sequence number.
    uint64_t EndWrite(int width, int height, uint32_t timeMs);
    // Writer: gives the buffer of the open write back unpublished.
    void CancelWrite();

    // Reader: the waiting frame, now reserved for handing over; data == nullptr when none
    // waits or a hand-over is already open.
    HandoffFrame Acquire();
    // Reader: the acquired frame has been handed over; the frame handed before it is released.
    void Complete();
    // Reader: the acquired frame was not handed over; it is released, the previous hand-over
    // stays in force.
    void Abandon();

    // Owner, with no write open (before a new stream starts): a frame still waiting is dropped,
    // so that the next one handed over is the new stream's.
    void DropWaiting();

    // The frame handed over last (data == nullptr before the first). Reader thread only.
    HandoffFrame Handed() const;

    // Counters, for status and tests.
    uint64_t Published() const;
    uint64_t Dropped() const;       // frames that never reached the reader

private:
    enum class State { Free, Writing, Published, Acquired, Handed };
    struct Slot {
        std::vector<uint8_t> storage;
        HandoffFrame frame;
        State state = State::Free;
    };
    int Find(State s) const;   // lock held

    mutable std::mutex m_mutex;                  // guards every slot state and the counters
    std::array<Slot, kSlots> m_slots;
    int m_writing = -1;                          // writer's slot, writer thread only (also under the lock)
    uint64_t m_published = 0;
    uint64_t m_dropped = 0;
};
