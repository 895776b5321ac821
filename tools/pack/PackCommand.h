#pragma once

// The publisher's tool is a set of commands, each in its own source file, that
// register themselves at start-up:
//
//   static const bool registered = registerPackCommand(
//       {"sha1", "FILE...", "print the SHA-1 of each file, like sha1sum", &runSha1});
//
// A command gets its arguments after the command name and returns the exit
// status; on failure it prints one line to stderr and returns non-zero.

#include <string>
#include <vector>

struct PackCommand {
    std::string name;
    std::string usage;
    std::string summary;
    int (*run)(const std::vector<std::string>& arguments);
};

bool registerPackCommand(const PackCommand& command);
// For commands built from others; nullptr when no command has that name.
const PackCommand* findPackCommand(const std::string& name);
