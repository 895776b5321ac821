/*
 * Turns entry paths into sorted, disjoint byte ranges to request. build looks the paths up in the
 * index, makes one range for each file entry, sorts the ranges by first byte and refuses overlaps.
 * Only then do joinNear and joinToLimit merge neighbours, because both measure gaps by unsigned
 * subtraction and depend on that order. The result replaces mRanges, which bytes adds up.
 */
#include "archive/PackageRangePlan.h"

#include <algorithm>
#include <map>
#include <numeric>
#include <set>

namespace {

// The smallest local header: signature, versions, flags, method, times, CRC,
// sizes and the two lengths.
constexpr std::uint64_t kLocalHeaderSize = 30;

using Entry = BundleIndex::Entry;
using Range = PackageRangePlan::Range;

// Whether the entry's header and data lie inside the package, in that order.
bool liesInside(const Entry& entry, std::uint64_t packageSize)
{
    // Each comparison stands before the subtraction it guards, so nothing wraps. With a package of
    // 1000 bytes and a compressedSize of 200, dataOffset may be at most 800.
    return entry.dataOffset >= entry.offset && entry.dataOffset - entry.offset >= kLocalHeaderSize &&
           entry.compressedSize <= packageSize && entry.dataOffset <= packageSize - entry.compressedSize;
}

// `next` must start after `into`: first stays as it is, and appending the positions then keeps
// them in offset order.
void join(Range& into, const Range& next)
{
    into.last = std::max(into.last, next.last);
    into.entries.insert(into.entries.end(), next.entries.begin(), next.entries.end());
}

std::uint64_t gapBetween(const Range& before, const Range& after)
{
    // Both ends are inclusive, so last 99 and first 100 give a gap of 0. Overlapping ranges would
    // wrap to a huge value.
    return after.first - before.last - 1;
}

// Joins neighbours closer than kMaxGap.
std::vector<Range> joinNear(const std::vector<Range>& sorted)
{
    std::vector<Range> joined;
    for (const Range& range : sorted) {
        // The gap is measured from the end of what is joined so far, so a chain of near neighbours
        // becomes one range. A gap of exactly 65536 bytes stays open.
        if (!joined.empty() && gapBetween(joined.back(), range) < PackageRangePlan::kMaxGap) {
            join(joined.back(), range);
        } else {
            joined.push_back(range);
        }
    }
    return joined;
}

// Keeps the kMaxRequests - 1 widest gaps and joins across all the others.
// Joining across one gap leaves every other gap as it was, so the narrowest
// ones can be chosen all at once. Of equal gaps the later ones are joined first.
std::vector<Range> joinToLimit(const std::vector<Range>& ranges)
{
    if (ranges.size() <= PackageRangePlan::kMaxRequests) {
        return ranges;
    }
    // Gap i lies between ranges[i] and ranges[i + 1].
    std::vector<std::size_t> gaps(ranges.size() - 1);
    std::iota(gaps.begin(), gaps.end(), std::size_t{0});
    std::stable_sort(gaps.begin(), gaps.end(), [&ranges](std::size_t a, std::size_t b) {
        return gapBetween(ranges[a], ranges[a + 1]) > gapBetween(ranges[b], ranges[b + 1]);
    });
    std::vector<bool> kept(ranges.size() - 1, false);
    // Keeping 31 gaps leaves 32 ranges. More than 32 ranges have at least 32 gaps, so gaps[i]
    // exists.
    for (std::size_t i = 0; i + 1 < PackageRangePlan::kMaxRequests; ++i) {
        kept[gaps[i]] = true;
    }
    std::vector<Range> joined{ranges.front()};
    for (std::size_t i = 1; i < ranges.size(); ++i) {
        if (kept[i - 1]) {
            joined.push_back(ranges[i]);
        } else {
            join(joined.back(), ranges[i]);
        }
    }
    return joined;
}

} // namespace

bool PackageRangePlan::Range::operator==(const Range& other) const
{
    return first == other.first && last == other.last && entries == other.entries;
}

PackageRangePlan::Range PackageRangePlan::rangeOf(const Entry& entry, std::size_t position)
{
    // Offset 100, dataOffset 140 and compressedSize 60 give last 199. An entry without data still
    // covers its header.
    return {entry.offset, entry.dataOffset + entry.compressedSize - 1, {position}};
}

bool PackageRangePlan::build(const BundleIndex& index, const std::vector<std::string>& paths, std::string& error)
{
    mRanges.clear();
    const std::vector<Entry>& entries = index.entries();
    std::map<std::string, std::size_t> positions;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        // emplace keeps the first position if a path occurs twice in the index.
        positions.emplace(entries[i].path, i);
    }
    std::set<std::size_t> wanted;
    for (const std::string& path : paths) {
        const auto found = positions.find(path);
        if (found == positions.end()) {
            error = "the index holds no entry " + path;
            return false;
        }
        wanted.insert(found->second);
    }
    std::vector<Range> sorted;
    for (const std::size_t position : wanted) {
        const Entry& entry = entries[position];
        if (entry.kind != BundleIndex::Kind::File) {
            continue;
        }
        // This has to precede rangeOf, whose sum is only meaningful for an entry inside the
        // package.
        if (!liesInside(entry, index.packageSize())) {
            error = "the bytes of " + entry.path + " do not lie inside the package";
            return false;
        }
        sorted.push_back(rangeOf(entry, position));
    }
    std::sort(sorted.begin(), sorted.end(), [](const Range& a, const Range& b) { return a.first < b.first; });
    // After sorting, checking neighbours is enough: if each range starts past the one before, no
    // two overlap.
    for (std::size_t i = 1; i < sorted.size(); ++i) {
        if (sorted[i].first <= sorted[i - 1].last) {
            error = "the bytes of " + entries[sorted[i].entries.front()].path + " overlap those of " +
                    entries[sorted[i - 1].entries.front()].path;
            return false;
        }
    }
    mRanges = joinToLimit(joinNear(sorted));
    return true;
}

std::uint64_t PackageRangePlan::bytes() const
{
    std::uint64_t total = 0;
    for (const Range& range : mRanges) {
        total += range.last - range.first + 1;
    }
    return total;
}
