/*
 * Runs the built larkspire-pack program as a child process and judges it from outside, by its exit
 * status, what it prints and whether its output path appears. Status 0 goes with help and version,
 * 2 with a command line that cannot be used, and 1 with a release that fails once it gets to its
 * inputs. The bad command lines stand in tables, one run a row, so a new case is a new row with a
 * piece of the message it must bring.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>

#include "file/File.h"
#include "support/ChildProcess.h"
#include "support/TempDir.h"

namespace {

const std::string pack = std::string(LARKSPIRE_BINARY_DIR) + "/larkspire-pack";
// Both loops of the help test go through this list, so a command added to the tool is tested there
// only once it is named here too.
const char* const commands[] = {"sha1", "lzma", "unlzma", "zip", "unzip", "release", "check", "bundle"};

ChildResult run(const std::vector<std::string>& arguments)
{
    ChildOptions options;
    options.timeoutSeconds = 60;
    options.waitForDescendants = false;
    return ChildProcess::run(arguments, options);
}

TEST(PackCommandLine, EveryCommandAnswersHelpWithItsUsageAndDoesNothingElse)
{
    TempDir dir;
    for (const char* command : commands) {
        // --help wins over arguments that would otherwise make the command work or fail.
        const ChildResult result = run({pack, command, dir.file("out"), "--help"});
        EXPECT_EQ(result.exitStatus, 0) << command << ": " << result.output;
        // rfind with start 0 can match at index 0 only, which makes it a test of how the output
        // begins. The space after the name keeps a longer command name from passing.
        EXPECT_EQ(result.output.rfind(std::string("usage: larkspire-pack ") + command + " ", 0), 0u)
            << command << ": " << result.output;
    }
    const ChildResult all = run({pack, "--help"});
    EXPECT_EQ(all.exitStatus, 0);
    for (const char* command : commands) {
        // The line break and two spaces before the name matter: they keep "zip" from being found
        // inside the line for "unzip".
        EXPECT_NE(all.output.find(std::string("\n  ") + command + " "), std::string::npos) << command;
    }
    // The runs of the first loop were all given this path, so content here would mean that a
    // command went to work in spite of --help.
    EXPECT_TRUE(TempDir::read(dir.file("out")).empty());
    const ChildResult version = run({pack, "--version"});
    EXPECT_EQ(version.exitStatus, 0);
    // The whole output is compared, number and line end included, so a new version number has to
    // be changed here as well.
    EXPECT_EQ(version.output, "larkspire-pack 302\n");
}

// 2 for a command line the tool cannot use, with one line saying why.
TEST(PackCommandLine, ABadCommandLineExitsTwoWithOneLine)
{
    // arguments leaves out the program path, which the loop puts in front; message need only be a
    // part of what is printed.
    const struct {
        std::vector<std::string> arguments;
        std::string message;
    } cases[] = {
        {{}, "usage: larkspire-pack COMMAND"},
        {{"frobnicate"}, "unknown command 'frobnicate'"},
        {{"sha1"}, "no file given"},
        {{"lzma", "in"}, "usage: larkspire-pack lzma IN OUT"},
        {{"unlzma", "a", "b", "c"}, "usage: larkspire-pack unlzma IN OUT"},
        {{"zip"}, "usage: larkspire-pack zip DIR OUT"},
        {{"unzip", "a"}, "usage: larkspire-pack unzip [--threads N] IN DIR"},
        {{"release", "--jar"}, "--jar needs a value"},
        {{"release", "--jar", "j", "--out", "o", "--bundle", "b"}, "missing --base-url"},
        {{"release", "stray"}, "unexpected argument stray"},
        {{"check"}, "give one manifest URL"},
        {{"check", "ftp://host/launcher.json"}, "https://"},
        {{"check", "https://h/l.json", "--timeout", "soon"}, "whole number"},
        {{"check", "https://h/l.json", "--public-key", "k", "--bundle", "b"}, "exclude each other"},
        {{"bundle", "--name", "G", "--out", "o"}, "missing --manifest-url"},
        {{"bundle", "--name", "G", "--manifest-url", "file:///x", "--out", "o"}, "https://"},
        {{"bundle", "--name", "G\nH", "--manifest-url", "https://h/l", "--out", "o"}, "one-line name"},
        {{"bundle", "--name", "G", "--manifest-url", "https://h/l", "--out", "o", "--main-class", "a/b"},
         "Java class name"},
        {{"bundle", "--name", "G", "--manifest-url", "https://h/l", "--out", "o", "--add-modules", "--x"},
         "module names"},
        {{"bundle", "--name", "G", "--manifest-url", "https://h/l", "--out", "o", "--public-key", "not base64!"},
         "base64"},
        {{"bundle", "--name", "G", "--manifest-url", "https://h/l", "--out", "o", "--no-runtime", "--runtime", "r"},
         "exclude each other"},
        {{"bundle", "--name", "G", "--manifest-url", "https://h/l", "--out", "o", "--data-folder", "../x"},
         "one plain folder name"},
        {{"bundle", "--name", "G", "--manifest-url", "https://h/l", "--out", "o", "--data-folder", ".."},
         "one plain folder name"},
        {{"bundle", "--name", "\xe6\xb8\xb8\xe6\x88\x8f", "--manifest-url", "https://h/l", "--out", "o"},
         "add --data-folder"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> arguments = {pack};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        // front() on an empty vector is undefined, so the row without arguments gets a name of its
        // own.
        const std::string name = c.arguments.empty() ? "(none)" : c.arguments.front();
        const ChildResult result = run(arguments);
        EXPECT_EQ(result.exitStatus, 2) << name << ": " << result.output;
        EXPECT_NE(result.output.find(c.message), std::string::npos) << name << ": " << result.output;
        // A bare call is not held to one line; its row asks only for status 2 and the usage text.
        if (!c.arguments.empty()) {
            EXPECT_EQ(std::count(result.output.begin(), result.output.end(), '\n'), 1) << name << ": " << result.output;
        }
    }
}

// A number the release cannot use is a bad command line too, refused before
// any input is read: the jar, bundle and output named here do not exist.
TEST(PackCommandLine, AReleaseNumberOutOfRangeExitsTwoWithItsMessage)
{
    // The top of the --serial range fails in two ways: 9007199254740992 is in range and falls to
    // the ten-year rule, 9007199254740993 is out of range. 9223372036854775808 is one more than a
    // signed 64-bit integer holds, so it and the longer number must be quoted as typed, not
    // wrapped or cut.
    const struct {
        std::string option;
        std::string value;
        std::string message;
    } cases[] = {
        {"--valid-days", "0", "--valid-days must be a whole number from 1 to 3650, not '0'"},
        {"--valid-days", "-3", "--valid-days must be a whole number from 1 to 3650, not '-3'"},
        {"--valid-days", "abc", "--valid-days must be a whole number from 1 to 3650, not 'abc'"},
        {"--valid-days", "3651", "not '3651'"},
        {"--valid-days", "", "not ''"},
        {"--serial", "-5", "--serial must be a whole number from 0 to 9007199254740992, not '-5'"},
        {"--serial", "9007199254740993", "not '9007199254740993'"},
        {"--serial", "9007199254740992", "more than ten years of seconds"},
        {"--serial", "12a", "not '12a'"},
        {"--serial", "+7", "not '+7'"},
        {"--serial", "9223372036854775808", "not '9223372036854775808'"},
        {"--serial", "99999999999999999999999", "not '99999999999999999999999'"},
    };
    TempDir dir;
    for (const auto& c : cases) {
        const std::string name = c.option + " " + c.value;
        // The missing inputs would give status 1, so the 2 expected below also shows that the
        // number was judged first.
        const ChildResult result =
            run({pack, "release", "--jar", dir.file("none.jar"), "--bundle", dir.file("none.app"), "--base-url",
                 "https://h/lk", "--out", dir.file("out"), c.option, c.value});
        EXPECT_EQ(result.exitStatus, 2) << name << ": " << result.output;
        EXPECT_EQ(result.output.rfind("larkspire-pack release: --", 0), 0u) << name << ": " << result.output;
        EXPECT_NE(result.output.find(c.message), std::string::npos) << name << ": " << result.output;
        EXPECT_EQ(std::count(result.output.begin(), result.output.end(), '\n'), 1) << name << ": " << result.output;
        EXPECT_FALSE(File(dir.file("out")).exist()) << name;
    }
    // A serial just within ten years of seconds ahead of the release time is no
    // bad command line: the release goes on to its inputs (and fails there, with 1).
    const std::string ahead = std::to_string(static_cast<long long>(std::time(nullptr)) + 315576000 - 3600);
    const ChildResult largest =
        run({pack, "release", "--jar", dir.file("none.jar"), "--bundle", dir.file("none.app"), "--base-url",
             "https://h/lk", "--out", dir.file("out"), "--serial", ahead});
    EXPECT_EQ(largest.exitStatus, 1) << largest.output;
}

} // namespace
