/*
 * Runs ZipUnpacker::unpackFile() on archives made for each test and checks the returned flag, the
 * log lines and the tree left on disk. The archives come from Python, zip, jar or craft(), the
 * last for headers that ordinary writers do not produce. The fixture's mDir holds the archives and
 * targets, and options() passes on the thread count that the suite's parameter sets, 1 or 4. Later
 * tests also name an installed directory and tell by inode numbers whether a file was linked from
 * there or written anew.
 */
#include "archive/ZipUnpacker.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <map>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <climits>
#include <fstream>
#include <unistd.h>
#include <vector>

#include "file/File.h"
#include "support/FixtureTools.h"
#include "support/ScopedUmask.h"
#include "support/ScratchLog.h"
#include "support/TempDir.h"
#include "support/TreeSnapshot.h"

namespace {

using Lines = std::vector<std::string>;
using Tree = std::map<std::string, std::string>;

// Every case runs through the single-threaded path and the pool of threads:
// both must give the same result, the same lines and the same safety.
class ZipUnpackerTest : public ::testing::TestWithParam<unsigned> {
protected:
    // GetParam() supplies the thread count, so a test must take its options from here to cover
    // both paths.
    static ZipUnpacker::Options options(const std::string& reuseFrom = "")
    {
        ZipUnpacker::Options chosen;
        chosen.threads = GetParam();
        chosen.reuseFrom = reuseFrom;
        return chosen;
    }
    // Takes the log from the caller, so a test that unpacks in a loop can give each round a fresh
    // log and compare its lines in full.
    static bool unpackInto(const std::string& archive, const std::string& target, LogFile& log)
    {
        return ZipUnpacker::unpackFile(File(archive), File(target), options(), log);
    }
    // Appends to the fixture's one log: the lines of several calls in a test stand there one after
    // another.
    bool unpack(const std::string& archive, const std::string& target) { return unpackInto(archive, target, mLog.log()); }
    // The whole log of a complete unpack without an installed directory. With one, a line with the
    // counts of reused and extracted files stands between these two.
    Lines succeeded(const std::string& archive) const { return {"Unpack " + archive, "Unpack successful"}; }
    // The archive path is the same on each call, so a test that needs two archives at once must
    // write the other under its own name.
    std::string makeZip(const std::vector<ZipFixtureEntry>& entries, bool dataDescriptors = false)
    {
        const std::string archive = mDir.file("fixture.zip");
        const ToolResult made = FixtureTools::pythonZip(archive, entries, dataDescriptors);
        // EXPECT and not ASSERT, because an ASSERT returns without a value and so cannot be used
        // in a function that returns one.
        EXPECT_TRUE(made.ok()) << made.output;
        return archive;
    }

    // An archive as tests/archive/fixtures/craft_zip.py writes it from `description` (JSON).
    std::string craft(const std::string& name, const std::string& description)
    {
        const std::string archive = mDir.file(name);
        const std::string descriptionPath = mDir.write(name + ".json", description);
        // The macro has to be a string literal, since it is joined to the script's path at compile
        // time; the script is then found from whatever directory the tests run in.
        const ToolResult made = FixtureTools::run(
            {"python3", LARKSPIRE_SOURCE_DIR "/tests/archive/fixtures/craft_zip.py", descriptionPath, archive});
        EXPECT_TRUE(made.ok()) << made.output;
        return archive;
    }
    // Regular files, directories and links below `directory`, counted.
    static size_t countBelow(const std::string& directory);

    // GoogleTest builds a new fixture for each test, so names such as "target" or "t1" do not
    // collide between tests.
    TempDir mDir;
    ScratchLog mLog;
};

size_t ZipUnpackerTest::countBelow(const std::string& directory)
{
    size_t count = 0;
    // The iterator does not follow links to directories by default, so a link counts once and what
    // it leads to is not counted through it. The default-constructed iterator is the end.
    for (auto it = std::filesystem::recursive_directory_iterator(directory);
         it != std::filesystem::recursive_directory_iterator(); ++it) {
        ++count;
    }
    return count;
}

// For tests where only the line that ends the unpack matters, or where the log already holds lines
// of an earlier unpack.
std::string lastLine(const ScratchLog& log)
{
    return LogCursor(log.path()).lastLine();
}

// One entry of a craft() description; backslashes in names escaped for JSON.
std::string craftedEntry(const std::string& name, const std::string& data, bool link)
{
    std::string escaped;
    for (const char c : name) {
        // Only backslashes are escaped: a\b becomes a\\b. The data goes in as it is, so callers
        // pass text that JSON takes unescaped.
        escaped += c == '\\' ? std::string("\\\\") : std::string(1, c);
    }
    // 41471 is 0120777 in octal, the mode of a symbolic link with all permission bits; the entry's
    // data is then the text of the link.
    return R"({"name":")" + escaped + R"(","data":")" + data + "\"" + (link ? R"(,"mode":41471})" : "}");
}

std::string linkText(const std::string& path)
{
    char text[PATH_MAX];
    // readlink() writes no terminating NUL, so the string is built from the returned size. A path
    // that is no link gives an empty text, which fails a comparison with the expected one.
    const ssize_t size = ::readlink(path.c_str(), text, sizeof text);
    return size < 0 ? "" : std::string(text, static_cast<size_t>(size));
}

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
    // In the form TreeSnapshot::of() returns, a directory ends in a slash and has empty content,
    // which keeps it apart from an empty file such as lib/empty.txt.
    for (const char* directory : {"bin/", "lib/", "lib/server/"}) {
        expected[directory] = "";
    }
    return expected;
}

TEST_P(ZipUnpackerTest, ExtractsArchivesOfTheZipCommand)
{
    const Tree expected = writeRuntimeTree(mDir, "runtime");
    // Without directory entries the files still need their directories.
    for (const bool directoryEntries : {true, false}) {
        SCOPED_TRACE(directoryEntries ? "with directory entries" : "without directory entries (zip -D)");
        const std::string archive = mDir.file(directoryEntries ? "with.zip" : "without.zip");
        // The suffix picks the file that is to be stored and not deflated, here lib/src.zip.jar,
        // so both methods occur in one archive.
        const ToolResult made = FixtureTools::zipDirectory(mDir.file("runtime"), archive, directoryEntries, ".jar");
        ASSERT_TRUE(made.ok()) << made.output;
        const std::string target = mDir.file(directoryEntries ? "out-with" : "out-without");

        ScratchLog log;
        EXPECT_TRUE(unpackInto(archive, target, log.log()));
        EXPECT_EQ(log.lines(), succeeded(archive));
        // The same tree is expected in both rounds: without entries of their own, bin/, lib/ and
        // lib/server/ must come from the paths of the files.
        EXPECT_EQ(TreeSnapshot::of(target), expected);
    }
}

