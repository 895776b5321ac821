#include "archive/ZipUnpacker.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "file/File.h"
#include "support/FixtureTools.h"
#include "support/ScratchLog.h"
#include "support/TempDir.h"
#include "support/TreeSnapshot.h"

namespace {

using Lines = std::vector<std::string>;
using Tree = std::map<std::string, std::string>;

class ZipUnpackerTest : public ::testing::Test {
protected:
    bool unpack(const std::string& archive, const std::string& target)
    {
        return ZipUnpacker::unpackFile(File(archive), File(target), nullptr, mLog.log());
    }
    Lines succeeded(const std::string& archive) const { return {"Unpack " + archive, "Unpack successful"}; }
    std::string makeZip(const std::vector<ZipFixtureEntry>& entries, bool dataDescriptors = false)
    {
        const std::string archive = mDir.file("fixture.zip");
        const ToolResult made = FixtureTools::pythonZip(archive, entries, dataDescriptors);
        EXPECT_TRUE(made.ok()) << made.output;
        return archive;
    }

    TempDir mDir;
    ScratchLog mLog;
};

// A small runtime-like tree: nested directories, a file across several data
// buffers, an empty file, a stored (already compressed) file.
Tree writeRuntimeTree(const TempDir& dir, const std::string& root)
{
    const Tree files = {
        {"bin/java", "#!/bin/sh\necho java\n"},
        {"lib/modules", FixtureTools::sampleData(100000, 11)},
        {"lib/server/libjvm.so", FixtureTools::sampleData(30000, 12)},
        {"lib/empty.txt", ""},
        {"lib/src.zip.jar", FixtureTools::sampleData(9000, 13)},
        {"release", "JAVA_VERSION=\"17\"\n"},
    };
    Tree expected;
    for (const auto& [name, content] : files) {
        dir.write(root + "/" + name, content);
        expected[name] = content;
    }
    for (const char* directory : {"bin/", "lib/", "lib/server/"}) {
        expected[directory] = "";
    }
    return expected;
}

TEST_F(ZipUnpackerTest, ExtractsArchivesOfTheZipCommand)
{
    const Tree expected = writeRuntimeTree(mDir, "runtime");
    // Without directory entries the files still need their directories.
    for (const bool directoryEntries : {true, false}) {
        SCOPED_TRACE(directoryEntries ? "with directory entries" : "without directory entries (zip -D)");
        const std::string archive = mDir.file(directoryEntries ? "with.zip" : "without.zip");
        const ToolResult made = FixtureTools::zipDirectory(mDir.file("runtime"), archive, directoryEntries, ".jar");
        ASSERT_TRUE(made.ok()) << made.output;
        const std::string target = mDir.file(directoryEntries ? "out-with" : "out-without");

        ScratchLog log;
        EXPECT_TRUE(ZipUnpacker::unpackFile(File(archive), File(target), nullptr, log.log()));
        EXPECT_EQ(log.lines(), succeeded(archive));
        EXPECT_EQ(TreeSnapshot::of(target), expected);
    }
}

TEST_F(ZipUnpackerTest, ExtractsArchivesOfPythonAndJar)
{
    const std::string big = FixtureTools::sampleData(70000, 21);
    const std::vector<ZipFixtureEntry> entries = {
        {"stored.bin", big, ZipFixtureEntry::Stored},
        {"dir/", "", ZipFixtureEntry::Stored},
        {"dir/deflated.txt", big, ZipFixtureEntry::Deflated},
        {"dir/empty", "", ZipFixtureEntry::Deflated},
        {"dir/small", "x", ZipFixtureEntry::Stored},
    };
    const Tree expected = {{"stored.bin", big}, {"dir/", ""}, {"dir/deflated.txt", big}, {"dir/empty", ""},
                           {"dir/small", "x"}};
    for (const bool dataDescriptors : {false, true}) {
        SCOPED_TRACE(dataDescriptors ? "data descriptors" : "sizes in the local headers");
        const std::string archive = makeZip(entries, dataDescriptors);
        const std::string target = mDir.file(dataDescriptors ? "descriptors" : "plain");
        ScratchLog log;
        EXPECT_TRUE(ZipUnpacker::unpackFile(File(archive), File(target), nullptr, log.log()));
        EXPECT_EQ(log.lines(), succeeded(archive));
        EXPECT_EQ(TreeSnapshot::of(target), expected);
    }

    mDir.write("classes/net/larkspire/Main.class", big);
    const std::string jarFile = mDir.file("launcher.jar");
    const ToolResult made = FixtureTools::jar(mDir.file("classes"), jarFile);
    ASSERT_TRUE(made.ok()) << made.output;
    EXPECT_TRUE(unpack(jarFile, mDir.file("jar-out")));
    const Tree jarTree = TreeSnapshot::of(mDir.file("jar-out"));
    EXPECT_EQ(jarTree.at("net/larkspire/Main.class"), big);
    EXPECT_EQ(jarTree.count("META-INF/MANIFEST.MF"), 1u);
}

TEST_F(ZipUnpackerTest, EmptyArchiveLeavesOnlyTheTargetDirectory)
{
    const std::string archive = makeZip({});
    const std::string target = mDir.file("a/b/target");
    EXPECT_TRUE(unpack(archive, target));
    EXPECT_EQ(mLog.lines(), succeeded(archive));
    EXPECT_TRUE(File(target).isDirectory());
    EXPECT_TRUE(TreeSnapshot::of(target).empty());
}

TEST_F(ZipUnpackerTest, ArchiveThatCannotBeOpenedIsNotFound)
{
    const std::string missing = mDir.file("missing.zip");
    const std::string garbage = mDir.write("garbage.zip", "this is not a zip archive at all");
    for (const std::string& archive : {missing, garbage}) {
        SCOPED_TRACE(archive);
        const std::string target = mDir.file("target-" + std::to_string(archive.size()));
        ScratchLog log;
        EXPECT_FALSE(ZipUnpacker::unpackFile(File(archive), File(target), nullptr, log.log()));
        EXPECT_EQ(log.lines(), (Lines{"Unpack " + archive, archive + " not found"}));
        EXPECT_TRUE(File(target).isDirectory());
        EXPECT_TRUE(TreeSnapshot::of(target).empty());
    }
}

TEST_F(ZipUnpackerTest, OverwritesAnExistingDestination)
{
    const std::string archive = makeZip({{"config.txt", "new", ZipFixtureEntry::Deflated}});
    const std::string target = mDir.file("target");
    mDir.write("target/config.txt", "an older and much longer content");
    EXPECT_TRUE(unpack(archive, target));
    EXPECT_EQ(TempDir::read(mDir.file("target/config.txt")), "new");
}

TEST_F(ZipUnpackerTest, SkipsEntriesThatWouldLeaveTheTargetDirectory)
{
    const std::vector<std::string> unsafe = {
        "../escaped.txt", "a/../../escaped.txt", "..\\escaped.txt", "a\\..\\..\\escaped.txt",
        "/tmp/absolute.txt", "\\absolute.txt", "../", "..",
    };
    std::vector<ZipFixtureEntry> entries;
    for (const std::string& name : unsafe) {
        entries.push_back({name, "evil", ZipFixtureEntry::Deflated});
    }
    entries.push_back({"a/ok.txt", "fine", ZipFixtureEntry::Deflated});
    entries.push_back({"a/..b/dots-in-a-name.txt", "fine too", ZipFixtureEntry::Deflated});
    const std::string archive = makeZip(entries);
    const std::string target = mDir.file("deep/target");

    EXPECT_TRUE(unpack(archive, target));
    Lines expected = {"Unpack " + archive};
    for (const std::string& name : unsafe) {
        expected.push_back("Skipping unsafe entry: " + name);
    }
    expected.push_back("Unpack successful");
    EXPECT_EQ(mLog.lines(), expected);
    EXPECT_EQ(TreeSnapshot::of(target),
              (Tree{{"a/", ""}, {"a/ok.txt", "fine"}, {"a/..b/", ""}, {"a/..b/dots-in-a-name.txt", "fine too"}}));
    EXPECT_EQ(TreeSnapshot::of(mDir.file("deep")).size(), TreeSnapshot::of(target).size() + 1)
        << "something was written beside the target";
}

TEST_F(ZipUnpackerTest, SkipsNamesTheNameBufferCannotHold)
{
    // Components stay below the file system's 255-byte limit.
    const std::string component(100, 'n');
    const std::string longest = component + "/" + component + "/" + component + "/" + component + "/" +
                                std::string(511 - 4 * 101, 'f');
    const std::string tooLong = longest + "x";
    ASSERT_EQ(longest.size(), 511u);
    const std::string archive = makeZip({
        {"", "no name", ZipFixtureEntry::Stored},
        {tooLong, "512 bytes", ZipFixtureEntry::Deflated},
        {longest, "511 bytes", ZipFixtureEntry::Deflated},
    });
    const std::string target = mDir.file("target");
    EXPECT_TRUE(unpack(archive, target));
    EXPECT_EQ(mLog.lines(), (Lines{"Unpack " + archive, "Skipping entry with an empty name",
                                   "Skipping entry with a name of 512 bytes: " + tooLong.substr(0, 512),
                                   "Unpack successful"}));
    EXPECT_EQ(TempDir::read(mDir.file("target/" + longest)), "511 bytes");
}

TEST_F(ZipUnpackerTest, StopsAtADamagedDeflateStream)
{
    const std::string good = FixtureTools::sampleData(100000, 31);
    const std::string archive = mDir.file("damaged.zip");
    const ToolResult made = FixtureTools::damagedDeflateZip(archive, "lib/modules", good);
    ASSERT_TRUE(made.ok()) << made.output;
    const std::string target = mDir.file("target");

    EXPECT_FALSE(unpack(archive, target));
    EXPECT_EQ(mLog.lines(), (Lines{"Unpack " + archive, "Unpack error: -3"})) << "-3 is zlib's Z_DATA_ERROR";
    const std::string written = TempDir::read(mDir.file("target/lib/modules"));
    EXPECT_GE(written.size(), 8192u) << "the destination keeps what was written";
    EXPECT_TRUE(good.compare(0, written.size(), written) == 0);
}

TEST_F(ZipUnpackerTest, StopsAtAnEntryItCannotOpenOrWrite)
{
    // minizip reads only stored and deflated entries.
    const std::string lzmaArchive = mDir.file("lzma.zip");
    ASSERT_TRUE(FixtureTools::pythonZip(lzmaArchive,
                                        {{"first.txt", "one", ZipFixtureEntry::Deflated},
                                         {"packed.bin", "lzma inside", ZipFixtureEntry::Lzma},
                                         {"never.txt", "not reached", ZipFixtureEntry::Deflated}},
                                        false)
                    .ok());
    const std::string plainArchive = mDir.file("plain.zip");
    ASSERT_TRUE(FixtureTools::pythonZip(plainArchive,
                                        {{"taken", "a directory is in the way", ZipFixtureEntry::Deflated},
                                         {"full", FixtureTools::sampleData(20000, 2), ZipFixtureEntry::Deflated}},
                                        false)
                    .ok());

    const std::string lzmaTarget = mDir.file("t1");
    EXPECT_FALSE(unpack(lzmaArchive, lzmaTarget));
    EXPECT_EQ(TempDir::read(lzmaTarget + "/first.txt"), "one");
    EXPECT_FALSE(File(lzmaTarget + "/never.txt").exist());

    const std::string blockedTarget = mDir.file("t2");
    mDir.write("t2/taken/inside", "");
    EXPECT_FALSE(unpack(plainArchive, blockedTarget));

    // A destination on a full disk: /dev/full refuses every write.
    const std::string fullTarget = mDir.file("t3");
    mDir.write("t3/taken", "");
    ASSERT_EQ(::symlink("/dev/full", (fullTarget + "/full").c_str()), 0);
    EXPECT_FALSE(unpack(plainArchive, fullTarget));

    EXPECT_EQ(mLog.lines(), (Lines{
                                "Unpack " + lzmaArchive,
                                "Could not open file: " + lzmaTarget + "/packed.bin",
                                "Unpack " + plainArchive,
                                "Could not open destination file: " + blockedTarget + "/taken",
                                "Unpack " + plainArchive,
                                "Could not write destination file: " + fullTarget + "/full",
                            }));
}

// Flips the signature of the n-th central directory header.
void damageCentralHeader(const TempDir& dir, const std::string& archive, int n)
{
    std::string bytes = TempDir::read(dir.file(archive));
    size_t at = std::string::npos;
    for (int i = 0; i <= n; ++i) {
        at = bytes.find(std::string("PK\x01\x02", 4), at == std::string::npos ? 0 : at + 4);
        ASSERT_NE(at, std::string::npos);
    }
    bytes[at + 3] = '\x09';
    dir.write(archive, bytes);
}

TEST_F(ZipUnpackerTest, StopsAtADamagedCentralDirectory)
{
    const std::vector<ZipFixtureEntry> entries = {{"first.txt", "one", ZipFixtureEntry::Deflated},
                                                  {"second.txt", "two", ZipFixtureEntry::Deflated}};
    ASSERT_TRUE(FixtureTools::pythonZip(mDir.file("first-bad.zip"), entries, false).ok());
    ASSERT_TRUE(FixtureTools::pythonZip(mDir.file("second-bad.zip"), entries, false).ok());
    damageCentralHeader(mDir, "first-bad.zip", 0);
    damageCentralHeader(mDir, "second-bad.zip", 1);

    EXPECT_FALSE(unpack(mDir.file("first-bad.zip"), mDir.file("t1")));
    // The next entry cannot be reached: the extraction stops without a line of its own.
    EXPECT_FALSE(unpack(mDir.file("second-bad.zip"), mDir.file("t2")));
    EXPECT_EQ(TempDir::read(mDir.file("t2/first.txt")), "one");
    EXPECT_EQ(mLog.lines(), (Lines{"Unpack " + mDir.file("first-bad.zip"), "Could not read file info: ",
                                   "Unpack " + mDir.file("second-bad.zip")}));
}

} // namespace
