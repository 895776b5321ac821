#pragma once

// The publisher's tool is a set of commands, each in its own source file, that
// register themselves at start-up:
//
//   static const bool registered = registerPackCommand(
//       {"sha1", "FILE...", "print the SHA-1 of each file, like sha1sum", &runSha1});
//
// A command gets its arguments after the command name and returns the exit
// status: 0, kBadCommandLine (2) for arguments it cannot use, kFailedStep (1)
// when the work itself failed; either failure prints one line to stderr.
// "--help" anywhere after the command name prints its usage and details
// instead of running it.

#include <string>
#include <vector>

struct PackCommand {
    std::string name;
    std::string usage;
    std::string summary;
    int (*run)(const std::vector<std::string>& arguments);
    // What --help adds below the usage line: the options, one a line.
    std::string details = "";
};

constexpr int kFailedStep = 1;
constexpr int kBadCommandLine = 2;

bool registerPackCommand(const PackCommand& command);
// For commands built from others; nullptr when no command has that name.
const PackCommand* findPackCommand(const std::string& name);
// Runs another command in this process; kFailedStep when there is none.
int runPackCommand(const std::string& name, const std::vector<std::string>& arguments);
