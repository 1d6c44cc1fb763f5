/*
 * Builds the detector that the settings ask for and runs it on regions of a bottom-up BGR picture.
 * MakeObjectDetector picks a HOG detector, a Haar cascade or a network, and hands it out only
 * after its Load has succeeded. In Find each region passes Usable, is flipped and scaled by
 * CropOf, is searched, and its boxes go back through BackToPicture before BestFirst sorts them. An
 * OpenCV exception during Find empties the result and leaves its text in m_failure, where the
 * first failure is kept. The protocol buffer reader at the top serves only to learn an ONNX
 * model's input size.
 */
#include "object_detector.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>

#include <opencv2/core.hpp>
#include <opencv2/dnn.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>

namespace {

// A region is looked at between these heights: small people are brought up to a size the
// detectors' windows find them at, large regions down to bound the cost.
constexpr int kLeastCropHeight = 160;
// The bound on the longer side wins over the least height: a 300 x 80 region would be doubled to
// 600 x 160, so it is scaled by 400 / 300 instead and comes out about 400 x 107.
constexpr int kMostCropSide = 400;
// A 100 x 40 region would need a factor of 4 to reach the least height; it stops at 3 and is
// looked at as 300 x 120.
constexpr double kMostUpscale = 3.0;

// A name's place here is the class number the network gives out, so the order must stay as it is.
// The number of names matters too, since Collect tells the output layouts apart by it. The names
// are in lower case because ParseClassList lowers the wanted ones before they are compared.
const char* const kCocoClasses[] = {
    "person", "bicycle", "car", "motorbike", "aeroplane", "bus", "train", "truck", "boat", "traffic light",
    "fire hydrant", "stop sign", "parking meter", "bench", "bird", "cat", "dog", "horse", "sheep", "cow",
    "elephant", "bear", "zebra", "giraffe", "backpack", "umbrella", "handbag", "tie", "suitcase", "frisbee",
    "skis", "snowboard", "sports ball", "kite", "baseball bat", "baseball glove", "skateboard", "surfboard",
    "tennis racket", "bottle", "wine glass", "cup", "fork", "knife", "spoon", "bowl", "banana", "apple",
    "sandwich", "orange", "broccoli", "carrot", "hot dog", "pizza", "donut", "cake", "chair", "sofa",
    "pottedplant", "bed", "diningtable", "toilet", "tvmonitor", "laptop", "mouse", "remote", "keyboard",
    "cell phone", "microwave", "oven", "toaster", "sink", "refrigerator", "book", "clock", "vase", "scissors",
    "teddy bear", "hair drier", "toothbrush"};

std::string Lower(std::string s)
{
    // The cast to unsigned char is needed because std::tolower is undefined for negative values,
    // which bytes above 127 are where char is signed.
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string Trim(const std::string& s)
{
    // The carriage return is among the blanks, so lines of a .names or .cfg file with Windows line
    // ends compare equal to those without.
    const size_t b = s.find_first_not_of(" \t\r\n");
    // Without this return a string of blanks only would reach substr with b at npos, which throws
    // std::out_of_range.
    if (b == std::string::npos)
        return {};
    return s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
}

bool IsRegularFile(const std::string& path, std::string& error)
{
    // stat follows symbolic links, so a link to a model file passes, while a directory or a device
    // is turned down.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        error = path + ": no such file";
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        error = path + ": not a regular file";
        return false;
    }
    return true;
}

bool EndsWith(const std::string& s, const std::string& end)
{
    // Only the tail of s is lowered, so end must be given in lower case: "NET.ONNX" matches
    // ".onnx", but nothing would match ".ONNX".
    return s.size() >= end.size() && Lower(s.substr(s.size() - end.size())) == end;
}

std::string WithoutExtension(const std::string& path)
{
    const size_t dot = path.rfind('.');
    const size_t slash = path.rfind('/');
    // A dot before the last slash belongs to a directory: "models.v2/net" comes back whole, while
    // "models.v2/net.onnx" loses its ".onnx".
    return dot == std::string::npos || (slash != std::string::npos && dot < slash) ? path : path.substr(0, dot);
}

// The size of an ONNX model's picture input, read from the file's protocol buffers without
// reading its weights (they are skipped by their lengths): ModelProto.graph (7), its inputs
// (GraphProto.input, 11), the first of 1 x 3 x H x W with H and W fixed. False when there is
// none (a model of dynamic size, or a file that is not one).
class ProtoStream {
public:
    // end is the size of the whole stream. Skip checks against it because seeking a file stream
    // past its end does not fail by itself.
    ProtoStream(std::istream& in, uint64_t end) : m_in(in), m_end(end) {}
    // The next field of the message ending at end: its number and wire type, and for a
    // varint its value, for a length-delimited field its length (the stream then at its bytes).
    bool Next(uint64_t end, uint32_t& field, uint32_t& wire, uint64_t& value)
    {
        uint64_t tag = 0;
        // After a failed read Position() is the largest uint64_t, so this test also ends the
        // caller's loop on a broken stream.
        if (Position() >= end || !Varint(tag))
            return false;
        // The low three bits of the tag are the wire type and the rest is the field number: 0x3A
        // is 58, thus field 7 of wire type 2.
        field = static_cast<uint32_t>(tag >> 3);
        wire = static_cast<uint32_t>(tag & 7);
        // Fixed-size values (types 1 and 5) are skipped here and varints are read, so the stream
        // already stands at the next field. After type 2 the caller must Read or Skip exactly
        // value bytes before it calls Next again. Any other type ends the walk.
        switch (wire) {
        case 0:
            return Varint(value);
        case 1:
            value = 8;
            return Skip(8);
        case 2:
            // A length may not reach past the enclosing message. The min keeps the subtraction
            // from wrapping round when the length itself was read beyond end.
            return Varint(value) && value <= end - std::min(end, Position());
        case 5:
            value = 4;
            return Skip(4);
        default:
            return false;
        }
    }
    bool Skip(uint64_t n)
    {
        if (n > m_end - std::min(m_end, Position()))
            return false;
        m_in.seekg(static_cast<std::streamoff>(n), std::ios::cur);
        return bool(m_in);
    }
    bool Read(uint64_t n, std::string& bytes)
    {
        // The buffer is sized before anything is read, so n must be bounded by the caller; both
        // callers pass a length that Next has checked against the enclosing message.
        bytes.resize(n);
        return m_in.read(bytes.data(), static_cast<std::streamsize>(n)) && uint64_t(m_in.gcount()) == n;
    }
    // tellg gives -1 on a failed stream, which becomes the largest value here and so counts as
    // past every end.
    uint64_t Position() { return static_cast<uint64_t>(m_in.tellg()); }

private:
    bool Varint(uint64_t& v)
    {
        v = 0;
        // Each byte carries seven bits, the lowest first, and its top bit says that another
        // follows: 0xAC 0x02 is 44 + (2 << 7) = 300. The loop gives up after ten bytes, as 64 bits
        // need no more.
        for (int shift = 0; shift < 64; shift += 7) {
            const int c = m_in.get();
            if (c == std::char_traits<char>::eof())
                return false;
            v |= uint64_t(c & 0x7f) << shift;
            if (!(c & 0x80))
                return true;
        }
        return false;
    }
    std::istream& m_in;
    uint64_t m_end;
};

// The fields of one small message held in memory, each visited with its number and wire
// type, its varint value, or its bytes.
bool EachField(const std::string& message, const std::function<void(uint32_t, uint64_t, const std::string&)>& visit)
{
    std::istringstream in(message);
    ProtoStream s(in, message.size());
    uint32_t field = 0, wire = 0;
    uint64_t value = 0;
    // Fields are visited as they are read, so those before a damaged one have already reached
    // visit when the walk stops.
    while (s.Next(message.size(), field, wire, value)) {
        std::string bytes;
        if (wire == 2 && !s.Read(value, bytes))
            return false;
        // Fixed-size fields are visited as well, with value 0 and no bytes; a visitor that cares
        // has to tell by the field number.
        visit(field, wire == 0 ? value : 0, bytes);
    }
    return s.Position() >= message.size();
}

bool PictureInputOf(const std::string& valueInfo, int& width, int& height)
{
    // ValueInfoProto.type (2) → TypeProto.tensor_type (1) → shape (2) → dim (1) → dim_value (1).
    std::string type, tensor, shape;
    // Each step takes the bytes of the next level down. A level that is absent leaves its string
    // empty, the walks below it then visit nothing, and the missing dimensions make the size test
    // fail.
    EachField(valueInfo, [&](uint32_t f, uint64_t, const std::string& b) { if (f == 2) type = b; });
    EachField(type, [&](uint32_t f, uint64_t, const std::string& b) { if (f == 1) tensor = b; });
    EachField(tensor, [&](uint32_t f, uint64_t, const std::string& b) { if (f == 2) shape = b; });
    std::vector<int64_t> dims;
    EachField(shape, [&](uint32_t f, uint64_t, const std::string& dim) {
        if (f != 1)
            return;
        int64_t size = -1;   // named (dynamic) unless a value is given
        EachField(dim, [&](uint32_t g, uint64_t v, const std::string&) {
            if (g == 1)
                size = static_cast<int64_t>(v);
        });
        // A named dimension is pushed as -1 and not left out, so the later ones keep their places.
        dims.push_back(size);
    });
    // The first dimension, the batch, is not tested. A named height or width is -1 and fails the
    // lower bound, so a model of dynamic size ends here and Load falls back to 640 x 640.
    if (dims.size() != 4 || dims[1] != 3 || dims[2] < 8 || dims[2] > 4096 || dims[3] < 8 || dims[3] > 4096)
        return false;
    height = static_cast<int>(dims[2]);
    width = static_cast<int>(dims[3]);
    return true;
}

bool OnnxInputSize(const std::string& path, int& width, int& height)
{
    // Opened at its end so that tellg gives the size; the seek below goes back to the first byte
    // before the walk.
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in)
        return false;
    const uint64_t size = static_cast<uint64_t>(in.tellg());
    in.seekg(0);
    ProtoStream s(in, size);
    uint32_t field = 0, wire = 0;
    uint64_t value = 0;
    while (s.Next(size, field, wire, value)) {
        // Next has already consumed a field of any other wire type, so there is nothing to skip.
        if (wire != 2)
            continue;
        if (field != 7) {   // not the graph
            if (!s.Skip(value))
                return false;
            continue;
        }
        // Must be worked out before the inner loop, which reuses value. Next has checked that the
        // graph's length fits in the file.
        const uint64_t graphEnd = s.Position() + value;
        while (s.Next(graphEnd, field, wire, value)) {
            if (wire != 2)
                continue;
            // An input's description is small; anything larger is no picture input.
            if (field != 11 || value > 65536) {
                if (!s.Skip(value))
                    return false;
                continue;
            }
            std::string input;
            if (!s.Read(value, input))
                return false;
            if (PictureInputOf(input, width, height))
                return true;
        }
        // The graph has been walked without finding a fitting input, so whatever follows it in the
        // file is not read.
        return false;
    }
    return false;
}

