// The list of frame stages on its own: order, a stage that fails, names.
#include "frame_stages.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A stage that writes its mark into the first byte after the ones before it and says ok.
FrameStage Marking(char mark, std::string& trail, bool ok = true)
{
    // The trail is captured by reference, so the string must outlive every list that holds this
    // stage; the mark and the result are copied.
    return [mark, &trail, ok](const StagePicture& picture, const FrameFacts&) {
        // Both traces are left before the result is returned, so a stage that fails still shows in
        // the trail and in the picture.
        trail += mark;
        picture.rows.top[0] = static_cast<uint8_t>(mark);
        return ok;
    };
}

}  // namespace

TEST(FrameStages, RunInTheirOrderUntilOneFails)
{
    struct Case {
        const char* what;
        std::vector<bool> ok;    // one stage per entry, marked 'a', 'b', ...
        const char* trail;       // the stages that ran
        bool result;
    } const cases[] = {
        {"no stage", {}, "", true},
        {"one stage", {true}, "a", true},
        {"three in their order", {true, true, true}, "abc", true},
        {"the second fails: the third never runs", {true, false, true}, "ab", false},
        {"the first fails", {false, true}, "a", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string trail;
        FrameStages stages;
        std::vector<std::string> names;
        for (size_t i = 0; i < c.ok.size(); ++i) {
            names.push_back("stage " + std::to_string(i));
            // The mark follows from the index: stage 2 gets 'a' + 2 = 'c'.
            stages.Add(names.back(), Marking(static_cast<char>('a' + i), trail, c.ok[i]));
        }
        uint8_t pixel[3] = {0, 0, 0};
        EXPECT_EQ(stages.Run({{pixel, 3}, 1, 1}, {}), c.result);
        EXPECT_EQ(trail, c.trail);
        // Every stage overwrites the same byte, so it holds the mark of the last one that ran: for
        // {true, false, true} the trail is "ab" and the byte is 'b'. With no stage it keeps its
        // initial 0.
        EXPECT_EQ(pixel[0], trail.empty() ? 0 : static_cast<uint8_t>(trail.back())) << "the last stage's picture stays";
        EXPECT_EQ(stages.Names(), names);
        EXPECT_EQ(stages.Size(), c.ok.size());
    }
}

TEST(FrameStages, AppendedStagesRunAfterTheOwnOnesAndSeeTheFacts)
{
    std::string trail;
    // Starts at a value other than the 1234 passed below, so a mask stage that never ran cannot
    // pass the check.
    int64_t seenTime = -1;
    FrameStages first, more;
    first.Add("conversion", Marking('c', trail));
    more.Add("mask", [&](const StagePicture& picture, const FrameFacts& facts) {
        trail += 'm';
        seenTime = facts.timeMs;
        EXPECT_EQ(picture.width, 2);
        EXPECT_EQ(picture.height, 1);
        return true;
    });
    first.Append(more);
    // Appending an empty list must change nothing: the names checked below are still just the two.
    first.Append(FrameStages{});
    uint8_t pixels[6] = {};
    EXPECT_TRUE(first.Run({{pixels, 6}, 2, 1}, {1234, nullptr}));
    EXPECT_EQ(trail, "cm");
    EXPECT_EQ(seenTime, 1234);
    EXPECT_EQ(first.Names(), (std::vector<std::string>{"conversion", "mask"}));
    EXPECT_EQ(more.Size(), 1u) << "the appended list keeps its stages";

    FrameStages empty;
    empty.Add("nothing", FrameStage{});
    EXPECT_FALSE(empty.Run({{pixels, 6}, 2, 1}, {})) << "a stage without a function fails the picture";
}

TEST(FrameStages, IdleStagesDoNotCountAsWorkingButStillRun)
{
    bool idle = true;
    std::string trail;
    FrameStages stages;
    stages.Add("conversion", Marking('c', trail));
    // The idle test reads the local variable by reference, so flipping it changes what Working()
    // counts without adding the stage again.
    stages.Add("mask", Marking('m', trail), [&] { return idle; });
    EXPECT_EQ(stages.Working(), 1u);
    idle = false;
    EXPECT_EQ(stages.Working(), 2u) << "asked anew every time";
    // Idle again before the run, so the 'm' in the trail can only come from a stage that is idle
    // at that moment.
    idle = true;
    uint8_t pixel[3] = {};
    EXPECT_TRUE(stages.Run({{pixel, 3}, 1, 1}, {}));
    EXPECT_EQ(trail, "cm");
    EXPECT_EQ(stages.Size(), 2u);
}
