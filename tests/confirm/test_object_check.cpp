// The detector on crops of real footage, the regions it looks at, what an event gathers from
// its checks, models that cannot be used, and the check thread.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>

#include "check_regions.h"
#include "fixture_pictures.h"
#include "object_check.h"
#include "temp_folder.h"

namespace fs = std::filesystem;
using namespace fixture_pictures;

namespace {

constexpr int kW = 320, kH = 240;
constexpr int kX = 100, kY = 40;   // where the fixture is pasted

struct RegionCase {
    const char* name;
    std::vector<RECT> boxes;
    std::vector<RECT> regions;
};

TEST(CheckRegions, GrownShapedKeptInThePictureAndMerged)
{
    const std::vector<RegionCase> cases = {
        // 20 x 20 grown by 5 each side, then to 64 x 128 about its centre.
        {"small box", {{100, 100, 120, 120}}, {{78, 46, 142, 174}}},
        // At the picture's corner the region is shifted inside, not cut.
        {"corner", {{0, 0, 10, 10}}, {{0, 0, 64, 128}}},
        // A wide box: grown to 150 x 30, then no lower than its width: 150 x 150 about its centre.
        {"wide", {{50, 100, 150, 120}}, {{25, 35, 175, 185}}},
        // Two that overlap once grown are one region covering both.
        {"overlapping", {{100, 100, 120, 120}, {130, 100, 150, 120}}, {{78, 46, 172, 174}}},
        // Far apart: two regions, the larger first.
        {"apart", {{10, 10, 20, 20}, {200, 60, 260, 180}}, {{185, 30, 275, 210}, {0, 0, 64, 128}}},
        {"empty and outside", {{5, 5, 5, 30}, {400, 10, 420, 30}, {-30, -30, -1, -1}}, {}},
    };
    for (const RegionCase& c : cases) {
        const std::vector<RECT> got = CheckRegions(c.boxes, kW, kH);
        ASSERT_EQ(got.size(), c.regions.size()) << c.name;
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].left, c.regions[i].left) << c.name << " " << i;
            EXPECT_EQ(got[i].top, c.regions[i].top) << c.name << " " << i;
            EXPECT_EQ(got[i].right, c.regions[i].right) << c.name << " " << i;
            EXPECT_EQ(got[i].bottom, c.regions[i].bottom) << c.name << " " << i;
        }
        for (size_t i = 0; i < got.size(); ++i)
            for (size_t j = i + 1; j < got.size(); ++j)
                EXPECT_FALSE(Overlaps(got[i], got[j])) << c.name;
    }
    // A picture smaller than the least region gives the whole picture.
    const std::vector<RECT> tiny = CheckRegions(std::vector<RECT>{{2, 2, 6, 6}}, 40, 30);
    ASSERT_EQ(tiny.size(), 1u);
    EXPECT_EQ(tiny[0].right - tiny[0].left, 40);
    EXPECT_EQ(tiny[0].bottom - tiny[0].top, 30);
}

TEST(ClassList, SplitTrimmedLowerCaseWithPersonWhenEmpty)
{
    const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
        {"", {"person"}},
        {" , ,", {"person"}},
        {"person,car", {"person", "car"}},
        {" Car , DOG,car ", {"car", "dog"}},
        {"traffic light", {"traffic light"}},
    };
    for (const auto& [text, want] : cases)
        EXPECT_EQ(ParseClassList(text), want) << text;
}

