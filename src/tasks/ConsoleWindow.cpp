#include "tasks/ConsoleWindow.h"

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <pthread.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "platform/posix/PosixFacilities.h"

namespace {

constexpr int kBarWidth = 20;
constexpr long kTickNanoseconds = 100 * 1000 * 1000;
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
    mWatcher = std::thread(&ConsoleWindow::watchSignals, this);
}

ConsoleWindow::~ConsoleWindow()
{
    mStopping = true;
    mWatcher.join();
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

void ConsoleWindow::watchSignals()
{
    // The watcher wakes every tick: to see mStopping and to turn the spinner.
    const struct timespec tick {0, kTickNanoseconds};
    while (!mStopping) {
        const int signal = sigtimedwait(&mSignals, nullptr, &tick);
        if (signal > 0) {
            if (!hasOnClose()) {
                terminateBy(signal);
            }
            notifyClose();
            continue;
        }
        const std::lock_guard<std::mutex> lock(mMutex);
        if (mTerminal && mIndeterminate && mLineDrawn) {
            ++mSpinnerFrame;
            redraw();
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
    PosixFacilities::endProcessBy(signal);
}

void ConsoleWindow::showOutcome(const std::string& line)
{
    const std::lock_guard<std::mutex> lock(mMutex);
    if (mLineDrawn) {
        writeAll("\n");
        mLineDrawn = false;
    }
    writeAll(line + "\n");
}

void ConsoleWindow::setProgress(int percent)
{
    const std::lock_guard<std::mutex> lock(mMutex);
    mProgress = std::clamp(percent, 0, 100);
    redraw();
}

void ConsoleWindow::setText(std::string text)
{
    const std::lock_guard<std::mutex> lock(mMutex);
    if (!mTerminal && text != mText && !text.empty()) {
        writeAll(text + "\n");
    }
    mText = std::move(text);
    redraw();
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
    const std::lock_guard<std::mutex> lock(mMutex);
    mIndeterminate = indeterminate;
    redraw();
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
