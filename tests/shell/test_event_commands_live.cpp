// The event commands of the running program on the demo camera: what each command's
// replacements name, the notices of commands that fail or are skipped (boxes that block
// nothing), the bound on commands that never end, and their end with the program.
#include "wait_until.h"
#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QTimer>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "avi_probe.h"
#include "command_record.h"
#include "clip_file.h"
#include "event_command.h"
#include "event_log.h"
#include "shell_fixture.h"

namespace fs = std::filesystem;

namespace {

// Empty fields in front or between are kept: "|/c/x||exists" gives "", "/c/x", "", "exists".
// getline yields no field after a final separator, so short lines are padded to four and v[0] to
// v[3] can be read without a check.
std::vector<std::string> Fields(const std::string& line)
{
    std::vector<std::string> fields;
    std::stringstream in(line);
    for (std::string field; std::getline(in, field, '|');)
        fields.push_back(field);
    while (fields.size() < 4)
        fields.emplace_back();
    return fields;
}

// The children of this process that run exactly the words of command (NUL-separated in /proc).
std::vector<int> ChildrenRunning(const std::string& cmdline)
{
    // /proc has a folder named by number for each process. One may end during the scan; its stat
    // then reads as empty, has no ')' and is passed over.
    std::vector<int> pids;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::ifstream statIn(entry.path() / "stat");
        std::string stat((std::istreambuf_iterator<char>(statIn)), {});
        // The command name stands in parentheses and may itself hold spaces or ')', so parsing
        // starts after the last one: from "12 (a) b) S 7" remain the state S and the parent 7.
        const size_t close = stat.rfind(')');
        if (close == std::string::npos)
            continue;
        std::istringstream rest(stat.substr(close + 1));
        char state = 0;
        int parent = 0;
        rest >> state >> parent;
        std::ifstream cmdIn(entry.path() / "cmdline");
        const std::string words((std::istreambuf_iterator<char>(cmdIn)), {});
        // A zombie has already ended and doesn't count. Only direct children match, so a command
        // started through an intermediate shell would not be found.
        if (parent == ::getpid() && state != 'Z' && words == cmdline)
            pids.push_back(std::stoi(name));
    }
    return pids;
}

TEST(EventCommandsLive, StartCommandNamesTheClipBeingWrittenAndEndCommandTheFinishedOne)
{
    TempDir clips("live-commands");
    TempDir tools("live-commands-tools");
    // Each script writes its three arguments and whether the first file named exists now.
    auto writeScript = [&](const std::string& name, const std::string& out) {
        const std::string path = tools / name;
        // The script tests its first argument, or the second if the first is empty: the clip being
        // written at an event's start, the finished one at its end. It appends, so each run leaves
        // one line.
        std::ofstream(path) << "#!/bin/sh\nf=\"$1\"; [ -n \"$f\" ] || f=\"$2\"\n"
                            << "if [ -e \"$f\" ]; then e=exists; else e=missing; fi\n"
                            << "printf '%s|%s|%s|%s\\n' \"$1\" \"$2\" \"$3\" \"$e\" >> '" << out << "'\n";
        fs::permissions(path, fs::perms::owner_all);
        return path;
    };
    const std::string started = tools / "started", ended = tools / "ended";
    // The spaces in the script names make the quotes in the profile's command lines necessary, so
    // splitting into words is tested too.
    const std::string onStart = writeScript("on start.sh", started), onEnd = writeScript("on end.sh", ended);
    FrameFixture f("[Config]\nAutoCapt=1\nAutoCaptMethod=0\nThresholdObjectNumber=1\nCaptureTime=2\nAutoCaptDir=" +
                   clips.Path().string() + "\nOnEventStart=\"" + onStart + "\" %f %F %p\nOnEventEnd=\"" + onEnd +
                   "\" %f %F %p\n");
    f.View()->OnInitialUpdate();
    f.frame->show();
    const std::string log = EventLogPath(clips.Path().string());
    // The scripts are processes of their own and may finish after the event is logged, so the log
    // and the end script's output are both waited for.
    ASSERT_TRUE(WaitUntil([&] { return ReadEventLog(log).size() >= 2 && FileLines(ended).size() >= 2; }, 60000));
    f.frame->close();

    const std::vector<EventRecord> events = ReadEventLog(log);
    std::vector<std::string> finals, writing;
    for (const EventRecord& e : events) {
        finals.push_back(clips / e.clip);
        writing.push_back(UnfinishedClipPath(clips / e.clip));
    }
    const std::vector<std::string> starts = FileLines(started), ends = FileLines(ended);
    ASSERT_GE(starts.size(), 2u);
    // A start line may match the unfinished name of any logged event, whereas end line i below
    // must belong to event i, so the end commands have to report in the log's order.
    for (const std::string& line : starts) {
        SCOPED_TRACE(line);
        const std::vector<std::string> v = Fields(line);
        EXPECT_EQ(v[0], "") << "%f: the final name does not exist yet";
        EXPECT_NE(std::find(writing.begin(), writing.end(), v[1]), writing.end()) << "%F: the clip being written";
        EXPECT_EQ(v[2], "") << "%p: no picture yet";
        EXPECT_EQ(v[3], "exists");
    }
    ASSERT_GE(ends.size(), 2u);
    for (size_t i = 0; i < ends.size(); ++i) {
        SCOPED_TRACE(ends[i]);
        const std::vector<std::string> v = Fields(ends[i]);
        // Stops the test before finals[i] and events[i] are read past their end.
        ASSERT_LT(i, events.size());
        EXPECT_EQ(v[0], finals[i]);
        EXPECT_EQ(v[1], "") << "%F: nothing is written any more";
        EXPECT_EQ(v[2], clips / events[i].picture);
        EXPECT_EQ(v[3], "exists");
    }
}

