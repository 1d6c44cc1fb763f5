// The detector with real networks read by OpenCV DNN, as a user's model would be: two tiny
// YOLO-shaped ONNX models kept in fixtures/ (written by make_yolo_onnx.py, one in YOLOv5's
// layout, one in YOLOv8's) and a Darknet model written here, each giving known detections.
// What is checked is how their outputs are read: boxes back in the picture through the crop's
// scale and the letterbox, scores, classes, the confidence, overlapping boxes kept once, and an
// output that cannot be read told as a failure.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "object_check.h"
#include "temp_folder.h"

namespace fs = std::filesystem;

namespace {

std::string Fixture(const std::string& name)
{
    return std::string(SUVANE_TEST_SOURCE_DIR) + "/tests/confirm/fixtures/" + name;
}

struct Fill {
    RECT at;                  // top row 0
    uint8_t b, g, r;
};

// A grey picture as the program keeps it (BGR, bottom row first) with filled rectangles.
std::vector<uint8_t> Picture(int width, int height, const std::vector<Fill>& fills)
{
    std::vector<uint8_t> bits(size_t(width) * height * 3, 128);
    for (const Fill& f : fills)
        for (int y = f.at.top; y < f.at.bottom; ++y)
            for (int x = f.at.left; x < f.at.right; ++x) {
                uint8_t* p = &bits[(size_t(height - 1 - y) * width + x) * 3];
                p[0] = f.b, p[1] = f.g, p[2] = f.r;
            }
    return bits;
}

struct Expected {
    std::string label;
    float score;
    RECT box;
};

// A detector's classes and least confidence, and the boxes it finds with them.
struct ClassesCase {
    std::string classes;
    int32_t confidence;
    std::vector<Expected> want;
};

void ExpectFound(const std::vector<FoundObject>& got, const std::vector<Expected>& want, const std::string& what)
{
    ASSERT_EQ(got.size(), want.size()) << what;
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].label, want[i].label) << what << " " << i;
        EXPECT_NEAR(got[i].score, want[i].score, 0.005) << what << " " << got[i].label;
        // Rounded once in the network's input and once in the picture.
        EXPECT_NEAR(got[i].box.left, want[i].box.left, 1) << what << " " << got[i].label;
        EXPECT_NEAR(got[i].box.top, want[i].box.top, 1) << what << " " << got[i].label;
        EXPECT_NEAR(got[i].box.right, want[i].box.right, 1) << what << " " << got[i].label;
        EXPECT_NEAR(got[i].box.bottom, want[i].box.bottom, 1) << what << " " << got[i].label;
    }
}

// A box of a 640 x 640 input brought back to the picture: the region was scaled by cropScale
// (to at least 160 rows, at most 400 on its longer side), then by fit into the input's top left.
RECT FromInput(double x0, double y0, double x1, double y1, const RECT& region, double cropScale, double fit)
{
    const auto at = [&](double v, int32_t origin, int32_t most) {
        return std::clamp<int32_t>(int32_t(std::lround(origin + v / fit / cropScale)), 0, most);
    };
    return RECT{at(x0, region.left, 640), at(y0, region.top, 480), at(x1, region.left, 640), at(y1, region.top, 480)};
}

