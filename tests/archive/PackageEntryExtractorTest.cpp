// Single entries written from their byte range and their index entry, against
// packages made by Python's zipfile and Python's own extraction of them.
#include "archive/PackageEntryExtractor.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "archive/BundleIndex.h"
#include "file/LogFile.h"
#include "support/FixtureTools.h"
#include "support/PackageFixture.h"
#include "support/TempDir.h"

namespace {

using Entry = BundleIndex::Entry;
using Kind = PackageFixtureEntry::Kind;

// The table each test's package is built from; the fourth field says whether the data is deflated.
// It mixes deflated and stored files, an empty one and a link, and gives modes such as 0700 and
// 0664 that extraction does not keep. Contents/a, Contents/Resources and Contents/Frameworks have
// no directory entries of their own, so extracting what lies in them has to make the parents.
std::vector<PackageFixtureEntry> bundleEntries()
{
    return {
        {Kind::Directory, "Contents", "", true, 0755},
        {Kind::Directory, "Contents/MacOS", "", true, 0755},
        {Kind::File, "Contents/MacOS/launcher", FixtureTools::sampleData(200000, 1), true, 0755},
        {Kind::File, "Contents/Info.plist", "<plist>Larkspire</plist>\n", false, 0644},
        {Kind::File, "Contents/Resources/empty", "", true, 0600},
        {Kind::File, "Contents/Resources/data.bin", FixtureTools::sampleData(5000, 2), false, 0664},
        {Kind::File, "Contents/a/one", "the first of two\n", true, 0644},
        {Kind::File, "Contents/a/two", "the second of two\n", true, 0644},
        {Kind::File, "Contents/MacOS/helper", FixtureTools::sampleData(3000, 3), false, 0700},
        {Kind::Link, "Contents/Frameworks/libgame.dylib", "../MacOS/launcher", false, 0777},
    };
}

// Each test runs twice, once per value of the parameter, on a fresh package that is built and
// indexed before the body starts. The tests then take entries from mIndex and cut the matching
// bytes out of mPackage, the two inputs extractFile has to reconcile.
class PackageEntryExtractorTest : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp keeps the test body from running, so the tests can rely on a
        // filled index.
        ASSERT_TRUE(PackageFixture::make(mPackage, bundleEntries(), GetParam()).ok());
        std::string error;
        ASSERT_TRUE(mIndex.build(mPackage, error)) << error;
    }

    // An unknown path is recorded as a failure, but the test goes on with the first entry, because
    // a reference has to refer to something. That needs an index with at least one entry.
    const Entry& entry(const std::string& path) const
    {
        for (const Entry& candidate : mIndex.entries()) {
            if (candidate.path == path) {
                return candidate;
            }
        }
        ADD_FAILURE() << "no entry " << path;
        return mIndex.entries().front();
    }

    std::string rangeOf(const Entry& entry) const
    {
        // The range runs from the local header through the name and extra field to the last
        // compressed byte. A data descriptor comes after that data and is therefore not part of
        // it.
        const std::uint64_t length = entry.dataOffset + entry.compressedSize - entry.offset;
        return PackageFixture::readRange(mPackage, entry.offset, length);
    }

    TempDir mDir;
    // Initialized from mDir, so it must stay declared after it: members are initialized in order
    // of declaration.
    const std::string mPackage = mDir.file("package.zip");
    BundleIndex mIndex;
};

TEST_P(PackageEntryExtractorTest, EveryEntryAsPythonExtractsIt)
{
    const std::string staging = mDir.file("staging");
    PackageEntryExtractor extractor(staging);
    for (const Entry& entry : mIndex.entries()) {
        std::string error;
        bool made = false;
        if (entry.kind == BundleIndex::Kind::Directory) {
            made = extractor.makeDirectory(entry, error);
        } else if (entry.kind == BundleIndex::Kind::Link) {
            // Links are only collected here; createLinks makes them once the loop has written all
            // the files.
            made = extractor.addLink(entry, error);
        } else {
            const std::string bytes = rangeOf(entry);
            made = extractor.extractFile(entry, bytes.data(), bytes.size(), error);
        }
        EXPECT_TRUE(made) << entry.path << ": " << error;
        EXPECT_EQ(error, "") << entry.path;
    }
    LogFile log(mDir.file("log.txt"), false, false);
    ASSERT_TRUE(extractor.createLinks(log));
    const std::string python = mDir.file("python");
    ASSERT_TRUE(PackageFixture::extract(mPackage, python).ok());
    const auto expected = PackageFixture::listing(python);
    // The fixture stored this file as 0700 and data.bin as 0664. Pinning 755 and 644 in Python's
    // result shows that modes are normalized, and the comparison of whole listings below then
    // holds the extractor to the same.
    EXPECT_EQ(expected.at("Contents/MacOS/helper").substr(0, 9), "file 755 ");
    EXPECT_EQ(expected.at("Contents/Resources/data.bin").substr(0, 9), "file 644 ");
    EXPECT_EQ(PackageFixture::listing(staging), expected);
}

