#include "tasks/PackageRangeFetch.h"

#include <sstream>

#include "archive/PackageEntryExtractor.h"
#include "http/HTTPConnectionShare.h"
#include "http/HTTPRequest.h"

namespace {

std::string rangeText(const PackageRangePlan::Range& range)
{
    return "bytes " + std::to_string(range.first) + "-" + std::to_string(range.last);
}

} // namespace

PackageRangeFetch::PackageRangeFetch(const std::string& url, const BundleIndex& index, const PackageRangePlan& plan)
    : mUrl(url)
    , mIndex(index)
    , mPlan(plan)
{
}

void PackageRangeFetch::abort()
{
    const std::lock_guard<std::mutex> lock(mMutex);
    mAborted = true;
    if (mRunning != nullptr) {
        mRunning->abort();
    }
}

PackageRangeFetch::Outcome PackageRangeFetch::run(PackageEntryExtractor& extractor, std::string& reason)
{
    HTTPConnectionShare share;
    mFetchedBytes = 0;
    for (const PackageRangePlan::Range& range : mPlan.ranges()) {
        std::string bytes;
        Outcome outcome = fetchRange(share, range, bytes, reason);
        if (outcome == Outcome::Done) {
            outcome = extractRange(extractor, range, bytes, reason);
        }
        if (outcome != Outcome::Done) {
            return outcome;
        }
        mFetchedBytes += bytes.size();
    }
    return Outcome::Done;
}

PackageRangeFetch::Outcome PackageRangeFetch::fetchRange(HTTPConnectionShare& share,
                                                         const PackageRangePlan::Range& range, std::string& bytes,
                                                         std::string& reason)
{
    std::ostringstream body;
    HTTPRequest request(mUrl);
    request.setOutputStream(body);
    request.setNumberOfDownloadTries(mTries);
    request.setTimeOut(mTimeOut);
    request.setConnectionShare(share);
    request.setByteRange(range.first, range.last);
    request.setMaximumBodySize(range.last - range.first + 1);
    // What a failed attempt left is no part of the next one's range.
    request.setOnBodyStart([&body](uint64_t) {
        body.str(std::string());
        body.clear();
        return true;
    });
    if (mOnProgress) {
        request.setOnProgress(
            [this](uint64_t received, uint64_t) { mOnProgress(mFetchedBytes + received, mPlan.bytes()); });
    }
    std::string failure = "the transfer failed";
    request.setOnAttemptFailed([&failure](int, const std::string& why) { failure = why; });
    {
        const std::lock_guard<std::mutex> lock(mMutex);
        if (mAborted) {
            reason = "cancelled";
            return Outcome::Failed;
        }
        mRunning = &request;
    }
    request.send();
    {
        const std::lock_guard<std::mutex> lock(mMutex);
        mRunning = nullptr;
    }
    const HTTPResponse& response = request.getResponse();
    if (response.getStatus() == HTTPResponse::StatusAborted || mAborted) {
        reason = "cancelled";
        return Outcome::Failed;
    }
    if (response.getStatus() != HTTPResponse::StatusCompleted) {
        reason = rangeText(range) + ": " + failure;
        return Outcome::Failed;
    }
    if (response.getRangeAnswer() != HTTPResponse::RangeAnswer::Exact) {
        reason = rangeText(range) + ": " + response.getRangeRefusal();
        return Outcome::NoRange;
    }
    // The ranges of another package than the index's are no use.
    if (response.getRangeTotal() != mIndex.packageSize()) {
        reason = rangeText(range) + ": the package at the address holds " + std::to_string(response.getRangeTotal()) +
                 " bytes, not " + std::to_string(mIndex.packageSize());
        return Outcome::NoRange;
    }
    bytes = body.str();
    return Outcome::Done;
}

PackageRangeFetch::Outcome PackageRangeFetch::extractRange(PackageEntryExtractor& extractor,
                                                           const PackageRangePlan::Range& range,
                                                           const std::string& bytes, std::string& reason) const
{
    for (const std::size_t position : range.entries) {
        const BundleIndex::Entry& entry = mIndex.entries().at(position);
        const PackageRangePlan::Range own = PackageRangePlan::rangeOf(entry, position);
        // The plan put the entry inside its range; a plan of another index would not.
        if (own.first < range.first || own.last > range.last || bytes.size() != range.last - range.first + 1) {
            reason = entry.path + ": not inside " + rangeText(range);
            return Outcome::Damaged;
        }
        const std::size_t at = static_cast<std::size_t>(own.first - range.first);
        if (!extractor.extractFile(entry, bytes.data() + at, static_cast<std::size_t>(own.last - own.first + 1),
                                   reason)) {
            return Outcome::Damaged;
        }
    }
    return Outcome::Done;
}
