#include "mqtt_settings.h"

#include <unistd.h>

#include <cstdio>

namespace {

bool IsControl(unsigned char c) { return c < 0x20 || c == 0x7f; }

uint32_t Fnv1a(const std::string& text, uint32_t hash = 2166136261u)
{
    for (unsigned char c : text) {
        hash ^= c;
        hash *= 16777619u;
    }
    return hash;
}

}  // namespace

MqttSettings ReadMqttSettings(const ProfileSnapshot& profile)
{
    MqttSettings s;
    s.host = profile.GetString(kMqttSection, "Host", std::string_view());
    s.port = profile.GetInt(kMqttSection, "Port", 1883);
    s.tls = profile.GetInt(kMqttSection, "Tls", 0) != 0;
    s.caFile = profile.GetString(kMqttSection, "CaFile", std::string_view());
    s.user = profile.GetString(kMqttSection, "User", std::string_view());
    s.password = profile.GetString(kMqttSection, "Password", std::string_view());
    s.clientId = profile.GetString(kMqttSection, "ClientId", std::string_view());
    s.topicPrefix = profile.GetString(kMqttSection, "TopicPrefix", std::string_view());
    return s;
}

bool WriteMqttSettings(const ProfileFile& profile, const MqttSettings& s)
{
    bool ok = profile.WriteString(kMqttSection, "Host", std::string_view(s.host));
    ok = profile.WriteInt(kMqttSection, "Port", s.port) && ok;
    ok = profile.WriteInt(kMqttSection, "Tls", s.tls ? 1 : 0) && ok;
    ok = profile.WriteString(kMqttSection, "CaFile", std::string_view(s.caFile)) && ok;
    ok = profile.WriteString(kMqttSection, "User", std::string_view(s.user)) && ok;
    ok = profile.WriteString(kMqttSection, "Password", std::string_view(s.password)) && ok;
    ok = profile.WriteString(kMqttSection, "ClientId", std::string_view(s.clientId)) && ok;
    ok = profile.WriteString(kMqttSection, "TopicPrefix", std::string_view(s.topicPrefix)) && ok;
    return ok;
}

std::string TopicLevel(const std::string& name)
{
    std::string level;
    for (unsigned char c : name)
        level += (c == '/' || c == '+' || c == '#' || IsControl(c)) ? '_' : static_cast<char>(c);
    const size_t first = level.find_first_not_of(' ');
    if (first == std::string::npos)
        return "camera";
    level = level.substr(first, level.find_last_not_of(' ') - first + 1);
    if (level.size() > kMostPrefixBytes - 7) {
        // Cut at a character's start, not inside its UTF-8 sequence.
        size_t cut = kMostPrefixBytes - 7;
        while (cut > 0 && (static_cast<unsigned char>(level[cut]) & 0xC0) == 0x80)
            --cut;
        level.resize(cut);
    }
    return level.empty() ? "camera" : level;
}

std::string DefaultTopicPrefix(const std::string& cameraName) { return "suvane/" + TopicLevel(cameraName); }

std::string TopicPrefixProblem(const std::string& prefix)
{
    if (prefix.empty())
        return "トピックを入力してください";
    if (prefix.size() > kMostPrefixBytes)
        return "トピックが長すぎます(" + std::to_string(kMostPrefixBytes) + " バイトまで)";
    if (prefix.find_first_of("+#") != std::string::npos)
        return "トピックに「+」と「#」は使えません";
    if (prefix.front() == '$')
        return "トピックを「$」で始めることはできません";
    if (prefix.front() == '/' || prefix.back() == '/' || prefix.find("//") != std::string::npos)
        return "トピックに空の階層があります";
    for (unsigned char c : prefix)
        if (IsControl(c))
            return "トピックに制御文字は使えません";
    return {};
}

std::string EffectiveTopicPrefix(const MqttSettings& settings, const std::string& cameraName)
{
    if (!settings.topicPrefix.empty() && TopicPrefixProblem(settings.topicPrefix).empty())
        return settings.topicPrefix;
    return DefaultTopicPrefix(cameraName);
}

std::string EffectiveClientId(const MqttSettings& settings, const std::string& profilePath,
                              const std::string& cameraName)
{
    if (!settings.clientId.empty())
        return settings.clientId;
    char host[256] = {};
    if (::gethostname(host, sizeof host - 1) != 0)
        host[0] = 0;
    const uint32_t digest = Fnv1a(cameraName, Fnv1a(std::string(1, '\0'), Fnv1a(profilePath, Fnv1a(host))));
    char id[32];
    std::snprintf(id, sizeof id, "suvane-%08x", digest);
    return id;
}

std::string DiscoveryNodeId(const std::string& prefix)
{
    std::string id;
    for (unsigned char c : prefix)
        id += ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-') ? static_cast<char>(c)
                                                                                                       : '_';
    // Names of other scripts all become "_": the digest keeps two cameras apart.
    char digest[16];
    std::snprintf(digest, sizeof digest, "_%08x", Fnv1a(prefix));
    return id + digest;
}
