// Which installed files an index's entries are taken from: real files in a
// temporary bundle, indexes written as JSON.
#include "archive/IndexReuse.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <vector>

#include <json/json.h>

#include "archive/BundleIndex.h"
#include "archive/SHA256.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;

namespace {

// The same shape serves for a file put into the bundle and for an entry of an index. For installed
// files the mode is not applied: the tests write only path and content.
struct Listed {
    std::string path;
    std::string content; // what the index says the file holds
    std::uint32_t mode = 0644;
};

// Builds the index as JSON and reads it back through BundleIndex::parse, so the tests work on an
// index that went through the real parser. Entries are laid end to end: with "a/x.txt" (7
// characters) and 15 bytes of content, the first has its data at 37 and the second entry starts at
// 52.
BundleIndex indexOf(const std::vector<Listed>& files)
{
    Json::Value document(Json::objectValue);
    document["format"] = Json::UInt64(BundleIndex::kFormat);
    // 1 TiB, far past the end of the entries listed in these tests, so no offset lies outside the
    // package.
    document["package"]["size"] = Json::UInt64(std::uint64_t{1} << 40);
    document["package"]["sha256"] = SHA256::of("package");
    // Assigning an empty array first keeps "entries" an array even when no file is listed, as
    // happens for cases without a record. The reference points into the document, so the appends
    // below land there.
    Json::Value& list = document["entries"] = Json::Value(Json::arrayValue);
    std::uint64_t offset = 0;
    for (const Listed& file : files) {
        Json::Value entry(Json::objectValue);
        entry["path"] = file.path;
        entry["kind"] = "file";
        entry["size"] = Json::UInt64(file.content.size());
        entry["mode"] = file.mode;
        entry["sha256"] = SHA256::of(file.content);
        // Zero whatever the content is; the size and the SHA-256 are the fields here that describe
        // the real bytes.
        entry["crc32"] = 0;
        entry["offset"] = Json::UInt64(offset);
        entry["dataOffset"] = Json::UInt64(offset + 30 + file.path.size());
        entry["compressedSize"] = Json::UInt64(file.content.size());
        entry["method"] = 0;
        offset += 30 + file.path.size() + file.content.size();
        list.append(entry);
    }
    BundleIndex index;
    std::string error;
    // EXPECT rather than ASSERT, because ASSERT can only be used in a function returning void.
    // After a failed parse the index is still returned and the test goes on.
    EXPECT_TRUE(index.parse(Json::FastWriter().write(document), error)) << error;
    return index;
}

struct ReuseCase {
    const char* name;
    std::vector<Listed> installed;   // files in the bundle
    const char* link;                // when set, "a/x.txt" is a link to this installed file instead
    std::vector<Listed> record;      // empty: no record
    Listed next;                     // the one entry of the new index
    // True: the entry is staged and nothing is reported missing. False: its path is the one
    // missing name and nothing is staged for it.
    bool taken;
};

// 15 bytes, the same length as the "other bytes...\n" used below, so a comparison of sizes alone
// would take the wrong file.
const std::string kText = "the same bytes\n";

class IndexReuseCases : public ::testing::TestWithParam<ReuseCase> {
};

TEST_P(IndexReuseCases, TakesOnlyAFileWithTheEntrysBytes)
{
    const ReuseCase& c = GetParam();
    TempDir dir;
    const std::string bundle = dir.file("bundle");
    const std::string staging = dir.file("staging");
    fs::create_directories(bundle);
    fs::create_directories(staging);
    for (const Listed& file : c.installed) {
        fs::create_directories(fs::path(bundle + "/" + file.path).parent_path());
        dir.write("bundle/" + file.path, file.content);
    }
    // Made after the installed files, since the link's target is one of them. The link holds an
    // absolute path. A case must not also install "a/x.txt", or create_symlink throws because the
    // name is taken.
    if (c.link != nullptr) {
        fs::create_directories(bundle + "/a");
        fs::create_symlink(fs::path(bundle) / c.link, bundle + "/a/x.txt");
    }
    const BundleIndex record = indexOf(c.record);
    const BundleIndex next = indexOf({c.next});

    // An empty record list becomes a null pointer, not an index with no entries. Only a pointer is
    // handed over, so the record has to outlive the stage call.
    const IndexReuse reuse(bundle, c.record.empty() ? nullptr : &record);
    const std::vector<std::string> missing = reuse.stage(next, staging);

    const std::string staged = staging + "/" + c.next.path;
    EXPECT_EQ(missing.empty(), c.taken);
    // symlink_status looks at the name itself, so even a dangling link left in staging would count
    // as present.
    EXPECT_EQ(fs::exists(fs::symlink_status(staged)), c.taken);
    if (c.taken) {
        EXPECT_EQ(TempDir::read(staged), c.next.content);
        // Checked apart from the mode, because stat below follows links and would report the mode
        // of the file behind one.
        EXPECT_FALSE(fs::is_symlink(staged));
        struct stat info;
        ASSERT_EQ(::stat(staged.c_str(), &info), 0);
        // The mask drops the file type and keeps the permission and set-id bits. The cases leave
        // the entry's mode at its default of 0644.
        EXPECT_EQ(info.st_mode & 07777, 0644u);
    } else {
        EXPECT_EQ(missing, std::vector<std::string>{c.next.path});
    }
}

// The two renamed cases differ only in the record: it is what leads from the wanted digest to the
// old path. TheRecordsFileChangedSince shows that the record's word is not enough, as the
// installed bytes must still match the digest.
const ReuseCase reuseCases[] = {
    {"SamePath", {{"a/x.txt", kText}}, nullptr, {}, {"a/x.txt", kText}, true},
    {"SamePathOtherBytesOfTheSameSize", {{"a/x.txt", "other bytes...\n"}}, nullptr, {}, {"a/x.txt", kText}, false},
    {"RenamedByTheRecord", {{"old/x.txt", kText}}, nullptr, {{"old/x.txt", kText}}, {"new/x.txt", kText}, true},
    {"RenamedWithoutARecord", {{"old/x.txt", kText}}, nullptr, {}, {"new/x.txt", kText}, false},
    {"TheRecordsFileChangedSince", {{"old/x.txt", "other bytes...\n"}}, nullptr, {{"old/x.txt", kText}},
     {"new/x.txt", kText}, false},
    {"ALinkAtThePathIsNotFollowed", {{"b/y.txt", kText}}, "b/y.txt", {}, {"a/x.txt", kText}, false},
    {"NothingInstalled", {}, nullptr, {{"a/x.txt", kText}}, {"a/x.txt", kText}, false},
};

// The case name becomes part of the test name, so it has to be unique and made of letters and
// digits only.
INSTANTIATE_TEST_SUITE_P(Cases, IndexReuseCases, ::testing::ValuesIn(reuseCases),
                         [](const ::testing::TestParamInfo<ReuseCase>& info) { return std::string(info.param.name); });

} // namespace

