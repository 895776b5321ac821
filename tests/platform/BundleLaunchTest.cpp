#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "file/LogFile.h"
#include "platform/PlatformOSX.h"
#include "support/DescriptorListing.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;

namespace {

// Bundles whose programs report how they were started: their own name, their
// session id and their arguments, one per line, into "<bundle>/started.txt"
// (written elsewhere and renamed, so a half-written report is never read).
class BundleLaunchTest : public ::testing::Test {
protected:
    BundleLaunchTest()
        : mLog(mDir.file("log.txt"), false, true)
        , mPlatform(mLog)
    {
    }

    std::string bundle(const std::string& name) const { return mDir.file(name); }

    void addProgram(const std::string& bundleName, const std::string& program)
    {
        writeProgram(bundleName + "/Contents/MacOS/" + program, program, bundle(bundleName) + "/started.txt");
    }

    void writeProgram(const std::string& relative, const std::string& name, const std::string& report)
    {
        const std::string path = mDir.write(relative, "#!/bin/sh\n"
                                                      "{ echo " + name + "; cut -d' ' -f6 /proc/$$/stat; printf '%s\\n' \"$@\"; } > '" +
                                                          report + ".part'\n"
                                                                   "mv '" + report + ".part' '" + report + "'\n");
        ::chmod(path.c_str(), 0755);
    }

    void addPlist(const std::string& bundleName, const std::string& executable)
    {
        mDir.write(bundleName + "/Contents/Info.plist",
                   "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
                   "\t<key>CFBundleName</key>\n\t<string>Larkspire</string>\n"
                   "\t<key>CFBundleExecutable</key>\n\t<string>" + executable + "</string>\n</dict>\n</plist>\n");
    }

    // The report of the started program; "" when none came within ten seconds.
    std::string waitForReport(const std::string& bundleName) const
    {
        const std::string report = bundle(bundleName) + "/started.txt";
        for (int i = 0; i < 1000 && !fs::exists(report); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return TempDir::read(report);
    }

    TempDir mDir;
    LogFile mLog;
    PlatformOSX mPlatform;
};

std::string sessionLine()
{
    return std::to_string(::getsid(0));
}

} // namespace

TEST_F(BundleLaunchTest, StartsThePlistExecutableDetachedWithTheArguments)
{
    addProgram("Larkspire Updater.app", "nativeUpdater");
    addProgram("Larkspire Updater.app", "helper");
    addPlist("Larkspire Updater.app", "nativeUpdater");
    ASSERT_TRUE(mPlatform.launchBundle(bundle("Larkspire Updater.app"),
                                       {"--nativePath", "/A b.app", "", "--workDir", "rel dir"}));
    const std::string report = waitForReport("Larkspire Updater.app");
    ASSERT_FALSE(report.empty()) << "the program did not start";
    const std::string first = report.substr(0, report.find('\n'));
    std::string rest = report.substr(first.size() + 1);
    const std::string session = rest.substr(0, rest.find('\n'));
    rest = rest.substr(session.size() + 1);
    EXPECT_EQ(first, "nativeUpdater");
    EXPECT_NE(session, sessionLine()) << "runs in a session of its own";
    EXPECT_EQ(rest, "--nativePath\n/A b.app\n\n--workDir\nrel dir\n");
}

TEST_F(BundleLaunchTest, WithoutPlistTheOnlyExecutableIsStarted)
{
    addProgram("A.app", "launcher");
    mDir.write("A.app/Contents/MacOS/README", "not executable");
    ASSERT_TRUE(mPlatform.launchBundle(bundle("A.app"), {}));
    const std::string report = waitForReport("A.app");
    EXPECT_EQ(report.substr(0, report.find('\n')), "launcher");
}

TEST_F(BundleLaunchTest, RefusesWhatCannotBeStartedSafely)
{
    addProgram("Two.app", "one");
    addProgram("Two.app", "two");
    EXPECT_FALSE(mPlatform.launchBundle(bundle("Two.app"), {})) << "two executables and no plist";

    addProgram("Outside.app", "launcher");
    writeProgram("Outside.app/Contents/evil", "evil", bundle("Outside.app") + "/started.txt");
    addPlist("Outside.app", "../evil");
    EXPECT_FALSE(mPlatform.launchBundle(bundle("Outside.app"), {})) << "plist name leading out of MacOS";

    addProgram("Missing.app", "launcher");
    addPlist("Missing.app", "other");
    EXPECT_FALSE(mPlatform.launchBundle(bundle("Missing.app"), {})) << "plist names a missing program";

    EXPECT_FALSE(mPlatform.launchBundle(bundle("Nothing.app"), {})) << "no bundle";

    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    for (const char* name : {"Two.app", "Outside.app", "Missing.app"}) {
        EXPECT_FALSE(fs::exists(bundle(name) + "/started.txt")) << name << " started something";
    }
}

// The detached start (the hand-over to the updater, the updater's relaunch)
// passes on nothing but 0, 1 and 2: not the log, not a descriptor some library
// left inheritable.
TEST_F(BundleLaunchTest, TheStartedProgramReceivesOnlyTheStandardDescriptors)
{
    LogFile log(mDir.file("nativelog.txt"), false, false);
    log << "written" << std::endl;
    const DescriptorListing::InheritableDescriptor inheritable;
    ASSERT_GE(inheritable.get(), 0);
    const std::string report = bundle("Lister.app") + "/started.txt";
    const std::string program = mDir.write("Lister.app/Contents/MacOS/lister", DescriptorListing::script(report));
    ASSERT_EQ(::chmod(program.c_str(), 0755), 0);
    ASSERT_TRUE(mPlatform.launchBundle(bundle("Lister.app"), {"--nativePath", "x"}));
    const std::string listing = waitForReport("Lister.app");
    ASSERT_FALSE(listing.empty()) << "the program did not start";
    EXPECT_EQ(DescriptorListing::inherited(listing), (std::set<int>{0, 1, 2})) << listing;
}