// One region of the picture, top row first, scaled for the detector; scale is crop pixels per
// picture pixel.
cv::Mat CropOf(const BgrPicture& picture, const RECT& region, double& scale)
{
    // A header over the picture's own memory, with rows of width x 3 bytes and no padding. The
    // const_cast is there because cv::Mat takes a plain pointer; the pixels are only read. In a
    // picture 480 high, a region from row 100 to 200 is stored in rows 280 to 379, and stored row
    // 379 is picture row 100.
    const cv::Mat whole(picture.height, picture.width, CV_8UC3, const_cast<uint8_t*>(picture.bits),
                        static_cast<size_t>(picture.width) * 3);
    // Picture row y is stored row H - 1 - y.
    const cv::Rect stored(region.left, picture.height - region.bottom, region.right - region.left,
                          region.bottom - region.top);
    cv::Mat crop;
    // The flip writes into a matrix of its own, so the resize below never touches the picture. The
    // region must have passed Usable, as a rectangle outside the matrix makes OpenCV throw.
    cv::flip(whole(stored), crop, 0);
    const int h = crop.rows, w = crop.cols;
    scale = 1.0;
    if (h < kLeastCropHeight)
        scale = std::min(kMostUpscale, double(kLeastCropHeight) / h);
    if (std::max(w, h) * scale > kMostCropSide)
        scale = double(kMostCropSide) / std::max(w, h);
    // INTER_AREA averages the pixels that fall together, which avoids the false patterns that
    // linear sampling gives when shrinking.
    if (scale != 1.0)
        cv::resize(crop, crop, cv::Size(), scale, scale, scale > 1 ? cv::INTER_LINEAR : cv::INTER_AREA);
    return crop;
}

