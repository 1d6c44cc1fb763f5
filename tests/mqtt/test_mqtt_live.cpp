// The program itself on a real mosquitto broker, in a child process with the demo camera: it
// comes online with its states, a published message arms and disarms it for real (the profile
// keeps the state) and takes a still, it goes on through the broker's outage and says its
// states again, and killed with SIGKILL its last will says "offline".
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "mqtt_broker.h"
#include "program_process.h"

using namespace mqtt_test;
namespace fs = std::filesystem;

namespace {

constexpr int kStartMs = 90000;   // the child's start under a sanitizer on a busy machine

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

size_t Bitmaps(const fs::path& dir)
{
    size_t n = 0;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
        n += it->path().extension() == ".bmp" ? 1 : 0;
    return n;
}

std::string Listing(const fs::path& dir)
{
    std::string names;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
        names += it->path().filename().string() + " ";
    return names;
}

// The names of the threads of process pid.
std::vector<std::string> ThreadNames(pid_t pid)
{
    std::vector<std::string> names;
    std::error_code ec;
    const fs::path tasks = "/proc/" + std::to_string(pid) + "/task";
    for (fs::directory_iterator it(tasks, ec), end; !ec && it != end; it.increment(ec)) {
        std::string name = ReadFile((it->path() / "comm").string());
        if (!name.empty() && name.back() == '\n')
            name.pop_back();
        names.push_back(name);
    }
    return names;
}

bool HasThread(pid_t pid, const std::string& prefix)
{
    for (const std::string& name : ThreadNames(pid))
        if (name.rfind(prefix, 0) == 0)
            return true;
    return false;
}

}  // namespace

TEST(MqttLive, WithoutABrokerNoThreadRunsForIt)
{
    RuntimeFolder runtime;
    ProgramFolder folder("[MQTT]\nPort=1883\n");
    ProgramProcess program(folder, ProgramOptions{{runtime.Env()}});
    ASSERT_TRUE(program.Started());
    // Once the picture's worker runs, every thread of the start is there.
    ASSERT_TRUE(WaitFor([&] { return HasThread(program.Pid(), "suvane-display"); }, kStartMs)) << program.Output();
    EXPECT_FALSE(HasThread(program.Pid(), "mqtt"));
    EXPECT_TRUE(program.Running());
}

TEST(MqttLive, TheProgramOnTheBrokerFromStartToKill)
{
    Broker broker;
    ASSERT_TRUE(broker.Start());
    RuntimeFolder runtime;
    ProgramFolder folder("[MQTT]\nHost=127.0.0.1\nPort=" + std::to_string(broker.Port()) +
                         "\nTopicPrefix=live/cam\n[Config]\nArmed=1\nAutoCapt=1\nCaptureTime=1\n");
    Subscriber watcher(broker.Port(), "live/cam/#");
    ASSERT_TRUE(watcher.WaitSubscribed());
    // A copy of the executable in the folder, so that its stills are saved beside it there.
    ProgramOptions options;
    options.environment = {runtime.Env()};
    options.copyBesideProfile = true;
    ProgramProcess program(folder, options);
    ASSERT_TRUE(program.Started());
    ASSERT_TRUE(watcher.WaitLast("live/cam/availability", "online", kStartMs)) << program.Output();
    EXPECT_TRUE(watcher.WaitLast("live/cam/armed", "ON")) << program.Output();
    EXPECT_TRUE(HasThread(program.Pid(), "mqtt"));
    EXPECT_TRUE(watcher.WaitLast("live/cam/camera", "ok", kStartMs)) << program.Output();
    // The demo scene moves: the count of its objects comes.
    EXPECT_TRUE(WaitFor([&] { return watcher.Last("live/cam/objects") != "0" && watcher.Last("live/cam/objects") != "(none)"; },
                        kStartMs))
        << watcher.Last("live/cam/objects");

    // The demo scene's motion is an event: its lines and picture, as its log has them.
    ASSERT_TRUE(WaitFor([&] { return !watcher.Of("live/cam/event/picture").empty(); }, kStartMs)) << program.Output();
    ASSERT_FALSE(watcher.Of("live/cam/event/start").empty());
    const std::string end = watcher.Of("live/cam/event/end").at(0);
    EXPECT_NE(ReadFile(folder / "events.jsonl").find(end), std::string::npos) << end;
    EXPECT_EQ(watcher.Of("live/cam/event/picture")[0].substr(0, 3), "\xFF\xD8\xFF");
    EXPECT_NE(end.find("\"clip\""), std::string::npos) << end;

    // Disarmed by a message: the program's own state, kept in its profile.
    watcher.Publish("live/cam/armed/set", "OFF");
    ASSERT_TRUE(watcher.WaitLast("live/cam/armed", "OFF")) << program.Output();
    EXPECT_TRUE(WaitFor([&] { return ReadFile(folder.Profile()).find("Armed=0") != std::string::npos; }))
        << ReadFile(folder.Profile());
    watcher.Publish("live/cam/still/take", "");
    EXPECT_TRUE(WaitFor([&] { return Bitmaps(folder.Dir()) == 1; }, kStartMs)) << program.Output();
    // A manual recording, started and stopped as the camera video dialog does it: written as
    // "….part" while it runs, renamed when whole.
    const std::string clip = folder / "capture.avi";
    auto size = [](const std::string& path) {
        std::error_code ec;
        const auto n = fs::file_size(path, ec);
        return ec ? uintmax_t{0} : n;
    };
    // Sent again while an automatic clip of before the disarm still records.
    EXPECT_TRUE(WaitFor([&] {
        watcher.Publish("live/cam/recording/set", "ON");
        return WaitFor([&] { return size(clip + ".part") > 20000; }, 3000);
    }, kStartMs)) << program.Output() << Listing(folder.Dir());
    EXPECT_TRUE(watcher.WaitLast("live/cam/recording", "ON"));
    watcher.Publish("live/cam/recording/set", "OFF");
    EXPECT_TRUE(watcher.WaitLast("live/cam/recording", "OFF"));
    EXPECT_TRUE(WaitFor([&] { return size(clip) > 20000 && !fs::exists(clip + ".part"); }, kStartMs))
        << program.Output() << Listing(folder.Dir());

    // The broker away for a while: the program goes on and says its states again.
    broker.Stop();
    std::this_thread::sleep_for(std::chrono::seconds(2));
    ASSERT_TRUE(program.Running()) << program.Output();
    ASSERT_TRUE(broker.Start());
    {
        Subscriber after(broker.Port(), "live/cam/#");
        EXPECT_TRUE(after.WaitLast("live/cam/availability", "online", kStartMs)) << program.Output();
        EXPECT_TRUE(after.WaitLast("live/cam/armed", "OFF")) << program.Output();
    }
    Subscriber last(broker.Port(), "live/cam/availability");
    ASSERT_TRUE(last.WaitLast("live/cam/availability", "online"));
    ASSERT_TRUE(program.Signal(SIGKILL));
    program.WaitExit(kStartMs);
    EXPECT_TRUE(last.WaitLast("live/cam/availability", "offline", 60000));
}
