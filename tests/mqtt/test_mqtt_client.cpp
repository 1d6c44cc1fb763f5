// The MQTT client against a real mosquitto broker on 127.0.0.1: availability and its last will,
// states sent again after the broker came back, the queue's bound, subscriptions, and a refused
// or missing broker told once while the attempts go on.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <atomic>
#include <mutex>

#include "mqtt_broker.h"
#include "mqtt_client.h"
#include "mqtt_settings.h"

using namespace mqtt_test;

namespace {

// Runs MqttClient against a live broker and checks the topic helpers as plain functions. A client
// test builds its settings with ConnectionTo, queues states, messages or subscriptions, calls
// Start and then polls with WaitFor, because connecting, sending and failing go on beside the
// test. What the client sent is judged from outside by a Subscriber; what it failed at is
// collected in Problems through the callback from Telling. Each client test has a topic prefix of
// its own. Problems is filled while the test reads it, so its list is touched only under its
// mutex.
struct Problems {
    std::mutex mutex;
    std::vector<std::pair<MqttProblem, std::string>> told;
    size_t Count()
    {
        std::lock_guard lock(mutex);
        return told.size();
    }
};

// The prefix keeps the tests apart: "c1" gives the client id "test-c1" and the topic
// "c1/availability", which a watcher of "c1/#" receives together with the states.
MqttConnection ConnectionTo(int port, const std::string& prefix)
{
    MqttConnection c;
    c.host = "127.0.0.1";
    c.port = port;
    c.clientId = "test-" + prefix;
    c.availabilityTopic = prefix + "/availability";
    c.firstDelayMs = 100;   // a test's outage is short
    c.mostDelayMs = 400;
    return c;
}

// The callback holds a reference, so the Problems object must outlive the client. The tests
// declare it before the client, which destroys it after the client.
MqttClient::Callbacks Telling(Problems& problems)
{
    MqttClient::Callbacks callbacks;
    callbacks.problem = [&problems](MqttProblem problem, const std::string& detail) {
        std::lock_guard lock(problems.mutex);
        problems.told.emplace_back(problem, detail);
    };
    return callbacks;
}

}  // namespace

TEST(MqttClient, SaysOnlineRetainedAndOfflineWhenItStops)
{
    Broker broker;
    ASSERT_TRUE(broker.Start());
    MqttClient client(ConnectionTo(broker.Port(), "c1"), {});
    // Set before Start, so the state has to wait in the client until there is a connection.
    client.PublishState("c1/armed", "ON");
    client.Start();
    ASSERT_TRUE(WaitFor([&] { return client.Connected(); }));
    Subscriber watcher(broker.Port(), "c1/#");
    // The broker must hold the state before the late subscriber joins. A copy still on its way
    // would reach that subscriber live, without the retained flag checked below.
    ASSERT_TRUE(watcher.WaitLast("c1/armed", "ON"));
    {
        // A subscriber that comes later gets the states the broker retained.
        Subscriber late(broker.Port(), "c1/#");
        ASSERT_TRUE(late.WaitLast("c1/availability", "online"));
        ASSERT_TRUE(late.WaitLast("c1/armed", "ON"));
        for (const Received& r : late.All())
            EXPECT_TRUE(r.retained) << r.topic;
    }
    ASSERT_TRUE(watcher.WaitLast("c1/availability", "online"));
    client.Stop();
    EXPECT_TRUE(watcher.WaitLast("c1/availability", "offline"));
    // The watcher was subscribed when "offline" was sent; only a subscriber that joins afterwards
    // shows that the broker kept it.
    Subscriber after(broker.Port(), "c1/availability");
    EXPECT_TRUE(after.WaitLast("c1/availability", "offline")) << "offline is retained";
}

TEST(MqttClient, LastWillSaysOfflineWhenTheProcessIsKilled)
{
    Broker broker;
    ASSERT_TRUE(broker.Start());
    // The client in a child process of its own, which nothing ends cleanly; forked while this
    // process runs no thread.
    const pid_t child = fork();
    // The child must never leave this branch, or it would run the rest of the test a second time.
    // pause() returns after a handled signal, hence the loop.
    if (child == 0) {
        MqttClient client(ConnectionTo(broker.Port(), "killed"), {});
        client.Start();
        for (;;)
            pause();
    }
    // A failed fork gives -1, and kill(-1, SIGKILL) would hit every process this user may signal,
    // so the test has to end here.
    ASSERT_GT(child, 0);
    Subscriber watcher(broker.Port(), "killed/availability");
    ASSERT_TRUE(watcher.WaitLast("killed/availability", "online"));
    // SIGKILL cannot be caught, so no code of the client runs any more: the "offline" below can
    // only be the will, published by the broker when the connection breaks.
    kill(child, SIGKILL);
    // Reaps the child, which would otherwise stay as a zombie.
    waitpid(child, nullptr, 0);
    EXPECT_TRUE(watcher.WaitLast("killed/availability", "offline"));
}