TEST_P(ZipUnpackerTest, ExtractsArchivesOfPythonAndJar)
{
    const std::string big = FixtureTools::sampleData(70000, 21);
    // The same 70000 bytes appear stored and deflated, at the top and below a directory, next to
    // an empty and a one-byte file.
    const std::vector<ZipFixtureEntry> entries = {
        {"stored.bin", big, ZipFixtureEntry::Stored},
        {"dir/", "", ZipFixtureEntry::Stored},
        {"dir/deflated.txt", big, ZipFixtureEntry::Deflated},
        {"dir/empty", "", ZipFixtureEntry::Deflated},
        {"dir/small", "x", ZipFixtureEntry::Stored},
    };
    const Tree expected = {{"stored.bin", big}, {"dir/", ""}, {"dir/deflated.txt", big}, {"dir/empty", ""},
                           {"dir/small", "x"}};
    // With data descriptors the sizes and the checksum follow the entry's data instead of standing
    // in its local header, so the unpacker cannot rely on that header for them.
    for (const bool dataDescriptors : {false, true}) {
        SCOPED_TRACE(dataDescriptors ? "data descriptors" : "sizes in the local headers");
        const std::string archive = makeZip(entries, dataDescriptors);
        const std::string target = mDir.file(dataDescriptors ? "descriptors" : "plain");
        ScratchLog log;
        EXPECT_TRUE(unpackInto(archive, target, log.log()));
        EXPECT_EQ(log.lines(), succeeded(archive));
        EXPECT_EQ(TreeSnapshot::of(target), expected);
    }

    mDir.write("classes/net/larkspire/Main.class", big);
    const std::string jarFile = mDir.file("launcher.jar");
    const ToolResult made = FixtureTools::jar(mDir.file("classes"), jarFile);
    ASSERT_TRUE(made.ok()) << made.output;
    EXPECT_TRUE(unpack(jarFile, mDir.file("jar-out")));
    // The jar tool adds a manifest with content of its own, so only the two paths that matter are
    // checked and not the whole tree.
    const Tree jarTree = TreeSnapshot::of(mDir.file("jar-out"));
    EXPECT_EQ(jarTree.at("net/larkspire/Main.class"), big);
    EXPECT_EQ(jarTree.count("META-INF/MANIFEST.MF"), 1u);
}

TEST_P(ZipUnpackerTest, EmptyArchiveLeavesOnlyTheTargetDirectory)
{
    const std::string archive = makeZip({});
    // Neither a nor a/b exists yet, so the unpacker has to make the parents of the target too.
    const std::string target = mDir.file("a/b/target");
    EXPECT_TRUE(unpack(archive, target));
    EXPECT_EQ(mLog.lines(), succeeded(archive));
    EXPECT_TRUE(File(target).isDirectory());
    EXPECT_TRUE(TreeSnapshot::of(target).empty());
}

TEST_P(ZipUnpackerTest, ArchiveThatCannotBeOpenedIsNotFound)
{
    const std::string missing = mDir.file("missing.zip");
    const std::string garbage = mDir.write("garbage.zip", "this is not a zip archive at all");
    for (const std::string& archive : {missing, garbage}) {
        SCOPED_TRACE(archive);
        const std::string target = mDir.file("target-" + std::to_string(archive.size()));
        ScratchLog log;
        EXPECT_FALSE(unpackInto(archive, target, log.log()));
        EXPECT_EQ(log.lines(), (Lines{"Unpack " + archive, archive + " not found"}));
        // The target is made even though the archive cannot be opened, and it stays empty.
        EXPECT_TRUE(File(target).isDirectory());
        EXPECT_TRUE(TreeSnapshot::of(target).empty());
    }
}

TEST_P(ZipUnpackerTest, OverwritesAnExistingDestination)
{
    const std::string archive = makeZip({{"config.txt", "new", ZipFixtureEntry::Deflated}});
    const std::string target = mDir.file("target");
    // The old content is longer on purpose: if the file were not cut first, "newolder and much
    // longer content" would remain.
    mDir.write("target/config.txt", "an older and much longer content");
    EXPECT_TRUE(unpack(archive, target));
    EXPECT_EQ(TempDir::read(mDir.file("target/config.txt")), "new");
}

TEST_P(ZipUnpackerTest, SkipsEntriesThatWouldLeaveTheTargetDirectory)
{
    // Backslashes count as separators like slashes. In a/../../escaped.txt the first ".." cancels
    // "a" and the second leaves the target, so looking at the start of a name is not enough.
    const std::vector<std::string> unsafe = {
        "../escaped.txt", "a/../../escaped.txt", "..\\escaped.txt", "a\\..\\..\\escaped.txt",
        "/tmp/absolute.txt", "\\absolute.txt", "../", "..",
    };
    std::vector<ZipFixtureEntry> entries;
    for (const std::string& name : unsafe) {
        entries.push_back({name, "evil", ZipFixtureEntry::Deflated});
    }
    entries.push_back({"a/ok.txt", "fine", ZipFixtureEntry::Deflated});
    // "..b" only begins with two dots. The check has to compare whole components, or this ordinary
    // name would be skipped as well.
    entries.push_back({"a/..b/dots-in-a-name.txt", "fine too", ZipFixtureEntry::Deflated});
    const std::string archive = makeZip(entries);
    // The target lies one level down, so a name that climbs out by one level lands in "deep",
    // where the last check of this test looks.
    const std::string target = mDir.file("deep/target");

    // The safe entries are still extracted, but a runtime without the skipped
    // ones must not count as installed.
    EXPECT_FALSE(unpack(archive, target));
    Lines expected = {"Unpack " + archive};
    // Each skipped name is logged as it is stored, in the order of the archive, for several
    // threads too.
    for (const std::string& name : unsafe) {
        expected.push_back("Skipping unsafe entry: " + name);
    }
    expected.push_back("Unpack incomplete, entries skipped: 8");
    EXPECT_EQ(mLog.lines(), expected);
    EXPECT_EQ(TreeSnapshot::of(target),
              (Tree{{"a/", ""}, {"a/ok.txt", "fine"}, {"a/..b/", ""}, {"a/..b/dots-in-a-name.txt", "fine too"}}));
    // The target holds four paths and "deep" five, the fifth being target/ itself; an escaped.txt
    // beside the target would make six.
    EXPECT_EQ(TreeSnapshot::of(mDir.file("deep")).size(), TreeSnapshot::of(target).size() + 1)
        << "something was written beside the target";
}

