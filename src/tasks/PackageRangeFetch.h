#pragma once

// Fetches the file entries of a range plan from the native package's own URL,
// one request per range over one kept-alive connection, and writes each entry
// into the staging directory through the caller's extractor (which also makes
// the directories and links, from the index alone) as soon as its bytes are
// in: only the entry at hand is held in memory. The outcome tells the caller what to
// do next: NoRange when the server does not answer with exactly the ranges of
// the package the index describes (the whole package is the way then),
// Damaged when bytes that came do not agree with the index, Failed when a
// transfer failed (or was aborted), as the whole package's would.
// Failures: run returns the outcome and says why in `reason`; the entries
// written before stay in the staging directory, each whole and checked, none
// in part.

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "archive/BundleIndex.h"
#include "archive/PackageRangePlan.h"

class HTTPConnectionShare;
class HTTPRequest;
class HTTPResponse;
class PackageEntryExtractor;

class PackageRangeFetch {
public:
    enum class Outcome { Done, NoRange, Damaged, Failed };
    // Bytes of all ranges together: those that came so far, and the plan's.
    using ProgressCallback = std::function<void(uint64_t received, uint64_t total)>;

    // The index and plan must outlive the fetch.
    PackageRangeFetch(const std::string& url, const BundleIndex& index, const PackageRangePlan& plan);

    // Tries per range and the idle time-out of each (HTTPRequest's).
    void setNumberOfTries(int tries) { mTries = tries; }
    void setTimeOut(unsigned int milliseconds) { mTimeOut = milliseconds; }
    // Called on the thread of run().
    void setOnProgress(const ProgressCallback& callback) { mOnProgress = callback; }

    Outcome run(PackageEntryExtractor& extractor, std::string& reason);
    // Any thread: ends a running run() with Failed; a later run() ends at once.
    void abort();

private:
    Outcome fetchRange(HTTPConnectionShare& share, const PackageRangePlan::Range& range,
                       PackageEntryExtractor& extractor, std::string& reason);
    Outcome outcomeOf(const HTTPResponse& response, const PackageRangePlan::Range& range, const std::string& damage,
                      const std::string& failure, bool complete, std::string& reason) const;

    std::string mUrl;
    const BundleIndex& mIndex;
    const PackageRangePlan& mPlan;
    int mTries = 3;
    unsigned int mTimeOut = 30000;
    ProgressCallback mOnProgress;
    // The bytes of the ranges fetched whole so far.
    uint64_t mFetchedBytes = 0;
    std::mutex mMutex;
    HTTPRequest* mRunning = nullptr; // guarded by mMutex
    std::atomic<bool> mAborted{false};
};
