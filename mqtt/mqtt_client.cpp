/*
 * Keeps one broker connection alive on a private thread and feeds it from a queue that other
 * threads fill. Run dials, turns mosquitto_loop and, after a failure, pauses for a growing delay
 * before it dials again. PublishState and Publish put their data into m_queue under m_mutex, and
 * PumpLocked passes it on while fewer than kMostInFlight messages are out; OnPublish frees a place
 * and pumps again. OnConnect rebuilds the retained part of the queue from m_states, so a new
 * connection starts from the current values. Subscriptions belong before Start, and after Stop the
 * object cannot be started again.
 */
#include "mqtt_client.h"

#include <mosquitto.h>
#include <pthread.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace {

// The initialiser of a function-local static runs once per process, even when several clients are
// constructed at the same time on different threads.
void InitLibraryOnce()
{
    static const int done = [] { return mosquitto_lib_init(); }();
    (void)done;
}

std::string Describe(int rc)
{
    if (rc == MOSQ_ERR_ERRNO)
        return std::strerror(errno);
    return mosquitto_strerror(rc);
}

}  // namespace

MqttClient::MqttClient(MqttConnection connection, Callbacks callbacks)
    : m_connection(std::move(connection)), m_callbacks(std::move(callbacks))
{
    InitLibraryOnce();
    // States keep the order of their insertion, so seeding the availability here makes it the
    // first thing OnConnect announces.
    if (!m_connection.availabilityTopic.empty())
        m_states.emplace_back(m_connection.availabilityTopic, kOnline);
}

MqttClient::~MqttClient()
{
    // The thread uses m_mosq until Stop has joined it, so the handle may be destroyed only
    // afterwards. It is null when Start never ran.
    Stop();
    if (m_mosq)
        mosquitto_destroy(m_mosq);
}

void MqttClient::Start()
{
    {
        // libmosquitto's own locks are never taken under m_mutex here: its callbacks take
        // m_mutex under them.
        std::lock_guard lock(m_mutex);
        // A Stop before Start also ends up here: the client then never runs, and new settings need
        // a new object.
        if (m_started || m_stopped)
            return;
        m_started = true;
    }
    // The session is a clean one, so the broker keeps no subscriptions between connections and
    // OnConnect makes them again. The last argument comes back as self in the callbacks.
    m_mosq = mosquitto_new(m_connection.clientId.empty() ? nullptr : m_connection.clientId.c_str(), true, this);
    // Without a handle no thread starts; m_connected then stays false, which keeps PumpLocked from
    // using the null pointer.
    if (!m_mosq)
        return;
    // Publishers on other threads hand their packets to this thread's loop.
    mosquitto_threaded_set(m_mosq, true);
    mosquitto_connect_callback_set(m_mosq, &MqttClient::OnConnect);
    mosquitto_publish_callback_set(m_mosq, &MqttClient::OnPublish);
    mosquitto_message_callback_set(m_mosq, &MqttClient::OnMessage);
    if (!m_connection.user.empty())
        mosquitto_username_pw_set(m_mosq, m_connection.user.c_str(),
                                  m_connection.password.empty() ? nullptr : m_connection.password.c_str());
    // The will travels inside the CONNECT packet, so it has to be set before Run makes its first
    // attempt.
    if (!m_connection.availabilityTopic.empty())
        mosquitto_will_set(m_mosq, m_connection.availabilityTopic.c_str(), static_cast<int>(std::strlen(kOffline)),
                           kOffline, 1, true);
    if (m_connection.tls)
        mosquitto_tls_set(m_mosq, m_connection.caFile.empty() ? nullptr : m_connection.caFile.c_str(),
                          m_connection.caFile.empty() ? "/etc/ssl/certs" : nullptr, nullptr, nullptr, nullptr);
    m_thread = std::thread([this] {
        pthread_setname_np(pthread_self(), "mqtt");
        Run();
    });
}