TEST(MqttClient, SendsItsStatesAgainAfterTheBrokerCameBack)
{
    Broker broker;
    ASSERT_TRUE(broker.Start());
    MqttClient client(ConnectionTo(broker.Port(), "c2"), {});
    client.PublishState("c2/armed", "ON");
    client.Start();
    ASSERT_TRUE(WaitFor([&] { return client.Connected(); }));
    broker.Stop();   // the broker forgets everything (no persistence)
    // Only once the client has noticed the loss are the calls below surely made while it is away.
    ASSERT_TRUE(WaitFor([&] { return !client.Connected(); }));
    client.PublishState("c2/armed", "OFF");   // changed while away
    client.PublishState("c2/objects", "3");
    for (int i = 0; i < 5; ++i)
        client.Publish("c2/event", "while away " + std::to_string(i));
    ASSERT_TRUE(broker.Start());
    // The first connection counts as one, so two means that the client came back by itself after
    // the restart.
    ASSERT_TRUE(WaitFor([&] { return client.Connections() >= 2; }));
    // The restarted broker began empty, so whatever arrives here was sent after the reconnection.
    // "armed" must be the "OFF" set during the outage, not the "ON" of before.
    Subscriber late(broker.Port(), "c2/#");
    EXPECT_TRUE(late.WaitLast("c2/availability", "online"));
    EXPECT_TRUE(late.WaitLast("c2/armed", "OFF"));
    EXPECT_TRUE(late.WaitLast("c2/objects", "3"));
    // The five events of the outage fit the default bound, so none may be counted as dropped.
    EXPECT_EQ(client.Dropped(), 0u);
}

TEST(MqttClient, KeepsTheNewestMessagesWithinItsBoundAndCountsTheDropped)
{
    Broker broker;
    ASSERT_TRUE(broker.Start());
    Subscriber watcher(broker.Port(), "c3/#");
    // Subscribed before anything is sent: of several messages on one topic a broker retains at
    // most the last, so a later subscriber could not see all four.
    ASSERT_TRUE(watcher.WaitSubscribed());
    MqttConnection connection = ConnectionTo(broker.Port(), "c3");
    connection.queueBound = 4;
    MqttClient client(connection, {});
    // Not connected yet: everything waits in the queue.
    for (int i = 0; i < 10; ++i)
        client.Publish("c3/event", std::to_string(i));
    client.PublishState("c3/armed", "ON");   // states are never dropped
    client.PublishState("c3/armed", "OFF");  // only the newest waits
    // Ten messages against a bound of 4: "0" to "5" are dropped, 6 in all, and "6" to "9" stay.
    // The replaced "ON" does not count as dropped.
    EXPECT_EQ(client.Dropped(), 6u);
    EXPECT_EQ(client.Queued(), 4u + 1u);     // the messages and armed (availability comes with the connection)
    client.Start();
    ASSERT_TRUE(WaitFor([&] { return watcher.Of("c3/event").size() >= 4; }));
    EXPECT_TRUE(watcher.WaitLast("c3/armed", "OFF"));
    EXPECT_EQ(watcher.Of("c3/event"), (std::vector<std::string>{"6", "7", "8", "9"}));
    // Exactly one value: "OFF" took the place of "ON" in the queue, so "ON" was never sent.
    EXPECT_EQ(watcher.Of("c3/armed"), (std::vector<std::string>{"OFF"}));
    EXPECT_TRUE(WaitFor([&] { return client.Queued() == 0; }));
}

TEST(MqttClient, BoundsTheBytesOfTheQueueToo)
{
    MqttConnection connection = ConnectionTo(FreeLoopbackPort(), "c4");
    connection.queueBytes = 1000;
    // Never started, so nothing leaves the queue and the counts are exact.
    MqttClient client(connection, {});
    for (int i = 0; i < 5; ++i)
        client.Publish("c4/event/picture", std::string(400, static_cast<char>('a' + i)));
    // Two payloads of 400 bytes fit into 1000, with or without the 16 bytes of each topic; a third
    // does not. Of five messages three are therefore dropped and two stay.
    EXPECT_EQ(client.Dropped(), 3u);
    EXPECT_EQ(client.Queued(), 2u);
}

