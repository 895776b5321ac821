/*
 * Checks where PlatformOSX::showMessageBox sends its text: to standard error when
 * LARKSPIRE_NO_DIALOG is set, or to a zenity process found through PATH. Scoped environment
 * variables choose the route, and a fake zenity records its arguments in a file, so a test can
 * compare them exactly or see that no dialog was started. The Settings come from a SettingsFixture
 * with a recording platform of its own, while the PlatformOSX under test only borrows that
 * fixture's log.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>

#include "file/LogFile.h"
#include "platform/PlatformOSX.h"
#include "settings/BundleInfo.h"
#include "settings/Settings.h"
#include "support/RecordingPlatform.h"
#include "support/ScopedEnvironmentVariable.h"
#include "support/ScopedWorkingDirectory.h"
#include "support/SettingsFixture.h"
#include "support/TempDir.h"

namespace {

// Settings are only passed through by showMessageBox; a real record is cheapest
// to make with the recording platform inside a temporary application directory.
class MessageBoxTest : public ::testing::Test {
protected:
    MessageBoxTest()
        : mPlatform(mRun.mLog, BundleInfo::kDefaultDataFolder)
    {
        // Set before build, because building the Settings makes this directory the working one.
        mRecording.mApplicationDir = mDir.path();
        mRun.build({"launcher"});
    }

    // A stand-in zenity on PATH that writes its arguments, one per line, to `record`.
    std::string installFakeZenity(const std::string& record)
    {
        // printf repeats its format for each argument, so "--text=a b" stays one line, while an
        // argument holding a line break would take two.
        const std::string script = mDir.write("bin/zenity", "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + record + "'\n");
        ::chmod(script.c_str(), 0755);
        // The directory is returned, not the script, because callers use it as the whole of PATH.
        return mDir.file("bin");
    }

    // Must stay the first member: the references below point into it and mPlatform takes its log,
    // and members are initialised in this order.
    SettingsFixture mRun{{SettingsFixture::Layout::AppBelow, "log.txt", false}};
    ScopedWorkingDirectory mWorkingDirectory;
    TempDir& mDir = mRun.mDir;
    RecordingPlatform& mRecording = mRun.mPlatform;
    PlatformOSX mPlatform;
    std::unique_ptr<Settings>& mSettings = mRun.mSettings;
};

} // namespace

TEST_F(MessageBoxTest, WithoutDialogsTheMessageGoesToStandardError)
{
    const ScopedEnvironmentVariable noDialog("LARKSPIRE_NO_DIALOG", "1");
    // A display is offered on purpose, so that only LARKSPIRE_NO_DIALOG can be what keeps the
    // dialog away.
    const ScopedEnvironmentVariable display("DISPLAY", ":0");
    const ScopedEnvironmentVariable path("PATH", installFakeZenity(mDir.file("args.txt")));
    ::testing::internal::CaptureStderr();
    mPlatform.showMessageBox("Unable to download Larkspire. Please try again later.", *mSettings);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "Larkspire updater: Unable to download Larkspire. Please try again later.\n");
    EXPECT_FALSE(std::filesystem::exists(mDir.file("args.txt"))) << "no dialog is started";
}

TEST_F(MessageBoxTest, InAGraphicalSessionZenityShowsTheTextVerbatim)
{
    const ScopedEnvironmentVariable noDialog("LARKSPIRE_NO_DIALOG");
    const ScopedEnvironmentVariable display("DISPLAY", ":0");
    const std::string record = mDir.file("args.txt");
    const ScopedEnvironmentVariable path("PATH", installFakeZenity(record));
    // Quotes, angle brackets and an ampersand would suffer from shell quoting or markup parsing;
    // the text has to arrive unchanged.
    const std::string message = "Cannot start Larkspire in \"/tmp/<b>&x\": the specified path is not a valid directory.";
    ::testing::internal::CaptureStderr();
    mPlatform.showMessageBox(message, *mSettings);
    ::testing::internal::GetCapturedStderr();
    // The fake has finished writing: showMessageBox waits for the dialog to end.
    EXPECT_EQ(TempDir::read(record),
              "--warning\n--no-markup\n--title=Larkspire updater\n--text=" + message + "\n--ok-label=OK\n");
}

// Every message names the log of the program that shows it, after the text.
TEST_F(MessageBoxTest, TheMessageNamesTheLog)
{
    const ScopedEnvironmentVariable noDialog("LARKSPIRE_NO_DIALOG", "1");
    LogFile written(mDir.file("nativelog.txt"), false, false);
    // A second platform with a log of its own, so the path expected in the message cannot be
    // mistaken for the fixture's log.txt.
    PlatformOSX platform(written, BundleInfo::kDefaultDataFolder);
    ::testing::internal::CaptureStderr();
    platform.showMessageBox("Unable to download Larkspire. Please try again later.", *mSettings);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "Larkspire updater: Unable to download Larkspire. Please try again later.\n\nThe log is " +
                  mDir.file("nativelog.txt") + "\n");
}
