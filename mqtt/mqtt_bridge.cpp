/*
 * Connects the program to an MQTT broker: states and motion events go out, commands to arm, record
 * and take a still come in. Start reads the settings, builds a client and puts it, with its
 * topics, into a mutex-guarded link shared with the event sinks; Stop takes it out again. States
 * are gathered by a polling timer, while events go straight from a sink to the client. The
 * client's callbacks arrive on its own thread and are queued to the bridge's, so handlers and
 * notices are used there. Discovery messages describe the topics to Home Assistant.
 */
#include "mqtt_bridge.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>

#include "condition_notices.h"
#include "event_log.h"
#include "event_record.h"
#include "suvane_version.h"

namespace {

// An event picture larger than this is not sent (it is a few hundred kilobytes).
constexpr std::streamoff kMostPictureBytes = std::streamoff{16} << 20;

// Returns an empty string for whatever cannot be sent: a file that does not open, is empty, is
// over the limit or cannot be read in full. The caller needs only the one test for empty.
std::string ReadPicture(const std::string& path)
{
    // Opened at its end, so that tellg gives the size before memory is taken for it.
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in)
        return {};
    const std::streamoff size = in.tellg();
    if (size <= 0 || size > kMostPictureBytes)
        return {};
    std::string bytes(static_cast<size_t>(size), '\0');
    in.seekg(0);
    // read fails when fewer bytes come than were asked for, so a file that shrank meanwhile is not
    // sent padded with zeros.
    if (!in.read(bytes.data(), size))
        return {};
    return bytes;
}

// Holds the link and not the bridge, so it may outlive the bridge. Each notice looks up the client
// afresh: a sink made before a restart uses the new connection, and after Stop it finds none and
// does nothing.
class MqttEventSink final : public EventSink {
public:
    explicit MqttEventSink(std::shared_ptr<MqttBridge::Link> link) : m_link(std::move(link)) {}

    bool Wants(EventKind kind) const override
    {
        return kind == EventKind::MotionStarted || kind == EventKind::MotionLogged ||
               kind == EventKind::MotionWithdrawn;
    }

    void Take(const EventNotice& notice) override
    {
        std::shared_ptr<MqttClient> client;
        MqttTopics topics;
        {
            // Client and topics are copied under one lock, so they belong together. The lock is
            // released before anything is published or a picture is read from disk, so a slow disk
            // does not hold up Start or Stop.
            std::lock_guard lock(m_link->mutex);
            client = m_link->client;
            topics = m_link->topics;
        }
        // Records of the camera's own kinds are left out, so they do not switch the motion state.
        if (!client || IsCameraKind(notice.record.kind))
            return;
        switch (notice.kind) {
        case EventKind::MotionStarted: {
            // A running event has no end yet: its line ends where it starts, not in 1970.
            EventRecord running = notice.record;
            // A start of 5000 with an end of 0 becomes 5000 to 5000. The change is made on a copy,
            // as the notice is const.
            if (running.endMs < running.startMs)
                running.endMs = running.startMs;
            client->PublishState(topics.motion, "ON");
            client->Publish(topics.eventStart, FormatEventLine(running));
            break;
        }
        case EventKind::MotionLogged:
            client->Publish(topics.eventEnd, FormatEventLine(notice.record));
            // The picture is read only if the event was written and names one. An unreadable
            // picture is passed over; the end of the event and the OFF are sent all the same.
            if (notice.written && !notice.record.picture.empty()) {
                std::string jpeg = ReadPicture(PathInFolder(notice.folder, notice.record.picture));
                if (!jpeg.empty())
                    client->Publish(topics.picture, std::move(jpeg));
            }
            // Sent last, after the event's line and picture have been handed over.
            client->PublishState(topics.motion, "OFF");
            break;
        // A withdrawn motion only goes back to OFF. Its start was published, but no end line or
        // picture follows.
        case EventKind::MotionWithdrawn:
            client->PublishState(topics.motion, "OFF");
            break;
        default:
            break;
        }
    }

private:
    std::shared_ptr<MqttBridge::Link> m_link;
};

