#include "main/ClassArchive.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>

#include "file/LogFile.h"
#include "support/SmallDisk.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;

namespace {

// The decisions with real files: a runtime home of the files the archive
// depends on, two jars, and the VM's part (writing the archive at the
// temporary name) played by the test.
class ClassArchiveTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        mDir.write("runtime/release", "JAVA_VERSION=\"17.0.15\"\n");
        mDir.write("runtime/lib/modules", "modules");
        mDir.write("runtime/lib/server/libjvm.so", "vm");
        mDir.write("runtime/lib/server/classes.jsa", "the runtime's own archive");
        mDir.write("runtime/lib/jli/libjli.dylib", "vm");
        mDir.write("data folder/launcher.jar", "launcher classes");
        mDir.write("game/lib/game.jar", "game classes");
    }

    std::unique_ptr<ClassArchive> archiveFor(const std::vector<std::string>& classPath, const std::string& cache = "")
    {
        return std::make_unique<ClassArchive>(mDir.file("data folder"), cache.empty() ? mDir.file("cache") : cache,
                                              mDir.file("runtime"), classPath, mLog, mOptions);
    }
    std::unique_ptr<ClassArchive> archive() { return archiveFor(classPath()); }
    std::vector<std::string> classPath() const
    {
        return {mDir.file("data folder/launcher.jar"), mDir.file("game/lib/game.jar")};
    }

    // What the VM does: it is created, and at its exit writes the archive at
    // the temporary name.
    static void vmWrites(const ClassArchive& archive, const std::string& bytes = std::string(8192, 'a'))
    {
        archive.vmCreated();
        std::ofstream(archive.temporaryPath(), std::ios::binary | std::ios::trunc) << bytes;
    }

    // A start that writes and records one; the next start's decision.
    ClassArchive::Mode recordedThenNext()
    {
        fs::remove(mDir.file("data folder/classes.jsa.record"));
        const std::unique_ptr<ClassArchive> writing = archive();
        EXPECT_EQ(writing->prepare(), ClassArchive::Mode::Writing) << log();
        writing->vmCreated();
        vmWrites(*writing);
        EXPECT_TRUE(writing->recordWritten()) << log();
        // A start that maps it and ends as a VM ends.
        const std::unique_ptr<ClassArchive> next = archive();
        const ClassArchive::Mode mode = next->prepare();
        next->vmEnded();
        return mode;
    }

    // A start that prepares and whose VM ends as a VM ends.
    static ClassArchive::Mode endedStart(ClassArchive& start)
    {
        const ClassArchive::Mode mode = start.prepare();
        start.vmEnded();
        return mode;
    }

    std::string log() const { return TempDir::read(mDir.file("log.txt")); }
    bool logged(const std::string& line) const { return log().find(line) != std::string::npos; }

    TempDir mDir;
    LogFile mLog{mDir.file("log.txt"), false, false};
    std::vector<std::string> mOptions = {"-Xmx64m"};
};

TEST_F(ClassArchiveTest, AStartWithoutOneWritesItThroughLinksAndTheNextIsOfferedIt)
{
    const std::unique_ptr<ClassArchive> writing = archive();
    ASSERT_EQ(writing->prepare(), ClassArchive::Mode::Writing) << log();
    // The launcher's jar by its link; the game's stays where it is, beside its files.
    EXPECT_EQ(writing->classPath(), mDir.file("cache/0.jar") + ":" + mDir.file("game/lib/game.jar"));
    EXPECT_EQ(writing->vmOptions(),
              std::vector<std::string>({"-XX:ArchiveClassesAtExit=" + mDir.file("data folder/classes.jsa.part"),
                                        "-Xshare:auto", "-Xlog:cds=off", "-Xlog:cds+dynamic=off"}));
    // Links, not copies: the same file as the class path's.
    EXPECT_EQ(fs::hard_link_count(mDir.file("data folder/launcher.jar")), 2u);
    EXPECT_TRUE(fs::equivalent(mDir.file("cache/0.jar"), mDir.file("data folder/launcher.jar")));
    EXPECT_FALSE(fs::exists(mDir.file("cache/1.jar")));
    vmWrites(*writing);
    EXPECT_TRUE(writing->recordWritten()) << log();
    EXPECT_FALSE(writing->recordWritten()) << "only the first call records";
    EXPECT_TRUE(logged("Class archive kept: " + writing->archivePath() + " (8192 bytes)\n")) << log();
    EXPECT_FALSE(fs::exists(writing->temporaryPath()));

    const std::unique_ptr<ClassArchive> next = archive();
    ASSERT_EQ(next->prepare(), ClassArchive::Mode::Offered) << log();
    EXPECT_EQ(next->classPath(), writing->classPath());
    EXPECT_EQ(next->vmOptions(),
              std::vector<std::string>({"-XX:SharedArchiveFile=" + mDir.file("data folder/classes.jsa"),
                                        "-Xshare:auto", "-Xlog:cds=off", "-Xlog:cds+dynamic=off"}));
    EXPECT_TRUE(fs::exists(next->mappedPath())) << "marked while its VM maps it";
    next->vmEnded();
    EXPECT_FALSE(fs::exists(next->mappedPath()));
    EXPECT_EQ(archive()->prepare(), ClassArchive::Mode::Offered) << "a start that ended changes nothing";
}

