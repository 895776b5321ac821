#pragma once

#include <string>
#include <unistd.h>
#include <vector>

// Remembers the working directory and goes back to it when the scope ends:
// the Settings constructor and setRunDir change it for the whole process.
class ScopedWorkingDirectory {
public:
    ScopedWorkingDirectory()
    {
        std::vector<char> buffer(4096);
        if (::getcwd(buffer.data(), buffer.size()) != nullptr) {
            mPath = buffer.data();
        }
    }
    // Also changes to `directory` at once.
    explicit ScopedWorkingDirectory(const std::string& directory)
        : ScopedWorkingDirectory()
    {
        change(directory);
    }
    ~ScopedWorkingDirectory()
    {
        if (!mPath.empty()) {
            change(mPath);
        }
    }
    ScopedWorkingDirectory(const ScopedWorkingDirectory&) = delete;
    ScopedWorkingDirectory& operator=(const ScopedWorkingDirectory&) = delete;

    static bool change(const std::string& directory) { return ::chdir(directory.c_str()) == 0; }

    static std::string current()
    {
        std::vector<char> buffer(4096);
        return ::getcwd(buffer.data(), buffer.size()) != nullptr ? buffer.data() : "";
    }

private:
    std::string mPath;
};
