// FrameStages: the short list of named steps every picture passes between the source and the
// hand-off, in order. In the live program the first is the conversion of the camera's frame
// into the program's BGR picture; after it comes whatever must see every picture before
// anything shows, records or detects it (a privacy mask, say). The picture a stage works on is
// the one every output receives: the live session converts a frame once and gives the staged
// picture to the display's hand-off, the recordings and the pre-capture ring alike, and
// suvane-replay's decoder runs its stages on each decoded picture before detection and clips
// take it. A stage changes the picture in place: a list of stages costs no copy of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "frame_format.h"   // BgrTarget

struct _GstVideoFrame;      // GStreamer's GstVideoFrame, for the conversion stage only

// The picture a stage works on: BGR rows of 3 x width bytes (blue, green, red).
struct StagePicture {
    BgrTarget rows;         // the top row and the step to the row below it
    int width = 0;
    int height = 0;
};

// What is known of the frame besides its picture.
struct FrameFacts {
    int64_t timeMs = 0;                       // capture time, ms since the stream started
    // The frame as the source gave it (mapped), which the conversion stage writes into the
    // picture; nullptr where the picture is BGR already (the replay's decoder converts).
    const _GstVideoFrame* source = nullptr;
};

// A stage: false when the picture cannot be made (then it is not used and no later stage runs).
using FrameStage = std::function<bool(const StagePicture& picture, const FrameFacts& facts)>;
// Whether a stage would leave every picture as it is now (a privacy mask without polygons):
// asked on the streaming thread, so it must be cheap and must not block.
using StageIdle = std::function<bool()>;

class FrameStages {
public:
    // Appends a stage: it runs after every stage added before it. A stage with `idle` that says
    // so does not count in Working(), so a picture path can skip the work of staging a picture
    // only that stage would see (it still runs whenever the picture is staged).
    void Add(std::string name, FrameStage stage, StageIdle idle = {});
    // Every stage in order on the picture; false as soon as one fails.
    bool Run(const StagePicture& picture, const FrameFacts& facts) const;

    size_t Size() const { return m_stages.size(); }
    // The stages that would change a picture now: those without `idle`, and those not idle.
    size_t Working() const;
    bool Empty() const { return m_stages.empty(); }
    std::vector<std::string> Names() const;
    // The stages of `more` after these.
    void Append(const FrameStages& more);

private:
    struct Named {
        std::string name;
        FrameStage run;
        StageIdle idle;
    };
    std::vector<Named> m_stages;
};
