// The start-up read of the whole profile at once (ProfileSnapshot) against the reads of the file
// key by key, on any file: for every section and key the file's lines name (and the keys the
// snapshot lists), both give the same integer and the same text.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_input_file.h"
#include "profile_file.h"

namespace {

// The names the file's lines offer: the text inside "[...]" of a section line, the text before
// "=" of any other line, as written (the readers trim and compare them their own way).
void NamesIn(std::string_view text, std::vector<std::string>& sections, std::vector<std::string>& keys)
{
    constexpr size_t kMostNames = 6;    // each read of the file reads all of it
    while (!text.empty()) {
        const size_t end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        const size_t equals = line.find('=');
        if (!line.empty() && line.find('[') < 2 && sections.size() < kMostNames) {
            const size_t open = line.find('[');
            sections.emplace_back(line.substr(open + 1, line.find(']') - open - 1));
        } else if (equals != std::string_view::npos && keys.size() < kMostNames) {
            keys.emplace_back(line.substr(0, equals));
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    const ProfileFile profile(WriteFuzzFile("Suvane.ini", data, size));
    const ProfileSnapshot snapshot = profile.Read();

    std::vector<std::string> sections{"Config", "Window", ""}, keys{"LatticeSize", "X", ""};
    NamesIn(text, sections, keys);
    for (const std::string& section : sections) {
        std::vector<std::string> asked = keys;
        for (std::string_view listed : snapshot.Keys(section))
            if (asked.size() < 14)
                asked.emplace_back(listed);
        for (const std::string& key : asked) {
            FUZZ_CHECK(snapshot.GetInt(section, key, -7) == profile.GetInt(section, key, -7));
            FUZZ_CHECK(snapshot.GetString(section, key, std::string_view("\n")) ==
                       profile.GetString(section, key, std::string_view("\n")));
            FUZZ_CHECK(snapshot.GetString(section, key, std::wstring_view(L"?")) ==
                       profile.GetString(section, key, std::wstring_view(L"?")));
        }
    }
    return 0;
}
