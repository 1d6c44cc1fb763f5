// The bridge between the program and a real mosquitto broker: an event's messages through the
// real event hub and log writer, the states, the commands published to it, Home Assistant's
// discovery as Home Assistant reads it, and the broker's refusal told once in the notices.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QMessageBox>
#include <QRegularExpression>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <fstream>
#include <map>

#include "condition_notices.h"
#include "event_gates.h"
#include "event_hub.h"
#include "event_log.h"
#include "event_writer.h"
#include "mqtt_bridge.h"
#include "mqtt_broker.h"
#include "wait_until.h"

namespace fs = std::filesystem;
using namespace mqtt_test;

namespace {

// Gives a test a folder of its own and removes it at the end. The tests that run a bridge declare
// the folder first, so the bridge is destroyed while its profile still exists. Do not copy one:
// the copy's destructor would remove the same folder.
class TempFolder {
public:
    TempFolder()
    {
        // mkdtemp writes the real name over the six X in place, so the pattern has to be a
        // writable string. m_dir is set only when the folder was made.
        std::string pattern = (fs::temp_directory_path() / "suvane-mqtt-XXXXXX").string();
        if (mkdtemp(pattern.data()))
            m_dir = pattern;
    }
    ~TempFolder()
    {
        // With an error_code remove_all reports a failure instead of throwing, and an exception
        // leaving a destructor would end the whole test program.
        std::error_code ec;
        fs::remove_all(m_dir, ec);
    }
    std::string Path(const std::string& name) const { return (m_dir / name).string(); }
    std::string Dir() const { return m_dir.string(); }

private:
    fs::path m_dir;
};

// The program's side, as plain values the test sets and reads.
struct Program {
    bool armed = true;
    int32_t objects = 0;
    std::string camera = "ok";
    int stills = 0;
    // The record commands in the order they came, while `recording` holds just the last one. The
    // list shows a command that was repeated or lost, which the flag alone would hide.
    std::vector<bool> recordings;
    bool recording = false;
    // The handlers capture `this`, so the Program must stay where it is and outlive the bridge.
    // The tests therefore declare it before the bridge.
    MqttHandlers Handlers()
    {
        MqttHandlers h;
        h.armed = [this] { return armed; };
        h.setArmed = [this](bool on) { armed = on; };
        h.objects = [this] { return objects; };
        h.camera = [this] { return camera; };
        h.takeStill = [this] { ++stills; };
        // Sets the flag that the `recording` handler reports, so a command comes back to the
        // broker as a state: "ON" sent to recording/set ends as "ON" on recording.
        h.record = [this](bool on) {
            recordings.push_back(on);
            recording = on;
        };
        h.recording = [this] { return recording; };
        return h;
    }
};

// `extra` goes last and so still belongs to the [MQTT] section: pass whole lines of key=value,
// each with its newline. The prefix home/front is the one the watchers' topics spell out.
std::string ProfileFor(int port, const std::string& extra = {})
{
    return "[MQTT]\nHost=127.0.0.1\nPort=" + std::to_string(port) + "\nTopicPrefix=home/front\n" + extra;
}

// Binary, so that a JPEG's bytes come back unchanged. A file that cannot be opened gives an empty
// string, not an error.
std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The entities of a copy in Home Assistant.
constexpr size_t kEntities = 6;

// Compares only the latest payload, so it suits states that stay: a value replaced between two
// looks is missed. Before the first message Last gives "(none)", which matches none of the
// payloads waited for here.
bool WaitLastQt(Subscriber& s, const std::string& topic, const std::string& payload)
{
    return WaitUntil([&] { return s.Last(topic) == payload; }, 20000);
}

}  // namespace

TEST(MqttBridge, WithoutAHostNothingRuns)
{
    TempFolder folder;
    // A port without a Host key: the missing host alone has to keep the bridge from making a
    // client. The unnamed stream closes at the end of the statement, so the profile is on disk
    // before the bridge reads it.
    std::ofstream(folder.Path("Suvane.ini")) << "[MQTT]\nPort=1883\n";
    Program program;
    MqttBridge bridge(ProfileFile(folder.Path("Suvane.ini")), program.Handlers(), nullptr);
    bridge.Start("玄関");
    EXPECT_EQ(bridge.Client(), nullptr);
    EXPECT_EQ(bridge.StatusText(), "使用していません");
}