void MqttClient::Stop(int waitMs)
{
    {
        std::lock_guard lock(m_mutex);
        if (m_stopped)
            return;
        // m_stopped turns a second call away, while m_stopping is what the thread looks at. Stop
        // joins that thread, so it must not be called from one of the client's callbacks.
        m_stopped = true;
        m_stopping = true;
        m_stopWaitMs = waitMs;
    }
    m_wake.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

bool MqttClient::Pause(int ms)
{
    std::unique_lock lock(m_mutex);
    // wait_for returns the predicate's value: false after a full pause, true as soon as Stop has
    // set m_stopping, even if that happened before the wait began.
    return !m_wake.wait_for(lock, std::chrono::milliseconds(ms), [&] { return m_stopping; });
}

void MqttClient::TellProblem(MqttProblem problem, const std::string& detail)
{
    {
        std::lock_guard lock(m_mutex);
        // Testing and marking happen in one step under the lock; the callback runs after it is
        // released, so a handler may call back into the client. The enum value is the index, so a
        // new MqttProblem needs a larger m_problemTold.
        if (std::exchange(m_problemTold[static_cast<int>(problem)], true))
            return;
    }
    if (m_callbacks.problem)
        m_callbacks.problem(problem, detail);
}

void MqttClient::Run()
{
    using Clock = std::chrono::steady_clock;
    int delay = m_connection.firstDelayMs;
    bool socket = false;   // an attempt is under way or a connection stands
    bool offlineSent = false;
    Clock::time_point stopDeadline{};
    for (;;) {
        bool stopping = false;
        bool connected = false;
        {
            std::lock_guard lock(m_mutex);
            stopping = m_stopping;
            connected = m_connected;
            if (std::exchange(m_resetDelay, false))
                delay = m_connection.firstDelayMs;
            if (stopping && connected && !offlineSent) {
                // A clean end sends no last will: the availability is said here, after the
                // states still waiting; the messages waiting are dropped.
                std::erase_if(m_queue, [&](const Outgoing& o) {
                    // An availability still waiting here would say online; it is removed so that
                    // offline is the last word on its topic. With the other messages gone too,
                    // both counters go to zero.
                    return !o.retained || o.topic == m_connection.availabilityTopic;
                });
                m_queuedMessages = m_queuedBytes = 0;
                if (!m_connection.availabilityTopic.empty())
                    m_queue.push_back(Outgoing{m_connection.availabilityTopic, kOffline, true});
                PumpLocked();
                offlineSent = true;
                stopDeadline = Clock::now() + std::chrono::milliseconds(m_stopWaitMs);
            }
        }
        if (stopping) {
            // stopDeadline is read only when connected is true, and the first such turn after Stop
            // has just set it above. Without a connection there is nobody to tell, so the thread
            // ends at once.
            bool done = !socket || !connected || Clock::now() >= stopDeadline;
            if (!done) {
                std::lock_guard lock(m_mutex);
                done = m_inFlight <= 0 && m_queue.empty();
            }
            if (done) {
                if (socket) {
                    mosquitto_disconnect(m_mosq);
                    // The DISCONNECT packet may still need the loop to be written: five turns of
                    // 50 ms allow it about 250 ms, and an error ends them sooner.
                    for (int i = 0; i < 5 && mosquitto_loop(m_mosq, 50, 1) == MOSQ_ERR_SUCCESS; ++i) {
                    }
                }
                break;
            }
        }
        if (!socket) {
            {
                std::lock_guard lock(m_mutex);
                ++m_attempts;
            }
            // Success only means that the attempt is under way; the broker's answer arrives in
            // OnConnect during mosquitto_loop.
            const int rc = mosquitto_connect_async(m_mosq, m_connection.host.c_str(), m_connection.port,
                                                   m_connection.keepAliveS);
            if (rc != MOSQ_ERR_SUCCESS) {
                TellProblem(rc == MOSQ_ERR_TLS ? MqttProblem::Tls : MqttProblem::Unreachable, Describe(rc));
                if (!Pause(delay))
                    break;
                delay = std::min(delay * 2, m_connection.mostDelayMs);
                continue;
            }
            socket = true;
        }
        // A turn waits at most 100 ms for traffic, which bounds how long an idle connection takes
        // to notice m_stopping.
        const int rc = mosquitto_loop(m_mosq, 100, 1);
        if (rc == MOSQ_ERR_SUCCESS)
            continue;
        bool refused = false;
        {
            std::lock_guard lock(m_mutex);
            m_connected = false;
            m_inFlight = 0;
            // OnConnect has already reported a refusal, so the broken connection that follows it
            // is not reported as unreachable as well.
            refused = std::exchange(m_refused, false);
        }
        socket = false;
        if (!refused)
            TellProblem(rc == MOSQ_ERR_TLS ? MqttProblem::Tls : MqttProblem::Unreachable, Describe(rc));
        if (!Pause(delay))
            break;
        // With the default limits the pauses run 1000, 2000, 4000, 8000, 16000 and then 30000 ms,
        // since 32000 is cut to mostDelayMs. OnConnect sets m_resetDelay to begin again at 1000.
        delay = std::min(delay * 2, m_connection.mostDelayMs);
    }
    std::lock_guard lock(m_mutex);
    m_connected = false;
}

void MqttClient::PumpLocked()
{
    while (m_connected && m_inFlight < kMostInFlight && !m_queue.empty()) {
        Outgoing& next = m_queue.front();
        int mid = 0;
        const int rc = mosquitto_publish(m_mosq, &mid, next.topic.c_str(), static_cast<int>(next.payload.size()),
                                         next.payload.data(), 0, next.retained);
        if (rc == MOSQ_ERR_NO_CONN)
            return;   // sent again after the next connection
        if (rc == MOSQ_ERR_SUCCESS)
            ++m_inFlight;
        // The counters cover messages only, not states. next refers into the queue, so its size
        // has to be read before pop_front.
        if (!next.retained) {
            --m_queuedMessages;
            m_queuedBytes -= next.payload.size();
        }
        m_queue.pop_front();   // a message the broker cannot take (too large, bad topic) is dropped
    }
}

void MqttClient::TrimLocked()
{
    // With the defaults, message 201 pushes out the oldest. Two waiting pictures of 20 MiB exceed
    // 32 MiB and the older one goes, but a single one of 40 MiB stays, because the byte limit
    // applies only from two messages up.
    while (m_queuedMessages > m_connection.queueBound ||
           (m_queuedMessages > 1 && m_queuedBytes > m_connection.queueBytes)) {
        const auto oldest = std::find_if(m_queue.begin(), m_queue.end(), [](const Outgoing& o) { return !o.retained; });
        if (oldest == m_queue.end())
            return;
        --m_queuedMessages;
        m_queuedBytes -= oldest->payload.size();
        m_queue.erase(oldest);
        ++m_dropped;
    }
}

void MqttClient::PublishState(const std::string& topic, std::string payload)
{
    std::lock_guard lock(m_mutex);
    if (m_stopping)
        return;
    const auto kept = std::find_if(m_states.begin(), m_states.end(), [&](const auto& s) { return s.first == topic; });
    if (kept != m_states.end()) {
        if (kept->second == payload)
            return;   // unchanged: the broker has it, or gets it at the next connection
        kept->second = payload;
    } else {
        m_states.emplace_back(topic, payload);
    }
    // Only the newest value of a state waits.
    std::erase_if(m_queue, [&](const Outgoing& o) { return o.retained && o.topic == topic; });
    // States are outside the bound and the counters: with older values erased above, one entry per
    // topic waits at most. m_states has its copy by now, so the payload can be moved.
    m_queue.push_back(Outgoing{topic, std::move(payload), true});
    PumpLocked();
}

void MqttClient::Publish(const std::string& topic, std::string payload)
{
    std::lock_guard lock(m_mutex);
    if (m_stopping)
        return;
    ++m_queuedMessages;
    // The size is taken before the payload is moved away. Trimming comes before pumping, so the
    // new message counts towards the limits even while connected.
    m_queuedBytes += payload.size();
    m_queue.push_back(Outgoing{topic, std::move(payload), false});
    TrimLocked();
    PumpLocked();
}

bool MqttClient::Connected() const
{
    std::lock_guard lock(m_mutex);
    return m_connected;
}

uint64_t MqttClient::Dropped() const
{
    std::lock_guard lock(m_mutex);
    return m_dropped;
}

// Messages already handed to libmosquitto have left m_queue and are not counted.
size_t MqttClient::Queued() const
{
    std::lock_guard lock(m_mutex);
    return m_queue.size();
}

int MqttClient::Connections() const
{
    std::lock_guard lock(m_mutex);
    return m_connections;
}

int MqttClient::Attempts() const
{
    std::lock_guard lock(m_mutex);
    return m_attempts;
}

void MqttClient::OnConnect(mosquitto*, void* self, int rc)
{
    auto* client = static_cast<MqttClient*>(self);
    if (rc != 0) {
        {
            std::lock_guard lock(client->m_mutex);
            client->m_refused = true;
        }
        // TellProblem locks m_mutex itself, and the mutex is not recursive, so the block above has
        // to end first.
        client->TellProblem(MqttProblem::Refused, mosquitto_connack_string(rc));
        return;
    }
    {
        std::lock_guard lock(client->m_mutex);
        client->m_connected = true;
        ++client->m_connections;
        client->m_inFlight = 0;
        client->m_resetDelay = true;
        std::fill(std::begin(client->m_problemTold), std::end(client->m_problemTold), false);
        for (const std::string& topic : client->m_subscriptions)
            mosquitto_subscribe(client->m_mosq, nullptr, topic.c_str(), 1);
        // Every state first, as it stands now, then the messages that waited.
        std::erase_if(client->m_queue, [](const Outgoing& o) { return o.retained; });
        // Walking backwards while pushing to the front keeps the order: states A, B, C go in as C,
        // B, A and stand as A, B, C ahead of the messages.
        for (auto s = client->m_states.rbegin(); s != client->m_states.rend(); ++s)
            client->m_queue.push_front(Outgoing{s->first, s->second, true});
        client->PumpLocked();
    }
    if (client->m_callbacks.connected)
        client->m_callbacks.connected();
}

void MqttClient::OnPublish(mosquitto*, void* self, int)
{
    auto* client = static_cast<MqttClient*>(self);
    std::lock_guard lock(client->m_mutex);
    // The count is reset when a connection ends or begins; the test keeps a late callback from
    // taking it below zero.
    if (client->m_inFlight > 0)
        --client->m_inFlight;
    client->PumpLocked();
}

void MqttClient::OnMessage(mosquitto*, void* self, const mosquitto_message* message)
{
    auto* client = static_cast<MqttClient*>(self);
    if (!message || !message->topic || !client->m_callbacks.message)
        return;
    // The payload is bytes with a length, not a terminated string, and an empty message may carry
    // a null pointer.
    const std::string payload =
        message->payload ? std::string(static_cast<const char*>(message->payload), static_cast<size_t>(message->payloadlen))
                         : std::string();
    client->m_callbacks.message(message->topic, payload);
}
