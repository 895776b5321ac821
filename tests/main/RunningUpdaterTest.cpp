// A launcher's wait for the updater holding the lock: it ends when the lock is
// released or the updater's log changes, and only then; what else changes in
// the data folder is no progress. The lock is held here through a descriptor of
// the test's own, as another process's updater holds it.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <functional>

#include "os/FileDescriptor.h"
#include "main/RunningUpdater.h"
#include "support/TempDir.h"

namespace {

using Outcome = RunningUpdater::Outcome;
using std::chrono::milliseconds;

struct Case {
    const char* name;
    bool lockFile;   // the lock file is there
    bool held;       // and an updater holds it
    // What the updater does once the wait is armed.
    std::function<void(const TempDir& dir, FileDescriptor& lock)> move;
    Outcome expected;
};

TEST(RunningUpdater, EndsOnTheReleaseOrOnAChangeToTheUpdatersLogOnly)
{
    const auto nothing = [](const TempDir&, FileDescriptor&) {};
    const Case cases[] = {
        {"no lock file", false, false, nothing, Outcome::Ended},
        {"released before the wait", true, false, nothing, Outcome::Ended},
        {"released during the wait", true, true, [](const TempDir&, FileDescriptor& lock) { lock = FileDescriptor(); },
         Outcome::Ended},
        {"a line in the updater's log", true, true,
         [](const TempDir& dir, FileDescriptor&) { std::ofstream(dir.file("nativeupdaterlog.txt"), std::ios::app) << "x\n"; },
         Outcome::Progressed},
        {"the updater's log touched", true, true,
         [](const TempDir& dir, FileDescriptor&) {
             ::utimensat(AT_FDCWD, dir.file("nativeupdaterlog.txt").c_str(), nullptr, 0);
         },
         Outcome::Progressed},
        {"another file written", true, true,
         [](const TempDir& dir, FileDescriptor&) { std::ofstream(dir.file("nativelog.txt"), std::ios::app) << "x\n"; },
         Outcome::Silent},
        {"the lock file opened and closed by another start", true, true,
         [](const TempDir& dir, FileDescriptor&) {
             FileDescriptor(::open(dir.file("updater.lock").c_str(), O_RDONLY | O_CLOEXEC));
         },
         Outcome::Silent},
        {"nothing", true, true, nothing, Outcome::Silent},
    };
    for (const Case& c : cases) {
        TempDir dir;
        dir.write("nativeupdaterlog.txt", "the updater's first line\n");
        FileDescriptor lock;
        if (c.lockFile) {
            lock = FileDescriptor(::open(dir.file("updater.lock").c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644));
            ASSERT_TRUE(lock.isOpen()) << c.name;
            ASSERT_EQ(::flock(lock.get(), LOCK_EX | LOCK_NB), 0) << c.name;
            if (!c.held) {
                lock = FileDescriptor();
            }
        }
        const RunningUpdater updater(dir.file("updater.lock"), dir.file("nativeupdaterlog.txt"));
        const auto start = std::chrono::steady_clock::now();

        const Outcome outcome = updater.await(milliseconds(500), [&] { c.move(dir, lock); });

        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(static_cast<int>(outcome), static_cast<int>(c.expected)) << c.name;
        if (c.expected == Outcome::Silent) {
            EXPECT_GE(took, milliseconds(500)) << c.name << ": the whole bound";
        }
    }
}

} // namespace