TEST(MqttClient, TakesTheMessagesOfItsSubscriptions)
{
    Broker broker;
    ASSERT_TRUE(broker.Start());
    std::mutex mutex;
    std::vector<std::pair<std::string, std::string>> got;
    MqttClient::Callbacks callbacks;
    callbacks.message = [&](const std::string& topic, const std::string& payload) {
        std::lock_guard lock(mutex);
        got.emplace_back(topic, payload);
    };
    MqttClient client(ConnectionTo(broker.Port(), "c5"), callbacks);
    client.Subscribe("c5/armed/set");
    client.Start();
    ASSERT_TRUE(WaitFor([&] { return client.Connected(); }));
    // This subscriber is here to publish; nothing is sent to its own topic. Waiting for its
    // subscription makes sure that it is connected.
    Subscriber sender(broker.Port(), "c5/none");
    ASSERT_TRUE(sender.WaitSubscribed());
    // The subscription is made once connected: send until it is there.
    ASSERT_TRUE(WaitFor([&] {
        sender.Publish("c5/armed/set", "OFF");
        // A topic the client did not subscribe to, sent in each round so that a wrong delivery
        // would show up in the checks below.
        sender.Publish("c5/other", "x");
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        // Taken after the sleep, so that the callback can add messages in the meantime.
        std::lock_guard lock(mutex);
        return !got.empty();
    }));
    // Several rounds may have arrived, so every entry is checked and not their number. The lock is
    // declared after the client and so released before the client is destroyed, when a callback
    // might still wait for it.
    std::lock_guard lock(mutex);
    for (const auto& [topic, payload] : got) {
        EXPECT_EQ(topic, "c5/armed/set");
        EXPECT_EQ(payload, "OFF");
    }
}

TEST(MqttClient, AWrongPasswordIsToldOnceWhileTheAttemptsGoOn)
{
    Broker broker("watcher", "right horse");
    ASSERT_TRUE(broker.Start());
    Problems problems;
    MqttConnection connection = ConnectionTo(broker.Port(), "c6");
    connection.user = "watcher";
    connection.password = "wrong battery";
    MqttClient client(connection, Telling(problems));
    client.Start();
    ASSERT_TRUE(WaitFor([&] { return client.Attempts() >= 4; })) << broker.Log();
    EXPECT_FALSE(client.Connected());
    {
        // The block frees the mutex before Stop, as a callback might be waiting for it.
        std::lock_guard lock(problems.mutex);
        ASSERT_EQ(problems.told.size(), 1u);
        EXPECT_EQ(problems.told[0].first, MqttProblem::Refused);
        // The detail is text for the user and must not carry the password.
        EXPECT_EQ(problems.told[0].second.find("wrong battery"), std::string::npos);
    }
    client.Stop();

    connection.password = "right horse";
    // The same settings with the right password connect, so the refusal above came from the
    // password alone.
    MqttClient right(connection, {});
    right.Start();
    EXPECT_TRUE(WaitFor([&] { return right.Connected(); })) << broker.Log();
}

TEST(MqttClient, AMissingBrokerIsToldOnceAndFoundWhenItComes)
{
    Broker broker;   // not started yet
    Problems problems;
    // The broker's port is known before it starts, so the client can already be pointed at it.
    MqttClient client(ConnectionTo(broker.Port(), "c7"), Telling(problems));
    client.Start();
    ASSERT_TRUE(WaitFor([&] { return client.Attempts() >= 3; }));
    EXPECT_EQ(problems.Count(), 1u);
    ASSERT_TRUE(broker.Start());
    EXPECT_TRUE(WaitFor([&] { return client.Connected(); }));
    // Gone again after a connection: told again, once.
    broker.Stop();
    ASSERT_TRUE(WaitFor([&] { return !client.Connected(); }));
    // Counted from after the loss: three further attempts must add one report, which makes two
    // with the one from before the first connection.
    const int attempts = client.Attempts();
    ASSERT_TRUE(WaitFor([&] { return client.Attempts() >= attempts + 3; }));
    EXPECT_EQ(problems.Count(), 2u);
    // Must come after Count(), which locks the same mutex; std::mutex cannot be locked twice by
    // one thread.
    std::lock_guard lock(problems.mutex);
    for (const auto& [problem, detail] : problems.told)
        EXPECT_EQ(problem, MqttProblem::Unreachable) << detail;
}