TEST_P(ZipUnpackerTest, SkipsNamesTheNameBufferCannotHold)
{
    // Components stay below the file system's 255-byte limit.
    const std::string component(100, 'n');
    // Four components of 100 bytes with their slashes take 404 bytes, and 107 more make 511, the
    // longest name that fits a buffer of 512 with its terminating NUL.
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
    EXPECT_FALSE(unpack(archive, target));
    // Both rejected names are skipped and counted, and the unpack still goes on to the third
    // entry, whose file is checked below.
    EXPECT_EQ(mLog.lines(), (Lines{"Unpack " + archive, "Skipping entry with an empty name",
                                   "Skipping entry with a name of 512 bytes: " + tooLong.substr(0, 512),
                                   "Unpack incomplete, entries skipped: 2"}));
    EXPECT_EQ(TempDir::read(mDir.file("target/" + longest)), "511 bytes");
}

// A name stored with a NUL inside is no name a file can have: cut at the NUL
// it would alias another entry's path ("a" below), whatever follows the NUL.
TEST_P(ZipUnpackerTest, FailsANameWithANulInside)
{
    const std::string archive = craft("nul.zip", R"({"entries":[{"name":"a","data":"the real a"},
        {"name":"a\u0000/../../escaped","data":"evil"},{"name":"b","data":"after"}]})");
    const std::string target = mDir.file("target");
    // Unlike an unsafe name, which is skipped while later entries are still extracted, a NUL ends
    // the unpack at its entry.
    EXPECT_FALSE(unpack(archive, target));
    // The logged name ends at the NUL, so nothing of what follows it shows in the line.
    EXPECT_EQ(lastLine(mLog), "Entry name holds a NUL byte: a");
    EXPECT_EQ(TempDir::read(mDir.file("target/a")), "the real a");
    EXPECT_FALSE(File(mDir.file("target/b")).exist()) << "the unpack went on past the entry";
    EXPECT_FALSE(File(mDir.file("escaped")).exist());
}

TEST_P(ZipUnpackerTest, StopsAtADamagedDeflateStream)
{
    const std::string good = FixtureTools::sampleData(100000, 31);
    const std::string archive = mDir.file("damaged.zip");
    const ToolResult made = FixtureTools::damagedDeflateZip(archive, "lib/modules", good);
    ASSERT_TRUE(made.ok()) << made.output;
    const std::string target = mDir.file("target");

    EXPECT_FALSE(unpack(archive, target));
    EXPECT_EQ(mLog.lines(), (Lines{"Unpack " + archive, "Unpack error: -3"})) << "-3 is zlib's Z_DATA_ERROR";
    // No byte after the damage may reach the file: what was written has to be a prefix of the good
    // data, and its length may vary above the minimum.
    const std::string written = TempDir::read(mDir.file("target/lib/modules"));
    EXPECT_GE(written.size(), 8192u) << "the destination keeps what was written";
    // Compared inside EXPECT_TRUE, so a mismatch does not print up to 100000 bytes.
    EXPECT_TRUE(good.compare(0, written.size(), written) == 0);
}

// Files of this process grow no larger than `bytes` while it lives; writes past
// that fail with EFBIG instead of raising SIGXFSZ.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        ::getrlimit(RLIMIT_FSIZE, &mSaved);
        // The default action of SIGXFSZ ends the process, so the signal is ignored before the
        // limit is lowered. The old handler is kept for the destructor.
        mSavedHandler = std::signal(SIGXFSZ, SIG_IGN);
        // Only the soft limit is lowered. The hard one keeps its value, because an unprivileged
        // process could not raise it again.
        const rlimit limit = {bytes, mSaved.rlim_max};
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    // Undoes the steps in reverse: the limit goes up while the signal is still ignored, so no
    // write in between can raise it.
    ~FileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &mSaved);
        std::signal(SIGXFSZ, mSavedHandler);
    }
    // A copy would restore the saved limit and handler a second time, perhaps while another object
    // still needs its own.
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit mSaved{};
    void (*mSavedHandler)(int) = nullptr;
};

