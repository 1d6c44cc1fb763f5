// The connection to an MQTT broker (libmosquitto), on a thread of its own: it connects, and
// after the broker went away or refused it, connects again after a pause that doubles from
// kFirstDelayS up to kMostDelayS. Nothing the callers do waits for the network.
//
// What is sent goes through one queue. A state (retained, one value a topic) is kept and sent
// again after every connection: availability "online" first (its last will says "offline"),
// then the others in the order they were first set. A message (not retained) waits in the queue
// while the broker is away; beyond the queue's bound the oldest message is dropped and counted.
// Only a few messages are handed to libmosquitto at a time, so its own queue stays small too.
//
// The broker's refusal (a wrong user name or password) and an unreachable broker are told to
// problem() once each, until a connection succeeds; the attempts go on quietly meanwhile. No
// password is ever put into a problem's text.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

struct mosquitto;
struct mosquitto_message;

struct MqttConnection {
    std::string host;
    int port = 1883;
    bool tls = false;
    std::string caFile;      // with tls: the CA certificates (empty: the system's)
    std::string user;        // empty: none
    std::string password;    // never logged
    std::string clientId;
    std::string availabilityTopic;   // retained "online", and "offline" as the last will
    int keepAliveS = 30;
    size_t queueBound = 200;                  // messages (not retained) waiting at most
    size_t queueBytes = size_t{32} << 20;     // and their bytes at most (event pictures)
    int firstDelayMs = 1000;                  // the pause before the first new attempt
    int mostDelayMs = 30000;                  // the longest pause
};

enum class MqttProblem {
    Refused,       // the broker refused the connection (user name, password, client id)
    Unreachable,   // no broker answers at host:port, or the connection broke
    Tls,           // the TLS set-up failed (CA file)
};

class MqttClient {
public:
    struct Callbacks {
        // Connected (again): the subscriptions are made and the states are on their way.
        std::function<void()> connected;
        // A message of a subscribed topic; on the client's thread.
        std::function<void(const std::string& topic, const std::string& payload)> message;
        // Told once per kind until a connection succeeds; detail is English, without secrets.
        std::function<void(MqttProblem, const std::string& detail)> problem;
    };

    MqttClient(MqttConnection connection, Callbacks callbacks);
    ~MqttClient();   // Stop
    MqttClient(const MqttClient&) = delete;
    MqttClient& operator=(const MqttClient&) = delete;

    // Topics subscribed at every connection (before Start).
    void Subscribe(std::string topic) { m_subscriptions.push_back(std::move(topic)); }
    // Starts the thread; the first attempt is made at once. Start and Stop on one thread.
    void Start();
    // Says "offline" (waiting at most waitMs for it to be sent), disconnects and ends the
    // thread. Idempotent.
    void Stop(int waitMs = 1000);

    // Any thread; never waits for the network.
    void PublishState(const std::string& topic, std::string payload);
    void Publish(const std::string& topic, std::string payload);

    bool Connected() const;
    // Messages dropped from the full queue so far.
    uint64_t Dropped() const;
    // Messages waiting in the queue now (states included).
    size_t Queued() const;
    // Connections made so far, and the attempts to make one.
    int Connections() const;
    int Attempts() const;

    static constexpr const char* kOnline = "online";
    static constexpr const char* kOffline = "offline";

private:
    struct Outgoing {
        std::string topic;
        std::string payload;
        bool retained = false;
    };
    void Run();
    // Hands queued messages to libmosquitto while few are in flight; m_mutex held.
    void PumpLocked();
    void TrimLocked();
    void TellProblem(MqttProblem problem, const std::string& detail);
    // Waits ms, or until Stop; false when stopping.
    bool Pause(int ms);
    static void OnConnect(mosquitto*, void* self, int rc);
    static void OnPublish(mosquitto*, void* self, int mid);
    static void OnMessage(mosquitto*, void* self, const mosquitto_message* message);

    const MqttConnection m_connection;
    const Callbacks m_callbacks;
    std::vector<std::string> m_subscriptions;
    mosquitto* m_mosq = nullptr;

    mutable std::mutex m_mutex;   // guards everything below
    std::condition_variable m_wake;
    std::deque<Outgoing> m_queue;
    std::vector<std::pair<std::string, std::string>> m_states;   // topic, payload; first set first
    size_t m_queuedMessages = 0;   // not retained, in m_queue
    size_t m_queuedBytes = 0;
    uint64_t m_dropped = 0;
    int m_inFlight = 0;
    bool m_connected = false;
    int m_connections = 0;
    int m_attempts = 0;
    bool m_stopping = false;
    int m_stopWaitMs = 1000;
    bool m_refused = false;      // the broker refused the attempt under way
    bool m_resetDelay = false;   // a connection stood: the next pause is the first again
    bool m_problemTold[3] = {false, false, false};
    std::thread m_thread;
    bool m_started = false;
    bool m_stopped = false;

    static constexpr int kMostInFlight = 8;
};