RECT BackToPicture(const cv::Rect& r, const RECT& region, double scale, const BgrPicture& picture)
{
    // Boxes can reach past the crop, so each edge is held to the picture, though not to the
    // region. With region.left 100 and scale 2, a box at x 50 and 40 wide goes from 125 to 145.
    // The rows need no turning, since the crop has its top row first.
    const auto fit = [](double v, int lo, int hi) { return std::clamp(static_cast<int>(std::lround(v)), lo, hi); };
    return RECT{fit(region.left + r.x / scale, 0, picture.width), fit(region.top + r.y / scale, 0, picture.height),
                fit(region.left + (r.x + r.width) / scale, 0, picture.width),
                fit(region.top + (r.y + r.height) / scale, 0, picture.height)};
}

bool Usable(const BgrPicture& picture, const RECT& r)
{
    // Right and bottom lie one past the last pixel, so they may equal the picture's size. Skipping
    // a bad region here keeps it from throwing in CropOf, which would throw away what the other
    // regions found.
    return picture.bits && r.left >= 0 && r.top >= 0 && r.right <= picture.width && r.bottom <= picture.height &&
           r.right - r.left >= 8 && r.bottom - r.top >= 8;
}

void BestFirst(std::vector<FoundObject>& found)
{
    // A stable sort leaves objects of equal score in the order of their regions, so the same
    // picture gives the same list.
    std::stable_sort(found.begin(), found.end(), [](const FoundObject& a, const FoundObject& b) { return a.score > b.score; });
}

