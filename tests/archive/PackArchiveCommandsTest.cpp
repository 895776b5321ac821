// larkspire-pack's lzma, unlzma, zip and unzip, run as the built program and
// checked against xz and unzip in both directions.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "support/FixtureTools.h"
#include "support/TempDir.h"
#include "support/TreeSnapshot.h"

#if defined(__SANITIZE_ADDRESS__)
// GCC announces AddressSanitizer with a macro, Clang through __has_feature. That check is nested,
// because a compiler without __has_feature could not parse its use in the same condition.
#define LARKSPIRE_TEST_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define LARKSPIRE_TEST_UNDER_ASAN 1
#endif
#endif

namespace {

using Tree = std::map<std::string, std::string>;

// The macro must expand to a string literal, since the two parts are joined by the compiler.
const std::string kPack = LARKSPIRE_BINARY_DIR "/larkspire-pack";

// Runs the built program with these arguments, so the tests see its exit status and printed text
// as a user would.
ToolResult pack(const std::vector<std::string>& arguments)
{
    std::vector<std::string> command = {kPack};
    command.insert(command.end(), arguments.begin(), arguments.end());
    return FixtureTools::run(command);
}

// Zips `tree` into `archive` with our zip, then lists the entries Python's
// zipfile reads back: for each entry `filter` keeps, its name, its Unix mode
// and `shown` (a Python expression of the entry `i` and the archive `z`).
ToolResult zipAndList(const std::string& tree, const std::string& archive, const std::string& filter,
                      const std::string& shown)
{
    // A failed zip is returned as it is, so the caller's check on the listing shows the message of
    // the zip command.
    const ToolResult zipped = pack({"zip", tree, archive});
    if (!zipped.ok()) {
        return zipped;
    }
    // Both expressions are pasted into the script unchanged, so they must be valid Python. The
    // upper 16 bits of the external attributes hold the Unix mode, including the file type.
    return FixtureTools::python("import sys, zipfile\n"
                                "z = zipfile.ZipFile(sys.argv[1])\n"
                                "for i in z.infolist():\n"
                                "    if " + filter + ": print(i.filename, oct(i.external_attr >> 16), " + shown + ")\n",
                                {archive});
}

// Reads the size from an .lzma header, bytes 5 to 12 with the lowest first, by going from the last
// byte down. For 65,537 the bytes 01 00 01 and five zeros give 0x010001. A file shorter than the
// 13-byte header gives 0.
unsigned long long declaredSize(const std::string& lzmaFile)
{
    const std::string bytes = TempDir::read(lzmaFile);
    unsigned long long size = 0;
    for (int i = 12; i >= 5 && bytes.size() >= 13; --i) {
        // Without the cast a byte from 0x80 up could be negative as a char and would set all the
        // higher bits of the result.
        size = (size << 8) | static_cast<unsigned char>(bytes[i]);
    }
    return size;
}

// Returns the file type and permissions together, or 0 if the path cannot be read, so a test for a
// permission bit then fails too.
mode_t modeOf(const std::string& path)
{
    struct stat info;
    return ::stat(path.c_str(), &info) == 0 ? info.st_mode : 0;
}

TEST(PackArchiveCommandsTest, LzmaRoundTripsThroughXz)
{
    for (const size_t size : {size_t{0}, size_t{1}, size_t{65537}, size_t{300000}}) {
        SCOPED_TRACE(size);
        TempDir dir;
        const std::string content = FixtureTools::sampleData(size, static_cast<unsigned>(size) + 1);
        const std::string input = dir.write("plain", content);

        ASSERT_TRUE(pack({"lzma", input, dir.file("ours.lzma")}).ok());
        EXPECT_EQ(declaredSize(dir.file("ours.lzma")), size) << "the header carries the known size";
        // With -dc xz writes to standard output, which goes to by-xz, the file compared next.
        ASSERT_TRUE(FixtureTools::run({"xz", "--format=lzma", "-dc", dir.file("ours.lzma")}, "", dir.file("by-xz")).ok());
        EXPECT_TRUE(TempDir::read(dir.file("by-xz")) == content) << "xz does not read back what lzma wrote";

        ASSERT_TRUE(FixtureTools::xzLzma(input, dir.file("theirs.lzma")).ok());
        const ToolResult unpacked = pack({"unlzma", dir.file("theirs.lzma"), dir.file("by-us")});
        ASSERT_TRUE(unpacked.ok()) << unpacked.output;
        // Success prints nothing, so a stray warning fails the test even when the exit status is
        // 0.
        EXPECT_TRUE(unpacked.output.empty()) << unpacked.output;
        EXPECT_TRUE(TempDir::read(dir.file("by-us")) == content) << "unlzma does not read back what xz wrote";
    }
}

TEST(PackArchiveCommandsTest, ZipRoundTripsThroughUnzip)
{
    TempDir dir;
    // A name ending in a slash is a directory and has empty content, the same form in which
    // TreeSnapshot gives a tree back. The snapshots can therefore be compared with this map
    // directly.
    const Tree tree = {
        {"bin/", ""},         {"bin/java", "#!/bin/sh\n"}, {"lib/", ""}, {"lib/a/", ""}, {"lib/a/b/", ""},
        {"lib/a/b/deep", "deep"}, {"lib/modules", FixtureTools::sampleData(90000, 4)}, {"lib/empty", ""},
        {"release", "JAVA_VERSION=\"17\"\n"},
    };
    // Modes set outright, so the umask of the test run does not matter.
    for (const auto& [name, content] : tree) {
        // Directories are not written by themselves: each one here holds a file and comes into
        // being with it.
        if (name.back() != '/') {
            dir.write("tree/" + name, content);
        }
    }
    for (const auto& [name, content] : tree) {
        const bool executable = name.back() == '/' || name == "bin/java";
        ::chmod(dir.file("tree/" + name).c_str(), executable ? 0755 : 0644);
    }

    const std::string ours = dir.file("ours.zip");
    ASSERT_TRUE(pack({"zip", dir.file("tree"), ours}).ok());

    // Order, method and mode of every entry as an independent reader sees them.
    const ToolResult listing = FixtureTools::python(
        "import sys, zipfile\n"
        "for i in zipfile.ZipFile(sys.argv[1]).infolist():\n"
        "    print(i.filename, i.compress_type, oct(i.external_attr >> 16))\n",
        {ours});
    ASSERT_TRUE(listing.ok()) << listing.output;
    // Entries come sorted by name, with a directory ahead of what it contains. Directories are
    // stored (method 0) and files deflated (method 8), even the empty one. The leading 40 and 100
    // of the octal modes mark a directory and a regular file.
    const std::string expectedListing = "bin/ 0 0o40755\n"
                                        "bin/java 8 0o100755\n"
                                        "lib/ 0 0o40755\n"
                                        "lib/a/ 0 0o40755\n"
                                        "lib/a/b/ 0 0o40755\n"
                                        "lib/a/b/deep 8 0o100644\n"
                                        "lib/empty 8 0o100644\n"
                                        "lib/modules 8 0o100644\n"
                                        "release 8 0o100644\n";
    EXPECT_EQ(listing.output, expectedListing);

    ASSERT_TRUE(FixtureTools::run({"unzip", "-q", ours, "-d", dir.file("by-unzip")}).ok());
    EXPECT_EQ(TreeSnapshot::of(dir.file("by-unzip")), tree);
    EXPECT_TRUE(modeOf(dir.file("by-unzip/bin/java")) & S_IXUSR) << "unzip restores the kept mode";

    const std::string theirs = dir.file("theirs.zip");
    ASSERT_TRUE(FixtureTools::zipDirectory(dir.file("tree"), theirs, true).ok());
    ASSERT_TRUE(pack({"unzip", theirs, dir.file("by-us")}).ok());
    EXPECT_EQ(TreeSnapshot::of(dir.file("by-us")), tree);
    // The same archive again with a single thread: the resulting tree must not depend on how many
    // threads unpack it.
    ASSERT_TRUE(pack({"unzip", "--threads", "1", theirs, dir.file("by-us-alone")}).ok());
    EXPECT_EQ(TreeSnapshot::of(dir.file("by-us-alone")), tree);
}

// A relative link to a file inside the tree becomes a link entry, which unzip
// and our own unpacker make a link again; a link leading out of the tree, or
// an absolute one, is stored as a copy of its file.
TEST(PackArchiveCommandsTest, ZipStoresLinksInsideTheTreeAsLinks)
{
    TempDir dir;
    dir.write("tree/lib/server/libjvm.so", "the jvm");
    dir.write("outside.txt", "outside");
    std::filesystem::create_directories(dir.file("tree/lib/jli"));
    // A link's text is resolved from the directory that holds the link: from lib/jli this leads to
    // lib/server/libjvm.so, inside the tree.
    std::filesystem::create_symlink("../server/libjvm.so", dir.file("tree/lib/jli/libjli.dylib"));
    // From tree/lib, two steps up leave the tree and reach the outside.txt next to it.
    std::filesystem::create_symlink("../../outside.txt", dir.file("tree/lib/escapes"));
    std::filesystem::create_symlink(dir.file("outside.txt"), dir.file("tree/lib/absolute"));

    const std::string archive = dir.file("links.zip");
    const ToolResult listing = zipAndList(dir.file("tree"), archive, "not i.is_dir()", "z.read(i).decode()");
    ASSERT_TRUE(listing.ok()) << listing.output;
    // Mode 120777 marks a link, and the data of such an entry is the link's text. The other two
    // links appear as regular files with the content of outside.txt.
    EXPECT_EQ(listing.output, "lib/absolute 0o100644 outside\n"
                              "lib/escapes 0o100644 outside\n"
                              "lib/jli/libjli.dylib 0o120777 ../server/libjvm.so\n"
                              "lib/server/libjvm.so 0o100644 the jvm\n");

    for (const char* reader : {"unzip", "ours"}) {
        const std::string target = dir.file(std::string("by-") + reader);
        const ToolResult extracted = std::string(reader) == "unzip"
                                         ? FixtureTools::run({"unzip", "-q", archive, "-d", target})
                                         : pack({"unzip", archive, target});
        ASSERT_TRUE(extracted.ok()) << reader << ": " << extracted.output;
        EXPECT_TRUE(std::filesystem::is_symlink(target + "/lib/jli/libjli.dylib")) << reader;
        // Reading goes through the link, so this also shows that its target was unpacked at the
        // place the text points to.
        EXPECT_EQ(TempDir::read(target + "/lib/jli/libjli.dylib"), "the jvm") << reader;
        EXPECT_FALSE(std::filesystem::is_symlink(target + "/lib/escapes")) << reader;
    }
}

// A runtime laid out with libjli.dylib as a plain copy of libjvm.so gets the
// link in the archive: one copy of the JVM. Only that copy, at that place.
TEST(PackArchiveCommandsTest, ZipStoresACopyOfTheJvmAsTheLinkToIt)
{
    TempDir dir;
    const std::string jvm = FixtureTools::sampleData(3 << 20, 21);
    std::string changed = jvm;
    // Flips one bit of the last byte: size and all earlier bytes agree, so only a comparison to
    // the very end can tell the two files apart.
    changed.back() ^= 1;
    dir.write("tree/copy/lib/server/libjvm.so", jvm);
    dir.write("tree/copy/lib/jli/libjli.dylib", jvm);
    dir.write("tree/changed/lib/server/libjvm.so", jvm);
    dir.write("tree/changed/lib/jli/libjli.dylib", changed);
    dir.write("tree/elsewhere/lib/server/libjvm.so", jvm);
    // The same bytes and the same file name, but in lib/other and not in lib/jli, so it has to
    // stay a full copy.
    dir.write("tree/elsewhere/lib/other/libjli.dylib", jvm);

    const std::string archive = dir.file("runtimes.zip");
    const ToolResult listing =
        zipAndList(dir.file("tree"), archive, "i.filename.endswith('libjli.dylib')", "i.file_size");
    ASSERT_TRUE(listing.ok()) << listing.output;
    // 19 is the length of "../server/libjvm.so", the text stored for the link. The other two keep
    // their full size of 3 << 20, or 3,145,728 bytes.
    EXPECT_EQ(listing.output, "changed/lib/jli/libjli.dylib 0o100644 3145728\n"
                              "copy/lib/jli/libjli.dylib 0o120777 19\n"
                              "elsewhere/lib/other/libjli.dylib 0o100644 3145728\n");

    const std::string target = dir.file("out");
    ASSERT_TRUE(pack({"unzip", archive, target}).ok());
    // The tree had a plain file here, so the link exists only because of what zip put in the
    // archive.
    EXPECT_EQ(std::filesystem::read_symlink(target + "/copy/lib/jli/libjli.dylib"), "../server/libjvm.so");
    EXPECT_EQ(TempDir::read(target + "/copy/lib/jli/libjli.dylib"), jvm);
    EXPECT_EQ(TempDir::read(target + "/changed/lib/jli/libjli.dylib"), changed);
}

TEST(PackArchiveCommandsTest, FailsWithOneLineAndNoHalfOutput)
{
    TempDir dir;
    const std::string plain = dir.write("plain", FixtureTools::sampleData(50000, 9));
    ASSERT_TRUE(FixtureTools::xzLzma(plain, dir.file("good.lzma")).ok());
    const std::string packed = TempDir::read(dir.file("good.lzma"));
    const std::string cut = dir.write("cut.lzma", packed.substr(0, packed.size() / 2));
    // One entry climbs out of the target directory and one is ordinary, to show that the first
    // does not stop the second from being unpacked.
    ASSERT_TRUE(FixtureTools::pythonZip(dir.file("unsafe.zip"),
                                        {{"../evil", "x", ZipFixtureEntry::Deflated},
                                         {"ok", "y", ZipFixtureEntry::Deflated}},
                                        false)
                    .ok());

    // Status 1 is for work that failed, status 2 for arguments that were not accepted. The output
    // is compared in full, so each message must carry the command's name and nothing may be
    // printed besides it.
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        int status;
        std::string output;
    };
    // The four bad uses of --threads share this text: 0 and 9 lie just outside the range, "2x" has
    // something after the number, and the last has no value at all.
    const std::string unzipUsage =
        "larkspire-pack unzip: usage: larkspire-pack unzip [--threads N] IN DIR (N from 1 to 8)\n";
    const Case cases[] = {
        {"unlzma, cut stream", {"unlzma", cut, dir.file("o1")}, 1, "larkspire-pack unlzma: Data error\n"},
        {"unlzma, missing input",
         {"unlzma", dir.file("none.lzma"), dir.file("o2")},
         1,
         "larkspire-pack unlzma: Unable to open: " + dir.file("none.lzma") + "\n"},
        {"unzip, missing archive",
         {"unzip", dir.file("none.zip"), dir.file("o3")},
         1,
         "larkspire-pack unzip: " + dir.file("none.zip") + " not found\n"},
        {"unzip, not an archive", {"unzip", plain, dir.file("o4")}, 1, "larkspire-pack unzip: " + plain + " not found\n"},
        {"unzip, unsafe entry skipped",
         {"unzip", dir.file("unsafe.zip"), dir.file("o5")},
         1,
         "larkspire-pack unzip: warning: Skipping unsafe entry: ../evil\n"
         "larkspire-pack unzip: Unpack incomplete, entries skipped: 1\n"},
        {"lzma, missing input",
         {"lzma", dir.file("none"), dir.file("o6.lzma")},
         1,
         "larkspire-pack lzma: cannot open " + dir.file("none") + ": No such file or directory\n"},
        {"lzma, input is a directory",
         {"lzma", dir.path(), dir.file("o7.lzma")},
         1,
         "larkspire-pack lzma: " + dir.path() + " is not a regular file\n"},
        {"zip, not a directory", {"zip", plain, dir.file("o8.zip")}, 1, "larkspire-pack zip: " + plain + " is not a directory\n"},
        {"lzma, output directory missing",
         {"lzma", plain, dir.file("none/o9.lzma")},
         1,
         "larkspire-pack lzma: cannot create " + dir.file("none/o9.lzma") + ": No such file or directory\n"},
        {"unlzma, missing argument", {"unlzma", cut}, 2, "larkspire-pack unlzma: usage: larkspire-pack unlzma IN OUT\n"},
        {"zip, extra argument", {"zip", "a", "b", "c"}, 2, "larkspire-pack zip: usage: larkspire-pack zip DIR OUT\n"},
        {"unzip, no threads", {"unzip", "--threads", "0", plain, dir.file("o10")}, 2, unzipUsage},
        {"unzip, more threads than it uses", {"unzip", "--threads", "9", plain, dir.file("o10")}, 2, unzipUsage},
        {"unzip, threads not a number", {"unzip", "--threads", "2x", plain, dir.file("o10")}, 2, unzipUsage},
        {"unzip, threads without a value", {"unzip", "--threads"}, 2, unzipUsage},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ToolResult result = pack(c.arguments);
        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(result.output, c.output);
    }
    // The command returned 1 for this archive, yet the ordinary entry is there: a skipped entry
    // makes the result incomplete but does not undo the rest.
    EXPECT_EQ(TempDir::read(dir.file("o5/ok")), "y");
    // Failed compressions leave neither the output nor a temporary file.
    for (const auto& entry : TreeSnapshot::of(dir.path())) {
        // The snapshot is taken after all the cases have run, so one pass over the names covers
        // every failed command above.
        EXPECT_EQ(entry.first.find(".lzma.partial"), std::string::npos) << entry.first;
        EXPECT_EQ(entry.first.find(".zip.partial"), std::string::npos) << entry.first;
    }
    // A missing input must not leave an empty output behind.
    EXPECT_FALSE(TreeSnapshot::of(dir.path()).count("o6.lzma"));
}

