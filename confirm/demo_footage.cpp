// Writes the demo camera's scene as raw RGB frames to standard output (footage with moving
// shapes and no person, for scripts/measure-objects.sh): demo_footage WIDTH HEIGHT FRAMES
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "demo_scene.h"

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fputs("usage: demo_footage WIDTH HEIGHT FRAMES\n", stderr);
        return 2;
    }
    const int width = std::atoi(argv[1]), height = std::atoi(argv[2]);
    const long frames = std::atol(argv[3]);
    const DemoSceneRenderer scene(width, height, DemoChannels::Rgb);
    if (!scene.Valid() || frames < 0) {
        std::fputs("demo_footage: no such size\n", stderr);
        return 2;
    }
    std::vector<uint8_t> frame(static_cast<size_t>(width) * height * 3);
    for (long n = 0; n < frames; ++n) {
        scene.Render(static_cast<uint64_t>(n), frame.data(), static_cast<size_t>(width) * 3);
        if (std::fwrite(frame.data(), 1, frame.size(), stdout) != frame.size())
            return 1;
    }
    return 0;
}
