// Which byte ranges of a package the plan asks for, over indexes laid out by hand.
#include "archive/PackageRangePlan.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include <json/json.h>
#include <zlib.h>

#include "archive/BundleIndex.h"
#include "archive/SHA256.h"

namespace {

using Range = PackageRangePlan::Range;

// The boundary the cases are built around: entries this many bytes apart stay in separate ranges,
// and one byte less joins them.
constexpr std::uint64_t kGap = PackageRangePlan::kMaxGap;

// One entry of a hand-made index. The kind defaults to a file so that most cases can leave it out;
// for directories and links compressedSize is ignored, since indexOf takes the size from the link
// text or uses 0.
struct Placed {
    std::string path;
    std::uint64_t offset;
    std::uint64_t compressedSize;
    const char* kind = "file";
};

// dataOffset lies past a 30-byte header and the name; files are stored, so
// size and compressed size agree. A link's text is "t".
BundleIndex indexOf(const std::vector<Placed>& entries)
{
    Json::Value document(Json::objectValue);
    document["format"] = Json::UInt64(BundleIndex::kFormat);
    // A size of 2^40 bytes leaves room for the offsets the cases lay out, though no such package
    // exists.
    document["package"]["size"] = Json::UInt64(std::uint64_t{1} << 40);
    document["package"]["sha256"] = SHA256::of("package");
    Json::Value& list = document["entries"] = Json::Value(Json::arrayValue);
    for (const Placed& placed : entries) {
        const bool file = std::string(placed.kind) == "file";
        const bool link = std::string(placed.kind) == "link";
        const std::string data = link ? "t" : "";
        Json::Value entry(Json::objectValue);
        entry["path"] = placed.path;
        entry["kind"] = placed.kind;
        entry["size"] = Json::UInt64(file ? placed.compressedSize : data.size());
        entry["mode"] = 0644;
        if (link) {
            entry["link"] = data;
        }
        // Files get the digest of empty data whatever their size. No package is read here: the
        // plan works from the index alone.
        entry["sha256"] = SHA256::of(data);
        // The CRC-32 of no bytes is 0, which serves files and directories; only a link has a byte
        // to sum.
        entry["crc32"] = Json::UInt(link ? crc32(0, reinterpret_cast<const Bytef*>(data.data()), 1) : 0);
        entry["offset"] = Json::UInt64(placed.offset);
        // With "dir/file" at 100 the data starts at 100 + 30 + 8 = 138, and 10 bytes of it end at
        // 147, the last byte the plan must ask for.
        entry["dataOffset"] = Json::UInt64(placed.offset + 30 + placed.path.size());
        entry["compressedSize"] = Json::UInt64(file ? placed.compressedSize : data.size());
        entry["method"] = 0;
        list.append(entry);
    }
    BundleIndex index;
    std::string error;
    // EXPECT rather than ASSERT, since a fatal assertion can only be used in a function returning
    // void. After a failure the index is still returned and the test goes on.
    EXPECT_TRUE(index.parse(Json::FastWriter().write(document), error)) << error;
    return index;
}

// "first-last:positions" per range, as a failure shows them.
std::string describe(const std::vector<Range>& ranges)
{
    std::ostringstream out;
    for (const Range& range : ranges) {
        out << range.first << '-' << range.last << ':';
        for (const std::size_t position : range.entries) {
            // The comma is left out by comparing with the last position, which works because
            // positions within a range are distinct.
            out << position << (position == range.entries.back() ? "" : ",");
        }
        out << ' ';
    }
    return out.str();
}

// Three files of 1000 bytes with a header of 32: each needs [offset, offset + 1031].
const std::vector<Placed> kThree = {{"aa", 0, 1000}, {"bb", 1032, 1000}, {"cc", 2064 + kGap, 1000}};

// The numbers after the colon are positions in the index, not in the list of paths. With "zz"
// first in the index but far off, and "aa" second at offset 0, the range of "aa" comes first and
// lists position 1. Its last byte is 30 + 2 + 10 - 1 = 41.
TEST(PackageRangePlan, RangesForTheEntriesAsked)
{
    const std::uint64_t farOff = 10 * kGap;
    const struct {
        const char* name;
        std::vector<Placed> entries;
        std::vector<std::string> paths;
        std::string ranges;
    } cases[] = {
        {"one entry: its header and data", kThree, {"bb"}, "1032-2063:1 "},
        {"nothing asked", kThree, {}, ""},
        {"neighbours without a gap join", kThree, {"bb", "aa"}, "0-2063:0,1 "},
        {"one named twice counts once", kThree, {"aa", "aa"}, "0-1031:0 "},
        {"a gap of kMaxGap stays a gap", kThree, {"bb", "cc"}, "1032-2063:1 " + std::to_string(2064 + kGap) + "-" +
                                                                    std::to_string(2064 + kGap + 1031) + ":2 "},
        {"a gap one byte smaller joins",
         {{"aa", 0, 1000}, {"bb", 1032 + kGap - 1, 1000}},
         {"aa", "bb"},
         "0-" + std::to_string(1032 + kGap - 1 + 1031) + ":0,1 "},
        {"an unchanged entry between two asked ones is fetched, not listed",
         kThree,
         {"aa", "cc"},
         "0-1031:0 " + std::to_string(2064 + kGap) + "-" + std::to_string(2064 + kGap + 1031) + ":2 "},
        {"by offset, whatever the index's order",
         {{"zz", farOff, 10}, {"aa", 0, 10}},
         {"zz", "aa"},
         "0-41:1 " + std::to_string(farOff) + "-" + std::to_string(farOff + 41) + ":0 "},
        {"directories and links need no bytes",
         {{"dir", 0, 0, "directory"}, {"dir/file", 100, 10, "file"}, {"dir/link", 200, 0, "link"}},
         {"dir", "dir/file", "dir/link"},
         "100-147:1 "},
        {"an empty file is its header alone", {{"empty", 500, 0}}, {"empty"}, "500-534:0 "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PackageRangePlan plan;
        std::string error;
        // The index is a temporary that is gone after this statement, so what is read below has to
        // be held by the plan itself.
        ASSERT_TRUE(plan.build(indexOf(c.entries), c.paths, error)) << error;
        EXPECT_EQ(describe(plan.ranges()), c.ranges);
        std::uint64_t bytes = 0;
        for (const Range& range : plan.ranges()) {
            // Both ends are inclusive, hence the + 1.
            bytes += range.last - range.first + 1;
        }
        EXPECT_EQ(plan.bytes(), bytes);
    }
}

// Past kMaxRequests ranges, those across the narrowest gaps join; of equal
// gaps the later ones join first.
TEST(PackageRangePlan, AtMostKMaxRequestsAcrossTheNarrowestGaps)
{
    const std::size_t limit = PackageRangePlan::kMaxRequests;
    // With limit + 8 entries, all at least kGap apart, exactly 8 joins are needed. Growing gaps
    // join at the first 8, so entries 0 to 8 share a range and the next opens at 9. In the other
    // two long cases the last 8 gaps go, which puts 9 entries into the last range. The shrinking
    // gaps need i below 100, or the unsigned 100 - i would not stay positive.
    const struct {
        const char* name;
        std::size_t entries;
        // The gap after entry i, beyond kMaxGap.
        std::uint64_t (*gapAfter)(std::size_t);
        // The positions of the entries that open a range.
        std::vector<std::size_t> starts;
    } cases[] = {
        {"as many as allowed stay apart", limit, [](std::size_t) { return kGap; }, {}},
        {"growing gaps: the first ones join", limit + 8,
         [](std::size_t i) { return kGap * (i + 1); },
         {0, 9}},
        {"shrinking gaps: the last ones join", limit + 8,
         [](std::size_t i) { return kGap * (100 - i); },
         {}},
        {"equal gaps: the last ones join", limit + 8, [](std::size_t) { return kGap; }, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Placed> entries;
        std::vector<std::string> paths;
        std::uint64_t offset = 0;
        for (std::size_t i = 0; i < c.entries; ++i) {
            // Counting from 100 keeps every name at four characters for up to 900 entries, so each
            // entry takes 30 + 4 + 100 = 134 bytes.
            const std::string path = "f" + std::to_string(100 + i);
            entries.push_back({path, offset, 100});
            paths.push_back(path);
            // Adds the entry's own length before the gap, so exactly gapAfter(i) bytes lie between
            // it and the next.
            offset += 30 + path.size() + 100 + c.gapAfter(i);
        }
        PackageRangePlan plan;
        std::string error;
        ASSERT_TRUE(plan.build(indexOf(entries), paths, error)) << error;
        ASSERT_EQ(plan.ranges().size(), std::min(c.entries, limit)) << describe(plan.ranges());
        std::vector<std::size_t> all;
        for (const Range& range : plan.ranges()) {
            all.insert(all.end(), range.entries.begin(), range.entries.end());
            // Joined or not, a range begins at its first entry's header and ends with its last
            // entry's data, with no gap bytes at either edge.
            EXPECT_EQ(range.first, entries[range.entries.front()].offset);
            const Placed& last = entries[range.entries.back()];
            EXPECT_EQ(range.last, last.offset + 30 + last.path.size() + 100 - 1);
        }
        // Taken range after range, the positions count up from 0, so joining neither skips,
        // repeats nor reorders entries.
        for (std::size_t i = 0; i < all.size(); ++i) {
            EXPECT_EQ(all[i], i);
        }
        // An empty starts means that the joins are expected at the end, or that there are none
        // when the entries are within the limit.
        if (!c.starts.empty()) {
            EXPECT_EQ(plan.ranges()[0].entries.front(), c.starts[0]);
            EXPECT_EQ(plan.ranges()[1].entries.front(), c.starts[1]) << describe(plan.ranges());
        } else if (c.entries > limit) {
            // The first kMaxRequests - 1 stay alone, the rest share the last range.
            EXPECT_EQ(plan.ranges()[limit - 2].entries.size(), 1u);
            // For limit + 8 entries this is 9: the one that opens the range and the 8 joined to
            // it.
            EXPECT_EQ(plan.ranges().back().entries.size(), c.entries - limit + 1) << describe(plan.ranges());
        }
    }
}

// The overlapping entries still parse as an index; it is the plan that refuses them. "aa" takes 30
// + 2 + 1000 bytes and ends at 1031, while "bb" starts at 1000.
TEST(PackageRangePlan, WhatCannotBePlannedFails)
{
    const struct {
        const char* name;
        std::vector<Placed> entries;
        std::vector<std::string> paths;
        std::string error;
    } cases[] = {
        {"a path the index lacks", kThree, {"aa", "dd"}, "the index holds no entry dd"},
        {"entries whose bytes overlap", {{"aa", 0, 1000}, {"bb", 1000, 10}}, {"aa", "bb"},
         "the bytes of bb overlap those of aa"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PackageRangePlan plan;
        std::string error;
        EXPECT_FALSE(plan.build(indexOf(c.entries), c.paths, error));
        EXPECT_EQ(error, c.error);
        // A failed build leaves no partial plan, even though "aa" could have been planned in both
        // cases.
        EXPECT_TRUE(plan.ranges().empty());
    }
}

} // namespace
