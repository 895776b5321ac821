#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <sys/wait.h>

#include "support/TempDir.h"

namespace {

struct PackRun {
    int status;
    std::string out;
    std::string err;
};

// Runs larkspire-pack from this build with the given (shell-safe) arguments.
PackRun pack(const TempDir& dir, const std::string& arguments)
{
    const std::string errPath = dir.file("stderr.txt");
    const std::string command =
        std::string(LARKSPIRE_BINARY_DIR) + "/larkspire-pack " + arguments + " 2>" + errPath;
    PackRun run{-1, "", ""};
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return run;
    }
    char buffer[4096];
    size_t count;
    while ((count = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) {
        run.out.append(buffer, count);
    }
    const int status = ::pclose(pipe);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.err = TempDir::read(errPath);
    return run;
}

} // namespace

TEST(PackSha1, PrintsLikeSha1sum)
{
    TempDir dir;
    const std::string abc = dir.write("abc.txt", "abc");
    const std::string empty = dir.write("empty", "");
    const PackRun run = pack(dir, "sha1 " + abc + " " + empty);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "a9993e364706816aba3e25717850c26c9cd0d89d  " + abc + "\n" +
                           "da39a3ee5e6b4b0d3255bfef95601890afd80709  " + empty + "\n");
    EXPECT_EQ(run.err, "");
}

TEST(PackSha1, FailuresExitNonZeroWithOneLine)
{
    TempDir dir;
    const std::string abc = dir.write("abc.txt", "abc");
    const struct {
        const char* name;
        std::string arguments;
        std::string out;
    } cases[] = {
        {"no arguments", "sha1", ""},
        {"missing file", "sha1 " + dir.file("missing") + " " + abc,
         "a9993e364706816aba3e25717850c26c9cd0d89d  " + abc + "\n"},
        {"a directory", "sha1 " + dir.path(), ""},
    };
    for (const auto& c : cases) {
        const PackRun run = pack(dir, c.arguments);
        EXPECT_NE(run.status, 0) << c.name;
        EXPECT_EQ(run.out, c.out) << c.name;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << c.name << ": " << run.err;
        EXPECT_EQ(run.err.rfind("larkspire-pack sha1: ", 0), 0u) << c.name << ": " << run.err;
    }
}
