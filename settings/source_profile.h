// The network cameras and video files of the profile, in a section of their own:
//
//   [Sources]
//   Count=2
//   Name0=玄関
//   Uri0=rtsp://192.168.1.20:554/stream1
//   Name1=過去の映像
//   Uri1=file:///home/user/clip.avi
//
// A hand-written file works the same way. An entry without a URI is skipped; an entry without
// a name is named by its URI with the credentials taken out.
#pragma once

#include <string>
#include <vector>

#include "profile_file.h"

inline constexpr const char* kSourcesSection = "Sources";
// More entries than this are not read (a count from an edited file may be anything).
inline constexpr int kMaxSources = 64;

struct SourceEntry {
    std::wstring name;
    std::string uri;    // as the user typed it, credentials and all
    friend bool operator==(const SourceEntry&, const SourceEntry&) = default;
};

std::vector<SourceEntry> ReadSources(const ProfileSnapshot& profile);
std::vector<SourceEntry> ReadSources(const ProfileFile& profile);

// Writes Count and every entry. When a URI holds a user name or password, the file is made
// readable by its owner only (mode 0600) before the first credential is written to it, and
// stays so. False when a write failed.
bool WriteSources(const ProfileFile& profile, const std::vector<SourceEntry>& sources);