TEST(MqttBridge, AnEventsMessagesGoOutAsItsLogHasIt)
{
    Broker broker;
    ASSERT_TRUE(broker.Start());
    TempFolder folder;
    std::ofstream(folder.Path("Suvane.ini")) << ProfileFor(broker.Port());
    // Subscribed before the bridge starts, because the test later compares whole lists of
    // messages. A watcher that came later could miss the first "OFF" of home/front/motion.
    Subscriber watcher(broker.Port(), "home/front/#");
    ASSERT_TRUE(watcher.WaitSubscribed());
    Program program;
    MqttBridge bridge(ProfileFile(folder.Path("Suvane.ini")), program.Handlers(), nullptr);
    // The hub gets a pointer to this gate, so the gate is declared outside the hub's block and
    // outlives it. The bridge outlives the hub too, and with it the sink it made.
    DisarmedGate disarmed;
    {
        EventHub hub;
        hub.AddGate(&disarmed);
        // One event goes to two sinks: this one leaves the log and the picture on disk, the next
        // sends the messages. The checks after the block compare the two.
        hub.Subscribe(std::make_unique<EventWriter>(hub), SinkRole::Record, OwnThread("event writer"));
        hub.Subscribe(bridge.MakeSink(), SinkRole::Alert, OwnThread("mqtt events"));
        bridge.Start("玄関");
        // Both waits come before the first event: they show that the bridge is connected, and they
        // fix "OFF" as the first entry of the motion list checked at the end.
        ASSERT_TRUE(WaitLastQt(watcher, "home/front/availability", "online"));
        ASSERT_TRUE(WaitLastQt(watcher, "home/front/motion", "OFF"));

        EventNotice started;
        started.kind = EventKind::MotionStarted;
        started.event = 1;
        started.folder = folder.Dir();
        started.record.startMs = 1767225600000;
        // As the running view sends it: no end yet.
        started.record.endMs = 0;
        started.record.clip = "20260101_000000.avi";
        started.record.threshold = 1;
        started.record.peakObjects = 1;
        hub.Publish(started);
        ASSERT_TRUE(WaitLastQt(watcher, "home/front/motion", "ON"));

        // A copy of the start, so event number, folder and clip stay the same and the two notices
        // describe one event. The end lies 4200 ms after the start.
        EventNotice ended = started;
        ended.kind = EventKind::MotionEnded;
        ended.record.endMs = started.record.startMs + 4200;
        ended.record.picture = "20260101_000000.jpg";
        ended.record.peakObjects = 3;
        ended.record.peakRate = 12;
        ended.record.hasBox = true;
        // The four numbers are edges (left, top, right, bottom), not a position and a size: the
        // box is 100 wide and 70 high and fits the 160 x 120 picture. The JSON keeps them in this
        // order.
        ended.record.largestBox = RECT{10, 20, 110, 90};
        QImage picture(160, 120, QImage::Format_RGB32);
        picture.fill(Qt::darkGreen);
        ended.picture = picture;
        hub.Publish(ended);

        // Motion while disarmed is logged but sent to no one.
        EventNotice quiet = started;
        // Copied from `started`, so it is again a MotionStarted with one object at threshold 1.
        // Only the record's kind tells the bridge to stay silent; if it did not, a second start
        // message and another "ON" would appear below.
        quiet.event = 2;
        quiet.record.kind = kDisarmedKind;
        quiet.record.clip.clear();
        hub.Publish(quiet);
        ASSERT_TRUE(WaitLastQt(watcher, "home/front/motion", "OFF"));
        hub.Finish();
    }
    // A finished hub does not mean that the broker has delivered. The lists below are read without
    // further waiting, so this wait stands for the whole event and relies on the picture arriving
    // after the start and end messages.
    ASSERT_TRUE(WaitUntil([&] { return !watcher.Of("home/front/event/picture").empty(); }, 20000));

    const std::vector<std::string> starts = watcher.Of("home/front/event/start");
    ASSERT_EQ(starts.size(), 1u);
    const std::optional<EventRecord> start = ParseEventLine(starts[0]);
    ASSERT_TRUE(start) << starts[0];
    EXPECT_EQ(start->startMs, 1767225600000);
    // The notice had endMs 0, but the message carries the start time in its place: 1767225600000
    // for both. A reader of the message thus never sees an end that lies before the start.
    EXPECT_EQ(start->endMs, start->startMs) << starts[0];
    EXPECT_EQ(start->clip, "20260101_000000.avi");

    // The end is the log's line, byte for byte, and the picture the log's JPEG.
    const std::vector<std::string> ends = watcher.Of("home/front/event/end");
    ASSERT_EQ(ends.size(), 1u);
    std::string line = ReadFile(EventLogPath(folder.Dir()));
    ASSERT_FALSE(line.empty());
    // Cuts the newlines at the end, which the message does not have. The rest of the file is
    // compared whole, so the match holds only while the log has no line but this event's.
    line.erase(line.find_last_not_of('\n') + 1);
    EXPECT_EQ(ends[0], line);
    const QJsonObject end = QJsonDocument::fromJson(QByteArray::fromStdString(ends[0])).object();
    EXPECT_EQ(end.value("peakObjects").toInt(), 3);
    EXPECT_EQ(end.value("picture").toString(), "20260101_000000.jpg");
    EXPECT_EQ(end.value("largestBox").toArray(), (QJsonArray{10, 20, 110, 90}));
    const std::vector<std::string> pictures = watcher.Of("home/front/event/picture");
    ASSERT_EQ(pictures.size(), 1u);
    EXPECT_EQ(pictures[0], ReadFile(folder.Path("20260101_000000.jpg")));
    EXPECT_EQ(pictures[0].substr(0, 3), "\xFF\xD8\xFF") << "a JPEG";
    // The exact list, not just the last value: the disarmed motion must not have added an "ON"
    // after the event's final "OFF".
    EXPECT_EQ(watcher.Of("home/front/motion"), (std::vector<std::string>{"OFF", "ON", "OFF"}));
    for (const Received& r : watcher.All())
        if (r.topic.find("/event/") != std::string::npos)
            EXPECT_FALSE(r.retained) << r.topic;
}