// A detector that looks for people only.
class PeopleDetector : public ObjectDetector {
public:
    PeopleDetector(float least, bool wantsPeople) : m_least(least), m_wantsPeople(wantsPeople) {}

    std::vector<FoundObject> Find(const BgrPicture& picture, std::span<const RECT> regions) override
    {
        std::vector<FoundObject> found;
        // An empty result here is not a failure, and m_failure stays as it was.
        if (!m_wantsPeople)
            return found;
        try {
            for (const RECT& region : regions) {
                if (!Usable(picture, region))
                    continue;
                double scale = 1;
                const cv::Mat crop = CropOf(picture, region, scale);
                for (const auto& [rect, score] : Look(crop))
                    if (score >= m_least)
                        found.push_back({"person", score, BackToPicture(rect, region, scale, picture)});
            }
        } catch (const cv::Exception& e) {
            // Only the first message is kept, so later failures do not cover the one that began
            // them.
            if (m_failure.empty())
                m_failure = e.what();
            found.clear();
        }
        BestFirst(found);
        return found;
    }

protected:
    // Gives boxes in crop pixels with scores from 0 up to 1, and may return weak ones: Find
    // applies m_least and maps the boxes back.
    virtual std::vector<std::pair<cv::Rect, float>> Look(const cv::Mat& crop) = 0;

private:
    float m_least;
    bool m_wantsPeople;
};

// Adds only the loading and the search; the walk over the regions, the threshold and the catching
// of exceptions are PeopleDetector's. Load must run before Find, because it gives the descriptor
// its coefficients.
class HogPeople final : public PeopleDetector {
public:
    using PeopleDetector::PeopleDetector;
    bool Load()
    {
        m_hog.setSVMDetector(cv::HOGDescriptor::getDefaultPeopleDetector());
        return true;
    }
    std::string Name() const override { return "HOG people detector"; }

private:
    std::vector<std::pair<cv::Rect, float>> Look(const cv::Mat& crop) override
    {
        std::vector<std::pair<cv::Rect, float>> out;
        // The window must fit in the crop at least once. A 20 x 60 region is scaled by 2.67 to
        // about 53 x 160, narrower than the default window's 64, and so yields nothing.
        if (crop.cols < m_hog.winSize.width || crop.rows < m_hog.winSize.height)
            return out;
        std::vector<cv::Rect> rects;
        std::vector<double> weights;
        // The hit threshold of 0 lets weak windows through, since the confidence is applied later
        // in Find. The window moves in steps of 8 pixels with a padding of 8, the picture shrinks
        // by 1.05 a level, and 2.0 is the grouping threshold.
        m_hog.detectMultiScale(crop, rects, weights, 0, cv::Size(8, 8), cv::Size(8, 8), 1.05, 2.0);
        for (size_t i = 0; i < rects.size(); ++i) {
            // The SVM's margin brought to 0..1: 0.5 at a margin of 0.7, 0.78 at 1.5.
            const double w = i < weights.size() ? weights[i] : 0.0;
            // A confidence setting of 60 therefore asks for a margin of about 0.92. A rectangle
            // without a weight scores 0 and is always dropped, as the least score is never under
            // 0.01.
            out.emplace_back(rects[i], static_cast<float>(1.0 - std::exp(-std::max(w, 0.0))));
        }
        return out;
    }
    cv::HOGDescriptor m_hog;
};