// The payloads are the client's own constants, so what the configuration announces cannot drift
// from what the client defines.
QJsonObject Availability(const MqttTopics& topics)
{
    return QJsonObject{{"availability_topic", QString::fromStdString(topics.availability)},
                       {"payload_available", MqttClient::kOnline},
                       {"payload_not_available", MqttClient::kOffline}};
}

}  // namespace

// The paths are built from the member, since the parameter has been moved from. With the prefix
// "home/door" armedSet is "home/door/armed/set". The two "set" topics and "still/take" are for
// commands to the program, the others for what it publishes.
MqttTopics::MqttTopics(std::string p) : prefix(std::move(p))
{
    availability = prefix + "/availability";
    armed = prefix + "/armed";
    armedSet = prefix + "/armed/set";
    motion = prefix + "/motion";
    objects = prefix + "/objects";
    camera = prefix + "/camera";
    recording = prefix + "/recording";
    eventStart = prefix + "/event/start";
    eventEnd = prefix + "/event/end";
    picture = prefix + "/event/picture";
    still = prefix + "/still/take";
    recordingSet = prefix + "/recording/set";
}

// Gives one pair of topic and JSON configuration per entity. Start publishes them and remembers
// the topics, so that it can empty those no longer used.
std::vector<std::pair<std::string, std::string>> DiscoveryMessages(const MqttTopics& topics, const std::string& nodeId,
                                                                   const std::string& cameraName)
{
    const QString node = QString::fromStdString(nodeId);
    const QString camera = QString::fromStdString(cameraName);
    // All entities carry the same device with the same identifier, which makes Home Assistant show
    // them as one device.
    const QJsonObject device{{"identifiers", QJsonArray{"suvane_" + node}},
                             {"name", "Suvane " + camera},
                             {"manufacturer", "Suvane"},
                             {"model", "Suvane"},
                             {"sw_version", SUVANE_VERSION}};
    // Adds what the entities have in common to the fields of one. For a node "n1" the switch
    // "armed" gets the id "suvane_n1_armed" and the topic "homeassistant/switch/n1/armed/config".
    // The ids hang on the node and not on the camera's name, which is only shown.
    auto entity = [&](const char* component, const char* object, const char* name, QJsonObject fields) {
        fields.insert("name", QString::fromUtf8(name));
        fields.insert("unique_id", "suvane_" + node + "_" + object);
        fields.insert("object_id", "suvane_" + node + "_" + object);
        fields.insert("device", device);
        const QJsonObject availability = Availability(topics);
        // The availability keys go in one by one, at the same level as the other fields.
        for (auto it = availability.begin(); it != availability.end(); ++it)
            fields.insert(it.key(), it.value());
        return std::make_pair("homeassistant/" + std::string(component) + "/" + nodeId + "/" + object + "/config",
                              QJsonDocument(fields).toJson(QJsonDocument::Compact).toStdString());
    };
    const QString motion = QString::fromStdString(topics.motion);
    const QString armed = QString::fromStdString(topics.armed);
    // The ON and OFF here must stay equal to what Poll and the sink publish, and words that
    // SwitchPayload accepts.
    return {
        entity("binary_sensor", "motion", "Motion",
               {{"state_topic", motion}, {"device_class", "motion"}, {"payload_on", "ON"}, {"payload_off", "OFF"}}),
        entity("switch", "armed", "Armed",
               {{"state_topic", armed},
                {"command_topic", QString::fromStdString(topics.armedSet)},
                {"payload_on", "ON"},
                {"payload_off", "OFF"},
                {"state_on", "ON"},
                {"state_off", "OFF"},
                {"icon", "mdi:shield-home"}}),
        entity("camera", "picture", "Last event", {{"topic", QString::fromStdString(topics.picture)}}),
        entity("sensor", "objects", "Objects",
               {{"state_topic", QString::fromStdString(topics.objects)}, {"state_class", "measurement"},
                {"icon", "mdi:walk"}}),
        entity("button", "still", "Still",
               {{"command_topic", QString::fromStdString(topics.still)}, {"payload_press", "PRESS"},
                {"icon", "mdi:camera"}}),
        entity("switch", "recording", "Recording",
               {{"state_topic", QString::fromStdString(topics.recording)},
                {"command_topic", QString::fromStdString(topics.recordingSet)},
                {"payload_on", "ON"},
                {"payload_off", "OFF"},
                {"state_on", "ON"},
                {"state_off", "OFF"},
                {"icon", "mdi:record-rec"}}),
    };
}