// The two people of the street scene are found by the built-in detector, in the picture's
// co-ordinates; the foliage gives nothing to it nor to opencv-data's full-body cascade.
TEST(ObjectDetector, PeopleAreFoundFoliageIsNot)
{
    const QImage person = Load("person.jpg"), foliage = Load("foliage.jpg");
    ASSERT_FALSE(person.isNull());
    ASSERT_FALSE(foliage.isNull());
    const std::string cascade = "/usr/share/opencv4/haarcascades/haarcascade_fullbody.xml";
    ASSERT_TRUE(fs::exists(cascade)) << "opencv-data is installed by scripts/setup-debian.sh";
    for (const std::string& model : {std::string(), cascade}) {
        std::string error;
        auto detector = MakeObjectDetector(DetectorSettings{model, "", 50}, error);
        ASSERT_TRUE(detector) << error;
        // The people stand in the crop's lower right; their moving box as the engine frames it.
        const std::vector<uint8_t> withPerson = PasteDib(person, kX, kY, kW, kH);
        const RECT box{kX + 10, kY + 10, kX + 118, kY + 170};
        CheckJob job = MakeCheckJob(BgrPicture{withPerson.data(), kW, kH}, std::span<const RECT>(&box, 1));
        ASSERT_FALSE(job.crops.empty());
        const std::vector<uint8_t> withFoliage = PasteDib(foliage, kX, kY, kW, kH);
        const RECT leaves{kX + 20, kY, kX + 150, kY + 180};
        EXPECT_TRUE(RunCheck(*detector, MakeCheckJob(BgrPicture{withFoliage.data(), kW, kH},
                                                     std::span<const RECT>(&leaves, 1)))
                        .found.empty())
            << detector->Name();
        if (!model.empty())
            continue;   // the cascade finds these two small walkers only in larger pictures
        const CheckDone found = RunCheck(*detector, job);
        ASSERT_FALSE(found.found.empty()) << detector->Name();
        const FoundObject& best = found.found.front();
        EXPECT_EQ(best.label, "person");
        EXPECT_GE(best.score, 0.5f);
        // Within the pasted crop, upright.
        EXPECT_GE(best.box.left, kX - 8) << detector->Name();
        EXPECT_LE(best.box.right, kX + person.width() + 8) << detector->Name();
        EXPECT_GE(best.box.top, kY - 16) << detector->Name();
        EXPECT_LE(best.box.bottom, kY + person.height() + 16) << detector->Name();
        EXPECT_GT(best.box.bottom - best.box.top, best.box.right - best.box.left) << detector->Name();
        EXPECT_TRUE(detector->Failure().empty());

        // Upside down (the rows taken in the wrong order) nobody stands there.
        std::vector<uint8_t> flipped(withPerson.size());
        for (int row = 0; row < kH; ++row)
            std::copy_n(&withPerson[size_t(kH - 1 - row) * kW * 3], size_t(kW) * 3, &flipped[size_t(row) * kW * 3]);
        EXPECT_TRUE(RunCheck(*detector, MakeCheckJob(BgrPicture{flipped.data(), kW, kH}, std::span<const RECT>(&box, 1)))
                        .found.empty())
            << detector->Name();
    }
}

TEST(ObjectDetector, NothingMovesNothingIsCropped)
{
    const std::vector<uint8_t> grey(size_t(kW) * kH * 3, 128);
    EXPECT_TRUE(MakeCheckJob(BgrPicture{grey.data(), kW, kH}, {}).crops.empty());
    EXPECT_TRUE(BoxesToCheck(nullptr, 3, 1).empty());
    DetectedObject objects[2]{};
    objects[0].rcBox = {1, 2, 30, 40};
    objects[0].nCells = 3;
    objects[1].rcBox = {50, 50, 60, 60};
    objects[1].nCells = 1;
    const std::vector<RECT> counted = BoxesToCheck(objects, 2, 2);
    ASSERT_EQ(counted.size(), 1u);
    EXPECT_EQ(counted[0].right, 30);
}

TEST(ObjectDetector, ModelsThatCannotBeUsedAreRefusedWithTheirReason)
{
    TempFolder dir("suvane-objects");
    fs::create_directory(dir.m_path / "folder.onnx");
    struct Case {
        std::string model;
        std::string classes;
        std::string reason;   // a part of the error
    };
    const std::vector<Case> cases = {
        {(dir.m_path / "missing.onnx").string(), "", "no such file"},
        {(dir.m_path / "folder.onnx").string(), "", "not a regular file"},
        {dir.Write("broken.onnx", std::string(300, '\x07')), "", "not a model OpenCV can read"},
        {dir.Write("broken.xml", "<opencv_storage><cascade>"), "", "broken.xml"},
        {dir.Write("yolo.weights", std::string(64, '\0')), "", "yolo.cfg"},
        {dir.Write("model.bin", "x"), "", "not a model file"},
        {"", "car", "only \"person\""},
        {"/usr/share/opencv4/haarcascades/haarcascade_fullbody.xml", "dog", "only \"person\""},
    };
    for (const Case& c : cases) {
        std::string error;
        EXPECT_EQ(MakeObjectDetector(DetectorSettings{c.model, c.classes, 50}, error), nullptr) << c.model;
        EXPECT_NE(error.find(c.reason), std::string::npos) << c.model << ": " << error;
    }
}