class CascadePeople final : public PeopleDetector {
public:
    CascadePeople(float least, bool wantsPeople, std::string path)
        : PeopleDetector(least, wantsPeople), m_path(std::move(path))
    {
    }
    bool Load(std::string& error)
    {
        try {
            // load can report a bad file by returning false or by throwing, so both ways are
            // turned into an error text.
            if (m_cascade.load(m_path) && !m_cascade.empty())
                return true;
        } catch (const cv::Exception& e) {
            error = m_path + ": " + e.what();
            return false;
        }
        error = m_path + ": not a cascade OpenCV can read";
        return false;
    }
    std::string Name() const override
    {
        const size_t slash = m_path.rfind('/');
        return "Haar cascade " + (slash == std::string::npos ? m_path : m_path.substr(slash + 1));
    }

private:
    std::vector<std::pair<cv::Rect, float>> Look(const cv::Mat& crop) override
    {
        cv::Mat gray;
        cv::cvtColor(crop, gray, cv::COLOR_BGR2GRAY);
        // Spreads the grey levels, so that dark or flat crops show the contrasts the cascade's
        // features compare.
        cv::equalizeHist(gray, gray);
        std::vector<cv::Rect> rects;
        std::vector<int> neighbours;
        // The picture is scaled by 1.1 a step, and a place needs 3 neighbouring hits to be
        // reported at all.
        m_cascade.detectMultiScale(gray, rects, neighbours, 1.1, 3);
        std::vector<std::pair<cv::Rect, float>> out;
        for (size_t i = 0; i < rects.size(); ++i) {
            // More neighbouring hits, more certain: 0.53 at the least 3, 0.78 at 6.
            const int n = i < neighbours.size() ? neighbours[i] : 0;
            // As 3 hits already give 0.53, a confidence setting of 50 drops nothing more, while 60
            // asks for 4 hits (0.63).
            out.emplace_back(rects[i], static_cast<float>(1.0 - std::exp(-n / 4.0)));
        }
        return out;
    }
    std::string m_path;
    cv::CascadeClassifier m_cascade;
};

// A detection network of the YOLO family (ONNX or Darknet), or one that ends in a detection
// output layer of N x 7 rows.
class NetworkDetector final : public ObjectDetector {
public:
    // classes must be in lower case, as ParseClassList gives them, because they are compared with
    // lowered names.
    NetworkDetector(std::string path, std::vector<std::string> classes, float least)
        : m_path(std::move(path)), m_wanted(std::move(classes)), m_least(least)
    {
    }

    bool Load(std::string& error)
    {
        try {
            if (EndsWith(m_path, ".onnx")) {
                m_net = cv::dnn::readNetFromONNX(m_path);
                // Exported at its own size (640 x 640 unless the file says otherwise).
                if (!OnnxInputSize(m_path, m_inputWidth, m_inputHeight))
                    m_inputWidth = m_inputHeight = 640;
            } else {
                const std::string cfg = WithoutExtension(m_path) + ".cfg";
                // The text IsRegularFile leaves in error is replaced by one that names the missing
                // .cfg and the model it belongs to.
                if (!IsRegularFile(cfg, error)) {
                    error = m_path + ": a Darknet model needs its " + cfg.substr(cfg.rfind('/') + 1) + " beside it";
                    return false;
                }
                m_net = cv::dnn::readNetFromDarknet(cfg, m_path);
                m_darknet = true;
                ReadNetSize(cfg);
            }
        } catch (const cv::Exception& e) {
            error = m_path + ": not a model OpenCV can read (" + Trim(e.what()) + ")";
            return false;
        }
        if (m_net.empty()) {
            error = m_path + ": not a model OpenCV can read";
            return false;
        }
        // Keeps the network on OpenCV's own CPU code, so no other backend or device is needed.
        m_net.setPreferableBackend(cv::dnn::DNN_BACKEND_OPENCV);
        m_net.setPreferableTarget(cv::dnn::DNN_TARGET_CPU);
        // The class names: a ".names" file beside the model (one a line), else COCO's.
        std::ifstream names(WithoutExtension(m_path) + ".names");
        // A line's place is its class number, so a blank line is kept as an empty name and still
        // counts. Leaving it out would shift the names after it.
        for (std::string line; std::getline(names, line);)
            m_names.push_back(Lower(Trim(line)));
        if (m_names.empty())
            m_names.assign(std::begin(kCocoClasses), std::end(kCocoClasses));
        // One unknown class fails the whole load. Otherwise a misspelt name would just never be
        // found, with nothing to tell the user why.
        for (const std::string& c : m_wanted)
            if (std::find(m_names.begin(), m_names.end(), c) == m_names.end()) {
                error = m_path + ": the model knows no class \"" + c + "\"";
                return false;
            }
        return true;
    }

    std::string Name() const override
    {
        const size_t slash = m_path.rfind('/');
        return "network " + (slash == std::string::npos ? m_path : m_path.substr(slash + 1));
    }