TEST(EventCommandsLive, CommandsThatNeverEndAreBoundedToldWithoutBlockingAndEndWithTheProgram)
{
    TempDir clips("live-commands-hang");
    FrameFixture f("[Config]\nAutoCapt=1\nAutoCaptMethod=0\nThresholdObjectNumber=1\nCaptureTime=1\nAutoCaptDir=" +
                   clips.Path().string() + "\nOnEventStart=sleep 3600\nOnEventEnd=false\n");
    // A modal box would stop this thread in its own loop: any that opens is noted and closed.
    int modalBoxes = 0;
    QTimer closeModal;
    // Timers keep firing inside a modal box's own loop, so this closes the box and the test goes
    // on to fail on the count instead of hanging.
    QObject::connect(&closeModal, &QTimer::timeout, [&] {
        if (QWidget* modal = QApplication::activeModalWidget()) {
            ++modalBoxes;
            modal->close();
        }
    });
    closeModal.start(50);
    constexpr int kLimit = 2;   // fewer events to wait for than with the program's bound
    // Set before the view starts, so it holds from the first event. Two sleeps fill it, and a
    // later start command is skipped, which raises the notice awaited below.
    f.frame->EventCommands().SetMaxRunning(kLimit);
    f.View()->OnInitialUpdate();
    f.frame->show();

    const std::string hang = std::string(kEventCommandCondition) + " sleep 3600";
    const std::string fails = std::string(kEventCommandCondition) + " false";
    ConditionNotices& notices = f.View()->Notices();
    ASSERT_TRUE(WaitUntil([&] { return notices.IsActive(hang) && notices.IsActive(fails); }, 90000));
    for (const std::string& condition : {hang, fails}) {
        SCOPED_TRACE(condition);
        QMessageBox* box = notices.Box(condition);
        ASSERT_NE(box, nullptr);
        EXPECT_TRUE(box->isVisible());
        EXPECT_FALSE(box->isModal());
    }
    EXPECT_EQ(notices.Box(hang)->text().toStdString(), CommandSkippedText("sleep 3600", kLimit));
    EXPECT_EQ(notices.Box(fails)->text().toStdString(), CommandFailedText("false", 1));
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_EQ(modalBoxes, 0);

    // The literal is split because "\03600" would be read as the octal escape \036 followed by
    // "00". The length 11 is 5 + 1 + 4 + 1; without it the string would end at the first NUL.
    const std::vector<int> sleeping = ChildrenRunning(std::string("sleep\0" "3600\0", 11));
    // Counting the real processes shows that the skipped command was never started, beyond what
    // the program's own list says.
    EXPECT_EQ(sleeping.size(), static_cast<size_t>(kLimit));
    EXPECT_EQ(f.frame->EventCommands().Running().size(), static_cast<size_t>(kLimit));

    // The window closes with the boxes open, and the commands end with it.
    EXPECT_TRUE(f.frame->close());
    EXPECT_FALSE(f.frame->isVisible());
    // Looked at right after close returns, with no waiting: the sleeps must have been ended by
    // then, not some time later.
    EXPECT_TRUE(ChildrenRunning(std::string("sleep\0" "3600\0", 11)).empty());
    EXPECT_EQ(modalBoxes, 0);
}

}  // namespace