TEST(MqttBridge, StatesFollowTheProgramAndCommandsReachIt)
{
    Broker broker;
    ASSERT_TRUE(broker.Start());
    TempFolder folder;
    std::ofstream(folder.Path("Suvane.ini")) << ProfileFor(broker.Port());
    Program program;
    MqttBridge bridge(ProfileFile(folder.Path("Suvane.ini")), program.Handlers(), nullptr);
    bridge.Start("玄関");
    // No WaitSubscribed here: the checks wait for the latest value of a state, so it does not
    // matter whether the watcher joins before or after the bridge has first sent it.
    Subscriber watcher(broker.Port(), "home/front/#");
    ASSERT_TRUE(WaitLastQt(watcher, "home/front/armed", "ON"));
    EXPECT_TRUE(WaitLastQt(watcher, "home/front/camera", "ok"));
    EXPECT_TRUE(WaitLastQt(watcher, "home/front/objects", "0"));

    // Nothing tells the bridge of these changes. It has to notice them by calling the handlers
    // again.
    program.objects = 4;
    program.camera = "lost";
    EXPECT_TRUE(WaitLastQt(watcher, "home/front/objects", "4"));
    EXPECT_TRUE(WaitLastQt(watcher, "home/front/camera", "lost"));

    // The command's whole way round: watcher, broker, bridge, setArmed, and back as the new state.
    // The field is looked at only after the state has arrived, when the handler must have run.
    watcher.Publish("home/front/armed/set", "OFF");
    ASSERT_TRUE(WaitLastQt(watcher, "home/front/armed", "OFF"));
    EXPECT_FALSE(program.armed);
    // "arm" is taken as well as "ON", yet the state is still sent as "ON".
    watcher.Publish("home/front/armed/set", "arm");
    ASSERT_TRUE(WaitLastQt(watcher, "home/front/armed", "ON"));
    EXPECT_TRUE(program.armed);
    watcher.Publish("home/front/armed/set", "maybe");   // not understood: nothing changes
    // Also a marker for the command before it: commands are expected in the order sent, so once
    // the still is counted "maybe" has been handled, and `armed` can be checked without a fixed
    // delay.
    watcher.Publish("home/front/still/take", "");
    ASSERT_TRUE(WaitUntil([&] { return program.stills == 1; }, 20000));
    EXPECT_TRUE(program.armed);
    EXPECT_TRUE(WaitLastQt(watcher, "home/front/recording", "OFF"));
    watcher.Publish("home/front/recording/set", "ON");
    EXPECT_TRUE(WaitLastQt(watcher, "home/front/recording", "ON"));
    watcher.Publish("home/front/recording/set", "OFF");
    ASSERT_TRUE(WaitUntil([&] { return program.recordings.size() == 2; }, 20000));
    EXPECT_EQ(program.recordings, (std::vector<bool>{true, false}));
    EXPECT_TRUE(WaitLastQt(watcher, "home/front/recording", "OFF"));
}

