#pragma once

// The command line of a pack command: "--name value" options, "--flag"
// switches and positional arguments, in any order. An option given twice
// keeps every value in order: value() is the last, values() all. Failures: parse() returns false with a one-line
// reason, for an unknown option or an option without its value.

#include <map>
#include <set>
#include <string>
#include <vector>

class PackOptions {
public:
    PackOptions(std::vector<std::string> valueOptions, std::vector<std::string> flags);

    bool parse(const std::vector<std::string>& arguments, std::string& error);

    bool has(const std::string& name) const;
    // "" when the option was not given.
    std::string value(const std::string& name) const;
    // Every value given, in order; empty when the option was not given.
    std::vector<std::string> values(const std::string& name) const;
    const std::vector<std::string>& positional() const { return mPositional; }

private:
    bool takesValue(const std::string& name) const;
    bool isFlag(const std::string& name) const;

    std::vector<std::string> mValueOptions;
    std::vector<std::string> mFlags;
    std::map<std::string, std::vector<std::string>> mValues;
    std::set<std::string> mGivenFlags;
    std::vector<std::string> mPositional;
};

// The one-line failure of a command: "larkspire-pack NAME: MESSAGE" on stderr,
// returning the status given.
int packFailure(const std::string& command, const std::string& message, int status);
// The same for a bad command line (exit 2), pointing at the command's --help.
int packBadCommandLine(const std::string& command, const std::string& message);