// A VM that maps a damaged archive dies (SIGBUS) rather than fall back, and a
// record cannot tell every damage: a start that mapped the archive and never
// ended as a VM ends costs the archive, and the start after writes a new one.
TEST_F(ClassArchiveTest, AStartThatMappedItAndNeverEndedCostsTheArchive)
{
    const std::unique_ptr<ClassArchive> writing = archive();
    ASSERT_EQ(writing->prepare(), ClassArchive::Mode::Writing) << log();
    vmWrites(*writing);
    writing->vmEnded();
    ASSERT_EQ(archive()->prepare(), ClassArchive::Mode::Offered) << log();

    const std::unique_ptr<ClassArchive> after = archive();
    EXPECT_EQ(after->prepare(), ClassArchive::Mode::None) << log();
    EXPECT_TRUE(logged("No class archive: the last start that mapped it did not end as a VM ends\n")) << log();
    for (const std::string& gone : {after->archivePath(), after->recordPath(), after->mappedPath()}) {
        EXPECT_FALSE(fs::exists(gone)) << gone;
    }
    EXPECT_EQ(archive()->prepare(), ClassArchive::Mode::Writing) << log();
}

// Whatever differs from what was recorded: the archive goes, this start writes anew.
TEST_F(ClassArchiveTest, AnyChangeSinceTheRecordMakesANewArchive)
{
    struct Change {
        const char* what;
        std::function<void()> make;
    };
    const auto later = [](const std::string& path) {
        fs::last_write_time(path, fs::last_write_time(path) + std::chrono::seconds(5));
    };
    const std::vector<Change> changes = {
        {"a jar's bytes", [&] { mDir.write("game/lib/game.jar", "other classes"); }},
        {"a jar's time", [&] { later(mDir.file("game/lib/game.jar")); }},
        {"the runtime's release", [&] { mDir.write("runtime/release", "JAVA_VERSION=\"17.0.16\"\n"); }},
        {"the VM library", [&] { later(mDir.file("runtime/lib/server/libjvm.so")); }},
        {"the runtime's modules", [&] { later(mDir.file("runtime/lib/modules")); }},
        {"a link replaced", [&] {
             fs::remove(mDir.file("cache/0.jar"));
             fs::copy_file(mDir.file("data folder/launcher.jar"), mDir.file("cache/0.jar"));
         }},
        {"a link gone", [&] { fs::remove(mDir.file("cache/0.jar")); }},
        {"another VM option", [&] { mOptions = {"-Xmx64m", "-XX:-UseCompressedOops"}; }},
        {"an option changed", [&] { mOptions = {"-Xmx65m", "-XX:-UseCompressedOops"}; }},
        {"an option with a line end", [&] { mOptions = {"-Xmx65m", "-XX:-UseCompressedOops\n"}; }},
        {"the archive rewritten", [&] { later(mDir.file("data folder/classes.jsa")); }},
        {"the archive cut short", [&] { fs::resize_file(mDir.file("data folder/classes.jsa"), 4096); }},
        {"the archive gone", [&] { fs::remove(mDir.file("data folder/classes.jsa")); }},
        {"the record cut short",
         [&] {
             const std::string path = mDir.file("data folder/classes.jsa.record");
             fs::resize_file(path, fs::file_size(path) - 10);
         }},
        {"the record lengthened", [&] { std::ofstream(mDir.file("data folder/classes.jsa.record"), std::ios::app) << "x\n"; }},
    };
    for (const Change& change : changes) {
        ASSERT_NE(recordedThenNext(), ClassArchive::Mode::None) << change.what << "\n" << log();
        change.make();
        const std::unique_ptr<ClassArchive> next = archive();
        EXPECT_EQ(next->prepare(), ClassArchive::Mode::Writing) << change.what << "\n" << log();
        EXPECT_FALSE(fs::exists(next->archivePath())) << change.what;
        EXPECT_FALSE(fs::exists(next->recordPath())) << change.what;
        EXPECT_TRUE(fs::is_regular_file(mDir.file("cache/0.jar")))
            << change.what;
        vmWrites(*next);
        EXPECT_TRUE(next->recordWritten()) << change.what << "\n" << log();
        EXPECT_EQ(endedStart(*archive()), ClassArchive::Mode::Offered) << change.what << "\n" << log();
    }
}

