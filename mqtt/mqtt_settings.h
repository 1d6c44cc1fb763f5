// The profile's [MQTT]: where the broker is and under which topics this copy speaks.
//   [MQTT]
//   Host=192.168.1.10        (empty, the default: no MQTT at all)
//   Port=1883
//   Tls=0                    (1: TLS, with the CA certificates of CaFile, or the system's)
//   CaFile=
//   User=
//   Password=                (kept as the sources' passwords are: the profile becomes 0600)
//   ClientId=                (empty: "suvane-" and a digest of the machine, profile and camera)
//   TopicPrefix=             (empty: "suvane/<camera name>")
#pragma once

#include <cstdint>
#include <string>

#include "profile_file.h"

struct MqttSettings {
    std::string host;
    int32_t port = 1883;
    bool tls = false;
    std::string caFile;
    std::string user;
    std::string password;
    std::string clientId;
    std::string topicPrefix;
    bool Enabled() const { return !host.empty(); }
    friend bool operator==(const MqttSettings&, const MqttSettings&) = default;
};

inline constexpr const char* kMqttSection = "MQTT";

MqttSettings ReadMqttSettings(const ProfileSnapshot& profile);
// Writes every key; true when the file holds them all.
bool WriteMqttSettings(const ProfileFile& profile, const MqttSettings& settings);

// One level of a topic made of name: the characters that would make it more than one level or
// a wildcard ("/", "+", "#") and control characters become "_", blanks at the ends go; an empty
// result is "camera".
std::string TopicLevel(const std::string& name);
// "suvane/" and the camera's name as one level.
std::string DefaultTopicPrefix(const std::string& cameraName);
// Empty when prefix can stand before the topics of this copy; else why not (Japanese). It must
// hold no wildcard, no empty level, no control character, not begin with "$", and be at most
// kMostPrefixBytes long.
std::string TopicPrefixProblem(const std::string& prefix);
inline constexpr size_t kMostPrefixBytes = 200;
// The prefix the copy uses: the setting's when it is usable, else the default.
std::string EffectiveTopicPrefix(const MqttSettings& settings, const std::string& cameraName);
// The client id the copy uses: the setting's, or "suvane-" and 8 hex digits of a digest of
// the machine's name, the profile's path and the camera's name (stable from start to start,
// different between copies).
std::string EffectiveClientId(const MqttSettings& settings, const std::string& profilePath,
                              const std::string& cameraName);
// Letters, digits, "_" and "-" only, as Home Assistant wants an object id: the prefix with
// every other character as "_", and a digest of the prefix.
std::string DiscoveryNodeId(const std::string& prefix);
