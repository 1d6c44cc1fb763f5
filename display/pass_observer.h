// What the display loop tells an observer of its passes (the program's event log): the tick of
// every cycle, and each pass's figures with the chance to have that pass's picture composed.
#pragma once

#include <cstdint>
#include <vector>

#include "compose_picture.h"
#include "detected_object.h"
#include "draw_surface.h"

struct PassFacts {
    uint32_t tick = 0;
    int32_t width = 0;                       // W x H of the frame the pass looked at
    int32_t height = 0;
    int32_t movingCells = 0;
    int32_t rate = 0;                        // moving rate, percent
    const DetectedObject* objects = nullptr; // table order; valid during the call only
    int32_t objectCount = 0;
    bool lightChange = false;                // the pass saw a change of light: nothing counts
    const CDibImage* frame = nullptr;        // the camera picture the pass looked at (W x H)
    int32_t minObjectCells = 0;              // objects of fewer cells do not count
};

class PassObserver {
public:
    virtual ~PassObserver() = default;
    // At the start of every cycle, after its pacing, on the worker thread.
    virtual void AtCycle(uint32_t tick) = 0;
    // After a pass that ran, with the frame lock and the draw lock held: the surface of W x H
    // to compose this pass's camera picture on, or null when it is not wanted.
    virtual DrawSurface* AfterPass(const PassFacts& facts) = 0;
    // The picture asked for by AfterPass is on its surface (locks still held).
    virtual void PictureComposed() = 0;
    // The boxes an object detector confirmed, to frame in the picture at tick (both locks held).
    virtual std::vector<LabelledBox> ConfirmedBoxes(uint32_t) { return {}; }
};