// Only an archive the VM wrote and closed, for the class path it started
// with, is kept; anything else is removed, and the next start writes anew.
TEST_F(ClassArchiveTest, AnArchiveNotKnownWholeIsNeverKept)
{
    struct Case {
        const char* what;
        std::function<void(const ClassArchive&)> duringTheGame;
        const char* logged;
    };
    int held = -1;
    const std::vector<Case> cases = {
        {"none written",
         [](const ClassArchive& archive) {
             archive.vmCreated();
             fs::remove(archive.temporaryPath());
         },
         "Class archive not kept: the VM wrote none\n"},
        {"empty", [](const ClassArchive& archive) { vmWrites(archive, ""); }, "Class archive not kept: the VM wrote none\n"},
        {"still open for writing",
         [&held](const ClassArchive& archive) {
             vmWrites(archive);
             held = ::open(archive.temporaryPath().c_str(), O_WRONLY | O_CLOEXEC);
         },
         "Class archive not kept: the VM has not closed it\n"},
        {"the jar updated while the game ran",
         [this](const ClassArchive& archive) {
             vmWrites(archive);
             mDir.write("data folder/launcher.jar", "newer launcher classes");
         },
         "Class archive not kept: the runtime or the class path changed meanwhile\n"},
    };
    for (const Case& c : cases) {
        const std::unique_ptr<ClassArchive> writing = archive();
        ASSERT_EQ(writing->prepare(), ClassArchive::Mode::Writing) << c.what << "\n" << log();
        c.duringTheGame(*writing);
        EXPECT_FALSE(writing->recordWritten()) << c.what;
        EXPECT_TRUE(logged(c.logged)) << c.what << "\n" << log();
        if (held >= 0) {
            ::close(held);
            held = -1;
        }
        EXPECT_FALSE(fs::exists(writing->temporaryPath())) << c.what;
        EXPECT_FALSE(fs::exists(writing->archivePath())) << c.what;
        EXPECT_FALSE(fs::exists(writing->recordPath())) << c.what;
        const std::unique_ptr<ClassArchive> next = archive();
        EXPECT_EQ(next->prepare(), ClassArchive::Mode::Writing) << c.what;
        next->vmCreated();
    }
}

// A start that cannot have the archive runs as without one: the class path
// as given, no options, and nothing left behind.
TEST_F(ClassArchiveTest, WhereTheArchiveCannotBeHadTheStartIsAsEver)
{
    struct Case {
        const char* what;
        std::vector<std::string> classPath;
        std::string cache;
        std::function<void()> make;
        const char* logged;
    };
    const std::vector<Case> cases = {
        {"a blank in the cache folder", classPath(), mDir.file("the cache"), [] {},
         "No class archive: the VM cannot take the class path from "},
        {"a letter the VM escapes in the cache folder", classPath(), mDir.file("caché"), [] {},
         "No class archive: the VM cannot take the class path from "},
        {"a folder in the class path", {mDir.file("game/lib")}, "", [] {},
         "No class archive: the runtime or the class path cannot be read\n"},
        {"a missing jar", {mDir.file("game/lib/none.jar")}, "", [] {},
         "No class archive: the runtime or the class path cannot be read\n"},
        {"a runtime without its release file", classPath(), "", [this] { fs::remove(mDir.file("runtime/release")); },
         "No class archive: the runtime or the class path cannot be read\n"},
        {"a runtime without an archive of its own", classPath(), "",
         [this] { fs::remove(mDir.file("runtime/lib/server/classes.jsa")); },
         "No class archive: the runtime has no class archive of its own to build on\n"},
        {"the cache folder is a file", classPath(), "", [this] { mDir.write("cache", "a file"); },
         "No class archive: the class path cannot be linked into "},
        {"the temporary name is a folder", classPath(), "",
         [this] { fs::create_directories(mDir.file("data folder/classes.jsa.part/inside")); },
         "No class archive: it cannot be written to "},
    };
    for (const Case& c : cases) {
        c.make();
        const std::unique_ptr<ClassArchive> start = archiveFor(c.classPath, c.cache);
        EXPECT_EQ(start->prepare(), ClassArchive::Mode::None) << c.what << "\n" << log();
        EXPECT_TRUE(logged(c.logged)) << c.what << "\n" << log();
        std::string given;
        for (const std::string& entry : c.classPath) {
            given += (given.empty() ? "" : ":") + entry;
        }
        EXPECT_EQ(start->classPath(), given) << c.what;
        EXPECT_TRUE(start->vmOptions().empty()) << c.what;
        EXPECT_FALSE(start->recordWritten()) << c.what;
        EXPECT_FALSE(fs::exists(start->recordPath())) << c.what;
        mDir.write("runtime/release", "JAVA_VERSION=\"17.0.15\"\n");
        mDir.write("runtime/lib/server/classes.jsa", "the runtime's own archive");
        fs::remove_all(mDir.file("cache"));
        fs::remove_all(mDir.file("data folder/classes.jsa.part"));
    }
}

