/*
 * Starts Xvfb with a pipe as its output and waits for the display number to arrive there, which
 * becomes the name ":N". Each step that fails stores a reason and leaves the name empty, which is
 * what ok() tests.
 */
#include "support/XvfbDisplay.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include "support/BackgroundProcess.h"

namespace {

const int kReadyTimeoutMs = 10000;

// Descriptors 0-3 are taken or about to be: the write end must not be 3.
struct Pipe {
    Pipe()
    {
        int fds[2];
        // When pipe2 fails both ends stay -1, which the destructor skips.
        if (::pipe2(fds, O_CLOEXEC) == 0) {
            reader = fds[0];
            // Takes the lowest free descriptor from 10 up, still closed on exec.
            writer = ::fcntl(fds[1], F_DUPFD_CLOEXEC, 10);
            ::close(fds[1]);
        }
    }
    ~Pipe()
    {
        for (int fd : {reader, writer}) {
            if (fd >= 0) {
                ::close(fd);
            }
        }
    }
    int reader = -1;
    int writer = -1;
};

// The display number Xvfb writes, with its line end, once it accepts clients.
std::string readDisplayNumber(int fd)
{
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kReadyTimeoutMs);
    while (text.find('\n') == std::string::npos) {
        // Worked out anew each round, so output that trickles in cannot stretch the total wait.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        struct pollfd entry = {fd, POLLIN, 0};
        if (left <= 0 || ::poll(&entry, 1, static_cast<int>(left)) <= 0) {
            return "";
        }
        char buffer[32];
        const ssize_t count = ::read(fd, buffer, sizeof(buffer));
        // 0 is the end of the pipe: no writer is left, so no number can come.
        if (count <= 0) {
            return "";
        }
        text.append(buffer, static_cast<size_t>(count));
    }
    return text.substr(0, text.find('\n'));
}

} // namespace

XvfbDisplay::XvfbDisplay()
{
    if (!hasProgram("Xvfb")) {
        mFailure = "Xvfb is not installed (scripts/setup installs it)";
        return;
    }
    Pipe ready;
    BackgroundProcess::Options options;
    options.outputDescriptor = ready.writer;
    mServer = std::make_unique<BackgroundProcess>(
        std::vector<std::string>{"Xvfb", "-displayfd", "1", "-screen", "0", "1024x768x24", "-nolisten", "tcp"},
        options);
    if (!mServer->started()) {
        mFailure = mServer->failure();
        return;
    }
    ::close(ready.writer);
    // Our copy is closed so that the end of Xvfb shows as end of file; -1 keeps ~Pipe from closing
    // that number again.
    ready.writer = -1;
    const std::string number = readDisplayNumber(ready.reader);
    if (number.empty()) {
        mFailure = "Xvfb did not get ready within 10 s";
        return;
    }
    mName = ":" + number;
}

// Defined here, where BackgroundProcess is a complete type, as unique_ptr needs to delete it.
XvfbDisplay::~XvfbDisplay() = default;

bool XvfbDisplay::hasProgram(const std::string& program)
{
    const char* path = std::getenv("PATH");
    std::string rest = path != nullptr ? path : "";
    while (!rest.empty()) {
        const size_t colon = rest.find(':');
        // For "/usr/bin:/bin" this takes "/usr/bin" and leaves "/bin"; without a colon it takes
        // all that is left, and the loop ends.
        const std::string directory = rest.substr(0, colon);
        rest = colon == std::string::npos ? "" : rest.substr(colon + 1);
        if (!directory.empty() && ::access((directory + "/" + program).c_str(), X_OK) == 0) {
            return true;
        }
    }
    return false;
}