// Gives 1 for on, 0 for off and -1 for anything else, an empty payload included. Case and white
// space do not count, also within the word: " Arm" with a line end becomes "arm" and gives 1.
int SwitchPayload(const std::string& payload)
{
    std::string word;
    // The character is unsigned because isspace and tolower are undefined for negative values,
    // which the bytes of UTF-8 text can be as plain char.
    for (unsigned char c : payload)
        if (!std::isspace(c))
            word += static_cast<char>(std::tolower(c));
    if (word == "on" || word == "arm" || word == "1" || word == "true" || word == "start")
        return 1;
    if (word == "off" || word == "disarm" || word == "0" || word == "false" || word == "stop")
        return 0;
    return -1;
}

// Sets up the timer without starting it; nothing is sent before Start. The notices may be null and
// are tested at each use.
MqttBridge::MqttBridge(ProfileFile profile, MqttHandlers handlers, ConditionNotices* notices, QObject* parent)
    : QObject(parent), m_profile(std::move(profile)), m_handlers(std::move(handlers)), m_notices(notices)
{
    m_poll.setInterval(kPollMs);
    connect(&m_poll, &QTimer::timeout, this, [this] { Poll(); });
}

MqttBridge::~MqttBridge() { Stop(); }

std::unique_ptr<EventSink> MqttBridge::MakeSink() { return std::make_unique<MqttEventSink>(m_link); }

// The returned pointer keeps the client alive for the caller, even if Stop takes it out of the
// link a moment later.
std::shared_ptr<MqttClient> MqttBridge::Client() const
{
    std::lock_guard lock(m_link->mutex);
    return m_link->client;
}

MqttTopics MqttBridge::Topics() const
{
    std::lock_guard lock(m_link->mutex);
    return m_link->topics;
}

// May be called repeatedly: the second call finds no client. The client is taken out under the
// lock but stopped outside it, so a sink that wants the lock does not wait for the connection to
// end.
void MqttBridge::Stop()
{
    m_poll.stop();
    std::shared_ptr<MqttClient> client;
    {
        std::lock_guard lock(m_link->mutex);
        client = std::exchange(m_link->client, nullptr);
    }
    if (client)
        client->Stop();   // the sink may still hold it a moment: it sends nothing more
}