TEST_P(ZipUnpackerTest, StopsAtAnEntryItCannotOpenOrWrite)
{
    // minizip reads only stored and deflated entries.
    const std::string lzmaArchive = mDir.file("lzma.zip");
    // The unreadable entry stands in the middle: the first must be extracted, and the third must
    // not be, since the unpack stops in between.
    ASSERT_TRUE(FixtureTools::pythonZip(lzmaArchive,
                                        {{"first.txt", "one", ZipFixtureEntry::Deflated},
                                         {"packed.bin", "lzma inside", ZipFixtureEntry::Lzma},
                                         {"never.txt", "not reached", ZipFixtureEntry::Deflated}},
                                        false)
                    .ok());
    const std::string plainArchive = mDir.file("plain.zip");
    // "taken" and "full" fail in turn: the first where a directory stands at its place, the second
    // where "taken" can be written and the unpack gets on to it.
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
    // A file inside it makes t2/taken a directory, which cannot be opened for writing.
    mDir.write("t2/taken/inside", "");
    EXPECT_FALSE(unpack(plainArchive, blockedTarget));

    // A link already at the destination is not followed, wherever it leads.
    const std::string linkedTarget = mDir.file("t3");
    mDir.write("t3/taken", "");
    // Writing through this link would fail only at the write, since /dev/full opens and then
    // reports a full disk. The log below expects "Could not open", which shows that the link
    // itself was refused.
    ASSERT_EQ(::symlink("/dev/full", (linkedTarget + "/full").c_str()), 0);
    EXPECT_FALSE(unpack(plainArchive, linkedTarget));

    // A destination on a full disk: past the file size limit every write fails.
    const std::string fullTarget = mDir.file("t4");
    mDir.write("t4/taken", "");
    {
        // 16384 lies between the small "taken", which still fits, and the 20000 bytes of "full",
        // which do not. The block ends the limit before the log is read.
        const FileSizeLimit limit(16384);
        EXPECT_FALSE(unpack(plainArchive, fullTarget));
    }

    // The four unpacks above share one log, so their lines are checked together, two for each.
    EXPECT_EQ(mLog.lines(), (Lines{
                                "Unpack " + lzmaArchive,
                                "Could not open file: " + lzmaTarget + "/packed.bin",
                                "Unpack " + plainArchive,
                                "Could not open destination file: " + blockedTarget + "/taken",
                                "Unpack " + plainArchive,
                                "Could not open destination file: " + linkedTarget + "/full",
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
        // The first search starts at 0, each later one 4 bytes past the last hit, so it does not
        // find the same signature again. For n = 1 the second hit remains.
        at = bytes.find(std::string("PK\x01\x02", 4), at == std::string::npos ? 0 : at + 4);
        // A failed ASSERT leaves only this helper; the calling test is marked as failed but runs
        // on.
        ASSERT_NE(at, std::string::npos);
    }
    // Changes the last signature byte from 0x02 to 0x09 and keeps the length, so the offsets in
    // the archive still hold.
    bytes[at + 3] = '\x09';
    dir.write(archive, bytes);
}

TEST_P(ZipUnpackerTest, StopsAtADamagedCentralDirectory)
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
    // The name in the first archive's message is empty because the header that holds it could not
    // be read.
    EXPECT_EQ(mLog.lines(), (Lines{"Unpack " + mDir.file("first-bad.zip"), "Could not read file info: ",
                                   "Unpack " + mDir.file("second-bad.zip")}));
}

// Each archive is valid as a ZIP (unzip -t accepts the ZIP64 ones), but cannot
// be extracted completely here: the unpack fails and the entry's destination
// never holds more than the entry declares.
TEST_P(ZipUnpackerTest, FailsAnEntryThatCannotBeExtractedAsDeclared)
{
    struct Case {
        const char* name;
        std::string description;
        std::string lastLine; // "%" stands for the target directory
        // Where this is set, unzip first confirms the archive, so the failure after it comes from
        // what this unpacker can read and not from a broken fixture.
        bool validZip;
    };
    // A size field of 32 bits ends at 4294967295, so 4404019200 and 10737418240 need ZIP64 sizes,
    // and those entries are refused by name. The smaller bomb fits the field; it is cut at its
    // declared 1 MiB and then fails its checksum.
    const Case cases[] = {
        {"checksum wrong", R"({"entries":[{"name":"f","data":"hello","crc":1}]})", "Checksum error: %/f", false},
        {"shorter than declared", R"({"entries":[{"name":"f","data":"hello","declared":100}]})",
         "Entry shorter than declared: %/f", false},
        {"bomb: 64 MiB inflated from an entry declared as 1 MiB",
         R"({"entries":[{"name":"f","zeros":67108864,"method":"deflated","declared":1048576}]})",
         "Checksum error: %/f", false},
        {"ZIP64 sizes only in the central directory",
         R"({"entries":[{"name":"f","data":"hello world","zip64":"central"}]})",
         "Entry needs ZIP64 sizes, which cannot be read: f", true},
        {"ZIP64 sizes in both headers", R"({"entries":[{"name":"f","data":"hello","method":"deflated","zip64":"both"}]})",
         "Entry needs ZIP64 sizes, which cannot be read: f", true},
        {"a stored entry of 4.1 GiB", R"({"entries":[{"name":"f","zeros":4404019200,"sparse":true}]})",
         "Entry needs ZIP64 sizes, which cannot be read: f", false},
        {"bomb declared as 10 GiB",
         R"({"entries":[{"name":"f","zeros":10485760,"method":"deflated","declared":10737418240}]})",
         "Entry needs ZIP64 sizes, which cannot be read: f", false},
    };
    int row = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string archive = craft("crafted" + std::to_string(row) + ".zip", c.description);
        // The number goes up only here, after the archive's name has used it, so both names of a
        // row carry the same one.
        const std::string target = mDir.file("t" + std::to_string(row++));
        if (c.validZip) {
            const ToolResult tested = FixtureTools::run({"unzip", "-tq", archive});
            EXPECT_TRUE(tested.ok()) << tested.output;
        }
        ScratchLog log;
        EXPECT_FALSE(unpackInto(archive, target, log.log()));
        std::string expected = c.lastLine;
        const size_t at = expected.find('%');
        // The ZIP64 messages name the entry and not its destination, so they hold no "%" to
        // replace.
        if (at != std::string::npos) {
            expected.replace(at, 1, target);
        }
        EXPECT_EQ(lastLine(log), expected);
        struct stat info;
        // An entry refused before its destination is opened leaves no file to measure. 1048576 is
        // the size the 64 MiB bomb declares, the tightest limit that matters here.
        if (::stat((target + "/f").c_str(), &info) == 0) {
            EXPECT_LE(info.st_size, 1048576);
        }
        ::unlink(archive.c_str());
    }
}

TEST_P(ZipUnpackerTest, FailsAnEncryptedEntry)
{
    mDir.write("plain/secret.txt", "the data itself");
    const std::string archive = mDir.file("encrypted.zip");
    // zip runs inside "plain", so the entry is called secret.txt without a directory before it.
    const ToolResult made = FixtureTools::run({"zip", "-q", "-P", "password", archive, "secret.txt"}, mDir.file("plain"));
    ASSERT_TRUE(made.ok()) << made.output;
    const std::string target = mDir.file("target");
    EXPECT_FALSE(unpack(archive, target));
    // The entry is refused by name before a destination is made, so no file with unreadable bytes
    // is left behind.
    EXPECT_EQ(mLog.lines(), (Lines{"Unpack " + archive, "Encrypted entry: secret.txt"}));
    EXPECT_FALSE(File(target + "/secret.txt").exist());
}

TEST_P(ZipUnpackerTest, RecreatesLinksThatStayInside)
{
    // As zip -y stores a runtime's links: relative, within the tree.
    mDir.write("runtime/lib/server/libjvm.so", "jvm");
    mDir.write("runtime/bin/java", "java");
    // "Home" leads to the tree's own top and "dangling" to a path that does not exist. Both stay
    // inside, and that is what counts, not whether the link resolves.
    const std::vector<std::pair<std::string, std::string>> links = {
        {"lib/libjvm.so", "server/libjvm.so"}, {"lib/bin", "../bin"}, {"Home", "."}, {"dangling", "lib/later"}};
    for (const auto& [name, text] : links) {
        ASSERT_EQ(::symlink(text.c_str(), mDir.file("runtime/" + name).c_str()), 0);
    }
    const std::string archive = mDir.file("links.zip");
    // With -y zip stores the links themselves; without it the files they lead to would be stored
    // in their place.
    const ToolResult made = FixtureTools::run({"zip", "-q", "-r", "-y", archive, "."}, mDir.file("runtime"));
    ASSERT_TRUE(made.ok()) << made.output;

    const std::string target = mDir.file("target");
    EXPECT_TRUE(unpack(archive, target));
    EXPECT_EQ(mLog.lines(), succeeded(archive));
    for (const auto& [name, text] : links) {
        EXPECT_EQ(linkText(target + "/" + name), text) << name;
    }
    EXPECT_EQ(TempDir::read(target + "/lib/libjvm.so"), "jvm");
    // This path passes two links: Home leads to the target itself and lib/bin to ../bin, which
    // ends at bin/java.
    EXPECT_EQ(TempDir::read(target + "/Home/lib/bin/java"), "java");
}