TEST(MqttBridge, DiscoveryIsWhatHomeAssistantReads)
{
    Broker broker;
    ASSERT_TRUE(broker.Start());
    TempFolder folder;
    // No TopicPrefix, so the prefix has to come from the name given to Start. The slash and the
    // hash each become an underscore: "Porch/#1" gives "suvane/Porch__1".
    std::ofstream(folder.Path("Suvane.ini")) << "[MQTT]\nHost=127.0.0.1\nPort=" << broker.Port() << "\n";
    Program program;
    MqttBridge bridge(ProfileFile(folder.Path("Suvane.ini")), program.Handlers(), nullptr);
    bridge.Start("Porch/#1");   // a name with a level separator and a wildcard
    const MqttTopics topics = bridge.Topics();
    EXPECT_EQ(topics.prefix, "suvane/Porch__1");
    {
        // Waits until the broker has the configurations. A broker marks a message as retained when
        // it hands a stored one to a new subscription, not when it passes on a live one, so the
        // check of `retained` needs a second subscriber that comes after this.
        Subscriber first(broker.Port(), "homeassistant/#");
        ASSERT_TRUE(WaitUntil([&] { return first.All().size() >= kEntities; }, 20000));
    }
    // Home Assistant started later finds them all: they are retained.
    Subscriber ha(broker.Port(), "homeassistant/#");
    ASSERT_TRUE(WaitUntil([&] { return ha.All().size() >= kEntities; }, 20000));
    std::map<std::string, QJsonObject> configs;   // by component/object id
    std::set<QString> uniqueIds;
    for (const Received& r : ha.All()) {
        SCOPED_TRACE(r.topic);
        EXPECT_TRUE(r.retained);
        // homeassistant/<component>/<node_id>/<object_id>/config
        const QStringList parts = QString::fromStdString(r.topic).split('/');
        // An ASSERT, since the lines below index up to parts[4]. For
        // homeassistant/switch/<node_id>/armed/config the key in `configs` becomes "switch/armed".
        ASSERT_EQ(parts.size(), 5);
        EXPECT_EQ(parts[4], "config");
        EXPECT_TRUE(QRegularExpression("^[A-Za-z0-9_-]+$").match(parts[2]).hasMatch()) << parts[2].toStdString();
        QJsonParseError error;
        const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(r.payload), &error);
        ASSERT_EQ(error.error, QJsonParseError::NoError) << r.payload;
        const QJsonObject o = doc.object();
        EXPECT_FALSE(o.value("name").toString().isEmpty());
        uniqueIds.insert(o.value("unique_id").toString());
        EXPECT_EQ(o.value("availability_topic").toString().toStdString(), topics.availability);
        EXPECT_EQ(o.value("payload_available").toString(), "online");
        EXPECT_EQ(o.value("payload_not_available").toString(), "offline");
        const QJsonObject device = o.value("device").toObject();
        EXPECT_FALSE(device.value("identifiers").toArray().isEmpty());
        EXPECT_EQ(device.value("name").toString(), "Suvane Porch/#1");
        configs[(parts[1] + "/" + parts[3]).toStdString()] = o;
    }
    // Equal ids collapse in the set and equal keys in the map, so both sizes reach six only if the
    // entities differ in unique_id and in topic.
    EXPECT_EQ(uniqueIds.size(), kEntities);
    ASSERT_EQ(configs.size(), kEntities);
    // operator[] adds an empty object for a key that is not there, so the size is checked before
    // these lookups, and a missing entity shows as failed comparisons below.
    const QJsonObject motion = configs["binary_sensor/motion"], armed = configs["switch/armed"],
                      picture = configs["camera/picture"], objects = configs["sensor/objects"],
                      still = configs["button/still"], recording = configs["switch/recording"];
    EXPECT_EQ(motion.value("state_topic").toString().toStdString(), topics.motion);
    EXPECT_EQ(motion.value("device_class").toString(), "motion");
    EXPECT_EQ(armed.value("state_topic").toString().toStdString(), topics.armed);
    EXPECT_EQ(armed.value("command_topic").toString().toStdString(), topics.armedSet);
    EXPECT_EQ(armed.value("payload_on").toString(), "ON");
    EXPECT_EQ(armed.value("payload_off").toString(), "OFF");
    EXPECT_EQ(picture.value("topic").toString().toStdString(), topics.picture);
    EXPECT_EQ(objects.value("state_topic").toString().toStdString(), topics.objects);
    EXPECT_EQ(still.value("command_topic").toString().toStdString(), topics.still);
    EXPECT_EQ(recording.value("state_topic").toString().toStdString(), topics.recording);
    EXPECT_EQ(recording.value("command_topic").toString().toStdString(), topics.recordingSet);
    // The switches' payloads are what the bridge takes, their states what the bridge says.
    for (const QJsonObject& s : {armed, recording}) {
        EXPECT_EQ(SwitchPayload(s.value("payload_off").toString().toStdString()), 0);
        EXPECT_EQ(SwitchPayload(s.value("payload_on").toString().toStdString()), 1);
    }
}

