#pragma once

// Hands byte pieces, in order, to a consumer on a thread of its own through a
// short queue, so that the producer (an inflater) goes on while the consumer
// sums and writes what came before. Pieces are copied and gathered into
// larger ones; at most a few are held at once, and a producer that is ahead
// waits. Failures: once the consumer returns false it is given nothing more,
// and give and finish return false. Without a thread to be had, the consumer
// runs on the producer's thread.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

class PieceWorker {
public:
    using Consume = std::function<bool(const unsigned char* data, std::size_t length)>;

    explicit PieceWorker(Consume consume);
    ~PieceWorker();
    PieceWorker(const PieceWorker&) = delete;
    PieceWorker& operator=(const PieceWorker&) = delete;

    bool give(const unsigned char* data, std::size_t length);
    // Waits until every piece given was consumed.
    bool finish();

private:
    void run();
    bool hand(std::vector<unsigned char> piece);

    Consume mConsume;
    std::vector<unsigned char> mGathering;
    std::mutex mMutex;
    std::condition_variable mChanged;
    std::deque<std::vector<unsigned char>> mQueue;
    bool mClosed = false;
    bool mFailed = false;
    std::thread mThread;
};