// Every link entry here would lead out of the target, alone or through the
// archive's other links: the unpack fails, no link is made and nothing lands
// outside the target, whichever order the entries come in.
TEST_P(ZipUnpackerTest, RefusesLinksThatLeadOutside)
{
    // In the archive a link is an entry whose mode marks it as one and whose data is the path it
    // leads to.
    const auto link = [](const std::string& name, const std::string& text) { return craftedEntry(name, text, true); };
    const std::string file = craftedEntry("lnk/file", "data", false);
    struct Case {
        const char* name;
        std::vector<std::string> entries;
        std::string lastLine; // "%" stands for the target directory
    };
    // Two rows need the other links to be judged. deep/l1 leads to the target, so deep/l1/.. is
    // the target's parent, though by its text alone it is "deep". Likewise a/b/../.. stays inside
    // until "a" leads to ".": then the two ".." start one level higher and leave. In the last row
    // the link comes first in the archive, yet the directory "lnk" made for the file already
    // stands in its way.
    const Case cases[] = {
        {"absolute", {link("abs", "/etc")}, "Unsafe link: abs -> /etc"},
        {"up from the top", {link("up", "..")}, "Unsafe link: up -> .."},
        {"up from below", {link("a/b", "../../x")}, "Unsafe link: a/b -> ../../x"},
        {"empty text", {link("e", "")}, "Unsafe link: e -> "},
        {"text longer than a path", {link("long", std::string(5000, 'a'))}, "Unsafe link: long -> (5000 bytes)"},
        {"inside lexically, outside through an earlier link",
         {link("deep/l1", ".."), link("l2", "deep/l1/..")},
         "Unsafe link: l2 -> deep/l1/.."},
        {"inside until a later link", {link("l2", "a/b/../.."), link("a", ".")}, "Unsafe link: l2 -> a/b/../.."},
        {"a loop", {link("x", "y"), link("y", "x")}, "Unsafe link: x -> y"},
        {"a link below a link", {link("a", "sub"), link("a\\b", "c")}, "Unsafe link: a\\b -> c"},
        {"a file through a link leading out", {link("lnk", "../outside"), file}, "Unsafe link: lnk -> ../outside"},
        {"a file where a link goes", {link("lnk", "sub"), file}, "Could not create link: %/lnk"},
    };
    int row = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string description = R"({"entries":[)";
        for (const std::string& entry : c.entries) {
            // A comma goes before each entry but the first, which is recognised by the opening
            // bracket still standing last.
            description += (description.back() == '[' ? "" : ",") + entry;
        }
        description += "]}";
        const std::string archive = craft("links" + std::to_string(row) + ".zip", description);
        const std::string outer = mDir.file("outer" + std::to_string(row));
        // Two levels below "outer", so a write that climbs one or two levels is still found by the
        // walk below.
        const std::string target = outer + "/deep/target";
        ++row;
        ScratchLog log;
        EXPECT_FALSE(unpackInto(archive, target, log.log()));
        std::string expected = c.lastLine;
        const size_t at = expected.find('%');
        if (at != std::string::npos) {
            expected.replace(at, 1, target);
        }
        EXPECT_EQ(lastLine(log), expected);
        for (auto it = std::filesystem::recursive_directory_iterator(outer);
             it != std::filesystem::recursive_directory_iterator(); ++it) {
            EXPECT_FALSE(it->is_symlink()) << it->path();
            const std::string path = it->path().string();
            // A path may lie at or below the target, or be one of the directories that lead to it,
            // such as "deep". Something like outer0/deep/x is neither.
            EXPECT_TRUE(path.compare(0, target.size(), target) == 0 || target.compare(0, path.size(), path) == 0)
                << "written outside the target: " << path;
        }
    }
}

TEST_P(ZipUnpackerTest, NamesEndingInABackslashAreDirectories)
{
    // The separators are backslashes throughout, so the names must be split there; otherwise a
    // file literally called dir\sub\file.txt would appear.
    const std::string archive = makeZip({{"dir\\", "", ZipFixtureEntry::Stored},
                                         {"dir\\sub\\", "", ZipFixtureEntry::Stored},
                                         {"dir\\sub\\file.txt", "inside", ZipFixtureEntry::Deflated}});
    const std::string target = mDir.file("target");
    EXPECT_TRUE(unpack(archive, target));
    EXPECT_EQ(mLog.lines(), succeeded(archive));
    EXPECT_EQ(TreeSnapshot::of(target), (Tree{{"dir/", ""}, {"dir/sub/", ""}, {"dir/sub/file.txt", "inside"}}));
}

TEST_P(ZipUnpackerTest, LaterDuplicateReplacesTheFileButNotADirectory)
{
    // The later entry is shorter, so a rest of "first and longer" would show. It has to win with
    // several threads as well, so archive order decides and not which thread ends last.
    const std::string replaced = makeZip({{"f", "first and longer", ZipFixtureEntry::Deflated},
                                          {"f", "second", ZipFixtureEntry::Stored}});
    EXPECT_TRUE(unpack(replaced, mDir.file("t1")));
    EXPECT_EQ(TempDir::read(mDir.file("t1/f")), "second");

    const std::string overDirectory = mDir.file("over-directory.zip");
    // The same path first as a directory and then as a file: the file fails to open, and the
    // directory is left standing.
    ASSERT_TRUE(FixtureTools::pythonZip(overDirectory,
                                        {{"d/", "", ZipFixtureEntry::Stored}, {"d", "a file", ZipFixtureEntry::Stored}},
                                        false)
                    .ok());
    EXPECT_FALSE(unpack(overDirectory, mDir.file("t2")));
    // Only the last line is compared, since the log also holds those of the first unpack.
    EXPECT_EQ(lastLine(mLog), "Could not open destination file: " + mDir.file("t2/d"));
    EXPECT_TRUE(File(mDir.file("t2/d")).isDirectory());
}