// Whatever does not agree with the index fails with its reason and leaves
// nothing at the entry's place, nor beside it.
TEST_P(PackageEntryExtractorTest, BytesThatDisagreeFailAndLeaveNothing)
{
    using Change = std::function<void(std::string& bytes, Entry& entry)>;
    // XOR with a nonzero value changes the byte whatever it was. The offsets used below are those
    // of the ZIP local header: 0 signature, 6 flags, 8 method, 14 CRC-32, 30 the start of the
    // name, so 31 is its second character.
    const auto flipAt = [](size_t at) { return [at](std::string& bytes, Entry&) { bytes[at] ^= 0x5a; }; };
    const struct {
        const char* name;
        const char* path;
        Change change;
        // An empty reason passes the check below because find("") returns 0, never npos.
        std::string reason; // "" for any
    } cases[] = {
        {"a damaged byte in deflated data", "Contents/MacOS/launcher",
         [](std::string& bytes, Entry& entry) { bytes[entry.dataOffset - entry.offset + 5000] ^= 0x5a; }, ""},
        {"a damaged byte in stored data", "Contents/Resources/data.bin",
         [](std::string& bytes, Entry& entry) { bytes[entry.dataOffset - entry.offset + 17] ^= 0x01; },
         "CRC-32 mismatch"},
        {"a damaged signature", "Contents/Info.plist", flipAt(0), "no local header"},
        {"a damaged name", "Contents/Info.plist", flipAt(31), "names another entry"},
        {"another method in the header", "Contents/a/one", flipAt(8), "another method"},
        {"the encrypted flag", "Contents/a/one", [](std::string& bytes, Entry&) { bytes[6] |= 1; }, "encrypted"},
        {"another CRC in the header", "Contents/a/one", flipAt(14), "sizes or CRC-32 differ"},
        {"another entry's bytes", "Contents/a/one",
         [this](std::string& bytes, Entry& entry) {
             bytes = rangeOf(this->entry("Contents/a/two"));
             // The compressed size is adjusted to the foreign range so that its length fits the
             // entry; otherwise the length check could answer before the name is compared.
             entry.compressedSize = bytes.size() - (entry.dataOffset - entry.offset);
         },
         "names another entry"},
        {"a range one byte short", "Contents/Info.plist", [](std::string& bytes, Entry&) { bytes.pop_back(); },
         "not the entry's range"},
        {"a range one byte long", "Contents/Info.plist", [](std::string& bytes, Entry&) { bytes += 'x'; },
         "not the entry's range"},
        {"an index SHA-256 that differs", "Contents/MacOS/launcher",
         [](std::string&, Entry& entry) { entry.sha256[0] = entry.sha256[0] == '0' ? '1' : '0'; },
         "SHA-256 mismatch"},
        {"an index size one larger", "Contents/MacOS/launcher", [](std::string&, Entry& entry) { ++entry.size; },
         ""},
        {"an index that calls it a directory", "Contents/a/one",
         [](std::string&, Entry& entry) { entry.kind = BundleIndex::Kind::Directory; }, "not a file entry"},
        {"an index path that climbs out", "Contents/a/one", [](std::string&, Entry& entry) { entry.path = "../one"; },
         "not a file entry"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir staging;
        PackageEntryExtractor extractor(staging.path());
        // A copy, because the change must not reach the index: the true entry is looked up again
        // at the end of the loop.
        Entry changed = entry(c.path);
        std::string bytes = rangeOf(changed);
        c.change(bytes, changed);
        std::string error;
        EXPECT_FALSE(extractor.extractFile(changed, bytes.data(), bytes.size(), error));
        // Every error starts with the entry's path, as the changed entry has it, then a colon and
        // a space; the + 2 counts those two characters.
        EXPECT_EQ(error.compare(0, changed.path.size() + 2, changed.path + ": "), 0) << error;
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
        // Parent directories made on the way may stay; anything else in the listing is a leftover
        // of the failed entry.
        for (const auto& [path, what] : PackageFixture::listing(staging.path())) {
            EXPECT_EQ(what.compare(0, 9, "directory"), 0) << path << " was left: " << what.substr(0, 20);
        }
        // The same extractor takes the entry's true bytes afterwards.
        const Entry& original = entry(c.path);
        const std::string good = rangeOf(original);
        EXPECT_TRUE(extractor.extractFile(original, good.data(), good.size(), error)) << error;
    }
}

// Two links are planted before extraction: one where a file belongs, one where a parent directory
// belongs. The first may be replaced, the second must fail the entry, and neither target may
// change.
TEST_P(PackageEntryExtractorTest, NeverWritesThroughALink)
{
    TempDir outside;
    const std::string victim = outside.write("victim", "stays as it is");
    TempDir staging;
    ASSERT_EQ(::mkdir(staging.file("Contents").c_str(), 0755), 0);
    ASSERT_EQ(::symlink(victim.c_str(), staging.file("Contents/Info.plist").c_str()), 0);
    ASSERT_EQ(::symlink(outside.path().c_str(), staging.file("Contents/Resources").c_str()), 0);
    PackageEntryExtractor extractor(staging.path());

    // A link at the entry's place is replaced by the file.
    const Entry& plist = entry("Contents/Info.plist");
    const std::string plistBytes = rangeOf(plist);
    std::string error;
    ASSERT_TRUE(extractor.extractFile(plist, plistBytes.data(), plistBytes.size(), error)) << error;
    struct stat info;
    // lstat looks at the name itself; stat would follow a surviving link and report the victim as
    // a regular file.
    ASSERT_EQ(::lstat(staging.file("Contents/Info.plist").c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(info.st_mode & 07777, 0644u);
    EXPECT_EQ(TempDir::read(staging.file("Contents/Info.plist")), "<plist>Larkspire</plist>\n");
    EXPECT_EQ(TempDir::read(victim), "stays as it is");

    // A link on the way to it fails the entry.
    const Entry& data = entry("Contents/Resources/data.bin");
    const std::string dataBytes = rangeOf(data);
    EXPECT_FALSE(extractor.extractFile(data, dataBytes.data(), dataBytes.size(), error));
    EXPECT_NE(error.find("directory cannot be made"), std::string::npos) << error;
    // The one remaining path is the victim, so data.bin did not arrive through the linked
    // directory.
    EXPECT_EQ(PackageFixture::listing(outside.path()).size(), 1u);
}

// Refusal comes in two stages. addLink turns down an absolute text at once, while a relative one
// that climbs out is accepted and only fails in createLinks. From Contents/Frameworks, two ".."
// reach the staging root, so the third in "../../../outside" leaves it.
TEST_P(PackageEntryExtractorTest, LinksOnlyRelativeAndInside)
{
    Entry link = entry("Contents/Frameworks/libgame.dylib");
    const struct {
        const char* name;
        std::string text;
        bool added;
        bool linksMade; // what createLinks says: true when there were none to make
        bool created;
    } cases[] = {
        {"inside", "../MacOS/launcher", true, true, true},
        {"absolute", "/etc/passwd", false, true, false},
        {"climbing out", "../../../outside", true, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir staging;
        PackageEntryExtractor extractor(staging.path());
        link.link = c.text;
        std::string error;
        EXPECT_EQ(extractor.addLink(link, error), c.added) << error;
        EXPECT_EQ(error.empty(), c.added) << error;
        LogFile log(staging.file("log.txt"), false, false);
        EXPECT_EQ(extractor.createLinks(log), c.linksMade);
        struct stat info;
        // In the first case the target was never extracted, so the link dangles; lstat still finds
        // it because it does not follow it.
        EXPECT_EQ(::lstat(staging.file(link.path).c_str(), &info) == 0, c.created);
    }
    // A directory entry is what the unpacker makes of one.
    TempDir staging;
    PackageEntryExtractor extractor(staging.path());
    std::string error;
    ASSERT_TRUE(extractor.makeDirectory(entry("Contents/MacOS"), error)) << error;
    EXPECT_EQ(PackageFixture::listing(staging.path()).at("Contents/MacOS"), "directory 755");
    // An entry of another kind is refused, as extractFile refuses a directory entry.
    EXPECT_FALSE(extractor.makeDirectory(entry("Contents/Info.plist"), error));
}

// The generated suffix becomes part of the test's name, where googletest allows only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Headers, PackageEntryExtractorTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "WithDataDescriptors" : "WithSizesInTheHeader";
                         });

} // namespace