// Also serves as restart when the settings or the camera's name change. The new settings and
// topics are worked out while the old client still runs and m_settings still holds the old values,
// since the two are compared.
void MqttBridge::Start(const std::string& cameraName)
{
    const MqttSettings settings = ReadMqttSettings(m_profile.Read());
    const MqttTopics topics(EffectiveTopicPrefix(settings, cameraName));
    const auto discovery = DiscoveryMessages(topics, DiscoveryNodeId(topics.prefix), cameraName);
    // With the same broker and the same topics nothing is emptied, so the entities stay through a
    // restart. Another host or port empties them all on the old broker, even where the names are
    // equal.
    if (const std::shared_ptr<MqttClient> old = Client()) {
        // Home Assistant forgets the entities of a copy that moved to other topics (or left
        // MQTT) when their configuration is emptied; sent before the old connection's "offline".
        for (const std::string& topic : m_discoveryTopics)
            if (!settings.Enabled() || settings.host != m_settings.host || settings.port != m_settings.port ||
                std::none_of(discovery.begin(), discovery.end(), [&](const auto& d) { return d.first == topic; }))
                old->PublishState(topic, "");
    }
    Stop();
    m_discoveryTopics.clear();
    m_camera = cameraName;
    m_settings = settings;
    // Comes before the test for Enabled, so a complaint about the old connection also goes when
    // MQTT has been turned off.
    if (m_notices)
        m_notices->Clear(kMqttCondition);
    if (!m_settings.Enabled())
        return;
    // An empty prefix is no mistake: it means that none was chosen, so only one that was typed in
    // is examined.
    const std::string prefixProblem =
        m_settings.topicPrefix.empty() ? std::string() : TopicPrefixProblem(m_settings.topicPrefix);
    if (!prefixProblem.empty()) {
        std::fprintf(stderr, "suvane: MQTT: the topic prefix of the profile cannot be used; %s is used instead\n",
                     topics.prefix.c_str());
        if (m_notices)
            m_notices->Report(kMqttPrefixCondition, m_settings.topicPrefix,
                              QStringLiteral("MQTT のトピック「%1」は使えません(%2)。\n代わりに「%3」を使います。")
                                  .arg(QString::fromStdString(m_settings.topicPrefix),
                                       QString::fromStdString(prefixProblem), QString::fromStdString(topics.prefix)));
    } else if (m_notices) {
        m_notices->Clear(kMqttPrefixCondition);
    }

    MqttConnection connection;
    connection.host = m_settings.host;
    connection.port = m_settings.port;
    connection.tls = m_settings.tls;
    connection.caFile = m_settings.caFile;
    connection.user = m_settings.user;
    connection.password = m_settings.password;
    connection.clientId = EffectiveClientId(m_settings, m_profile.Path(), cameraName);
    connection.availabilityTopic = topics.availability;
    // The callbacks come on the client's thread; the bridge stops the client before it goes.
    MqttClient::Callbacks callbacks;
    callbacks.connected = [this] { QMetaObject::invokeMethod(this, [this] { OnConnected(); }, Qt::QueuedConnection); };
    // Topic and payload are captured by value, because the references end before the queued call
    // runs.
    callbacks.message = [this](const std::string& topic, const std::string& payload) {
        QMetaObject::invokeMethod(this, [this, topic, payload] { OnMessage(topic, payload); }, Qt::QueuedConnection);
    };
    callbacks.problem = [this](MqttProblem problem, const std::string& detail) {
        QMetaObject::invokeMethod(this, [this, problem, detail] { OnProblem(problem, detail); }, Qt::QueuedConnection);
    };
    auto client = std::make_shared<MqttClient>(connection, std::move(callbacks));
    // Subscriptions, configurations and first states are all given to the client before
    // client->Start, so they are in place when the connection begins.
    client->Subscribe(topics.armedSet);
    client->Subscribe(topics.still);
    client->Subscribe(topics.recordingSet);
    for (const auto& [topic, config] : discovery) {
        client->PublishState(topic, config);
        m_discoveryTopics.push_back(topic);
    }
    // Motion begins as OFF. Poll does not send this topic, so from here on the sink alone changes
    // it.
    client->PublishState(topics.motion, "OFF");
    {
        // From here on the sinks see the new client. It must also come before Poll, which takes
        // client and topics from the link.
        std::lock_guard lock(m_link->mutex);
        m_link->client = client;
        m_link->topics = topics;
    }
    Poll();
    // The new client has its own count of dropped messages, so the number already told starts
    // again at 0.
    m_droppedTold = 0;
    client->Start();
    m_poll.start();
}

// Publishes the present value of each state that has a handler; a handler left empty leaves its
// topic unsent. Called by the timer, by Start and after a command.
void MqttBridge::Poll()
{
    const std::shared_ptr<MqttClient> client = Client();
    if (!client)
        return;
    const MqttTopics topics = Topics();
    if (m_handlers.armed)
        client->PublishState(topics.armed, m_handlers.armed() ? "ON" : "OFF");
    if (m_handlers.objects)
        client->PublishState(topics.objects, std::to_string(m_handlers.objects()));
    if (m_handlers.camera)
        client->PublishState(topics.camera, m_handlers.camera());
    if (m_handlers.recording)
        client->PublishState(topics.recording, m_handlers.recording() ? "ON" : "OFF");
}

void MqttBridge::OnConnected()
{
    // The call was queued and Stop may have run since; there is nothing to tell then.
    const std::shared_ptr<MqttClient> client = Client();
    if (!client)
        return;
    if (m_notices)
        m_notices->Clear(kMqttCondition);
    std::fprintf(stderr, "suvane: MQTT: connected to %s:%d\n", m_settings.host.c_str(), m_settings.port);
    const uint64_t dropped = client->Dropped();
    // Dropped is a running total, and only the increase is told: after 5 told and 12 now, the line
    // says 7 (12 in all). A reconnection without new losses prints nothing.
    if (dropped > m_droppedTold) {
        std::fprintf(stderr, "suvane: MQTT: %llu messages were dropped while the broker was away (%llu in all)\n",
                     static_cast<unsigned long long>(dropped - m_droppedTold), static_cast<unsigned long long>(dropped));
        m_droppedTold = dropped;
    }
}

