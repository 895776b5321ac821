#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#include "file/LogFile.h"
#include "platform/PlatformOSX.h"
#include "settings/BundleInfo.h"
#include "support/ChildWatch.h"
#include "support/DescriptorListing.h"
#include "support/PublisherKey.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;

namespace {

// Bundles whose programs report how they were started: their own name, their
// session id and their arguments, one per line, into "<bundle>/started.txt".
// Each start is followed to the end of what it started, so a report is complete
// when it is read, and a refusal is seen to have started nothing at all.
class BundleLaunchTest : public ::testing::Test {
protected:
    BundleLaunchTest()
        : mLog(mDir.file("log.txt"), false, true)
        , mPlatform(mLog, BundleInfo::kDefaultDataFolder)
    {
    }

    std::string bundle(const std::string& name) const { return mDir.file(name); }

    void addProgram(const std::string& bundleName, const std::string& program)
    {
        writeProgram(bundleName + "/Contents/MacOS/" + program, program, bundle(bundleName) + "/started.txt");
    }

    void writeProgram(const std::string& relative, const std::string& name, const std::string& report)
    {
        const std::string path = mDir.write(relative, "#!/bin/sh\n{ echo " + name +
                                                          "; cut -d' ' -f6 /proc/$$/stat; printf '%s\\n' \"$@\"; } > '" +
                                                          report + "'\n");
        ::chmod(path.c_str(), 0755);
    }

    // Written by Python's plistlib, in XML or binary form.
    void addPlist(const std::string& bundleName, const std::string& executable, bool binary = false)
    {
        fs::create_directories(bundle(bundleName) + "/Contents");
        PublisherKey::plist(bundle(bundleName) + "/Contents/Info.plist",
                            R"({"CFBundleName": "Larkspire", "CFBundleExecutable": ")" + executable + "\"}", binary);
    }

    // launchBundle's answer, once everything it started has ended (at most ten
    // seconds); `started` says how many programs that was.
    bool launch(const std::string& bundleName, const std::vector<std::string>& arguments, size_t& started)
    {
        const ChildWatch children;
        const bool answer = mPlatform.launchBundle(bundle(bundleName), arguments);
        started = children.started().size();
        EXPECT_TRUE(children.reapStarted(10)) << bundleName << ": the started program did not end";
        return answer;
    }

    std::string report(const std::string& bundleName) const
    {
        return TempDir::read(bundle(bundleName) + "/started.txt");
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

// Whichever form the plist has, its CFBundleExecutable is the program, though
// Contents/MacOS holds another.
TEST_F(BundleLaunchTest, StartsThePlistExecutableDetachedWithTheArguments)
{
    for (const bool binary : {false, true}) {
        const std::string name = binary ? "Binary Updater.app" : "Larkspire Updater.app";
        addProgram(name, "nativeUpdater");
        addProgram(name, "helper");
        addPlist(name, "nativeUpdater", binary);
        size_t started = 0;
        ASSERT_TRUE(launch(name, {"--nativePath", "/A b.app", "", "--workDir", "rel dir"}, started)) << name;
        EXPECT_EQ(started, 1u) << name;
        const std::string text = report(name);
        ASSERT_FALSE(text.empty()) << name << ": the program did not start";
        const std::string first = text.substr(0, text.find('\n'));
        std::string rest = text.substr(first.size() + 1);
        const std::string session = rest.substr(0, rest.find('\n'));
        rest = rest.substr(session.size() + 1);
        EXPECT_EQ(first, "nativeUpdater") << name;
        EXPECT_NE(session, sessionLine()) << name << " runs in a session of its own";
        EXPECT_EQ(rest, "--nativePath\n/A b.app\n\n--workDir\nrel dir\n") << name;
    }
}

TEST_F(BundleLaunchTest, WithoutPlistTheOnlyExecutableIsStarted)
{
    addProgram("A.app", "launcher");
    mDir.write("A.app/Contents/MacOS/README", "not executable");
    size_t started = 0;
    ASSERT_TRUE(launch("A.app", {}, started));
    const std::string text = report("A.app");
    EXPECT_EQ(text.substr(0, text.find('\n')), "launcher");
}

TEST_F(BundleLaunchTest, RefusesWhatCannotBeStartedSafely)
{
    const auto refused = [this](const std::string& name, const char* why) {
        size_t started = 0;
        EXPECT_FALSE(launch(name, {}, started)) << why;
        EXPECT_EQ(started, 0u) << name << " started something: " << why;
        EXPECT_FALSE(fs::exists(bundle(name) + "/started.txt")) << name << ": " << why;
    };
    addProgram("Two.app", "one");
    addProgram("Two.app", "two");
    refused("Two.app", "two executables and no plist");

    for (const bool binary : {false, true}) {
        const std::string outside = binary ? "OutsideBinary.app" : "Outside.app";
        addProgram(outside, "launcher");
        writeProgram(outside + "/Contents/evil", "evil", bundle(outside) + "/started.txt");
        addPlist(outside, "../evil", binary);
        refused(outside, "plist name leading out of MacOS");

        const std::string missing = binary ? "MissingBinary.app" : "Missing.app";
        addProgram(missing, "launcher");
        addPlist(missing, "other", binary);
        refused(missing, "plist names a missing program");
    }
    refused("Nothing.app", "no bundle");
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
    const std::string listing = bundle("Lister.app") + "/started.txt";
    const std::string program = mDir.write("Lister.app/Contents/MacOS/lister", DescriptorListing::script(listing));
    ASSERT_EQ(::chmod(program.c_str(), 0755), 0);
    size_t started = 0;
    ASSERT_TRUE(launch("Lister.app", {"--nativePath", "x"}, started));
    const std::string text = report("Lister.app");
    ASSERT_FALSE(text.empty()) << "the program did not start";
    EXPECT_EQ(DescriptorListing::inherited(text), (std::set<int>{0, 1, 2})) << text;
}