// An archive whose central directory holds another number of entries than its
// end records declare fails before anything is extracted; the form with 65,535
// declared and no ZIP64 end record is what a writer that caps the count makes.
TEST_P(ZipUnpackerTest, FailsWhenTheEntriesDifferFromTheDeclaredCount)
{
    // A JSON member without its braces, so each row can add its own "declared" behind it.
    const std::string three = R"("entries":[{"name":"a","data":"1"},{"name":"b","data":"2"},{"name":"c","data":"3"}])";
    struct Case {
        const char* name;
        std::string description;
        std::string lastLine;
    };
    // "declared" beside the entries is their number, not the size of one entry. The plain end
    // record counts in 16 bits, so 70000 does not fit and 65535 is the most it can say.
    const Case cases[] = {
        {"more than declared", "{" + three + R"(,"declared":2})", "Unpack error: the archive declares 2 entries and holds 3"},
        {"fewer than declared", "{" + three + R"(,"declared":4})", "Unpack error: the archive declares 4 entries and holds 3"},
        {"ZIP64 record with fewer", "{" + three + R"(,"declared":2,"zip64_end":true})",
         "Unpack error: the archive declares 2 entries and holds 3"},
        {"70,000 declared as 65,535", R"({"many":70000,"declared":65535})",
         "Unpack error: the archive declares 65535 entries and holds 70000"},
    };
    int row = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string archive = craft("count" + std::to_string(row) + ".zip", c.description);
        const std::string target = mDir.file("t" + std::to_string(row++));
        ScratchLog log;
        EXPECT_FALSE(unpackInto(archive, target, log.log()));
        // Two lines and an empty target: the count is compared before the first entry is
        // extracted.
        EXPECT_EQ(log.lines(), (Lines{"Unpack " + archive, c.lastLine}));
        EXPECT_TRUE(TreeSnapshot::of(target).empty());
    }
}

TEST_P(ZipUnpackerTest, ExtractsSeventyThousandEntriesOfPython)
{
    const std::string archive = mDir.file("many.zip");
    // Spreads the files over 50 directories, d00 to d49, and writes no entries for these. So many
    // entries exceed the 16-bit count, and Python adds a ZIP64 end record with the true number.
    const ToolResult made = FixtureTools::python("import sys, zipfile\n"
                                                 "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
                                                 "    for i in range(70000):\n"
                                                 "        z.writestr('d%02d/%05d' % (i % 50, i), str(i))\n",
                                                 {archive});
    ASSERT_TRUE(made.ok()) << made.output;
    const std::string target = mDir.file("target");
    EXPECT_TRUE(unpack(archive, target));
    EXPECT_EQ(mLog.lines(), succeeded(archive));
    // The 50 directories made from the paths of the files count too.
    EXPECT_EQ(countBelow(target), 70000u + 50u);
    // 69969 % 50 is 19, so this entry lies in d19, and its content is its own number.
    EXPECT_EQ(TempDir::read(target + "/d19/69969"), "69969");
}

TEST_P(ZipUnpackerTest, ExtractsZip64LocalHeadersWithPlainCentralSizes)
{
    // Python writes ZIP64 local headers when asked to; its central directory
    // keeps 32-bit sizes because they fit, which is all this unpacker needs.
    const std::string archive = mDir.file("zip64.zip");
    const ToolResult made = FixtureTools::python("import sys, zipfile\n"
                                                 "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:\n"
                                                 "    with z.open('big.txt', 'w', force_zip64=True) as f:\n"
                                                 "        f.write(b'hello ' * 5000)\n",
                                                 {archive});
    ASSERT_TRUE(made.ok()) << made.output;
    EXPECT_TRUE(unpack(archive, mDir.file("target")));
    // "hello " is 6 bytes, and 5000 times that is 30000.
    EXPECT_EQ(TempDir::read(mDir.file("target/big.txt")).size(), 30000u);
}

// Only the first failing entry speaks, however the threads finish: the lines
// are those of one entry after another.
TEST_P(ZipUnpackerTest, ReportsTheFirstFailingEntryWhateverTheThreadsOrder)
{
    std::string description = R"({"entries":[)";
    for (int i = 0; i < 24; ++i) {
        // Three entries carry a wrong checksum, at 9, 17 and 23. Four threads may well reach a
        // later one before f9 has failed.
        const bool bad = i == 9 || i == 17 || i == 23;
        description += std::string(i == 0 ? "" : ",") + R"({"name":"f)" + std::to_string(i) +
                       R"(","zeros":200000,"method":"deflated")" + (bad ? R"(,"crc":1})" : "}");
        // Stands between f5 and f6, so its skip line comes before the failure of f9 and must be
        // logged as well.
        if (i == 5) {
            description += R"(,{"name":"../evil","data":"x"})";
        }
    }
    description += "]}";
    const std::string archive = craft("order.zip", description);
    // The threads may finish in another order each time, so the same archive is unpacked five
    // times.
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        const std::string target = mDir.file("t" + std::to_string(round));
        ScratchLog log;
        EXPECT_FALSE(unpackInto(archive, target, log.log()));
        // Neither f17 nor f23 may appear, and no count of skipped entries follows, because the
        // unpack ended in a failure.
        EXPECT_EQ(log.lines(), (Lines{"Unpack " + archive, "Skipping unsafe entry: ../evil",
                                      "Checksum error: " + target + "/f9"}));
        // Entries before the failing one must be there. Nothing is said about f10 and later, which
        // other threads may or may not have written by then.
        for (int i = 0; i < 9; ++i) {
            EXPECT_EQ(File(target + "/f" + std::to_string(i)).isFile(), true) << i << " comes before the failure";
        }
    }
}