namespace {

// More files than there are threads to read them, in several directories:
// every one with its entry's bytes is taken, and exactly the others (other
// bytes of the same size, or none installed) are left to fetch, in index order.
TEST(IndexReuse, TakesEveryMatchingFileOfAManyAndNamesTheRestInIndexOrder)
{
    TempDir dir;
    const std::string bundle = dir.file("bundle");
    const std::string staging = dir.file("staging");
    fs::create_directories(staging);
    std::vector<Listed> listed;
    std::vector<std::string> expectedMissing;
    for (int i = 0; i < 300; ++i) {
        const std::string path = "d" + std::to_string(i % 7) + "/f" + std::to_string(i) + ".txt";
        // The number makes each content unique, and the length grows from 7 bytes for file 0 to
        // 11,072 for file 299.
        const std::string content = "file " + std::to_string(i) + " " + std::string(static_cast<size_t>(i) * 37, 'x');
        listed.push_back({path, content});
        fs::create_directories(bundle + "/d" + std::to_string(i % 7));
        // This test comes first, so a number that meets both conditions gets other bytes: 135
        // leaves 3 when divided by 11 and 5 when divided by 13. File 3 is changed, file 18 is not
        // installed.
        if (i % 11 == 3) {
            std::string other = content;
            // Only the last byte differs, so the mismatch shows only when the file is read to its
            // end. Numbers in this branch are at least 3, so the byte replaced is an 'x'.
            other.back() = 'y';
            dir.write("bundle/" + path, other);
            expectedMissing.push_back(path);
        } else if (i % 13 == 5) {
            expectedMissing.push_back(path);
        } else {
            dir.write("bundle/" + path, content);
        }
    }
    const BundleIndex next = indexOf(listed);

    const std::vector<std::string> missing = IndexReuse(bundle, nullptr).stage(next, staging);

    // Comparing the vectors checks the order too: the names were collected while the index was
    // being listed.
    EXPECT_EQ(missing, expectedMissing);
    for (const Listed& file : listed) {
        const bool fetched =
            std::find(expectedMissing.begin(), expectedMissing.end(), file.path) != expectedMissing.end();
        const std::string staged = staging + "/" + file.path;
        EXPECT_EQ(fs::exists(fs::symlink_status(staged)), !fetched) << file.path;
        if (!fetched) {
            EXPECT_EQ(TempDir::read(staged), file.content) << file.path;
        }
    }
}

} // namespace

namespace {

// One installed file gives two entries of the same bytes, a program and a
// plain file: each staged file has its own entry's mode, and the installed
// file, which starts the game until the swap, keeps its own.
TEST(IndexReuse, EntriesOfTheSameBytesWithOtherModesEachKeepTheirOwn)
{
    TempDir dir;
    const std::string bundle = dir.file("bundle");
    const std::string staging = dir.file("staging");
    fs::create_directories(bundle + "/a");
    fs::create_directories(staging);
    dir.write("bundle/a/tool", kText);
    ASSERT_EQ(::chmod((bundle + "/a/tool").c_str(), 0644), 0);
    const BundleIndex record = indexOf({{"a/tool", kText}});
    // The record knows these bytes only as a/tool, so b/tool and c/tool can be found through their
    // digest alone.
    const BundleIndex next = indexOf({{"a/tool", kText, 0644}, {"b/tool", kText, 0755}, {"c/tool", kText, 0644}});

    const std::vector<std::string> missing = IndexReuse(bundle, &record).stage(next, staging);

    EXPECT_TRUE(missing.empty());
    // The last row is the installed file. Had staging hard-linked it, setting 0755 on b/tool would
    // have changed it too, as hard links share one mode.
    const struct {
        std::string path;
        mode_t mode;
    } expected[] = {{staging + "/a/tool", 0644}, {staging + "/b/tool", 0755}, {staging + "/c/tool", 0644},
                    {bundle + "/a/tool", 0644}};
    for (const auto& file : expected) {
        struct stat info;
        ASSERT_EQ(::stat(file.path.c_str(), &info), 0) << file.path;
        EXPECT_EQ(info.st_mode & 07777, file.mode) << file.path;
        EXPECT_EQ(TempDir::read(file.path), kText) << file.path;
    }
}

} // namespace