TEST(PackArchiveCommandsTest, UnlzmaReportsADictionaryItCannotAllocate)
{
#ifdef LARKSPIRE_TEST_UNDER_ASAN
    // Skipping returns from the test at once, so nothing after this line runs in such a build.
    GTEST_SKIP() << "the sanitizer's shadow memory does not fit an address-space limit";
#endif
    TempDir dir;
    // Properties 0x5d with a 1 GiB dictionary, size unknown; the address space allows 300 MB.
    const std::string source = dir.write("huge-dictionary.lzma", std::string("\x5d\x00\x00\x00\x40", 5) +
                                                                     std::string(8, '\xff') + "stream");
    // prlimit sets the limit for the program it starts, not for the test process. 1 GiB is
    // 1,073,741,824 bytes, more than three times what is allowed, so the allocation has to fail
    // and must be reported as an ordinary error.
    const ToolResult result =
        FixtureTools::run({"prlimit", "--as=300000000", kPack, "unlzma", source, dir.file("out")});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.output, "larkspire-pack unlzma: Can not allocate memory\n");
}

TEST(PackArchiveCommandsTest, UnlzmaAllocatesNoLargerDictionaryThanTheKnownSize)
{
#ifdef LARKSPIRE_TEST_UNDER_ASAN
    GTEST_SKIP() << "the sanitizer's shadow memory does not fit an address-space limit";
#endif
    TempDir dir;
    const std::string content = FixtureTools::sampleData(200000, 5);
    const std::string plain = dir.write("plain", content);
    ASSERT_TRUE(FixtureTools::pythonLzmaAlone(plain, dir.file("known.lzma"), true).ok());
    // The header asks for a 4 GiB dictionary; the stream itself is the same.
    std::string packed = TempDir::read(dir.file("known.lzma"));
    // Byte 0 holds the properties and bytes 1 to 4 the dictionary size, so the declared size in
    // bytes 5 to 12 stays as it was.
    packed.replace(1, 4, std::string(4, '\xff'));
    const std::string source = dir.write("huge-dictionary.lzma", packed);
    const ToolResult result =
        FixtureTools::run({"prlimit", "--as=300000000", kPack, "unlzma", source, dir.file("out")});
    // A dictionary of the size in the header could not be allocated under this limit. Success
    // means that the known size of 200,000 bytes bounded it, which is enough because no match can
    // reach back further than the data goes.
    EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_TRUE(TempDir::read(dir.file("out")) == content);
}

