// The INI reader and writer on any file: every read of the program's keys, also from a snapshot
// of one read, then writes of an
// integer and of a text taken from the input. A write that succeeds reads back as written and
// leaves every other key as it was; a refused write leaves the file byte for byte.
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fuzz_input_file.h"
#include "profile_file.h"
#include "profile_keys.h"
#include "setting_table.h"

namespace pk = profile_keys;

namespace {

using Key = std::pair<std::string_view, std::string_view>;

Key KeyOf(const SettingRow& row) { return {row.section, row.key}; }

const Key kX = KeyOf(SettingOf("X"));
const Key kAutoCaptDir = KeyOf(SettingOf("AutoCaptDir"));

const Key kKeys[] = {
    KeyOf(SettingOf("LatticeSize")), KeyOf(SettingOf("RefleshTime")), KeyOf(SettingOf("Sensitivity")),
    KeyOf(SettingOf("Method")),      kAutoCaptDir,                     {pk::kConfig, pk::kDetectAreaNum},
    {pk::kConfig, "DetectAreaPointx0"}, kX,                            KeyOf(SettingOf("Y")),
    {"", ""},                        {"config", "latticesize"},        {" Config ", "Method"},
};

struct Snapshot {
    std::vector<int32_t> ints;
    std::vector<std::string> texts;
    bool operator==(const Snapshot&) const = default;
};

Snapshot ReadAll(const ProfileFile& profile, const Key& skip)
{
    Snapshot s;
    for (const Key& k : kKeys) {
        const auto& [section, key] = k;
        if (k == skip)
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
    (void)profile.GetString(kAutoCaptDir.first, kAutoCaptDir.second, std::wstring_view(L"?"));

    // The snapshot of one read answers every read as the file itself does.
    const ProfileSnapshot snapshot = profile.Read();
    for (const auto& [section, key] : kKeys) {
        FUZZ_CHECK(snapshot.GetInt(section, key, -7) == profile.GetInt(section, key, -7));
        FUZZ_CHECK(snapshot.GetString(section, key, std::string_view("-")) ==
                   profile.GetString(section, key, std::string_view("-")));
    }

    // An integer from the input's first bytes into "Window" "X".
    int32_t number = 0;
    std::memcpy(&number, data, size < sizeof number ? size : sizeof number);
    const Snapshot beforeInt = ReadAll(profile, kX);
    if (profile.WriteInt(kX.first, kX.second, number)) {
        FUZZ_CHECK(profile.GetInt(kX.first, kX.second, number ^ 1) == number);
        FUZZ_CHECK(ReadAll(profile, kX) == beforeInt);
    }

    // A text of the input's last bytes into "Config" "AutoCaptDir", as the settings dialog writes
    // the folder.
    const size_t textSize = size < 24 ? size : 24;
    const std::string text(reinterpret_cast<const char*>(data) + size - textSize, textSize);
    const std::string fileBefore = ReadFuzzFile(path);
    const Snapshot beforeText = ReadAll(profile, kAutoCaptDir);
    if (profile.WriteString(kAutoCaptDir.first, kAutoCaptDir.second, text)) {
        FUZZ_CHECK(profile.GetString(kAutoCaptDir.first, kAutoCaptDir.second, std::string_view("\n")) == text);
        FUZZ_CHECK(ReadAll(profile, kAutoCaptDir) == beforeText);
    } else {
        FUZZ_CHECK(ReadFuzzFile(path) == fileBefore);
    }
    return 0;
}