// Both layouts of the ONNX exports give the same detections: what make_yolo_onnx.py wrote. The
// YOLOv5 model's input is of dynamic size, fed at 640 x 640; the YOLOv8 model's is 320 x 320,
// read from the file, where its boxes are at half the co-ordinates: in the picture they are the
// same.
TEST(NetworkModels, OnnxYoloOutputsReadInBothLayouts)
{
    const std::vector<uint8_t> bits = Picture(640, 480, {});
    const BgrPicture picture{bits.data(), 640, 480};
    struct Region {
        const char* name;
        RECT region;
        double cropScale, fit;
    };
    const std::vector<Region> regions = {
        // 300 x 400: looked at as it is, then 1.6 times larger into the 640 square.
        {"tall region", {100, 40, 400, 440}, 1.0, 1.6},
        // 80 x 120: brought up to 160 rows (107 x 160), then 4 times into the square.
        {"small region", {200, 100, 280, 220}, 160.0 / 120, 4.0},
    };
    for (const char* model : {"yolov5_tiny.onnx", "yolov8_tiny.onnx"})
        for (const Region& r : regions) {
            const Expected person{"person", 0.72f, FromInput(240, 40, 400, 360, r.region, r.cropScale, r.fit)};
            const Expected car{"car", 0.855f, FromInput(60, 70, 140, 130, r.region, r.cropScale, r.fit)};
            const Expected dog{"dog", 0.4f, FromInput(450, 360, 550, 440, r.region, r.cropScale, r.fit)};
            const std::vector<ClassesCase> cases = {
                // The second person box lies over the first and is kept out.
                {"person", 50, {person}},
                {"person,car", 50, {car, person}},
                {"car", 90, {}},
                // The dog's class score is 0.8, its objectness (YOLOv5) 0.5: 0.4 in all.
                {"dog", 50, {}},
                {"dog,cat", 35, {dog}},
                {"person,car,dog", 35, {car, person, dog}},
            };
            for (const ClassesCase& c : cases) {
                const std::string what = std::string(model) + ", " + r.name + ", " + c.classes + " at " +
                                         std::to_string(c.confidence);
                std::string error;
                auto detector = MakeObjectDetector(DetectorSettings{Fixture(model), c.classes, c.confidence}, error);
                ASSERT_TRUE(detector) << what << ": " << error;
                EXPECT_EQ(detector->Name(), std::string("network ") + model);
                ExpectFound(detector->Find(picture, std::span<const RECT>(&r.region, 1)), c.want, what);
                EXPECT_EQ(detector->Failure(), "") << what;
            }
        }
}

// A ".names" file beside the model gives the classes; an output whose size fits neither those
// classes nor a layout read here is a failure, told, not a silence that would confirm nothing.
TEST(NetworkModels, NamesBesideTheModelAndAnOutputThatCannotBeRead)
{
    TempFolder dir("suvane-networks");
    const std::vector<uint8_t> bits = Picture(640, 480, {});
    const BgrPicture picture{bits.data(), 640, 480};
    const RECT region{100, 40, 400, 440};

    std::string names = "intruder\n";
    for (int i = 1; i < 80; ++i)
        names += "thing" + std::to_string(i) + "\n";
    fs::copy_file(Fixture("yolov8_tiny.onnx"), dir.m_path / "renamed.onnx");
    dir.Write("renamed.names", names);
    std::string error;
    auto renamed = MakeObjectDetector(DetectorSettings{(dir.m_path / "renamed.onnx").string(), "intruder", 50}, error);
    ASSERT_TRUE(renamed) << error;
    const std::vector<FoundObject> found = renamed->Find(picture, std::span<const RECT>(&region, 1));
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].label, "intruder");
    EXPECT_EQ(MakeObjectDetector(DetectorSettings{(dir.m_path / "renamed.onnx").string(), "person", 50}, error), nullptr);
    EXPECT_NE(error.find("no class \"person\""), std::string::npos) << error;

    // Three names for a model of 80 classes.
    fs::copy_file(Fixture("yolov5_tiny.onnx"), dir.m_path / "three.onnx");
    dir.Write("three.names", "person\ncar\ndog\n");
    auto three = MakeObjectDetector(DetectorSettings{(dir.m_path / "three.onnx").string(), "person", 50}, error);
    ASSERT_TRUE(three) << error;
    EXPECT_TRUE(three->Find(picture, std::span<const RECT>(&region, 1)).empty());
    EXPECT_NE(three->Failure().find("1 x 5 x 85"), std::string::npos) << three->Failure();
    EXPECT_NE(three->Failure().find("3 classes"), std::string::npos) << three->Failure();

    // Through the check thread the failure is told once and the checks stop.
    std::atomic<int> told{0};
    ObjectCheckThread thread(DetectorSettings{(dir.m_path / "three.onnx").string(), "person", 50},
                             [&](const std::string&) { told.fetch_add(1); });
    CheckJob job;
    job.crops.push_back({RECT{0, 0, 640, 480}, bits});
    EXPECT_TRUE(thread.Submit(job));
    thread.Drain();
    EXPECT_TRUE(thread.Failed());
    EXPECT_FALSE(thread.Submit(job));
    thread.Drain();
    EXPECT_EQ(told.load(), 1);
    EXPECT_TRUE(thread.TakeDone().empty());
}

void Put(std::string& out, const void* p, size_t n)
{
    out.append(static_cast<const char*>(p), n);
}

