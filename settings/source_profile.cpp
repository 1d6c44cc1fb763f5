#include "source_profile.h"

#include <sys/stat.h>

#include <algorithm>
#include <string_view>

namespace {

std::string NameKey(int k) { return "Name" + std::to_string(k); }
std::string UriKey(int k) { return "Uri" + std::to_string(k); }

// Whether uri has "user@" or "user:password@" before its host (the same test the capture
// layer makes; kept here so the profile needs nothing of it).
bool HoldsCredentials(std::string_view uri)
{
    const size_t slashes = uri.find("://");
    if (slashes == std::string_view::npos)
        return false;
    const size_t end = uri.find_first_of("/?#", slashes + 3);
    const size_t at = uri.substr(0, end).rfind('@');
    return at != std::string_view::npos && at > slashes + 2;
}

std::wstring Wide(const std::string& utf8)
{
    // The profile reader's own conversion, through a snapshot of one line.
    return ProfileSnapshot("[a]\nb=" + utf8 + "\n").GetString("a", "b", std::wstring_view());
}

template <class Profile>
std::vector<SourceEntry> Read(const Profile& profile)
{
    std::vector<SourceEntry> out;
    const int count = std::clamp(profile.GetInt(kSourcesSection, "Count", 0), 0, kMaxSources);
    for (int k = 0; k < count; ++k) {
        SourceEntry e;
        e.uri = profile.GetString(kSourcesSection, UriKey(k), std::string_view());
        if (e.uri.empty())
            continue;
        e.name = profile.GetString(kSourcesSection, NameKey(k), std::wstring_view());
        if (e.name.empty()) {
            // The URI without what is before its host's "@".
            std::string shown = e.uri;
            const size_t slashes = shown.find("://");
            if (HoldsCredentials(shown)) {
                const size_t end = shown.find_first_of("/?#", slashes + 3);
                const size_t at = shown.substr(0, end).rfind('@');
                shown.erase(slashes + 3, at - slashes - 2);
            }
            e.name = Wide(shown);
        }
        out.push_back(std::move(e));
    }
    return out;
}

}  // namespace

std::vector<SourceEntry> ReadSources(const ProfileSnapshot& profile) { return Read(profile); }
std::vector<SourceEntry> ReadSources(const ProfileFile& profile) { return Read(profile); }

bool WriteSources(const ProfileFile& profile, const std::vector<SourceEntry>& sources)
{
    const bool secret = std::any_of(sources.begin(), sources.end(),
                                    [](const SourceEntry& e) { return HoldsCredentials(e.uri); });
    const int count = std::min<int>(static_cast<int>(sources.size()), kMaxSources);
    bool ok = profile.WriteInt(kSourcesSection, "Count", count);
    // Every later write keeps the file's mode, so a private file stays private.
    if (secret && (!ok || ::chmod(profile.Path().c_str(), S_IRUSR | S_IWUSR) != 0))
        return false;
    for (int k = 0; k < count; ++k) {
        ok = profile.WriteString(kSourcesSection, NameKey(k), std::wstring_view(sources[k].name)) && ok;
        ok = profile.WriteString(kSourcesSection, UriKey(k), std::string_view(sources[k].uri)) && ok;
    }
    return ok;
}
