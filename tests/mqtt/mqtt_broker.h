// A real mosquitto broker for the tests, on a free port of 127.0.0.1, with its configuration in
// a folder of its own (anonymous, or with a password file made by mosquitto_passwd), and a
// subscriber of the test's own (libmosquitto, apart from the program's client) that keeps what
// it receives.
#pragma once

#include <fcntl.h>
#include <mosquitto.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/prctl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "free_port.h"
#include "wait_until_plain.h"

namespace mqtt_test {

inline bool PortAnswers(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return ok;
}

// WaitUntilPlain with the broker's deadline: a broker or a child program under a sanitizer on
// a busy machine is slow to answer.
template <class F>
bool WaitFor(F done, int timeoutMs = 20000)
{
    return WaitUntilPlain(done, timeoutMs);
}

class Broker {
public:
    // user and password: only this login is let in; empty: anyone.
    explicit Broker(const std::string& user = {}, const std::string& password = {}, bool tls = false)
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "suvane-broker-XXXXXX").string();
        if (mkdtemp(pattern.data()))
            m_dir = pattern;
        m_port = FreeLoopbackPort();
        std::ofstream conf(m_dir / "mosquitto.conf");
        conf << "listener " << m_port << " 127.0.0.1\n";
        conf << "persistence false\n";
        // Run as root, mosquitto would become user "mosquitto", who cannot read this folder.
        if (const passwd* me = getpwuid(getuid()))
            conf << "user " << me->pw_name << "\n";
        conf << "log_dest stderr\n";
        if (tls) {
            // A CA of the test's own, and the broker's certificate for 127.0.0.1 signed by it.
            const std::string d = m_dir.string();
            const std::string key = "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
            const std::string commands =
                "cd '" + d + "' && openssl req -x509 " + key + " -keyout ca.key -out ca.crt -days 2 -subj /CN=TestCA"
                " && openssl req " + key + " -keyout server.key -out server.csr -subj /CN=127.0.0.1"
                " && printf 'subjectAltName=IP:127.0.0.1\\n' > san.ext"
                " && openssl x509 -req -in server.csr -CA ca.crt -CAkey ca.key -CAcreateserial -out server.crt"
                " -days 2 -extfile san.ext"
                " && openssl req -x509 " + key + " -keyout other.key -out other.crt -days 2 -subj /CN=OtherCA";
            m_ok = std::system((commands + " >/dev/null 2>&1").c_str()) == 0;
            conf << "cafile " << d << "/ca.crt\ncertfile " << d << "/server.crt\nkeyfile " << d << "/server.key\n";
        }
        if (user.empty()) {
            conf << "allow_anonymous true\n";
        } else {
            const std::string passwords = (m_dir / "passwords").string();
            std::ofstream(passwords).close();
            const std::string command =
                "mosquitto_passwd -b '" + passwords + "' '" + user + "' '" + password + "' >/dev/null 2>&1";
            m_ok = std::system(command.c_str()) == 0;
            conf << "allow_anonymous false\n";
            conf << "password_file " << passwords << "\n";
        }
    }
    ~Broker()
    {
        Stop();
        std::error_code ec;
        std::filesystem::remove_all(m_dir, ec);
    }
    Broker(const Broker&) = delete;
    Broker& operator=(const Broker&) = delete;

    int Port() const { return m_port; }
    // With TLS: the CA that signed the broker's certificate, and another that did not.
    std::string CaFile() const { return (m_dir / "ca.crt").string(); }
    std::string OtherCaFile() const { return (m_dir / "other.crt").string(); }

    // Starts mosquitto and waits until it takes connections.
    bool Start()
    {
        if (!m_ok)
            return false;
        const std::string conf = (m_dir / "mosquitto.conf").string();
        const std::string log = (m_dir / "broker.log").string();
        m_pid = fork();
        if (m_pid == 0) {
            // A test that dies (a sanitizer's abort) takes its broker with it.
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
            if (out >= 0) {
                dup2(out, 1);
                dup2(out, 2);
            }
            execl("/usr/sbin/mosquitto", "mosquitto", "-c", conf.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        return m_pid > 0 && WaitFor([&] { return PortAnswers(m_port); });
    }
    void Stop()
    {
        if (m_pid <= 0)
            return;
        kill(m_pid, SIGTERM);
        waitpid(m_pid, nullptr, 0);
        m_pid = -1;
    }
    std::string Log() const
    {
        std::ifstream in(m_dir / "broker.log");
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

private:
    std::filesystem::path m_dir;
    int m_port = 0;
    pid_t m_pid = -1;
    bool m_ok = true;
};

struct Received {
    std::string topic;
    std::string payload;
    bool retained = false;
};

// Subscribes to topic (wildcards allowed) and keeps every message; can publish too.
class Subscriber {
public:
    Subscriber(int port, std::string topic) : m_topic(std::move(topic))
    {
        mosquitto_lib_init();
        m_mosq = mosquitto_new(nullptr, true, this);
        mosquitto_connect_callback_set(m_mosq, [](mosquitto* m, void* self, int rc) {
            auto* s = static_cast<Subscriber*>(self);
            if (rc == 0)
                mosquitto_subscribe(m, nullptr, s->m_topic.c_str(), 1);
        });
        mosquitto_subscribe_callback_set(m_mosq, [](mosquitto*, void* self, int, int, const int*) {
            auto* s = static_cast<Subscriber*>(self);
            std::lock_guard lock(s->m_mutex);
            s->m_subscribed = true;
        });
        mosquitto_message_callback_set(m_mosq, [](mosquitto*, void* self, const mosquitto_message* m) {
            auto* s = static_cast<Subscriber*>(self);
            std::lock_guard lock(s->m_mutex);
            s->m_received.push_back(Received{
                m->topic, m->payload ? std::string(static_cast<const char*>(m->payload), static_cast<size_t>(m->payloadlen))
                                     : std::string(),
                m->retain});
        });
        mosquitto_connect(m_mosq, "127.0.0.1", port, 30);
        mosquitto_loop_start(m_mosq);
    }
    ~Subscriber()
    {
        mosquitto_disconnect(m_mosq);
        mosquitto_loop_stop(m_mosq, false);
        mosquitto_destroy(m_mosq);
    }
    Subscriber(const Subscriber&) = delete;
    Subscriber& operator=(const Subscriber&) = delete;

    bool WaitSubscribed()
    {
        return WaitFor([&] {
            std::lock_guard lock(m_mutex);
            return m_subscribed;
        });
    }
    void Publish(const std::string& topic, const std::string& payload, bool retain = false)
    {
        mosquitto_publish(m_mosq, nullptr, topic.c_str(), static_cast<int>(payload.size()), payload.data(), 1, retain);
    }
    std::vector<Received> All()
    {
        std::lock_guard lock(m_mutex);
        return m_received;
    }
    // The payloads of topic, in order.
    std::vector<std::string> Of(const std::string& topic)
    {
        std::vector<std::string> payloads;
        for (const Received& r : All())
            if (r.topic == topic)
                payloads.push_back(r.payload);
        return payloads;
    }
    std::string Last(const std::string& topic)
    {
        const std::vector<std::string> payloads = Of(topic);
        return payloads.empty() ? std::string("(none)") : payloads.back();
    }
    // Waits until the last message of topic is payload.
    bool WaitLast(const std::string& topic, const std::string& payload, int timeoutMs = 20000)
    {
        return WaitFor([&] { return Last(topic) == payload; }, timeoutMs);
    }

private:
    std::string m_topic;
    mosquitto* m_mosq = nullptr;
    std::mutex m_mutex;
    bool m_subscribed = false;
    std::vector<Received> m_received;
};

}  // namespace mqtt_test
