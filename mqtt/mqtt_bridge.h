// This copy on an MQTT broker, for home automation (Home Assistant, Node-RED, openHAB): what it
// says and what it takes, under its topic prefix P ("suvane/<camera name>" by default):
//
//   P/availability    online / offline (the broker's last will)           retained
//   P/armed           ON / OFF                                            retained
//   P/motion          ON while an event runs, else OFF                    retained
//   P/objects         the object count of the last pass                   retained
//   P/camera          ok / lost / waiting (never connected yet)           retained
//   P/recording       ON while a manual recording runs, else OFF          retained
//   P/event/start     an event's line (as events.jsonl has it) at its start
//   P/event/end       its line as logged, at its end
//   P/event/picture   the event's picture (JPEG), at its end
//   P/armed/set       ← ON / OFF (also arm / disarm, 1 / 0, true / false)
//   P/still/take      ← a camera still, as キャプチャ → カメラ静止画 saves it
//   P/recording/set   ← ON / OFF: a manual recording starts or stops, as カメラ動画 does it
//
// and Home Assistant's discovery (retained) under homeassistant/: a binary sensor of motion, a
// switch of the armed state, a camera of the last event picture, a sensor of the object count,
// a button of the still and a switch of the manual recording, with the copy as their device.
//
// The events come through the event hub, to a sink that only hands them to the client's queue
// (the program takes it on the user-interface thread), as alerts: motion
// seen while disarmed tells no one and is not sent either. The states are looked at twice a
// second on the user-interface thread; the commands are carried out there. Without a host in
// [MQTT] nothing of it runs: no thread, no socket.
#pragma once

#include <QObject>
#include <QPointer>
#include <QTimer>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "condition_notices.h"
#include "event_hub.h"
#include "mqtt_client.h"
#include "mqtt_settings.h"
#include "profile_file.h"

class QWidget;

struct MqttTopics {
    std::string prefix;
    std::string availability, armed, armedSet, motion, objects, camera, recording;
    std::string eventStart, eventEnd, picture, still, recordingSet;
    explicit MqttTopics(std::string p = {});
};

// Home Assistant's discovery messages (topic, JSON) for a copy at topics, its device named
// after the camera.
std::vector<std::pair<std::string, std::string>> DiscoveryMessages(const MqttTopics& topics, const std::string& nodeId,
                                                                   const std::string& cameraName);

// What a command's payload asks: 1 on, 0 off, -1 not understood.
int SwitchPayload(const std::string& payload);

// What the program gives the bridge; each is called on the user-interface thread.
struct MqttHandlers {
    std::function<bool()> armed;
    std::function<void(bool)> setArmed;
    std::function<int32_t()> objects;
    std::function<std::string()> camera;   // "ok", "lost", "waiting"
    std::function<void()> takeStill;
    std::function<void(bool start)> record;
    std::function<bool()> recording;   // a manual recording runs
};

inline constexpr const char* kMqttCondition = "mqtt";
inline constexpr const char* kMqttPrefixCondition = "mqtt topic prefix";

class MqttBridge : public QObject {
public:
    // notices: where a broker's refusal or absence is told once (may be null).
    MqttBridge(ProfileFile profile, MqttHandlers handlers, ConditionNotices* notices, QObject* parent = nullptr);
    ~MqttBridge() override;   // Stop

    // The sink that sends the events; the program subscribes it to the hub (SinkRole::Alert).
    // It never waits for the network, and it may outlive the bridge: then it sends nothing.
    std::unique_ptr<EventSink> MakeSink();

    // Reads [MQTT] and, with a host set, connects for the camera of that name. Again: the
    // settings are read anew (after the dialog) and the connection made again.
    void Start(const std::string& cameraName);
    void Stop();

    // 設定 → MQTT: the dialog; on OK the profile's [MQTT] is written and the connection made
    // again with it. True when confirmed.
    bool OnSettings(QWidget* parent);

    // The client while MQTT runs (status, tests); null without a host.
    std::shared_ptr<MqttClient> Client() const;
    MqttTopics Topics() const;
    // The state in words for the dialog: connected or not, and the messages dropped.
    std::string StatusText() const;
    // Publishes the states that changed; run every kPollMs.
    void Poll();

    static constexpr int kPollMs = 500;

    // Shared with the sink.
    struct Link {
        std::mutex mutex;
        std::shared_ptr<MqttClient> client;
        MqttTopics topics;
    };

private:
    void OnMessage(const std::string& topic, const std::string& payload);
    void OnProblem(MqttProblem problem, const std::string& detail);
    void OnConnected();

    ProfileFile m_profile;
    MqttHandlers m_handlers;
    QPointer<ConditionNotices> m_notices;
    std::shared_ptr<Link> m_link = std::make_shared<Link>();
    MqttSettings m_settings;
    std::string m_camera;
    std::vector<std::string> m_discoveryTopics;   // announced by the connection of now
    uint64_t m_droppedTold = 0;
    QTimer m_poll;
};
