#include "main/UpdaterLock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <memory>

#include "support/TempDir.h"
#include "support/Unprivileged.h"

namespace fs = std::filesystem;

namespace {

// Another process's hold on the file: its own open file description, made
// with plain system calls.
class OtherHolder {
public:
    OtherHolder(const std::string& path, int operation)
        : mDescriptor(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644))
    {
        mHeld = mDescriptor >= 0 && ::flock(mDescriptor, operation | LOCK_NB) == 0;
    }
    ~OtherHolder()
    {
        if (mDescriptor >= 0) {
            ::close(mDescriptor);
        }
    }
    OtherHolder(const OtherHolder&) = delete;
    OtherHolder& operator=(const OtherHolder&) = delete;
    bool held() const { return mHeld; }

private:
    int mDescriptor;
    bool mHeld = false;
};

TEST(UpdaterLock, OneHolderAtATimeAndFreeAgainWhenItGoes)
{
    TempDir dir;
    const std::string path = dir.file("updater.lock");
    {
        const UpdaterLock first(path);
        EXPECT_EQ(first.state(), UpdaterLock::State::Held);
        EXPECT_TRUE(fs::exists(path));
        const UpdaterLock second(path);
        EXPECT_EQ(second.state(), UpdaterLock::State::Busy);
        EXPECT_EQ(second.openError(), 0);
        EXPECT_TRUE(UpdaterLock::isHeldByAnUpdater(path));
    }
    EXPECT_FALSE(UpdaterLock::isHeldByAnUpdater(path));
    // The probe's own shared lock went with it.
    EXPECT_EQ(UpdaterLock(path).state(), UpdaterLock::State::Held);
}

struct ProbeCase {
    const char* name;
    bool fileExists;
    int otherHold; // 0: none, else LOCK_EX or LOCK_SH
    bool held;
};

TEST(UpdaterLock, TheLaunchersProbeSeesOnlyAnExclusiveHolderAndCreatesNothing)
{
    const ProbeCase cases[] = {
        {"no lock file", false, 0, false},
        {"nobody holds it", true, 0, false},
        {"another probe or reader holds it shared", true, LOCK_SH, false},
        {"an updater holds it", true, LOCK_EX, true},
    };
    for (const ProbeCase& c : cases) {
        TempDir dir;
        const std::string path = dir.file("updater.lock");
        if (c.fileExists) {
            dir.write("updater.lock", "");
        }
        std::unique_ptr<OtherHolder> other;
        if (c.otherHold != 0) {
            other = std::make_unique<OtherHolder>(path, c.otherHold);
            ASSERT_TRUE(other->held()) << c.name;
        }
        EXPECT_EQ(UpdaterLock::isHeldByAnUpdater(path), c.held) << c.name;
        EXPECT_EQ(fs::exists(path), c.fileExists) << c.name;
    }
}

struct OpenCase {
    const char* name;
    bool fileExists;   // created by this process, then made read-only
    bool folderLocked; // the folder read-only
    UpdaterLock::State state;
    int error;
};

// An updater run by another user (or as root) may leave a lock file this user
// cannot write: it still locks. A folder where the file cannot be made at all
// gives Unavailable, never Busy, so the caller can decide to go on.
TEST(UpdaterLock, AReadOnlyLockFileStillLocksAndAnUnopenableOneIsUnavailable)
{
    const OpenCase cases[] = {
        {"read-only file", true, false, UpdaterLock::State::Held, 0},
        {"read-only file in a read-only folder", true, true, UpdaterLock::State::Held, 0},
        {"no file in a read-only folder", false, true, UpdaterLock::State::Unavailable, EACCES},
    };
    for (const OpenCase& c : cases) {
        TempDir dir;
        fs::permissions(dir.path(), fs::perms::all, fs::perm_options::replace);
        const std::string folder = dir.file("larkspire");
        fs::create_directories(folder);
        const std::string path = folder + "/updater.lock";
        if (c.fileExists) {
            dir.write("larkspire/updater.lock", "");
            fs::permissions(path, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read,
                            fs::perm_options::replace);
        }
        fs::permissions(folder, c.folderLocked ? fs::perms::owner_read | fs::perms::owner_exec | fs::perms::others_read |
                                                     fs::perms::others_exec
                                               : fs::perms::all,
                        fs::perm_options::replace);
        EXPECT_TRUE(runUnprivileged([&] {
            const UpdaterLock lock(path);
            return lock.state() == c.state && lock.openError() == c.error;
        })) << c.name;
        fs::permissions(folder, fs::perms::all, fs::perm_options::replace);
    }

    const UpdaterLock missingFolder("/nonexistent-larkspire-folder/updater.lock");
    EXPECT_EQ(missingFolder.state(), UpdaterLock::State::Unavailable);
    EXPECT_EQ(missingFolder.openError(), ENOENT);
}

// A link at the lock's name is refused, whether it leads to a file or to
// nowhere: through it the create would make a file outside the data folder.
TEST(UpdaterLock, ALinkAtTheLocksNameIsRefusedAndCreatesNothing)
{
    TempDir dir;
    const std::string existing = dir.write("outside/existing", "victim");
    const std::string nowhere = dir.file("outside/nowhere");
    for (const std::string& target : {existing, nowhere}) {
        const std::string path = dir.file("updater.lock");
        fs::remove(path);
        fs::create_symlink(target, path);
        const UpdaterLock lock(path);
        EXPECT_EQ(lock.state(), UpdaterLock::State::Unavailable) << target;
        EXPECT_EQ(lock.openError(), ELOOP) << target;
    }
    EXPECT_FALSE(fs::exists(nowhere));
    EXPECT_EQ(TempDir::read(existing), "victim");
}

} // namespace