ino_t inodeOf(const std::string& path)
{
    struct stat info {};
    // lstat() looks at a link itself and not at its target. A missing path gives 0, so a file that
    // exists does not compare equal to it.
    return ::lstat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

// What stands at an entry's place in the installed directory.
enum class Installed { Same, OtherBytes, OtherSize, Nothing, LinkToSame, BelowALinkOut, Directory };

// Each file of the package against the installed copy at its place: only a
// regular file inside the installed directory with the same size and CRC-32
// is taken, as a hard link; everything else is inflated afresh, and the
// installed copy is never changed.
TEST_P(ZipUnpackerTest, TakesUnchangedInstalledFilesAndInflatesTheRest)
{
    struct Case {
        const char* name;
        Installed installed;
        // Whether the staged file must be the same inode as the installed one.
        bool reused;
    };
    const Case cases[] = {
        {"same.bin", Installed::Same, true},
        {"sub/deep/same.bin", Installed::Same, true},
        {"damaged.bin", Installed::OtherBytes, false},
        {"grown.txt", Installed::OtherSize, false},
        {"missing.txt", Installed::Nothing, false},
        {"linked.bin", Installed::LinkToSame, false},
        {"out/inner.bin", Installed::BelowALinkOut, false},
        {"in-the-way", Installed::Directory, false},
    };
    const std::string installed = mDir.file("installed");
    std::vector<ZipFixtureEntry> entries;
    Tree expected;
    int seed = 40;
    for (const Case& c : cases) {
        // Another seed for each row gives each file its own content, so taking the wrong installed
        // file would show.
        const std::string data = FixtureTools::sampleData(30000, ++seed);
        entries.push_back({c.name, data, ZipFixtureEntry::Deflated});
        expected[c.name] = data;
        const std::string place = installed + "/" + c.name;
        std::string other = data;
        // Changes one byte in the middle and keeps the size, so only the checksum can tell the two
        // apart.
        other[other.size() / 2] ^= 0x5a;
        switch (c.installed) {
        case Installed::Same: mDir.write("installed/" + std::string(c.name), data); break;
        case Installed::OtherBytes: mDir.write("installed/" + std::string(c.name), other); break;
        case Installed::OtherSize: mDir.write("installed/" + std::string(c.name), data + "!"); break;
        case Installed::Nothing: break;
        case Installed::LinkToSame:
            // The bytes are right and the link stays inside, but the path itself is no regular
            // file, so the entry is inflated.
            mDir.write("installed/real.bin", data);
            ASSERT_EQ(::symlink("real.bin", place.c_str()), 0);
            break;
        case Installed::BelowALinkOut:
            // The bytes are right here too, yet "out" leads to a directory beside the installed
            // one, so the file does not count as installed.
            mDir.write("elsewhere/inner.bin", data);
            ASSERT_EQ(::symlink(mDir.file("elsewhere").c_str(), (installed + "/out").c_str()), 0);
            break;
        case Installed::Directory: mDir.write("installed/" + std::string(c.name) + "/x", ""); break;
        }
    }
    // The archive has no entries for directories, so those expected come from the paths of the
    // files.
    for (const char* directory : {"sub/", "sub/deep/", "out/"}) {
        expected[directory] = "";
    }
    const std::string archive = makeZip(entries);
    // Taken before the unpack and compared after it, because a hard link shares its bytes with the
    // installed file and a careless write would change both.
    const Tree installedBefore = TreeSnapshot::of(installed);
    const std::string target = mDir.file("staging");

    EXPECT_TRUE(ZipUnpacker::unpackFile(File(archive), File(target), options(installed), mLog.log()));
    // The two "same" rows are reused, the other six extracted; together they are the eight files
    // of the package.
    EXPECT_EQ(mLog.lines(), (Lines{"Unpack " + archive, "Unchanged files reused: 2, extracted: 6", "Unpack successful"}));
    EXPECT_EQ(TreeSnapshot::of(target), expected);
    EXPECT_EQ(TreeSnapshot::of(installed), installedBefore);
    for (const Case& c : cases) {
        const std::string staged = target + "/" + c.name;
        // One inode under both names proves a hard link, which equal contents could not. Both
        // directories lie in mDir, so the number alone is enough.
        EXPECT_EQ(inodeOf(staged) == inodeOf(installed + "/" + c.name), c.reused) << c.name;
        // For linked.bin the staged file must be a regular one and not a copy of the installed
        // link.
        EXPECT_FALSE(std::filesystem::is_symlink(staged)) << c.name;
    }
}

mode_t modeOf(const std::string& path)
{
    struct stat info {};
    // 07777 keeps the permission bits with set-user-ID, set-group-ID and sticky, and drops the
    // file type. A missing path gives 0, which no row expects.
    return ::lstat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

// Whatever the umask: programs (an execute bit in the entry's mode) and
// directories 0755, other files 0644, whatever else the entry's mode says; a
// file taken from an installed copy of another mode too.
TEST_P(ZipUnpackerTest, GivesTheInstalledModesWhateverTheUmask)
{
    // Paths below the target; the empty one is the target itself.
    const struct {
        const char* path;
        mode_t mode;
    } expected[] = {
        {"", 0755}, {"dir", 0755}, {"dir/open.txt", 0644}, {"dir/private.txt", 0644}, {"bin", 0755},
        {"bin/tool", 0755}, {"bin/all", 0755}, {"plain", 0644}, {"same.txt", 0644}, {"deep/er", 0755},
    };
    // A umask of 0 would let 0666 and 0777 through, and 077 would cut them to 0600 and 0700. The
    // same result under both means the modes are set explicitly.
    for (const mode_t mask : {mode_t{0}, mode_t{077}}) {
        const ScopedUmask umask(mask);
        // The modes in octal: 16895 is a directory of 0777 and 16832 one of 0700; 33206 is a file
        // of 0666, 33152 of 0600, 33216 of 0700 and 33279 of 0777. "plain" and "same.txt" name
        // none.
        const std::string archive = craft("modes.zip", R"({"entries":[{"name":"dir/","mode":16895},
            {"name":"dir/open.txt","data":"a","mode":33206}, {"name":"dir/private.txt","data":"b","mode":33152},
            {"name":"bin/tool","data":"c","mode":33216}, {"name":"bin/all","data":"d","mode":33279},
            {"name":"plain","data":"e"}, {"name":"same.txt","data":"kept"}, {"name":"deep/er/","mode":16832}]})");
        const std::string round = mDir.file("umask" + std::to_string(mask));
        const std::string installed = mDir.write("umask" + std::to_string(mask) + "/installed/same.txt", "kept");
        // 0600 differs from the 0644 the target needs, so a hard link would either bring the wrong
        // mode or change the installed file's.
        ASSERT_EQ(::chmod(installed.c_str(), 0600), 0);
        const std::string target = round + "/new/target";
        ScratchLog log;
        EXPECT_TRUE(ZipUnpacker::unpackFile(File(archive), File(target), options(round + "/installed"), log.log()));
        // ASSERT, because the next line reads the second line of the log, which must exist.
        ASSERT_GE(log.lines().size(), 2u);
        // Six files in all, one taken and five inflated; the entries for directories are not
        // counted. The copy counts as reused.
        EXPECT_EQ(log.lines()[1], "Unchanged files reused: 1, extracted: 5") << "umask " << mask;
        // Copied, not linked: the installed file, which starts the game until
        // the swap, keeps its own mode.
        EXPECT_NE(inodeOf(target + "/same.txt"), inodeOf(installed));
        EXPECT_EQ(modeOf(installed), 0600u) << "umask " << mask;
        // The parent was made by the unpacker as well, so it gets the same mode as the directories
        // of the archive.
        EXPECT_EQ(modeOf(round + "/new"), 0755u) << "umask " << mask;
        for (const auto& e : expected) {
            EXPECT_EQ(modeOf(target + "/" + e.path), e.mode) << e.path << ", umask " << mask;
        }
    }
}