TEST(MqttBridge, ARefusedLoginIsOneNoticeWhileItTriesAgain)
{
    Broker broker("watcher", "right horse");
    ASSERT_TRUE(broker.Start());
    TempFolder folder;
    std::ofstream(folder.Path("Suvane.ini")) << ProfileFor(broker.Port(), "User=watcher\nPassword=wrong battery\n");
    Program program;
    // Declared before the bridge, which keeps working with the pointer until it is destroyed.
    ConditionNotices notices;
    int changes = 0;
    QObject::connect(&notices, &ConditionNotices::Changed, [&] { ++changes; });
    MqttBridge bridge(ProfileFile(folder.Path("Suvane.ini")), program.Handlers(), &notices);
    bridge.Start("玄関");
    ASSERT_TRUE(WaitUntil([&] { return notices.IsActive(kMqttCondition); }, 20000));
    // The client waits 1 s, then 2 s: a third attempt comes within a few seconds.
    ASSERT_TRUE(WaitUntil([&] { return bridge.Client()->Attempts() >= 3; }, 20000));
    QMessageBox* box = notices.Box(kMqttCondition);
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(box->text().contains("拒否")) << box->text().toStdString();
    // The notice may give the reason but must not show the password from the profile.
    EXPECT_FALSE(box->text().contains("wrong battery"));
    EXPECT_EQ(changes, 1);
    // Counts the message boxes really on screen. A further box opened by the second or third
    // refusal would show here even if Box() still returned the first.
    const auto boxes = QApplication::topLevelWidgets();
    EXPECT_EQ(std::count_if(boxes.begin(), boxes.end(), [](QWidget* w) { return qobject_cast<QMessageBox*>(w) && w->isVisible(); }),
              1);
    // The right password (the dialog writes it): connected, the notice gone.
    std::ofstream(folder.Path("Suvane.ini")) << ProfileFor(broker.Port(), "User=watcher\nPassword=right horse\n");
    // Start on a running bridge takes up the rewritten profile; no new bridge is needed.
    bridge.Start("玄関");
    EXPECT_TRUE(WaitUntil([&] { return bridge.Client()->Connected(); }, 20000));
    EXPECT_TRUE(WaitUntil([&] { return !notices.IsActive(kMqttCondition); }, 20000));
}

