// The INI reader and writer on any file: every read of the program's keys, then writes of an
// integer and of a text taken from the input. A write that succeeds reads back as written and
// leaves every other key as it was; a refused write leaves the file byte for byte.
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "fuzz_input_file.h"
#include "profile_file.h"
#include "profile_keys.h"

namespace pk = profile_keys;

namespace {

const std::pair<const char*, const char*> kKeys[] = {
    {pk::kConfig, pk::kLatticeSize},  {pk::kConfig, pk::kRefreshTime}, {pk::kConfig, pk::kSensitivity},
    {pk::kConfig, pk::kMethod},       {pk::kConfig, pk::kAutoCaptDir}, {pk::kConfig, pk::kDetectAreaNum},
    {pk::kConfig, "DetectAreaPointx0"}, {pk::kWindow, pk::kX},        {pk::kWindow, pk::kY},
    {"", ""},                         {"config", "latticesize"},      {" Config ", "Method"},
};

struct Snapshot {
    std::vector<int32_t> ints;
    std::vector<std::string> texts;
    bool operator==(const Snapshot&) const = default;
};

Snapshot ReadAll(const ProfileFile& profile, const char* skipSection, const char* skipKey)
{
    Snapshot s;
    for (const auto& [section, key] : kKeys) {
        if (std::strcmp(section, skipSection) == 0 && std::strcmp(key, skipKey) == 0)
            continue;
        s.ints.push_back(profile.GetInt(section, key, -7));
        s.texts.push_back(profile.GetString(section, key, std::string_view("-")));
    }
    return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string path = WriteFuzzFile("Suvane.ini", data, size);
    const ProfileFile profile(path);
    (void)profile.GetString(pk::kConfig, pk::kAutoCaptDir, std::wstring_view(L"?"));

    // An integer from the input's first bytes into "Window" "X".
    int32_t number = 0;
    std::memcpy(&number, data, size < sizeof number ? size : sizeof number);
    const Snapshot beforeInt = ReadAll(profile, pk::kWindow, pk::kX);
    if (profile.WriteInt(pk::kWindow, pk::kX, number)) {
        FUZZ_CHECK(profile.GetInt(pk::kWindow, pk::kX, number ^ 1) == number);
        FUZZ_CHECK(ReadAll(profile, pk::kWindow, pk::kX) == beforeInt);
    }

    // A text of the input's last bytes into "Config" "AutoCaptDir", as the settings dialog writes
    // the folder.
    const size_t textSize = size < 24 ? size : 24;
    const std::string text(reinterpret_cast<const char*>(data) + size - textSize, textSize);
    const std::string fileBefore = ReadFuzzFile(path);
    const Snapshot beforeText = ReadAll(profile, pk::kConfig, pk::kAutoCaptDir);
    if (profile.WriteString(pk::kConfig, pk::kAutoCaptDir, text)) {
        FUZZ_CHECK(profile.GetString(pk::kConfig, pk::kAutoCaptDir, std::string_view("\n")) == text);
        FUZZ_CHECK(ReadAll(profile, pk::kConfig, pk::kAutoCaptDir) == beforeText);
    } else {
        FUZZ_CHECK(ReadFuzzFile(path) == fileBefore);
    }
    return 0;
}
