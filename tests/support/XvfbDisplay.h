#pragma once

// An X server of the test's own: Xvfb on a display number it picks itself
// (-displayfd), so parallel tests never meet. Started by the constructor and
// ready within 10 s or not at all; ok() false then, and failure() says why
// (Xvfb missing: scripts/setup installs it). Killed with the object.

#include <memory>
#include <string>

class BackgroundProcess;

class XvfbDisplay {
public:
    XvfbDisplay();
    ~XvfbDisplay();
    XvfbDisplay(const XvfbDisplay&) = delete;
    XvfbDisplay& operator=(const XvfbDisplay&) = delete;

    bool ok() const { return !mName.empty(); }
    const std::string& failure() const { return mFailure; }
    // ":N", for DISPLAY.
    const std::string& name() const { return mName; }

    // Whether `program` is on PATH, for tests that need xdotool or import.
    static bool hasProgram(const std::string& program);

private:
    std::unique_ptr<BackgroundProcess> mServer;
    std::string mName;
    std::string mFailure;
};
