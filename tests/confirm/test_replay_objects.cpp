// suvane-replay with confirmation by the object detector, on footage of the fixtures moving
// over a grey picture: people are confirmed and their events kept, foliage is not, a model
// that cannot be loaded leaves the filter off, and ObjectFilter 0 changes nothing at all.
#include <gtest/gtest.h>

#include <regex>

#include "event_record.h"
#include "fixture_pictures.h"
#include "replay.h"
#include "replay_fixture.h"

using namespace replay_test;

namespace {

// Four seconds of the fixture crossing a grey picture.
void WriteMoving(const std::string& path, const char* fixture)
{
    Footage f;
    f.width = 320;
    f.height = 240;
    f.frames = 60;
    f.codec = Codec::Mjpeg;
    const QImage crop = fixture_pictures::Load(fixture);
    ASSERT_FALSE(crop.isNull()) << fixture;
    WriteDemoAvi(path, f, [crop](int i, uint8_t* rgb, size_t stride) {
        fixture_pictures::PasteRgb(crop, 20 + 3 * i, 40, 320, 240, rgb, stride);
    });
}

struct ReplayRun {
    std::vector<std::string> lines;   // the pass lines, then the summary without its wall time
    std::vector<std::string> events;  // events.jsonl
    std::vector<std::string> clips;   // names of the clips left
    ReplayResult result;
};

ReplayRun Replay(const TempDir& dir, const std::string& video, const std::string& name, const std::string& keys)
{
    const std::string clips = dir / name;
    fs::create_directory(clips);
    WriteText(dir / (name + ".ini"), "[Config]\nAutoCapt=1\nAutoCaptMethod=0\nThresholdObjectNumber=1\nCaptureTime=2\n" + keys);
    ReplayOptions options;
    options.videoPath = video;
    options.profilePath = dir / (name + ".ini");
    options.clipsDir = clips;
    ReplayRun run;
    run.result = RunReplay(options, [&](const PassReport& r) {
        run.lines.push_back(FormatPassJson(r));
        return true;
    });
    ReplaySummary s = run.result.summary;
    s.wallMs = 0;
    run.lines.push_back(FormatSummaryJson(s));
    std::ifstream log(clips + "/" + kEventLogName);
    for (std::string line; std::getline(log, line);)
        run.events.push_back(line);
    for (const auto& e : fs::directory_iterator(clips))
        if (e.path().extension() == ".avi")
            run.clips.push_back(e.path().filename().string());
    std::sort(run.clips.begin(), run.clips.end());
    return run;
}

std::string Bytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(ReplayObjects, FilterOffChangesNothing)
{
    TempDir dir;
    const std::string video = dir / "person.avi";
    WriteMoving(video, "person.jpg");
    const ReplayRun plain = Replay(dir, video, "plain", "");
    const ReplayRun off = Replay(dir, video, "off",
                           "ObjectFilter=0\nObjectFilterKeep=1\nObjectModel=/nonexistent/model.onnx\nObjectClasses=car\n"
                           "ObjectConfidence=5\n");
    ASSERT_EQ(plain.result.exitCode, kReplayOk) << plain.result.error;
    ASSERT_FALSE(plain.events.empty());
    EXPECT_EQ(off.lines, plain.lines);
    EXPECT_TRUE(off.result.notice.empty());
    ASSERT_EQ(off.clips, plain.clips);
    for (const std::string& clip : plain.clips)
        EXPECT_EQ(Bytes(dir / ("off/" + clip)), Bytes(dir / ("plain/" + clip))) << clip;
    // The lines differ only by the wall times of the two runs.
    const std::regex time("\"[0-9]{4}-[0-9]{2}-[0-9]{2}T[^\"]*\"");
    ASSERT_EQ(off.events.size(), plain.events.size());
    for (size_t i = 0; i < plain.events.size(); ++i) {
        EXPECT_EQ(std::regex_replace(off.events[i], time, "T"), std::regex_replace(plain.events[i], time, "T"));
        EXPECT_EQ(plain.events[i].find("confirmed"), std::string::npos);
    }
    for (const std::string& line : plain.lines)
        EXPECT_EQ(line.find("check"), std::string::npos);
}

TEST(ReplayObjects, PeopleConfirmedFoliageNotAsTheFilterSays)
{
    TempDir dir;
    WriteMoving(dir / "person.avi", "person.jpg");
    WriteMoving(dir / "foliage.avi", "foliage.jpg");
    WriteText(dir / "broken.onnx", "no network here");
    struct Case {
        const char* name;
        const char* video;
        std::string keys;
        size_t events;       // lines in events.jsonl
        int confirmed;       // of them, with "confirmed":true (-1: no such field)
        size_t clips;        // clips left
        bool notice;         // the detector could not be made
    };
    const std::vector<Case> cases = {
        {"person-mark", "person.avi", "ObjectFilter=1\n", 1, 1, 1, false},
        {"person-require", "person.avi", "ObjectFilter=2\n", 1, 1, 1, false},
        {"foliage-off", "foliage.avi", "", 1, -1, 1, false},
        {"foliage-mark", "foliage.avi", "ObjectFilter=1\n", 1, 0, 1, false},
        {"foliage-require", "foliage.avi", "ObjectFilter=2\n", 0, 0, 0, false},
        {"foliage-keep", "foliage.avi", "ObjectFilter=2\nObjectFilterKeep=1\n", 1, 0, 1, false},
        // Fail open: the filter is off, motion records as without it.
        {"broken-model", "foliage.avi", "ObjectFilter=2\nObjectModel=" + (dir / "broken.onnx") + "\n", 1, -1, 1, true},
    };
    for (const Case& c : cases) {
        const ReplayRun run = Replay(dir, dir / c.video, c.name, c.keys);
        ASSERT_EQ(run.result.exitCode, kReplayOk) << c.name << ": " << run.result.error;
        EXPECT_EQ(run.events.size(), c.events) << c.name;
        EXPECT_EQ(run.clips.size(), c.clips) << c.name;
        EXPECT_EQ(!run.result.notice.empty(), c.notice) << c.name << ": " << run.result.notice;
        if (c.notice) {
            EXPECT_NE(run.result.notice.find("broken.onnx"), std::string::npos) << run.result.notice;
        }
        int confirmed = 0;
        for (const std::string& line : run.events) {
            const auto record = ParseEventLine(line);
            ASSERT_TRUE(record) << line;
            EXPECT_EQ(record->checked, c.confirmed >= 0) << c.name;
            confirmed += record->confirmed ? 1 : 0;
            if (record->confirmed) {
                ASSERT_EQ(record->classes.size(), 1u) << line;
                EXPECT_EQ(record->classes[0].first, "person");
                EXPECT_GE(record->classes[0].second, 50);
                EXPECT_GE(record->confirmedMs, record->startMs);
                EXPECT_LE(record->confirmedMs, record->endMs);
                EXPECT_GT(record->confirmedBox.bottom - record->confirmedBox.top, 40) << line;
                // The picture is that of the best confirmation, drawn with its box.
                const QImage picture(QString::fromStdString(dir / (std::string(c.name) + "/" + record->picture)));
                ASSERT_FALSE(picture.isNull());
            }
        }
        EXPECT_EQ(confirmed, std::max(c.confirmed, 0) * int(run.events.size())) << c.name;
        // Per pass: checks only with the filter on, one first confirmation per confirmed event.
        const auto count = [&](const char* what) {
            return std::count_if(run.lines.begin(), run.lines.end(),
                                 [&](const std::string& l) { return l.find(what) != std::string::npos; });
        };
        const bool on = c.confirmed >= 0;
        EXPECT_EQ(count("\"check\":") > 0, on) << c.name;
        EXPECT_EQ(count("\"confirmed\":true"), std::string(c.video) == "person.avi" && on ? 1 : 0) << c.name;
    }
}

}  // namespace