TEST(MqttBridge, APasswordMakesTheProfileTheOwnersAlone)
{
    TempFolder folder;
    const std::string path = folder.Path("Suvane.ini");
    // The mode is set by hand after this, so the starting point is 0644 whatever the umask of the
    // machine.
    std::ofstream(path) << "[Config]\nBeep=0\n";
    ::chmod(path.c_str(), 0644);
    MqttSettings settings;
    settings.host = "broker.lan";
    settings.user = "watcher";
    ASSERT_TRUE(WriteMqttSettings(ProfileFile(path), settings));
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // The mask drops the file type bits of st_mode and leaves the permissions. Host and user alone
    // do not narrow them; the password written next does.
    EXPECT_EQ(st.st_mode & 0777, 0644u) << "no password yet";
    settings.password = "s3cret";
    ASSERT_TRUE(WriteMqttSettings(ProfileFile(path), settings));
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Compares the whole settings, so narrowing the permissions must not have cost a value, the
    // password included.
    EXPECT_EQ(ReadMqttSettings(ProfileFile(path).Read()), settings);
}

TEST(MqttBridge, NewTopicsTakeTheOldEntitiesAway)
{
    Broker broker;
    ASSERT_TRUE(broker.Start());
    TempFolder folder;
    std::ofstream(folder.Path("Suvane.ini")) << ProfileFor(broker.Port());
    Program program;
    MqttBridge bridge(ProfileFile(folder.Path("Suvane.ini")), program.Handlers(), nullptr);
    bridge.Start("玄関");
    {
        // The old entities must be on the broker before the prefix changes, or there would be
        // nothing to take away and the test would pass without testing it.
        Subscriber first(broker.Port(), "homeassistant/#");
        ASSERT_TRUE(WaitUntil([&] { return first.All().size() >= kEntities; }, 20000));
    }
    // The dialog's OK with another prefix.
    std::ofstream(folder.Path("Suvane.ini")) << "[MQTT]\nHost=127.0.0.1\nPort=" << broker.Port()
                                             << "\nTopicPrefix=home/back\n";
    bridge.Start("玄関");
    Subscriber watcher(broker.Port(), "home/#");
    ASSERT_TRUE(WaitLastQt(watcher, "home/back/availability", "online"));
    EXPECT_TRUE(WaitLastQt(watcher, "home/front/availability", "offline"));
    {
        Subscriber first(broker.Port(), "homeassistant/#");
        // This subscriber may see old and new configurations mixed, so it counts only those that
        // name the new prefix. All() returns a copy, which stays still while more messages arrive.
        ASSERT_TRUE(WaitUntil([&] {
            const std::vector<Received> all = first.All();
            return std::count_if(all.begin(), all.end(), [](const Received& r) {
                       return r.payload.find("home/back") != std::string::npos;
                   }) >= static_cast<ptrdiff_t>(kEntities);
        }, 20000));
    }
    // A fresh subscriber gets what the broker holds now, without the old messages the one before
    // may have seen on the way. An old entity still retained would show up here with home/front.
    Subscriber ha(broker.Port(), "homeassistant/#");
    ASSERT_TRUE(WaitUntil([&] { return ha.All().size() >= kEntities; }, 20000));
    QCoreApplication::processEvents();
    for (const Received& r : ha.All()) {
        EXPECT_EQ(r.payload.find("home/front"), std::string::npos) << r.topic;
        EXPECT_NE(r.payload.find("home/back"), std::string::npos) << r.topic;
    }
    // The wait above accepts six or more; this asks for exactly six, so no leftover entity stands
    // beside the new ones.
    EXPECT_EQ(ha.All().size(), kEntities);
}
