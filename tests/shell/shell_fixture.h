// A main frame on the demo camera with a profile and locks of its own.
#pragma once

#include <QCoreApplication>
#include <QTest>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>

#include "capture_devices.h"
#include "app_record.h"
#include "main_frame.h"
#include "memory_surface.h"
#include "named_mutex.h"
#include "peltar_view.h"

struct TempProfile {
    std::filesystem::path dir;
    std::filesystem::path path;
    TempProfile()
    {
        static int counter = 0;
        dir = std::filesystem::temp_directory_path() /
              ("suvane-shell-" + std::to_string(::getpid()) + "-" + std::to_string(++counter));
        std::filesystem::create_directories(dir);
        path = dir / "Suvane.ini";
    }
    ~TempProfile() { std::filesystem::remove_all(dir); }
    void Write(const std::string& text) const { std::ofstream(path) << text; }
    ProfileFile File() const { return ProfileFile(path.string()); }
    std::string Text() const
    {
        std::ifstream in(path);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
};

// Lock names of this test process only; removed when the fixture goes.
struct TestLockNames {
    std::string frame = "suvane-test-frame-" + std::to_string(::getpid());
    std::string draw = "suvane-test-draw-" + std::to_string(::getpid());
    ~TestLockNames()
    {
        NamedMutex::RemoveName(frame);
        NamedMutex::RemoveName(draw);
    }
};

struct FrameFixture {
    TempProfile profile;
    TestLockNames locks;
    AppRecord app;
    std::unique_ptr<CMainFrame> frame;

    explicit FrameFixture(const std::string& ini = "", DemoCameraMode mode = DemoCameraMode::Only)
    {
        InstallFontSubstitutes();
        SetDemoCameraMode(mode);
        if (!ini.empty())
            profile.Write(ini);
        frame = std::make_unique<CMainFrame>(app, profile.File(), locks.frame, locks.draw);
        View()->SetExitHandler([this](int code) { exitCodes.push_back(code); });
    }
    ~FrameFixture()
    {
        frame.reset();
        SetDemoCameraMode(DemoCameraMode::Auto);
    }
    CPeltarView* View() const { return frame->View(); }
    std::vector<int> exitCodes;
};
