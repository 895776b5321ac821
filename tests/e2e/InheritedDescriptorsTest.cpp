// The programs the launcher and the updater start (the updater at the
// hand-over, the application after the update) receive descriptors 0, 1 and 2
// only: not the log, the updater lock, a transfer's socket, nor anything else
// either program holds at that moment.

#include <filesystem>
#include <fstream>

#include "FlowFixture.h"
#include "support/DescriptorListing.h"

namespace fs = std::filesystem;

namespace {

class InheritedDescriptors : public FlowFixture {
protected:
    // Puts a lister where `program` is; returns where its report appears.
    std::string replaceWithLister(const std::string& program)
    {
        const std::string report = mDir.file("descriptors-" + fs::path(program).filename().string() + ".txt");
        fs::remove(program);
        std::ofstream(program) << DescriptorListing::script(report);
        fs::permissions(program, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                     fs::perms::others_read | fs::perms::others_exec);
        return report;
    }

    void expectOnlyTheStandardDescriptors(const ChildResult& result, const std::string& report)
    {
        ASSERT_FALSE(result.timedOut) << result.output;
        const std::string listing = TempDir::read(report);
        ASSERT_FALSE(listing.empty()) << "the program was not started\n" << result.output;
        EXPECT_EQ(DescriptorListing::inherited(listing), (std::set<int>{0, 1, 2})) << listing;
    }
};

} // namespace

TEST_F(InheritedDescriptors, TheUpdaterTheLauncherHandsOverTo)
{
    installBundle();
    serveRelease(); // the jar is missing: the launcher hands over
    const std::string report = replaceWithLister(updater());

    expectOnlyTheStandardDescriptors(runLauncher({}), report);
}

TEST_F(InheritedDescriptors, TheApplicationTheUpdaterStartsAgain)
{
    installBundle();
    installJar(mRelease.jar);
    serveRelease(); // everything is current: the updater goes straight to the relaunch
    const std::string lister = mDir.file("Lister.app/Contents/MacOS/lister");
    fs::create_directories(fs::path(lister).parent_path());
    const std::string report = replaceWithLister(lister);

    const ChildResult result = runUpdater({"--nativePath", mDir.file("Lister.app"), "--nativeStartupPath", contents(),
                                           "--nativeExecutable", launcher()});

    expectOnlyTheStandardDescriptors(result, report);
    EXPECT_TRUE(contains(updaterLog(), "Starting application: " + mDir.file("Lister.app") + "\n")) << updaterLog();
}
