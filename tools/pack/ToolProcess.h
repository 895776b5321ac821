#pragma once

// Runs one of the JDK's tools (jlink, jdeps) for the publisher's tool: no
// shell, the arguments as given, standard output and error captured together.
// Failures: run() returns false when the program could not be started or did
// not exit with 0; output() then holds what it printed.

#include <string>
#include <vector>

class ToolProcess {
public:
    // arguments[0] is the program's path.
    bool run(const std::vector<std::string>& arguments);
    const std::string& output() const { return mOutput; }
    // The last non-empty line of the output, or `fallback`.
    std::string lastLine(const std::string& fallback) const;

private:
    std::string mOutput;
};
