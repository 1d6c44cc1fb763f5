// The object detector that confirms motion: OpenCV on the processor, nothing downloaded. The
// built-in detector is OpenCV's HOG people detector; a model file may name a Haar cascade
// (".xml", for example those of opencv-data), an ONNX model (".onnx", a YOLO-family detector
// whose classes are COCO's unless a ".names" file stands beside it) or a Darknet model
// (".weights" with its ".cfg" beside it). The header keeps OpenCV to the implementation.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "win_types.h"

struct DetectorSettings {
    std::string model;        // empty: the built-in detector; else the path of a model file
    std::string classes;      // "person,car": the classes that confirm (empty: "person")
    int32_t confidence = 50;  // percent: the least score that confirms
};

// A picture as the program keeps it: rows of width x 3 bytes (BGR), the bottom row first.
struct BgrPicture {
    const uint8_t* bits = nullptr;
    int32_t width = 0;
    int32_t height = 0;
};

// One thing found, in picture pixels (top row 0, right and bottom exclusive).
struct FoundObject {
    std::string label;        // "person", "car", ... (English)
    float score = 0;          // 0..1
    RECT box{};
    friend bool operator==(const FoundObject&, const FoundObject&) = default;
};

class ObjectDetector {
public:
    virtual ~ObjectDetector() = default;
    // Looks in each region of the picture; what is found with at least the confidence and of
    // a chosen class, best score first. Throws nothing; a failure of OpenCV is told by
    // Failed() and gives nothing.
    virtual std::vector<FoundObject> Find(const BgrPicture& picture, std::span<const RECT> regions) = 0;
    // The text of the first failure while finding, empty while none.
    const std::string& Failure() const { return m_failure; }
    // "HOG people detector", "Haar cascade haarcascade_fullbody.xml", ...
    virtual std::string Name() const = 0;

protected:
    std::string m_failure;
};

// The detector of the settings, or null with the reason (a file that is missing or cannot be
// read as a model, classes the model does not know).
std::unique_ptr<ObjectDetector> MakeObjectDetector(const DetectorSettings& settings, std::string& error);

// The classes of a setting's text: split at commas, blanks trimmed, lower case, empty left out;
// "person" when nothing is left.
std::vector<std::string> ParseClassList(const std::string& text);