// A Darknet model of 64 x 64 input that finds red and blue squares: a 1 x 1 convolution of 8
// filters (x, y, w, h, objectness and the classes person, car, dog), an 8 x 8 max pool (a grid
// of 8 x 8 cells) and a [yolo] layer of one anchor 16 x 32, or YOLOv2's [region] layer with the
// same anchor in cells (2 x 4) and its classes by softmax. Every box is that anchor centred in
// its cell. The objectness of a red cell is 0.6, of a blue one 0.7, of grey or the letterbox's
// grey nothing; person is certain in red, car in blue, dog one half everywhere ([yolo]).
void WriteDarknet(const TempFolder& dir, bool region)
{
    dir.Write("squares.cfg", std::string("[net]\n# the input\nwidth=64\nheight=64\nchannels=3\n\n"
                                         "[convolutional]\nfilters=8\nsize=1\nstride=1\npad=0\nactivation=linear\n\n"
                                         "[maxpool]\nsize=8\nstride=8\npadding=0\n\n") +
                                 (region ? "[region]\ncoords=4\nanchors=2,4\nclasses=3\nnum=1\nsoftmax=1\n"
                                         : "[yolo]\nmask=0\nanchors=16,32\nclasses=3\nnum=1\n"));
    dir.Write("squares.names", "person\ncar\ndog\n");
    // Per filter: the weights of R, G and B (0..1), and the bias.
    // Objectness: red 20.405 - 20 = ln(0.6 / 0.4), blue 20.847 - 20 = ln(0.7 / 0.3), grey -10.
    const float weights[8][3] = {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {20.405f, -21.25f, 20.847f},
                                 {40, 0, -40}, {-40, 0, 40}, {0, 0, 0}};
    const float biases[8] = {0, 0, 0, 0, -20, -20, -20, 0};
    std::string bytes;
    const int32_t version[3] = {0, 2, 0};
    const uint64_t seen = 0;
    Put(bytes, version, sizeof version);
    Put(bytes, &seen, sizeof seen);
    Put(bytes, biases, sizeof biases);
    Put(bytes, weights, sizeof weights);
    dir.Write("squares.weights", bytes);
}

TEST(NetworkModels, DarknetYoloAndRegionReadWithTheirInputSize)
{
    for (const bool regionLayer : {false, true}) {
        SCOPED_TRACE(regionLayer ? "[region]" : "[yolo]");
        TempFolder dir("suvane-networks");
        WriteDarknet(dir, regionLayer);
        const std::string model = (dir.m_path / "squares.weights").string();
        // A 320 x 240 crop at (40, 30) of a 400 x 300 picture: it fits the 64 x 64 input at a fifth,
        // each cell of 8 x 8 is 40 x 40 of the crop. A red square fills the cell at column 3, row 2,
        // a blue one the cell at column 5, row 1.
        const RECT region{40, 30, 360, 270};
        const std::vector<uint8_t> crop =
            Picture(320, 240, {{{120, 80, 160, 120}, 0, 0, 255}, {{200, 40, 240, 80}, 255, 0, 0}});
        CheckJob job;
        job.crops.push_back({region, crop});
        // The cells' anchors, 16 x 32 of the input (80 x 160 of the crop), about the cells' centres.
        const Expected person{"person", 0.6f, {40 + 100, 30 + 20, 40 + 180, 30 + 180}};
        const Expected car{"car", 0.7f, {40 + 180, 30 + 0, 40 + 260, 30 + 140}};
        const std::vector<ClassesCase> cases = {
            {"person", 50, {person}},
            {"person,car", 50, {car, person}},
            {"person", 65, {}},
            {"car,dog", 65, {car}},
            // Dog is never a box's best class: a box is its best class only.
            {"dog", 20, {}},
        };
        for (const ClassesCase& c : cases) {
            const std::string what = c.classes + " at " + std::to_string(c.confidence);
            std::string error;
            auto detector = MakeObjectDetector(DetectorSettings{model, c.classes, c.confidence}, error);
            ASSERT_TRUE(detector) << error;
            EXPECT_EQ(detector->Name(), "network squares.weights");
            const CheckDone done = RunCheck(*detector, job);
            ExpectFound(done.found, c.want, what);
            EXPECT_EQ(detector->Failure(), "") << what;
        }
        // A picture with nothing red or blue gives nothing.
        std::string error;
        auto detector = MakeObjectDetector(DetectorSettings{model, "person,car,dog", 10}, error);
        ASSERT_TRUE(detector) << error;
        CheckJob grey;
        grey.crops.push_back({region, Picture(320, 240, {})});
        EXPECT_TRUE(RunCheck(*detector, grey).found.empty());
    }
}

}  // namespace