    std::vector<FoundObject> Find(const BgrPicture& picture, std::span<const RECT> regions) override
    {
        std::vector<FoundObject> found;
        try {
            for (const RECT& region : regions) {
                if (!Usable(picture, region))
                    continue;
                FindIn(picture, region, found);
            }
        } catch (const cv::Exception& e) {
            if (m_failure.empty())
                m_failure = Trim(e.what());
            found.clear();
        }
        BestFirst(found);
        return found;
    }

private:
    void FindIn(const BgrPicture& picture, const RECT& region, std::vector<FoundObject>& found)
    {
        double scale = 1;
        const cv::Mat crop = CropOf(picture, region, scale);
        // Letterboxed into the network's input, top left, the rest grey.
        const double fit = std::min(double(m_inputWidth) / crop.cols, double(m_inputHeight) / crop.rows);
        // Rounding can bring the short side of a very long, thin crop to 0, which resize refuses;
        // hence the lower bound of 1.
        const cv::Size fitted(std::clamp(int(std::lround(crop.cols * fit)), 1, m_inputWidth),
                              std::clamp(int(std::lround(crop.rows * fit)), 1, m_inputHeight));
        cv::Mat input(m_inputHeight, m_inputWidth, CV_8UC3, cv::Scalar(114, 114, 114));
        cv::Mat placed = input(cv::Rect(cv::Point(0, 0), fitted));
        // placed shares input's memory and already has the right size and type, so resize writes
        // straight into input. A size other than fitted would make it allocate anew and leave
        // input grey.
        cv::resize(crop, placed, fitted);
        // Brings the bytes to 0..1 and swaps blue and red, as these networks take RGB. The empty
        // size leaves the letterboxed picture as it is.
        m_net.setInput(cv::dnn::blobFromImage(input, 1.0 / 255, cv::Size(), cv::Scalar(), true, false));
        std::vector<cv::Mat> outs;
        // Asks for every final output, since a Darknet model can have several [yolo] layers, each
        // with boxes of its own.
        m_net.forward(outs, m_net.getUnconnectedOutLayersNames());

        std::vector<cv::Rect> boxes;
        std::vector<float> scores;
        std::vector<int> ids;
        bool readable = false;
        // Collect stands on the left so that it runs for every output; the other way round, the
        // first readable one would stop the rest from being collected.
        for (cv::Mat out : outs)
            readable = Collect(out, boxes, scores, ids) || readable;
        // An output of no layout read here would find nothing ever, and with the filter
        // requiring a confirmation every clip would go: told as a failure, so it fails open.
        if (!readable) {
            if (m_failure.empty())
                m_failure = Name() + ": the output " + ShapesOf(outs) + " is not a detection layout this program reads (" +
                            std::to_string(m_names.size()) + " classes)";
            return;
        }
        // Overlapping boxes of one class are one object.
        std::vector<int> kept;
        // kept holds two things at once: indices into boxes, from 0 up, and a mark of -1 - id for
        // each class already done, always negative. Class 2 leaves the mark -3, so its later
        // entries in ids are passed over.
        for (int id : std::vector<int>(ids.begin(), ids.end())) {
            if (std::find(kept.begin(), kept.end(), -1 - id) != kept.end())
                continue;
            std::vector<cv::Rect> b;
            std::vector<float> sc;
            std::vector<int> at;
            for (size_t i = 0; i < ids.size(); ++i)
                if (ids[i] == id) {
                    b.push_back(boxes[i]);
                    sc.push_back(scores[i]);
                    // b and sc hold this class alone, and at leads from a place in them back to
                    // the index in boxes.
                    at.push_back(static_cast<int>(i));
                }
            std::vector<int> keep;
            // Of two boxes whose overlap is over 0.45 of their union, the one with the lower score
            // goes. Running it for each class apart lets a person in front of a car keep both
            // boxes.
            cv::dnn::NMSBoxes(b, sc, m_least, 0.45f, keep);
            kept.push_back(-1 - id);   // this class is done
            for (int k : keep)
                kept.push_back(at[static_cast<size_t>(k)]);
        }
        kept.erase(std::remove_if(kept.begin(), kept.end(), [](int k) { return k < 0; }), kept.end());
        for (int k : kept) {
            const cv::Rect& b = boxes[static_cast<size_t>(k)];
            // Undoes the letterbox first; BackToPicture then undoes the crop's scale. At a fit of
            // 1.6 and a scale of 0.5, x 320 in the input is 200 in the crop and 400 picture pixels
            // right of the region's left edge. There is no offset to take off, as the crop was
            // placed at the top left.
            const cv::Rect inCrop(cvRound(b.x / fit), cvRound(b.y / fit), cvRound(b.width / fit), cvRound(b.height / fit));
            found.push_back({m_names[static_cast<size_t>(ids[static_cast<size_t>(k)])], scores[static_cast<size_t>(k)],
                             BackToPicture(inCrop, region, scale, picture)});
        }
    }

    bool Wanted(int id) const
    {
        // The range is tested first because a detection output layer gives its own class number,
        // which may lie outside the names. It also makes the lookup of m_names in FindIn valid.
        return id >= 0 && static_cast<size_t>(id) < m_names.size() &&
               std::find(m_wanted.begin(), m_wanted.end(), m_names[static_cast<size_t>(id)]) != m_wanted.end();
    }