// A large installed file is summed in parts on threads of their own: the
// parts must join to the whole file's CRC-32, and a change in any part,
// the last byte or the first of a part included, must show.
TEST_P(ZipUnpackerTest, SumsLargeInstalledFilesInPartsThatJoinToTheWholeCrc)
{
    constexpr size_t kMiB = 1 << 20;
    struct Case {
        const char* name;
        size_t size;
        long changedAt; // -1: the installed copy is the same
        bool reused;
    };
    // 24 MiB + 5 does not divide evenly into MiB, and its last byte has the index 24 MiB + 4. In
    // the files of 16 MiB the change at 8 MiB is the first byte of the second part.
    const Case cases[] = {
        {"uneven-same", 24 * kMiB + 5, -1, true},
        {"uneven-last-byte", 24 * kMiB + 5, 24 * kMiB + 4, false},
        {"two-parts-same", 16 * kMiB, -1, true},
        {"two-parts-second-starts", 16 * kMiB, 8 * kMiB, false},
    };
    std::vector<ZipFixtureEntry> entries;
    for (const Case& c : cases) {
        // Compressible, yet every block differs, so a part summed twice or
        // out of place changes the sum.
        std::string data;
        data.reserve(c.size);
        for (size_t block = 0; data.size() < c.size; ++block) {
            // The letter repeats after 26 blocks, but the number does not, so no two blocks are
            // equal.
            data += "block " + std::to_string(block) + std::string(1000, static_cast<char>('a' + block % 26));
        }
        // The last block may run past the wanted size and is cut here.
        data.resize(c.size);
        std::string installed = data;
        if (c.changedAt >= 0) {
            // Flips one bit and keeps the size, so the change can only be found by the checksum.
            installed[static_cast<size_t>(c.changedAt)] ^= 0x20;
        }
        mDir.write("installed/" + std::string(c.name), installed);
        // The data is moved, which is possible because the installed copy has been made and
        // written already; the checks below read it from the entry.
        entries.push_back({c.name, std::move(data), ZipFixtureEntry::Deflated});
    }
    const std::string archive = makeZip(entries);
    const std::string target = mDir.file("staging");
    EXPECT_TRUE(ZipUnpacker::unpackFile(File(archive), File(target), options(mDir.file("installed")), mLog.log()));
    EXPECT_EQ(mLog.lines()[1], "Unchanged files reused: 2, extracted: 2");
    // Entries and cases were filled in the same order, so one index serves both.
    for (size_t i = 0; i < entries.size(); ++i) {
        EXPECT_EQ(inodeOf(target + "/" + cases[i].name) == inodeOf(mDir.file("installed/") + cases[i].name),
                  cases[i].reused)
            << cases[i].name;
        // Compared with == first, so a mismatch prints true or false and not files of 16 MiB and
        // more.
        EXPECT_EQ(TempDir::read(target + "/" + cases[i].name) == entries[i].data, true) << cases[i].name;
    }
}

// Two entries of one name, the first the installed file's bytes: the second
// replaces the staged name and never writes into the installed file.
TEST_P(ZipUnpackerTest, NeverWritesIntoAReusedFile)
{
    const std::string data = FixtureTools::sampleData(20000, 51);
    mDir.write("installed/f", data);
    // The first entry becomes a hard link to the installed file. Opening that name for the second
    // and cutting it would empty the installed file too, so the name has to be freed before it is
    // written.
    const std::string archive =
        makeZip({{"f", data, ZipFixtureEntry::Deflated}, {"f", "the later entry", ZipFixtureEntry::Deflated}});
    const std::string target = mDir.file("staging");
    EXPECT_TRUE(ZipUnpacker::unpackFile(File(archive), File(target), options(mDir.file("installed")), mLog.log()));
    EXPECT_EQ(TempDir::read(target + "/f"), "the later entry");
    EXPECT_EQ(TempDir::read(mDir.file("installed/f")), data);
    // Counts entries and not files: two were handled, though one name remains.
    EXPECT_EQ(mLog.lines()[1], "Unchanged files reused: 1, extracted: 1");
}

// Across file systems no hard link can be made: the installed file is copied.
TEST_P(ZipUnpackerTest, CopiesAnUnchangedFileWhereNoLinkCanBeMade)
{
    struct stat shm {}, tmp {};
    // Equal device numbers mean one file system, where the link would succeed and the copy would
    // not be tested.
    if (::stat("/dev/shm", &shm) != 0 || ::stat(mDir.file("").c_str(), &tmp) != 0 || shm.st_dev == tmp.st_dev ||
        ::access("/dev/shm", W_OK) != 0) {
        GTEST_SKIP() << "no second writable file system at /dev/shm";
    }
    // An array and not a literal, because mkdtemp() writes the chosen name over the X characters;
    // the string below is therefore taken after the call.
    char pattern[] = "/dev/shm/larkspire-reuse-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const std::string installed = pattern;
    const std::string data = FixtureTools::sampleData(50000, 52);
    std::filesystem::create_directories(installed + "/lib");
    // The temporary stream closes at the end of the statement, so the file is complete before it
    // is read.
    std::ofstream(installed + "/lib/modules", std::ios::binary) << data;
    const std::string archive = makeZip({{"lib/modules", data, ZipFixtureEntry::Deflated}});
    const std::string target = mDir.file("staging");
    EXPECT_TRUE(ZipUnpacker::unpackFile(File(archive), File(target), options(installed), mLog.log()));
    // A copy made in place of a link counts as reused, since nothing was inflated.
    EXPECT_EQ(mLog.lines()[1], "Unchanged files reused: 1, extracted: 0");
    EXPECT_EQ(TempDir::read(target + "/lib/modules"), data);
    // This directory lies outside mDir, so the test removes it on its own.
    std::filesystem::remove_all(installed);
}

// One thread takes the single-threaded path and four take the pool.
INSTANTIATE_TEST_SUITE_P(Paths, ZipUnpackerTest, ::testing::Values(1u, 4u),
                         [](const ::testing::TestParamInfo<unsigned>& info) {
                             // Gives the names OneThread and 4Threads; GoogleTest accepts only
                             // letters, digits and underscores here.
                             return info.param == 1 ? std::string("OneThread") : std::to_string(info.param) + "Threads";
                         });

} // namespace