// Each kind of problem gives a line on stderr, a message for the user and a short line for the
// notice. A new kind needs its own case here, as message and line would stay empty without one.
void MqttBridge::OnProblem(MqttProblem problem, const std::string& detail)
{
    if (!Client())
        return;   // stopped meanwhile
    const QString broker = QStringLiteral("%1:%2").arg(QString::fromStdString(m_settings.host)).arg(m_settings.port);
    const QString why = QString::fromStdString(detail);
    QString message;
    QString line;
    switch (problem) {
    case MqttProblem::Refused:
        std::fprintf(stderr, "suvane: MQTT: %s:%d refused the connection (%s); trying again\n", m_settings.host.c_str(),
                     m_settings.port, detail.c_str());
        message = QStringLiteral("MQTT ブローカー %1 が接続を拒否しました(%2)。\n"
                                 "ユーザー名とパスワードを確かめてください。接続はこのまま試み続けます。")
                      .arg(broker, why);
        line = QStringLiteral("MQTT: broker refused the login");
        break;
    case MqttProblem::Unreachable:
        std::fprintf(stderr, "suvane: MQTT: cannot reach %s:%d (%s); trying again\n", m_settings.host.c_str(),
                     m_settings.port, detail.c_str());
        message = QStringLiteral("MQTT ブローカー %1 に接続できません(%2)。\n接続はこのまま試み続けます。").arg(broker, why);
        line = QStringLiteral("MQTT: broker not reachable");
        break;
    case MqttProblem::Tls:
        std::fprintf(stderr, "suvane: MQTT: TLS to %s:%d failed (%s); trying again\n", m_settings.host.c_str(),
                     m_settings.port, detail.c_str());
        message = QStringLiteral("MQTT ブローカー %1 と TLS で接続できません(%2)。\nCA 証明書の設定を確かめてください。")
                      .arg(broker, why);
        line = QStringLiteral("MQTT: TLS failed");
        break;
    }
    if (m_notices)
        m_notices->Report(kMqttCondition, std::to_string(static_cast<int>(problem)), message, line);
}

// Runs on the bridge's thread through the queued callback, so the handlers need not expect the
// client's thread.
void MqttBridge::OnMessage(const std::string& topic, const std::string& payload)
{
    const MqttTopics topics = Topics();
    // Answered before the payload is looked at: any message on this topic takes a still. The
    // button's "PRESS" would otherwise be rejected as neither ON nor OFF.
    if (topic == topics.still) {
        if (m_handlers.takeStill)
            m_handlers.takeStill();
        return;
    }
    const int on = SwitchPayload(payload);
    if (on < 0) {
        std::fprintf(stderr, "suvane: MQTT: %s: the message is neither ON nor OFF\n", topic.c_str());
        return;
    }
    if (topic == topics.armedSet) {
        if (m_handlers.setArmed)
            m_handlers.setArmed(on == 1);
        // Poll asks the handler for the state and does not echo the command, so a switch whose
        // command had no effect is shown as it really is.
        Poll();   // the new state at once
    } else if (topic == topics.recordingSet) {
        if (m_handlers.record)
            m_handlers.record(on == 1);
        Poll();
    }
}

// Without a client, whether MQTT is turned off or the bridge is stopped, it reads as not in use.
// The count of lost messages is added only when it is not 0.
std::string MqttBridge::StatusText() const
{
    const std::shared_ptr<MqttClient> client = Client();
    if (!client)
        return "使用していません";
    std::string text = client->Connected() ? "接続しています" : "接続していません(再接続を試みています)";
    if (const uint64_t dropped = client->Dropped())
        text += "。送れずに捨てたメッセージ: " + std::to_string(dropped) + " 件";
    return text;
}
