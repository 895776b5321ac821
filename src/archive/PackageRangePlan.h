#pragma once

// Which byte ranges of a native package to ask for, so that the given entries
// of its index arrive in as few requests as is worth it: each file entry
// needs its local header and compressed data, [offset, dataOffset +
// compressedSize - 1]; neighbours closer than kMaxGap share one range, and
// when more than kMaxRequests ranges remain, those across the smallest gaps
// are joined until kMaxRequests are left. Directories and links need no bytes:
// the index alone describes them. Pure computation.
// Failures: build returns false and says why in `error` (a path the index
// does not hold, an entry whose bytes do not lie inside the package or
// overlap another's); the plan is then empty.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "archive/BundleIndex.h"

class PackageRangePlan {
public:
    struct Range {
        std::uint64_t first = 0;
        std::uint64_t last = 0; // inclusive, as in a Range header
        // Positions in the index's entries() of the entries inside, by offset.
        std::vector<std::size_t> entries;

        bool operator==(const Range& other) const;
    };

    // A gap this small costs less to fetch than another request's round trip
    // does to wait for: at 1 MB/s, 64 KiB take about as long as one round trip
    // to a distant server, and a faster link only makes the gap cheaper.
    static constexpr std::uint64_t kMaxGap = 64 * 1024;
    // Each request is a round trip and a line in a server's log; past this
    // many, fetching some unchanged bytes is the better deal.
    static constexpr std::size_t kMaxRequests = 32;

    // `paths`: the entries to fetch, in any order; one named twice counts once.
    bool build(const BundleIndex& index, const std::vector<std::string>& paths, std::string& error);

    const std::vector<Range>& ranges() const { return mRanges; }
    // The bytes all ranges together ask for.
    std::uint64_t bytes() const;

    // Where an entry's bytes lie in the package, as build takes them.
    static Range rangeOf(const BundleIndex::Entry& entry, std::size_t position);

private:
    std::vector<Range> mRanges;
};