    // Normalised co-ordinates: from 0 to 1 across the input. Else the input's pixels, or, for
    // an export of unknown kind, normalised when every value is at most 2.
    enum class Units { Normalised, Pixels, Either };

    void Add(float cx, float cy, float w, float h, float score, int id, Units units, std::vector<cv::Rect>& boxes,
             std::vector<float>& scores, std::vector<int>& ids) const
    {
        if (score < m_least || !Wanted(id))
            return;
        // For Either the choice is made box by box from its four values. In a 640 x 640 input the
        // normalised box (0.5, 0.5, 0.2, 0.4) has its corner at (256, 192) and measures 128 x 256.
        const bool normalised = units == Units::Normalised || (units == Units::Either && std::max({cx, cy, w, h}) <= 2.0f);
        const float ux = normalised ? float(m_inputWidth) : 1.0f, uy = normalised ? float(m_inputHeight) : 1.0f;
        boxes.emplace_back(cvRound((cx - w / 2) * ux), cvRound((cy - h / 2) * uy), cvRound(w * ux), cvRound(h * uy));
        // boxes, scores and ids grow together and share their indices, which FindIn relies on.
        scores.push_back(score);
        ids.push_back(id);
    }

    // Reads one output into boxes; false when its layout is none of those below.
    bool Collect(cv::Mat out, std::vector<cv::Rect>& boxes, std::vector<float>& scores, std::vector<int>& ids) const
    {
        const int classes = static_cast<int>(m_names.size());
        // A detection output layer: 1 x 1 x N x 7 rows of (image, class, score, x0, y0, x1, y1), normalised.
        if (out.dims == 4 && out.size[0] == 1 && out.size[1] == 1 && out.size[3] == 7) {
            const cv::Mat rows(out.size[2], 7, CV_32F, out.ptr<float>());
            for (int i = 0; i < rows.rows; ++i) {
                const float* r = rows.ptr<float>(i);
                // Add takes a centre and a size, so the corners are converted. The image number in
                // r[0] is not needed, as one picture is sent at a time.
                const float w = r[5] - r[3], h = r[6] - r[4];
                Add(r[3] + w / 2, r[4] + h / 2, w, h, r[2], static_cast<int>(r[1]), Units::Normalised, boxes, scores, ids);
            }
            return true;
        }
        // Drops the leading 1 without copying; the caller's outs keeps the values alive while this
        // header points at them.
        if (out.dims == 3 && out.size[0] == 1)
            out = cv::Mat(out.size[1], out.size[2], CV_32F, out.ptr<float>());
        if (out.dims != 2)
            return false;
        // Darknet's [yolo] and [region] layers: rows of (cx, cy, w, h, objectness, classes...),
        // normalised, each class's column already its probability times the objectness.
        if (m_darknet) {
            if (out.cols != 5 + classes)
                return false;
            for (int i = 0; i < out.rows; ++i) {
                const float* r = out.ptr<float>(i);
                const float* cls = r + 5;
                // Only the row's best class counts: if that is not a wanted one, Add drops the row
                // even when a wanted class comes second.
                const int best = static_cast<int>(std::max_element(cls, cls + classes) - cls);
                Add(r[0], r[1], r[2], r[3], cls[best], best, Units::Normalised, boxes, scores, ids);
            }
            return true;
        }
        // ONNX exports: YOLOv5's rows of (cx, cy, w, h, objectness, class scores...), or
        // YOLOv8's columns of (cx, cy, w, h, class scores...), in the input's pixels.
        if (out.rows == 4 + classes && out.cols != 4 + classes && out.cols != 5 + classes)
            out = out.t();
        // With 80 classes, 85 columns carry an objectness and 84 do not. An 84 x 8400 output has
        // been turned to 8400 x 84 just above, so from here on each row is one box.
        const bool objectness = out.cols == 5 + classes;
        if (!objectness && out.cols != 4 + classes)
            return false;
        for (int i = 0; i < out.rows; ++i) {
            const float* r = out.ptr<float>(i);
            const float* cls = r + (objectness ? 5 : 4);
            const int best = static_cast<int>(std::max_element(cls, cls + classes) - cls);
            // With an objectness of 0.8 a class score of 0.9 counts as 0.72; without one it stands
            // as it is.
            const float score = cls[best] * (objectness ? r[4] : 1.0f);
            Add(r[0], r[1], r[2], r[3], score, best, Units::Either, boxes, scores, ids);
        }
        return true;
    }

