/*
 * Gathers incoming bytes into pieces and passes them through a bounded queue to the consumer's
 * thread. give hands on each full piece; finish hands on the remainder, closes the queue and joins
 * the thread. While that thread runs, mMutex guards the queue and both flags, and mChanged signals
 * new pieces as well as freed slots.
 */
#include "archive/PieceWorker.h"

#include <system_error>
#include <utility>

namespace {

constexpr std::size_t kPieceSize = 256 * 1024;
constexpr std::size_t kQueued = 2;

} // namespace

PieceWorker::PieceWorker(Consume consume)
    : mConsume(std::move(consume))
{
    mGathering.reserve(kPieceSize);
    try {
        mThread = std::thread([this] { run(); });
    } catch (const std::system_error&) {
        // The producer's thread consumes instead (hand, below).
    }
}

PieceWorker::~PieceWorker()
{
    finish();
}

bool PieceWorker::give(const unsigned char* data, std::size_t length)
{
    // The whole input is appended before the size is tested, so a piece can exceed kPieceSize.
    mGathering.insert(mGathering.end(), data, data + length);
    if (mGathering.size() < kPieceSize) {
        const std::lock_guard<std::mutex> lock(mMutex);
        return !mFailed;
    }
    std::vector<unsigned char> piece;
    piece.reserve(kPieceSize);
    piece.swap(mGathering);
    return hand(std::move(piece));
}

bool PieceWorker::hand(std::vector<unsigned char> piece)
{
    if (!mThread.joinable()) {
        mFailed = mFailed || !mConsume(piece.data(), piece.size());
        return !mFailed;
    }
    std::unique_lock<std::mutex> lock(mMutex);
    // Failure must end the wait too: a worker that has returned takes no more pieces.
    mChanged.wait(lock, [this] { return mFailed || mQueue.size() < kQueued; });
    if (!mFailed) {
        mQueue.push_back(std::move(piece));
        mChanged.notify_all();
    }
    return !mFailed;
}

bool PieceWorker::finish()
{
    if (!mGathering.empty()) {
        std::vector<unsigned char> rest;
        rest.swap(mGathering);
        hand(std::move(rest));
    }
    // After the first finish the thread is no longer joinable, so the destructor's call skips
    // this.
    if (mThread.joinable()) {
        {
            const std::lock_guard<std::mutex> lock(mMutex);
            mClosed = true;
        }
        mChanged.notify_all();
        mThread.join();
    }
    const std::lock_guard<std::mutex> lock(mMutex);
    return !mFailed;
}

void PieceWorker::run()
{
    std::unique_lock<std::mutex> lock(mMutex);
    for (;;) {
        mChanged.wait(lock, [this] { return mClosed || !mQueue.empty(); });
        // Closing alone does not end the loop; queued pieces are consumed first.
        if (mQueue.empty()) {
            return;
        }
        std::vector<unsigned char> piece = std::move(mQueue.front());
        mQueue.pop_front();
        mChanged.notify_all();
        // Unlocked while consuming, so the producer can queue the next piece meanwhile.
        lock.unlock();
        const bool consumed = mConsume(piece.data(), piece.size());
        lock.lock();
        if (!consumed) {
            mFailed = true;
            mQueue.clear();
            mChanged.notify_all();
            return;
        }
    }
}