TEST(MqttClient, ConnectsByTlsToABrokerItsCaVouchesFor)
{
    Broker broker({}, {}, /*tls=*/true);
    ASSERT_TRUE(broker.Start()) << broker.Log();
    Problems problems;
    MqttConnection connection = ConnectionTo(broker.Port(), "c9");
    connection.tls = true;
    // A CA that did not sign the broker's certificate, so the handshake must fail and be told as
    // Tls, not as Unreachable or Refused.
    connection.caFile = broker.OtherCaFile();
    MqttClient wrong(connection, Telling(problems));
    wrong.Start();
    ASSERT_TRUE(WaitFor([&] { return wrong.Attempts() >= 3; }));
    EXPECT_FALSE(wrong.Connected());
    {
        std::lock_guard lock(problems.mutex);
        ASSERT_EQ(problems.told.size(), 1u);
        EXPECT_EQ(problems.told[0].first, MqttProblem::Tls) << problems.told[0].second;
    }
    wrong.Stop();

    connection.caFile = broker.CaFile();
    // An id of its own, since a broker closes an existing connection when another client connects
    // with the same id.
    connection.clientId = "test-c9-right";
    MqttClient right(connection, {});
    right.PublishState("c9/armed", "ON");
    right.Start();
    ASSERT_TRUE(WaitFor([&] { return right.Connected(); })) << broker.Log();
}

TEST(MqttClient, StopsAtOnceWhileNoBrokerAnswers)
{
    MqttClient client(ConnectionTo(FreeLoopbackPort(), "c8"), {});
    // A message that cannot be delivered must not hold up Stop.
    client.Publish("c8/event", "x");
    client.Start();
    ASSERT_TRUE(WaitFor([&] { return client.Attempts() >= 1; }));
    const auto before = std::chrono::steady_clock::now();
    client.Stop();
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(5));
}

// ---- Topics ----------------------------------------------------------------------------------

TEST(MqttTopics, ACameraNameIsOneLevelWithoutWildcards)
{
    const struct {
        const char* name;
        const char* level;
    } cases[] = {
        {"玄関", "玄関"},
        {"front/door", "front_door"},
        {"a+b#c", "a_b_c"},
        {"  spaced  ", "spaced"},
        {"", "camera"},
        {"///", "___"},
        {"tab\there", "tab_here"},
    };
    for (const auto& c : cases) {
        // Slashes, wildcards and control characters each become "_", outer spaces go, and an empty
        // name becomes "camera". "///" therefore gives "___", one level and not four empty ones.
        EXPECT_EQ(TopicLevel(c.name), c.level) << c.name;
        EXPECT_EQ(TopicPrefixProblem(DefaultTopicPrefix(c.name)), "") << c.name;
    }
    EXPECT_EQ(DefaultTopicPrefix("Suvane Demo Camera"), "suvane/Suvane Demo Camera");
}

TEST(MqttTopics, APrefixOfTheProfileIsUsedOnlyWhenItIsSound)
{
    // Wildcards are not allowed in a published topic, a slash at either end or doubled makes an
    // empty level, and topics beginning with "$" belong to the broker.
    for (const char* bad : {"home/+", "home/#", "/home", "home/", "home//cam", "$SYS/x", "a\nb", ""})
        EXPECT_NE(TopicPrefixProblem(bad), "") << bad;
    for (const char* good : {"home/cam", "cam", "家/玄関"})
        EXPECT_EQ(TopicPrefixProblem(good), "") << good;
    MqttSettings settings;
    settings.topicPrefix = "home/#";
    // An unsound prefix is not repaired but replaced by the default made from the camera's name.
    EXPECT_EQ(EffectiveTopicPrefix(settings, "玄関"), "suvane/玄関");
    settings.topicPrefix = "home/front";
    EXPECT_EQ(EffectiveTopicPrefix(settings, "玄関"), "home/front");
}

TEST(MqttTopics, NodeIdsAndClientIdsKeepCopiesApart)
{
    const std::string a = DiscoveryNodeId("suvane/玄関");
    const std::string b = DiscoveryNodeId("suvane/裏口");
    // The two names differ only in characters outside ASCII, and both take six bytes in UTF-8.
    // Putting "_" for each such byte would make the ids equal.
    EXPECT_NE(a, b);
    // The cast is needed because isalnum is undefined for negative values, which a plain char can
    // have.
    for (char c : a)
        EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-') << a;
    MqttSettings settings;
    // Without a configured id the profile's path tells copies with the same camera name apart, and
    // the same path gives the same id again. A configured id is used as it is.
    EXPECT_NE(EffectiveClientId(settings, "/a/Suvane.ini", "cam"), EffectiveClientId(settings, "/b/Suvane.ini", "cam"));
    EXPECT_EQ(EffectiveClientId(settings, "/a/Suvane.ini", "cam"), EffectiveClientId(settings, "/a/Suvane.ini", "cam"));
    settings.clientId = "mine";
    EXPECT_EQ(EffectiveClientId(settings, "/a/Suvane.ini", "cam"), "mine");
}