    static std::string ShapesOf(const std::vector<cv::Mat>& outs)
    {
        std::string text;
        for (const cv::Mat& out : outs) {
            text += text.empty() ? "" : ", ";
            for (int d = 0; d < out.dims; ++d)
                text += (d ? " x " : "") + std::to_string(out.size[d]);
        }
        return text.empty() ? "(none)" : text;
    }

    // The input size of the [net] section of a Darknet .cfg; 416 x 416 where it says none.
    void ReadNetSize(const std::string& cfg)
    {
        m_inputWidth = m_inputHeight = 416;
        std::ifstream in(cfg);
        bool inNet = false;
        for (std::string line; std::getline(in, line);) {
            // Cutting the remark first lets "width=608 # wide" read as "width=608"; a line that is
            // only a remark becomes empty.
            line = Lower(Trim(line.substr(0, line.find_first_of("#;"))));
            if (line.empty())
                continue;
            if (line.front() == '[') {
                // The next section ends the reading, so a width or height in a later layer cannot
                // replace the input's.
                if (inNet)
                    break;
                inNet = line == "[net]" || line == "[network]";
                continue;
            }
            const size_t eq = line.find('=');
            if (!inNet || eq == std::string::npos)
                continue;
            const std::string key = Trim(line.substr(0, eq));
            // atoi gives 0 for text that is no number, which the range test below refuses, so the
            // earlier size stands.
            const int value = std::atoi(Trim(line.substr(eq + 1)).c_str());
            if (value >= 8 && value <= 4096 && key == "width")
                m_inputWidth = value;
            else if (value >= 8 && value <= 4096 && key == "height")
                m_inputHeight = value;
        }
    }

    std::string m_path;
    std::vector<std::string> m_wanted;
    float m_least;
    cv::dnn::Net m_net;
    // Set by Load for a .weights model; it makes Collect expect Darknet's layout and not the ONNX
    // ones.
    bool m_darknet = false;
    // The network's input: the ONNX file's picture input (640 x 640 when it is dynamic), the .cfg's for Darknet.
    int m_inputWidth = 640;
    int m_inputHeight = 640;
    std::vector<std::string> m_names;
};

}  // namespace

std::vector<std::string> ParseClassList(const std::string& text)
{
    std::vector<std::string> out;
    size_t start = 0;
    // The <= lets a start at the very end through, after a trailing comma or with empty text;
    // substr then gives an empty item, which is dropped. " Person, car,,person" becomes "person"
    // and "car".
    while (start <= text.size()) {
        const size_t comma = text.find(',', start);
        const std::string item = Lower(Trim(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start)));
        if (!item.empty() && std::find(out.begin(), out.end(), item) == out.end())
            out.push_back(item);
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    // The list is never empty, so no setting leaves a detector with nothing to look for.
    if (out.empty())
        out.push_back("person");
    return out;
}

std::unique_ptr<ObjectDetector> MakeObjectDetector(const DetectorSettings& settings, std::string& error)
{
    // The setting is in percent, so 50 becomes 0.5. Holding it to 1..99 keeps boxes of score 0 out
    // and leaves a threshold that can be reached.
    const float least = static_cast<float>(std::clamp(settings.confidence, 1, 99)) / 100.0f;
    const std::vector<std::string> classes = ParseClassList(settings.classes);
    const bool wantsPeople = std::find(classes.begin(), classes.end(), "person") != classes.end();
    // The built-in detector and the cascade need only "person" to be among the classes and pass
    // over the others, so "person, car" is accepted here. A network has to know every class in the
    // list.
    if (settings.model.empty()) {
        if (!wantsPeople) {
            error = "the built-in detector finds only \"person\"";
            return nullptr;
        }
        auto hog = std::make_unique<HogPeople>(least, true);
        hog->Load();
        return hog;
    }
    // Checked before the kind of model is chosen, so a wrong path is reported as such and not as
    // an unreadable model.
    if (!IsRegularFile(settings.model, error))
        return nullptr;
    if (EndsWith(settings.model, ".xml")) {
        if (!wantsPeople) {
            error = settings.model + ": a cascade finds only \"person\"";
            return nullptr;
        }
        auto cascade = std::make_unique<CascadePeople>(least, true, settings.model);
        // On failure error is already filled and the half-made detector is destroyed on return, so
        // a caller gets either a loaded detector or null with a reason.
        if (!cascade->Load(error))
            return nullptr;
        return cascade;
    }
    if (EndsWith(settings.model, ".onnx") || EndsWith(settings.model, ".weights")) {
        auto net = std::make_unique<NetworkDetector>(settings.model, classes, least);
        if (!net->Load(error))
            return nullptr;
        return net;
    }
    error = settings.model + ": not a model file (.xml, .onnx or .weights)";
    return nullptr;
}