CheckDone Found(uint32_t tick, std::vector<float> scores)
{
    CheckDone d;
    d.tick = tick;
    d.wallMs = 1000 + tick;
    for (float s : scores)
        d.found.push_back({"person", s, RECT{int32_t(tick), 0, int32_t(tick) + 10, 20}});
    return d;
}

TEST(EventConfirmation, SecondFindingConfirmsBestGivesThePicture)
{
    EventConfirmation c;
    EXPECT_TRUE(c.Due(0));
    c.Checked(0);
    EXPECT_FALSE(c.Due(kCheckIntervalMs - 1));
    EXPECT_TRUE(c.Due(kCheckIntervalMs));
    struct Step {
        CheckDone done;
        bool confirms, best, confirmed;
    };
    const std::vector<Step> steps = {
        {Found(0, {}), false, false, false},
        {Found(250, {0.9f}), false, false, false},   // one finding is not enough
        {Found(500, {}), false, false, false},
        {Found(750, {0.6f, 0.55f}), true, true, true},
        {Found(1000, {0.5f}), false, false, true},
        {Found(1250, {0.8f}), false, true, true},
    };
    for (size_t i = 0; i < steps.size(); ++i) {
        const EventConfirmation::Taken t = c.Take(steps[i].done);
        EXPECT_EQ(t.confirms, steps[i].confirms) << i;
        EXPECT_EQ(t.best, steps[i].best) << i;
        EXPECT_EQ(c.Confirmed(), steps[i].confirmed) << i;
    }
    EXPECT_EQ(c.Checks(), 6);
    ASSERT_TRUE(c.First());
    EXPECT_EQ(c.First()->tick, 750u);
    EXPECT_FLOAT_EQ(c.Classes().at("person"), 0.9f);
    c.Reset();
    EXPECT_FALSE(c.Confirmed());
    EXPECT_TRUE(c.Due(5));
}

// A model that cannot be loaded is told once, however many checks are handed over; the thread
// then takes none. A working detector's checks come back with what they found.
TEST(ObjectCheckThread, BrokenModelFailsOnceThenTakesNoChecks)
{
    TempFolder dir("suvane-objects");
    const std::string model = dir.Write("broken.onnx", "not a network");
    std::atomic<int> told{0};
    std::string message;
    ObjectCheckThread thread(DetectorSettings{model, "", 50}, [&](const std::string& m) {
        message = m;
        ++told;
    });
    const std::vector<uint8_t> grey(size_t(kW) * kH * 3, 128);
    const RECT box{10, 10, 50, 50};
    for (int i = 0; i < 3; ++i) {
        thread.Submit(MakeCheckJob(BgrPicture{grey.data(), kW, kH}, std::span<const RECT>(&box, 1)));
        thread.Drain();
    }
    EXPECT_EQ(told.load(), 1);
    EXPECT_NE(message.find("broken.onnx"), std::string::npos) << message;
    EXPECT_TRUE(thread.Failed());
    EXPECT_FALSE(thread.Submit(MakeCheckJob(BgrPicture{grey.data(), kW, kH}, std::span<const RECT>(&box, 1))));
    EXPECT_TRUE(thread.TakeDone().empty());
    EXPECT_EQ(thread.ChecksRun(), 0);
}

TEST(ObjectCheckThread, ChecksComeBackWithWhatTheyFound)
{
    const std::vector<uint8_t> picture = PasteDib(Load("person.jpg"), kX, kY, kW, kH);
    ObjectCheckThread thread(DetectorSettings{}, [](const std::string&) { ADD_FAILURE() << "the detector failed"; });
    const RECT box{kX + 10, kY + 10, kX + 118, kY + 170};
    CheckJob job = MakeCheckJob(BgrPicture{picture.data(), kW, kH}, std::span<const RECT>(&box, 1));
    job.serial = 7;
    job.tick = 1234;
    ASSERT_TRUE(thread.Submit(std::move(job)));
    thread.Drain();
    const std::vector<CheckDone> done = thread.TakeDone();
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].serial, 7u);
    EXPECT_EQ(done[0].tick, 1234u);
    ASSERT_FALSE(done[0].found.empty());
    EXPECT_EQ(done[0].found[0].label, "person");
    EXPECT_EQ(ConfirmationLabel(FoundObject{"person", 0.874f, {}}), "person 0.87");
    EXPECT_FALSE(thread.Failed());
}

}  // namespace
