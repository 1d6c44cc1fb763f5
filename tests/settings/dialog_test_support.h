// Helpers of the dialog tests: a profile in a folder of its own, a lock that counts, and a way
// to work on a modal dialog while its command runs.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTest>
#include <QTimer>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "ports.h"
#include "process_events_until.h"
#include "wait_until.h"
#include "profile_file.h"

struct ScratchProfile {
    std::filesystem::path dir;
    std::filesystem::path path;
    ScratchProfile()
    {
        static int counter = 0;
        dir = std::filesystem::temp_directory_path() /
              ("suvane-settings-" + std::to_string(::getpid()) + "-" + std::to_string(++counter));
        std::filesystem::create_directories(dir);
        path = dir / "Suvane.ini";
    }
    ~ScratchProfile() { std::filesystem::remove_all(dir); }
    ScratchProfile(const ScratchProfile&) = delete;
    ScratchProfile& operator=(const ScratchProfile&) = delete;

    void Write(const std::string& text) const { std::ofstream(path) << text; }
    ProfileFile File() const { return ProfileFile(path.string()); }
    bool Exists() const { return std::filesystem::exists(path); }
    std::string Text() const
    {
        std::ifstream in(path);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
};

// A lock that is always free (or always refused) and counts its use; onRelease runs before
// each release, while the caller still holds it.
struct CountingLock : SyncLock {
    bool refuse = false;
    int waits = 0;
    int releases = 0;
    std::function<void()> onWait;
    std::function<void()> onRelease;
    bool Wait(uint32_t) override
    {
        if (refuse)
            return false;
        ++waits;
        if (onWait)
            onWait();
        return true;
    }
    void Release() override
    {
        if (onRelease)
            onRelease();
        ++releases;
    }
    bool Held() const { return waits > releases; }
};

// The keys of the file in the order of their lines, without values.
inline std::vector<std::string> KeyOrder(const std::string& text)
{
    std::vector<std::string> keys;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (auto eq = line.find('='); eq != std::string::npos)
            keys.push_back(line.substr(0, eq));
    return keys;
}

// Runs command (which shows a modal D) and lets act work on the dialog once it is shown; act
// must close it. A dialog that act leaves open fails the test and is cancelled, and one that
// never closes is cancelled after a minute, so a failing test cannot hang.
template <class D, class R>
R RunWithDialog(std::function<R()> command, std::function<void(D&)> act, bool* seen = nullptr)
{
    WhenShown<D>(std::move(act), seen, 10000);
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [] {
        if (D* dlg = VisibleDialog<D>())
            dlg->reject();
    });
    guard.start(60000);
    return command();
}