// Past 65,535 entries the count only fits the ZIP64 end record: Info-ZIP's
// unzip, Python's zipfile and the updater's unpacker must all see every entry.
TEST(PackArchiveCommandsTest, ZipOfSeventyThousandFilesReadsBackEverywhere)
{
    TempDir dir;
    // 70,000 files and 50 directories make 70,050 entries, past the 65,535 that the 16-bit count
    // of the classic end record can hold. Lowering this below that mark would make the test miss
    // its purpose.
    constexpr int kFiles = 70000;
    constexpr int kDirectories = 50;
    for (int i = 0; i < kFiles; ++i) {
        // The remainder spreads the files evenly, 1,400 to a directory, and each file holds its
        // own number.
        dir.write("tree/d" + std::to_string(i % kDirectories) + "/" + std::to_string(i), std::to_string(i));
    }
    const std::string archive = dir.file("many.zip");
    const ToolResult packed = pack({"zip", dir.file("tree"), archive});
    ASSERT_TRUE(packed.ok()) << packed.output;

    // With -t unzip reads and checks all entries without writing them out.
    const ToolResult tested = FixtureTools::run({"unzip", "-tq", archive});
    EXPECT_TRUE(tested.ok()) << tested.output;
    const ToolResult listed = FixtureTools::python(
        "import sys, zipfile\nprint(len(zipfile.ZipFile(sys.argv[1]).infolist()))\n", {archive});
    // Directories have entries of their own, so they count here as well.
    EXPECT_EQ(listed.output, std::to_string(kFiles + kDirectories) + "\n");

    const ToolResult unpacked = pack({"unzip", archive, dir.file("out")});
    ASSERT_TRUE(unpacked.ok()) << unpacked.output;
    size_t count = 0;
    // The iterator visits files and directories below the root but not the root itself, so the
    // count can be compared with the number of entries.
    for (auto it = std::filesystem::recursive_directory_iterator(dir.file("out"));
         it != std::filesystem::recursive_directory_iterator(); ++it) {
        ++count;
    }
    EXPECT_EQ(count, static_cast<size_t>(kFiles + kDirectories));
    // 69,969 leaves 19 when divided by 50, which puts the file in d19. Its content shows that data
    // and names still belong together in so large an archive.
    EXPECT_EQ(TempDir::read(dir.file("out/d19/69969")), "69969");
}

} // namespace