// A VM that cannot load the runtime's own archive is not created when it is
// to write one, and that ends the process: after such a start the same
// runtime and class path are not tried again, another one is.
TEST_F(ClassArchiveTest, AStartWhoseVmNeverRanStopsTheTrialsForItsRuntimeAndClassPath)
{
    ASSERT_EQ(archive()->prepare(), ClassArchive::Mode::Writing) << log();
    // The process ended in the VM's creation.

    EXPECT_EQ(archive()->prepare(), ClassArchive::Mode::None);
    EXPECT_TRUE(logged("No class archive: the last start that was to write one ended before its VM ran\n")) << log();
    EXPECT_FALSE(fs::exists(mDir.file("data folder/classes.jsa.part")));
    const std::unique_ptr<ClassArchive> again = archive();
    EXPECT_EQ(again->prepare(), ClassArchive::Mode::None);
    EXPECT_TRUE(logged("No class archive: its VM did not start with one for this runtime and class path\n")) << log();
    EXPECT_EQ(again->classPath(), classPath()[0] + ":" + classPath()[1]);

    mDir.write("game/lib/game.jar", "the next build");
    const std::unique_ptr<ClassArchive> updated = archive();
    EXPECT_EQ(updated->prepare(), ClassArchive::Mode::Writing) << log();
    vmWrites(*updated);
    EXPECT_TRUE(updated->recordWritten()) << log();
    EXPECT_EQ(endedStart(*archive()), ClassArchive::Mode::Offered) << log();
}

// Across file systems a link cannot be made: a copy stands in for it.
TEST_F(ClassArchiveTest, AJarOnAnotherFileSystemIsCopied)
{
    if (!fs::is_directory("/dev/shm")) {
        GTEST_SKIP() << "no second file system at /dev/shm";
    }
    char folder[] = "/dev/shm/larkspire-archive-XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    // A data folder there, its path with a blank as it has.
    const std::string data = std::string(folder) + "/data folder";
    fs::create_directories(data);
    const std::string jar = data + "/launcher.jar";
    std::ofstream(jar) << "launcher classes";
    const auto archiveThere = [&] {
        return std::make_unique<ClassArchive>(data, mDir.file("cache"), mDir.file("runtime"),
                                              std::vector<std::string>{jar}, mLog, mOptions);
    };
    const std::unique_ptr<ClassArchive> writing = archiveThere();
    EXPECT_EQ(writing->prepare(), ClassArchive::Mode::Writing) << log();
    EXPECT_EQ(TempDir::read(mDir.file("cache/0.jar")), "launcher classes");
    vmWrites(*writing);
    EXPECT_TRUE(writing->recordWritten()) << log();
    EXPECT_EQ(endedStart(*archiveThere()), ClassArchive::Mode::Offered) << log();
    fs::remove_all(folder);
}

// An archive the VM cannot finish writing ends the process with an error: a
// folder without room for one gets none.
TEST_F(ClassArchiveTest, AFolderWithoutRoomGetsNoArchive)
{
    ClassArchive::Mode mode = ClassArchive::Mode::Writing;
    // The small disk hides what the folder held: the class path lies elsewhere.
    SmallDisk::run(mDir.file("data folder"), 1024 * 1024,
                   [&] { mode = archiveFor({mDir.file("game/lib/game.jar")})->prepare(); });
    if (mode == ClassArchive::Mode::Writing) {
        GTEST_SKIP() << "the small disk is a size limit here, not a file system the archive's check sees";
    }
    EXPECT_EQ(mode, ClassArchive::Mode::None);
    EXPECT_TRUE(logged("No class archive: too little room in " + mDir.file("data folder") + "\n")) << log();
}

} // namespace
