// A package staged while its file is still being written, against packages
// made by Python's zipfile and Python's own extraction of them: the file grows
// piece by piece as a download writes it, starts over as a retried transfer
// does, and the staged tree must be exactly the index's.
#include "archive/PackageStreamExtractor.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sys/stat.h>
#include <string>
#include <vector>

#include "archive/BundleIndex.h"
#include "file/LogFile.h"
#include "support/FixtureTools.h"
#include "support/PackageFixture.h"
#include "support/TempDir.h"

namespace {

using Kind = PackageFixtureEntry::Kind;

std::vector<PackageFixtureEntry> bundleEntries()
{
    std::vector<PackageFixtureEntry> entries = {
        {Kind::Directory, "Contents", "", true, 0755},
        {Kind::Directory, "Contents/MacOS", "", true, 0755},
        {Kind::File, "Contents/MacOS/launcher", FixtureTools::sampleData(300000, 1), true, 0755},
        {Kind::File, "Contents/Info.plist", "<plist>Larkspire</plist>\n", false, 0644},
        {Kind::File, "Contents/Resources/empty", "", true, 0600},
        {Kind::Link, "Contents/Frameworks/libgame.dylib", "../MacOS/launcher", false, 0777},
        // Large enough to be summed and written beside its inflation.
        {Kind::File, "Contents/runtime/lib/modules", FixtureTools::sampleData(5 * 1024 * 1024, 7), true, 0644},
    };
    // Enough entries of some size that several complete while the file grows.
    for (int i = 0; i < 24; ++i) {
        entries.push_back({Kind::File, "Contents/runtime/lib/part" + std::to_string(i),
                           FixtureTools::sampleData(20000 + 3000 * i, 10 + i), i % 3 != 0, 0644});
    }
    return entries;
}

void append(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::app);
    out << bytes;
}

class PackageStreamExtractorTest : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(PackageFixture::make(mPackage, bundleEntries(), GetParam()).ok());
        std::string error;
        ASSERT_TRUE(mIndex.build(mPackage, error)) << error;
        mBytes = TempDir::read(mPackage);
        ASSERT_TRUE(PackageFixture::extract(mPackage, mPython).ok());
    }

    // Writes `bytes` to the download file in pieces of `piece`, telling the
    // extractor after each one, as the download does.
    void writeInPieces(PackageStreamExtractor& extractor, const std::string& bytes, size_t piece) const
    {
        std::ofstream(mDownload, std::ios::binary | std::ios::trunc).close();
        extractor.written(0);
        for (size_t at = 0; at < bytes.size(); at += piece) {
            append(mDownload, bytes.substr(at, piece));
            extractor.written(std::min(bytes.size(), at + piece));
        }
    }

    TempDir mDir;
    const std::string mPackage = mDir.file("package.zip");
    const std::string mDownload = mDir.file("download.tmp");
    const std::string mPython = mDir.file("python");
    const std::string mStaging = mDir.file("staging");
    BundleIndex mIndex;
    std::string mBytes;
};

TEST_P(PackageStreamExtractorTest, StagesWhatPythonExtractsHoweverTheBytesCome)
{
    std::string damaged = mBytes;
    for (char& byte : damaged) {
        byte = static_cast<char>(byte ^ 0x5a);
    }
    const struct {
        const char* name;
        std::function<void(PackageStreamExtractor&)> write;
        unsigned threads;
        bool early; // entries must be staged before the last byte
    } cases[] = {
        {"all at once", [this](PackageStreamExtractor& x) { writeInPieces(x, mBytes, mBytes.size()); }, 0, false},
        {"in pieces of 4 KiB", [this](PackageStreamExtractor& x) { writeInPieces(x, mBytes, 4096); }, 0, true},
        {"in pieces of 1 KiB on one thread", [this](PackageStreamExtractor& x) { writeInPieces(x, mBytes, 1024); }, 1, true},
        // A transfer that starts over: what was read of the first bytes is not what counts.
        {"damaged bytes, then the whole file again",
         [this, &damaged](PackageStreamExtractor& x) {
             writeInPieces(x, damaged.substr(0, damaged.size() / 2), 2048);
             writeInPieces(x, mBytes, 8192);
         },
         0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir staging;
        PackageStreamExtractor extractor(mDownload, mIndex, staging.path(), c.threads);
        c.write(extractor);
        LogFile log(mDir.file("log.txt"), false, false);
        std::string error;
        ASSERT_TRUE(extractor.finish(log, error)) << error;
        EXPECT_EQ(PackageFixture::listing(staging.path()), PackageFixture::listing(mPython));
        if (c.early) {
            EXPECT_GT(extractor.extractedEarly(), 0u) << "nothing was staged while the bytes came";
        }
    }
}

// The whole file was checked by its digests before finish; still, a staged
// tree that is not exactly the index, or bytes the index does not agree with,
// never pass.
TEST_P(PackageStreamExtractorTest, WhatIsNotTheIndexFails)
{
    std::string damaged = mBytes;
    const BundleIndex::Entry* big = nullptr;
    for (const BundleIndex::Entry& entry : mIndex.entries()) {
        if (entry.path == "Contents/MacOS/launcher") {
            big = &entry;
        }
    }
    ASSERT_NE(big, nullptr);
    damaged[big->dataOffset + big->compressedSize / 2] ^= 0x01;
    const struct {
        const char* name;
        std::string bytes;
        std::function<void(const std::string& staging)> plant;
        std::string reason;
    } cases[] = {
        {"a damaged byte in an entry's data", damaged, nullptr, "Contents/MacOS/launcher: "},
        {"a file the index does not list",
         mBytes, [](const std::string& staging) { append(staging + "/Contents/MacOS/stray", "not ours"); },
         "Contents/MacOS/stray: staged, but the index does not list it"},
        {"a directory the index does not list",
         mBytes, [](const std::string& staging) { ::mkdir((staging + "/Contents/Extra").c_str(), 0755); },
         "Contents/Extra: staged, but the index does not list it"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir staging;
        PackageStreamExtractor extractor(mDownload, mIndex, staging.path(), 0);
        writeInPieces(extractor, c.bytes, 4096);
        if (c.plant) {
            ::mkdir((staging.path() + "/Contents").c_str(), 0755);
            ::mkdir((staging.path() + "/Contents/MacOS").c_str(), 0755);
            c.plant(staging.path());
        }
        LogFile log(mDir.file("log.txt"), false, false);
        std::string error;
        EXPECT_FALSE(extractor.finish(log, error));
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    }
}

TEST_P(PackageStreamExtractorTest, AStoppedExtractionNeverFinishes)
{
    PackageStreamExtractor extractor(mDownload, mIndex, mStaging, 0);
    writeInPieces(extractor, mBytes.substr(0, mBytes.size() / 2), 4096);
    extractor.stop();
    append(mDownload, mBytes.substr(mBytes.size() / 2));
    extractor.written(mBytes.size());
    LogFile log(mDir.file("log.txt"), false, false);
    std::string error;
    EXPECT_FALSE(extractor.finish(log, error));
    EXPECT_EQ(error, "the extraction was stopped");
}

INSTANTIATE_TEST_SUITE_P(Headers, PackageStreamExtractorTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "DataDescriptors" : "SizesInHeaders";
                         });

} // namespace
