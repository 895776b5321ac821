#include "support/FifoRecord.h"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include "os/FileDescriptor.h"

FifoRecord::FifoRecord(std::string path)
    : mPath(std::move(path))
    , mMade(::mkfifo(mPath.c_str(), 0600) == 0)
{
}

std::string FifoRecord::read(int seconds) const
{
    // Without O_NONBLOCK the open would wait for a writer without a bound. A
    // FIFO that never had a writer reports no hang-up, so poll waits for one.
    const FileDescriptor fifo(::open(mPath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    std::string record;
    if (!fifo.isOpen()) {
        return record;
    }
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(seconds);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        struct pollfd ready = {fifo.get(), POLLIN, 0};
        const int got = ::poll(&ready, 1, left.count() > 0 ? static_cast<int>(left.count()) : 0);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            return record;
        }
        char chunk[4096];
        const ssize_t count = ::read(fifo.get(), chunk, sizeof(chunk));
        if (count < 0 && (errno == EINTR || errno == EAGAIN)) {
            continue;
        }
        if (count <= 0) {
            return record; // the last writer closed it
        }
        record.append(chunk, static_cast<size_t>(count));
    }
}
