#include "tasks/ConsoleWindow.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "os/Signals.h"

namespace {

constexpr int kBarWidth = 20;
constexpr int kTickMilliseconds = 100;
constexpr char kSpinner[] = {'|', '/', '-', '\\'};

std::string progressBar(int percent)
{
    const int filled = percent * kBarWidth / 100;
    std::string bar(static_cast<size_t>(filled), '=');
    if (filled < kBarWidth) {
        bar += '>';
        bar.append(static_cast<size_t>(kBarWidth - filled - 1), ' ');
    }
    return "[" + bar + "]";
}

// Columns of the terminal, or 0 when unknown. A line as wide as the terminal
// would wrap, and "\r" could no longer return to its start.
size_t terminalColumns(int fd)
{
    struct winsize size {};
    if (::ioctl(fd, TIOCGWINSZ, &size) != 0) {
        return 0;
    }
    return size.ws_col;
}

} // namespace

ConsoleWindow::ConsoleWindow(Platform* platform, int outputFd)
    : Window(platform)
    , mOutputFd(outputFd)
    , mTerminal(::isatty(outputFd) == 1)
{
    sigemptyset(&mSignals);
    sigaddset(&mSignals, SIGINT);
    sigaddset(&mSignals, SIGTERM);
    sigaddset(&mSignals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &mSignals, &mPreviousMask);
    mSignalFd = FileDescriptor(::signalfd(-1, &mSignals, SFD_CLOEXEC));
    mWakeFd = FileDescriptor(::eventfd(0, EFD_CLOEXEC));
    if (!mSignalFd.isOpen() || !mWakeFd.isOpen()) {
        // Nothing can take the signals: they keep their default effect.
        pthread_sigmask(SIG_SETMASK, &mPreviousMask, nullptr);
        return;
    }
    mWatcher = std::thread(&ConsoleWindow::watchSignals, this);
}

ConsoleWindow::~ConsoleWindow()
{
    mStopping = true;
    if (mWatcher.joinable()) {
        wakeWatcher();
        mWatcher.join();
    }
    {
        const std::lock_guard<std::mutex> lock(mMutex);
        if (mLineDrawn) {
            writeAll("\n");
        }
    }
    // A signal that came after the watcher stopped takes its default effect now,
    // as one with no close action would have.
    pthread_sigmask(SIG_SETMASK, &mPreviousMask, nullptr);
}

void ConsoleWindow::wakeWatcher() const
{
    const uint64_t one = 1;
    if (::write(mWakeFd.get(), &one, sizeof one) < 0) {
        // Ignored: a counter that is full wakes the watcher all the same.
    }
}

void ConsoleWindow::watchSignals()
{
    while (!mStopping) {
        bool spinning = false;
        {
            const std::lock_guard<std::mutex> lock(mMutex);
            spinning = mTerminal && mIndeterminate && mLineDrawn;
        }
        struct pollfd ready[2] = {{mSignalFd.get(), POLLIN, 0}, {mWakeFd.get(), POLLIN, 0}};
        const int count = ::poll(ready, 2, spinning ? kTickMilliseconds : -1);
        if (count < 0 && errno != EINTR) {
            return;
        }
        if (ready[1].revents & POLLIN) {
            uint64_t wakes = 0;
            if (::read(mWakeFd.get(), &wakes, sizeof wakes) < 0) {
                // Ignored: the wake-up has done its work.
            }
        }
        if (ready[0].revents & POLLIN) {
            struct signalfd_siginfo info {};
            if (::read(mSignalFd.get(), &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
                const int signal = static_cast<int>(info.ssi_signo);
                if (!hasOnClose()) {
                    terminateBy(signal);
                }
                notifyClose(true);
            }
            continue;
        }
        if (count == 0) {
            const std::lock_guard<std::mutex> lock(mMutex);
            if (mTerminal && mIndeterminate && mLineDrawn) {
                ++mSpinnerFrame;
                redraw();
            }
        }
    }
}

void ConsoleWindow::terminateBy(int signal)
{
    {
        const std::lock_guard<std::mutex> lock(mMutex);
        if (mLineDrawn) {
            writeAll("\n");
        }
    }
    Signals::endProcessBy(signal);
}

void ConsoleWindow::showOutcome(const std::string& line)
{
    const std::lock_guard<std::mutex> lock(mMutex);
    endLineLocked();
    writeAll(line + "\n");
}

void ConsoleWindow::endLine()
{
    const std::lock_guard<std::mutex> lock(mMutex);
    endLineLocked();
}

void ConsoleWindow::endLineLocked()
{
    if (mLineDrawn) {
        writeAll("\n");
        mLineDrawn = false;
    }
}

void ConsoleWindow::setProgress(int percent)
{
    const std::lock_guard<std::mutex> lock(mMutex);
    mProgress = std::clamp(percent, 0, 100);
    redraw();
}

void ConsoleWindow::setText(std::string text)
{
    {
        const std::lock_guard<std::mutex> lock(mMutex);
        if (!mTerminal && text != mText && !text.empty()) {
            writeAll(text + "\n");
        }
        mText = std::move(text);
        redraw();
    }
    // The first line drawn may start a spinner.
    if (mWatcher.joinable()) {
        wakeWatcher();
    }
}

void ConsoleWindow::setSubText(std::string text)
{
    const std::lock_guard<std::mutex> lock(mMutex);
    mSubText = std::move(text);
    redraw();
}

void ConsoleWindow::show()
{
    const std::lock_guard<std::mutex> lock(mMutex);
    redraw();
}

void ConsoleWindow::setIndeterminate(bool indeterminate)
{
    {
        const std::lock_guard<std::mutex> lock(mMutex);
        mIndeterminate = indeterminate;
        redraw();
    }
    // The spinner turns only while the watcher knows it is shown.
    if (mWatcher.joinable()) {
        wakeWatcher();
    }
}

void ConsoleWindow::redraw()
{
    if (!mTerminal || mText.empty()) {
        return;
    }
    std::string line = renderLine();
    const size_t columns = terminalColumns(mOutputFd);
    if (columns > 1 && line.size() >= columns) {
        line.resize(columns - 1);
    }
    // Carriage return, the line, then erase whatever an older, longer line left.
    writeAll("\r" + line + "\x1b[K");
    mLineDrawn = true;
}

std::string ConsoleWindow::renderLine() const
{
    std::string line = mText + "  ";
    if (mIndeterminate) {
        line += kSpinner[mSpinnerFrame % sizeof(kSpinner)];
    } else {
        line += progressBar(mProgress) + " " + std::to_string(mProgress) + "%";
    }
    if (!mSubText.empty()) {
        line += "  " + mSubText;
    }
    return line;
}

void ConsoleWindow::writeAll(const std::string& bytes) const
{
    size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t result = ::write(mOutputFd, bytes.data() + written, bytes.size() - written);
        if (result < 0 && errno == EINTR) {
            continue;
        }
        if (result <= 0) {
            return;
        }
        written += static_cast<size_t>(result);
    }
}
