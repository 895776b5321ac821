#include "tasks/PackageRangeFetch.h"

#include <algorithm>
#include <functional>
#include <ostream>
#include <streambuf>

#include "archive/PackageEntryExtractor.h"
#include "http/HTTPConnectionShare.h"
#include "http/HTTPRequest.h"

namespace {

using Range = PackageRangePlan::Range;

std::string rangeText(const Range& range)
{
    return "bytes " + std::to_string(range.first) + "-" + std::to_string(range.last);
}

// Takes a range's body as it comes and writes each entry of it as soon as its
// bytes are in, so that only the entry at hand is held in memory. An entry
// that does not agree with the index stops the body: the stream goes bad and
// `onDamage` is called, once.
class EntrySlicer : public std::streambuf {
public:
    EntrySlicer(const BundleIndex& index, const Range& range, PackageEntryExtractor& extractor,
                std::function<void()> onDamage)
        : mIndex(index)
        , mRange(range)
        , mExtractor(extractor)
        , mOnDamage(std::move(onDamage))
    {
    }

    // A new attempt's body starts at the range's first byte again; what the
    // failed one wrote stays written, for it was whole and checked.
    void restart()
    {
        mPosition = 0;
        mNext = 0;
        mBytes.clear();
    }

    // Whether every entry of the range was written.
    bool complete() const { return mDamage.empty() && mNext == mRange.entries.size(); }
    const std::string& damage() const { return mDamage; }

protected:
    std::streamsize xsputn(const char* data, std::streamsize count) override
    {
        return take(data, static_cast<std::size_t>(count)) ? count : 0;
    }

    int_type overflow(int_type c) override
    {
        if (traits_type::eq_int_type(c, traits_type::eof())) {
            return traits_type::not_eof(c);
        }
        const char byte = traits_type::to_char_type(c);
        return take(&byte, 1) ? c : traits_type::eof();
    }

private:
    bool take(const char* data, std::size_t count)
    {
        if (!mDamage.empty()) {
            return false;
        }
        while (count > 0 && mNext < mRange.entries.size()) {
            const std::size_t position = mRange.entries[mNext];
            const BundleIndex::Entry& entry = mIndex.entries().at(position);
            const Range own = PackageRangePlan::rangeOf(entry, position);
            // The plan's entries lie inside their range, by offset.
            if (own.first < mRange.first || own.last > mRange.last) {
                return damaged(entry.path + ": not inside " + rangeText(mRange));
            }
            const std::uint64_t start = own.first - mRange.first;
            const std::uint64_t end = own.last - mRange.first + 1;
            if (mPosition < start) {
                const std::size_t skipped = static_cast<std::size_t>(std::min<std::uint64_t>(count, start - mPosition));
                advance(data, count, skipped);
                continue;
            }
            const std::size_t taken = static_cast<std::size_t>(std::min<std::uint64_t>(count, end - mPosition));
            mBytes.append(data, taken);
            advance(data, count, taken);
            if (mPosition == end) {
                std::string reason;
                if (!mExtractor.extractFile(entry, mBytes.data(), mBytes.size(), reason)) {
                    return damaged(reason);
                }
                mBytes.clear();
                ++mNext;
            }
        }
        mPosition += count;
        return true;
    }

    void advance(const char*& data, std::size_t& count, std::size_t by)
    {
        data += by;
        count -= by;
        mPosition += by;
    }

    bool damaged(const std::string& reason)
    {
        mDamage = reason;
        mOnDamage();
        return false;
    }

    const BundleIndex& mIndex;
    const Range& mRange;
    PackageEntryExtractor& mExtractor;
    std::function<void()> mOnDamage;
    std::uint64_t mPosition = 0; // in the range
    std::size_t mNext = 0;       // in mRange.entries
    std::string mBytes;          // of the entry at hand
    std::string mDamage;
};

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
    for (const Range& range : mPlan.ranges()) {
        const Outcome outcome = fetchRange(share, range, extractor, reason);
        if (outcome != Outcome::Done) {
            return outcome;
        }
        mFetchedBytes += range.last - range.first + 1;
    }
    return Outcome::Done;
}

PackageRangeFetch::Outcome PackageRangeFetch::fetchRange(HTTPConnectionShare& share, const Range& range,
                                                         PackageEntryExtractor& extractor, std::string& reason)
{
    HTTPRequest request(mUrl);
    // Damaged bytes end the request at once: another try would bring the same.
    EntrySlicer slicer(mIndex, range, extractor, [&request] { request.abort(); });
    std::ostream body(&slicer);
    request.setOutputStream(body);
    request.setNumberOfDownloadTries(mTries);
    request.setTimeOut(mTimeOut);
    request.setConnectionShare(share);
    // The ranges of another package than the index's are no use.
    request.setByteRange(range.first, range.last, mIndex.packageSize());
    request.setMaximumBodySize(range.last - range.first + 1);
    request.setOnBodyStart([&body, &slicer](uint64_t) {
        slicer.restart();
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
    return outcomeOf(request.getResponse(), range, slicer.damage(), failure, slicer.complete(), reason);
}

PackageRangeFetch::Outcome PackageRangeFetch::outcomeOf(const HTTPResponse& response, const Range& range,
                                                        const std::string& damage, const std::string& failure,
                                                        bool complete, std::string& reason) const
{
    if (!damage.empty()) {
        reason = damage;
        return Outcome::Damaged;
    }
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
    // An exact range holds every entry's bytes; this only guards against a plan of another index.
    if (!complete) {
        reason = rangeText(range) + ": not every entry of the range came";
        return Outcome::Damaged;
    }
    return Outcome::Done;
}
