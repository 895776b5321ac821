/*
 * Checks File, its path helpers and LogFile by running them on real entries in a temporary
 * directory and then looking at the result by other means: stat, lstat, realpath, or reading the
 * bytes back. The FilePath tests work on strings alone, while the FileOperations fixture lays out
 * a file, a directory tree and three links before each of its tests. Within a test the steps often
 * build on each other, since one call removes or moves what a later one expects to find gone or
 * changed. Checks that need another user, or that might block for good, are handed to helpers that
 * run them apart from the test's own flow.
 */
#include <gtest/gtest.h>

#include <climits>
#include <filesystem>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "file/File.h"
#include "file/LogFile.h"
#include "support/ChildProcess.h"
#include "support/TempDir.h"
#include "support/Unprivileged.h"

namespace {

// Follows links, so the mode of a link is that of its target. The mask drops the file type and
// keeps the permission, set-id and sticky bits. A result of 0 means either mode 0000 or a failed
// stat, so a caller should expect a non-zero mode.
mode_t permissions(const std::string& path)
{
    struct stat info;
    return ::stat(path.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0;
}

// Resolves every link and dot in an existing path. Expected paths are built on this because the
// temporary directory may itself lie behind a link. A path that does not exist gives an empty
// string.
std::string realPath(const std::string& path)
{
    char resolved[PATH_MAX];
    return ::realpath(path.c_str(), resolved) != nullptr ? resolved : "";
}

// Looks at the entry itself and not at what it points to: true for a dangling link, where
// File::exist() is false. It holds for entries of other kinds too, so tests also use it to show
// that a name is entirely gone.
bool linkExists(const std::string& path)
{
    struct stat info;
    return ::lstat(path.c_str(), &info) == 0;
}

// A temporary directory holding one of each kind of entry.
class FileOperations : public ::testing::Test {
protected:
    // The mkdir has to come before the nested write, because it must succeed and so needs the name
    // "dir" to be free. "nothing" is not created, which leaves "dangling" without a target.
    void SetUp() override
    {
        ASSERT_FALSE(dir.path().empty());
        file = dir.write("file.txt", "content");
        directory = dir.file("dir");
        ASSERT_EQ(::mkdir(directory.c_str(), 0755), 0);
        dir.write("dir/inner/deep.txt", "deep");
        ASSERT_EQ(::symlink(file.c_str(), dir.file("fileLink").c_str()), 0);
        ASSERT_EQ(::symlink(directory.c_str(), dir.file("dirLink").c_str()), 0);
        ASSERT_EQ(::symlink(dir.file("nothing").c_str(), dir.file("dangling").c_str()), 0);
    }

    TempDir dir;
    // Full paths of "file.txt" and "dir", not bare names; SetUp also uses them as the targets of
    // fileLink and dirLink.
    std::string file;
    std::string directory;
};

} // namespace

TEST(FilePath, Normalisation)
{
    // Backslashes turn into slashes and all trailing slashes go, but doubled slashes inside the
    // path and dot components stay: "a//b//" becomes "a//b". The root "/" ends up as the empty
    // string, the same as an empty input. With the flag set, leading slashes go as well, so
    // "//a/b//" becomes "a/b".
    const struct {
        const char* input;
        bool removeLeadingSlashes;
        const char* expected;
    } cases[] = {
        {"C:\\dir\\sub\\", false, "C:/dir/sub"},
        {"/", false, ""},
        {"///", false, ""},
        {"", false, ""},
        {"/a/../b/.", false, "/a/../b/."},
        {"a//b//", false, "a//b"},
        {"~/x/", false, "~/x"},
        {"//a/b//", true, "a/b"},
        {"\\\\server\\share", true, "server/share"},
        {"///", true, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sanitizeFilePath(c.input, c.removeLeadingSlashes), c.expected)
            << "input: " << c.input << ", removeLeadingSlashes: " << c.removeLeadingSlashes;
        // The File constructor has no such flag and keeps leading slashes, so only the rows
        // without it apply to File.
        if (!c.removeLeadingSlashes) {
            EXPECT_EQ(File(c.input).getPath(), c.expected) << "File of: " << c.input;
            EXPECT_EQ(File(c.input).getNativePath(), c.expected) << "native path of: " << c.input;
        }
    }
}

TEST(FilePath, Joins)
{
    // A leading slash of the relative part is kept next to the separator, hence "/a/b//c". A
    // relative part of "/" or "" adds nothing, not even a trailing slash. An empty directory makes
    // the result start at the root: "" and "c" give "/c", not a path relative to the working
    // directory.
    const struct {
        const char* directory;
        const char* relative;
        const char* expected;
    } cases[] = {
        {"/a/b", "", "/a/b"},
        {"/a/b", "c/d/", "/a/b/c/d"},
        {"/a/b", "/c", "/a/b//c"},
        {"", "c", "/c"},
        {"/a/b/", "c", "/a/b/c"},
        {"/a/b", "c\\d\\", "/a/b/c/d"},
        {"/a/b", "/", "/a/b"},
        {"/a/b", "../c", "/a/b/../c"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(File(File(c.directory), c.relative).getPath(), c.expected)
            << "directory: " << c.directory << ", relative: " << c.relative;
    }
    EXPECT_EQ(createPathFromFileAndPath(File("/a/b"), "c/"), "/a/b/c");
    EXPECT_EQ(createPathFromFileAndPath(File("/a/b"), ""), "/a/b");
}

TEST_F(FileOperations, CopiesShareThePathButNotTheStream)
{
    File original(file);
    original.openFile(std::ios::in | std::ios::binary);
    ASSERT_TRUE(original.isFileOpen());

    // Copied while the original's stream is open, to show that the new object starts with a closed
    // one.
    const File copy(original);
    EXPECT_EQ(copy.getPath(), file);
    EXPECT_FALSE(copy.isFileOpen());

    File target(dir.file("other"));
    target.openFile(std::ios::out | std::ios::binary);
    ASSERT_TRUE(target.isFileOpen());
    // The target's stream stays open on "other" although its path now names file.txt, so after an
    // assignment the path and an open stream can refer to different files.
    target = original;
    EXPECT_EQ(target.getPath(), file);
    EXPECT_TRUE(target.isFileOpen()) << "assignment copies the path only";
    target = target;
    EXPECT_EQ(target.getPath(), file);
}

TEST_F(FileOperations, Queries)
{
    // The queries follow links: dirLink counts as a directory, and dangling does not exist
    // although its entry is there. For "file.txt/below" the lookup fails because a file stands
    // where a directory is needed, and that too must read as plain absence.
    const struct {
        const char* name;
        bool exists;
        bool isFile;
        bool isDirectory;
    } cases[] = {
        {"file.txt", true, true, false},
        {"dir", true, false, true},
        {"fileLink", true, true, false},
        {"dirLink", true, false, true},
        {"dangling", false, false, false},
        {"missing", false, false, false},
        {"file.txt/below", false, false, false},
    };
    for (const auto& c : cases) {
        const File entry(dir.file(c.name));
        EXPECT_EQ(entry.exist(), c.exists) << c.name;
        EXPECT_EQ(entry.isFile(), c.isFile) << c.name;
        EXPECT_EQ(entry.isDirectory(), c.isDirectory) << c.name;
    }
}

TEST_F(FileOperations, MakeDirectories)
{
    EXPECT_TRUE(File(dir.file("new")).mkDir());
    EXPECT_TRUE(File(dir.file("new")).isDirectory());
    EXPECT_FALSE(File(dir.file("new")).mkDir()) << "exists already";
    EXPECT_FALSE(File(dir.file("a/b")).mkDir()) << "parent missing";
    // The failed mkDir must not leave the parent behind. It also means that the mkDirs below has
    // to create all three levels.
    EXPECT_FALSE(File(dir.file("a")).exist());

    EXPECT_TRUE(File(dir.file("a/b/c")).mkDirs());
    EXPECT_TRUE(File(dir.file("a/b/c")).isDirectory());
    EXPECT_TRUE(File(dir.file("a/b/c")).mkDirs()) << "existing directory";
    EXPECT_TRUE(File(directory).mkDirs());
    EXPECT_TRUE(File(dir.file("dirLink/x/y")).mkDirs()) << "through a link to a directory";
    EXPECT_TRUE(File(dir.file("dir/x/y")).isDirectory());
    EXPECT_FALSE(File(dir.file("file.txt/sub")).mkDirs()) << "a file is in the way";
    // mkDirs succeeds on an existing directory but not on an existing file: its result says that a
    // directory is there, not merely that the name is taken.
    EXPECT_FALSE(File(file).mkDirs());
}

TEST_F(FileOperations, Remove)
{
    // Links are removed before their targets, so that each target can still be checked afterwards.
    EXPECT_TRUE(File(dir.file("fileLink")).remove());
    EXPECT_FALSE(linkExists(dir.file("fileLink")));
    EXPECT_TRUE(File(file).exist()) << "removing a link keeps its target";

    EXPECT_TRUE(File(dir.file("dirLink")).remove());
    EXPECT_TRUE(File(dir.file("dir/inner/deep.txt")).exist());

    // exist() is false for this link, so remove() cannot depend on it to decide whether there is
    // something to delete.
    EXPECT_TRUE(File(dir.file("dangling")).remove());
    EXPECT_FALSE(linkExists(dir.file("dangling")));

    EXPECT_TRUE(File(file).remove());
    EXPECT_FALSE(File(file).exist());

    // The tree still holds inner/deep.txt, as checked above, so this shows that the removal is
    // recursive.
    EXPECT_TRUE(File(directory).remove()) << "a whole tree";
    EXPECT_FALSE(linkExists(directory));

    EXPECT_FALSE(File(dir.file("missing")).remove());
    EXPECT_FALSE(File("").remove());
}

TEST_F(FileOperations, MoveRenamesAndNeverOverwrites)
{
    File source(file);
    EXPECT_TRUE(source.move(dir.file("moved.txt")));
    EXPECT_FALSE(File(file).exist());
    EXPECT_EQ(TempDir::read(dir.file("moved.txt")), "content");

    File moved(dir.file("moved.txt"));
    const std::string other = dir.write("other.txt", "other");
    EXPECT_FALSE(moved.move(other));
    EXPECT_EQ(TempDir::read(dir.file("moved.txt")), "content");
    EXPECT_EQ(TempDir::read(other), "other");

    // rename(2) alone would replace an empty directory.
    ASSERT_EQ(::mkdir(dir.file("empty").c_str(), 0755), 0);
    File tree(directory);
    EXPECT_FALSE(tree.move(dir.file("empty")));
    EXPECT_TRUE(File(dir.file("dir/inner/deep.txt")).exist());
    // rename(2) would silently replace the link, and a check that follows links would find nothing
    // there. The destination test has to look at the entry itself.
    EXPECT_FALSE(moved.move(dir.file("dangling"))) << "a dangling link is an existing destination";
    EXPECT_TRUE(linkExists(dir.file("moved.txt")));

    EXPECT_TRUE(tree.move(dir.file("renamed")));
    EXPECT_EQ(TempDir::read(dir.file("renamed/inner/deep.txt")), "deep");

    File missing(dir.file("missing"));
    EXPECT_FALSE(missing.move(dir.file("elsewhere")));
    // The source still exists here, so the failure comes from the destination: move does not
    // create missing parent directories.
    EXPECT_FALSE(moved.move(dir.file("no/such/dir/x")));
}

TEST_F(FileOperations, MoveReplacingPutsAFileInTheOldOnesPlace)
{
    // A reader holding the old file keeps reading the old bytes: the old file
    // was replaced, not rewritten.
    const std::string old = dir.write("installed.jar", "old");
    const int reader = ::open(old.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    File replacement(dir.write("installedtmp.jar", "new"));
    EXPECT_TRUE(replacement.moveReplacing(old));
    EXPECT_EQ(TempDir::read(old), "new");
    EXPECT_FALSE(linkExists(dir.file("installedtmp.jar")));
    // One byte more than is read, so the zero left at the end terminates the string for the
    // comparison.
    char bytes[4] = {};
    EXPECT_EQ(::read(reader, bytes, 3), 3);
    EXPECT_STREQ(bytes, "old");
    ::close(reader);

    for (const char* link : {"dangling", "dirLink"}) {
        // Written anew in each pass, since the move takes it away. Its content is the link's name,
        // so reading the destination back shows which file arrived there.
        File ontoLink(dir.write("other.jar", link));
        EXPECT_TRUE(ontoLink.moveReplacing(dir.file(link))) << link << ": a link is replaced, not followed";
        EXPECT_EQ(TempDir::read(dir.file(link)), link);
    }

    const struct {
        const char* name;
        std::string source;
        std::string destination;
    } refused[] = {
        {"onto a directory", old, directory},
        {"onto an empty directory", old, dir.file("empty")},
        {"a directory", directory, old},
        {"nothing", dir.file("missing"), old},
    };
    ASSERT_EQ(::mkdir(dir.file("empty").c_str(), 0755), 0);
    // A refusal must leave both sides as they were. The rows share the same entries, so the checks
    // after each one also guard the starting state of the next.
    for (const auto& c : refused) {
        File source(c.source);
        EXPECT_FALSE(source.moveReplacing(c.destination)) << c.name;
        EXPECT_EQ(TempDir::read(old), "new") << c.name;
        EXPECT_TRUE(File(dir.file("dir/inner/deep.txt")).exist()) << c.name;
        EXPECT_TRUE(File(dir.file("empty")).isDirectory()) << c.name;
    }
}

TEST_F(FileOperations, MoveAcrossFileSystems)
{
    struct stat here;
    struct stat there;
    const std::string shm = "/dev/shm";
    // A rename works only within one file system, and differing device numbers show that there
    // really are two. Without that, the test would pass through the plain rename and prove nothing
    // about the other route.
    if (::stat(dir.path().c_str(), &here) != 0 || ::stat(shm.c_str(), &there) != 0 || here.st_dev == there.st_dev) {
        GTEST_SKIP() << "no second file system at " << shm;
    }
    // The process id keeps runs at the same time from using the same name in this shared
    // directory.
    const std::string target = shm + "/larkspire-move-" + std::to_string(::getpid());
    File tree(directory);
    ASSERT_TRUE(tree.move(target));
    EXPECT_FALSE(File(directory).exist());
    EXPECT_EQ(TempDir::read(target + "/inner/deep.txt"), "deep");

    File source(file);
    EXPECT_FALSE(source.move(target)) << "an existing destination on the other file system";
    EXPECT_EQ(TempDir::read(file), "content");
    EXPECT_TRUE(File(target + "/inner/deep.txt").exist());

    // Moving back tests the opposite direction and also takes the tree out of the shared
    // directory, which the fixture's temporary directory does not cover.
    File back(target);
    EXPECT_TRUE(back.move(directory));
    EXPECT_FALSE(File(target).exist());
    EXPECT_EQ(TempDir::read(dir.file("dir/inner/deep.txt")), "deep");
}

TEST_F(FileOperations, IsWriteable)
{
    EXPECT_TRUE(File(file).isWriteable());
    EXPECT_TRUE(File(directory).isWriteable());
    EXPECT_FALSE(File(dir.file("missing")).isWriteable());

    const std::string locked = dir.file("locked");
    ASSERT_EQ(::mkdir(locked.c_str(), 0555), 0);
    const std::string readOnly = dir.write("readonly.txt", "x");
    ::chmod(readOnly.c_str(), 0444);
    // The mode is set by chmod after the mkdir because the umask cuts the mode given to mkdir:
    // under 022, 0733 would become 0711 and the other user could not write.
    const std::string open = dir.file("open");
    ASSERT_EQ(::mkdir(open.c_str(), 0755), 0);
    ::chmod(open.c_str(), 0733);
    ::chmod(dir.path().c_str(), 0755);
    // Root is not held back by permission bits, so the check needs a user without privileges. That
    // user must be able to pass through the temporary directory, hence its 0755. The positive
    // check on "open" proves that the paths are reachable; otherwise the two negative ones could
    // hold merely because nothing was found.
    EXPECT_TRUE(runUnprivileged([&] {
        return !File(locked).isWriteable() && !File(readOnly).isWriteable() && File(open).isWriteable();
    })) << "as another user: a read-only directory and file are not writeable, a world-writeable one is";
}

TEST_F(FileOperations, SetExecutableFlagAddsOnlyExecuteBits)
{
    // Each expected mode is the old one with 0111 added, whatever the read bits: 0640 becomes
    // 0751, and 0600 becomes 0711. None of them is 0, so a failed stat in permissions() cannot
    // pass for a match.
    const struct {
        mode_t before;
        mode_t after;
    } cases[] = {
        {0640, 0751},
        {0600, 0711},
        {0755, 0755},
        {0444, 0555},
        {0000, 0111},
    };
    for (const auto& c : cases) {
        ::chmod(file.c_str(), c.before);
        File(file).setExecutableFlag();
        EXPECT_EQ(permissions(file), c.after) << std::oct << "mode " << c.before;
    }
    File(dir.file("fileLink")).setExecutableFlag();
    EXPECT_EQ(permissions(file), 0111u) << "a link's target";
    File(dir.file("missing")).setExecutableFlag();
    EXPECT_FALSE(File(dir.file("missing")).exist());
}

TEST_F(FileOperations, CreateDirectoryAndGetFullPath)
{
    const std::string base = realPath(dir.path());
    ASSERT_EQ(::mkdir(dir.file("real").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(dir.file("real/deep").c_str(), 0755), 0);
    ASSERT_EQ(::symlink(dir.file("real/deep").c_str(), dir.file("link").c_str()), 0);
    // On success the result is the resolved path of the directory, which now exists, with links
    // and dots gone. On failure the input comes back unchanged and nothing is created, so the
    // returned string alone does not tell a caller that the directory is there.
    const struct {
        std::string input;
        std::string expected;
        bool created;
    } cases[] = {
        {dir.file("new/nested"), base + "/new/nested", true},
        {dir.file("dir"), base + "/dir", true},
        {dir.file("a/./b/../c/"), base + "/a/c", true},
        {dir.file("x//y"), base + "/x/y", true},
        {dir.file("link/sub"), base + "/real/deep/sub", true},
        // ".." after a link goes to the link target's parent, where mkDirs created it.
        {dir.file("link/../z"), base + "/real/z", true},
        {dir.file("file.txt/sub"), dir.file("file.txt/sub"), false},
    };
    for (const auto& c : cases) {
        File entry(c.input);
        EXPECT_EQ(entry.createDirectoryAndGetFullPath(), c.expected) << "input: " << c.input;
        EXPECT_EQ(File(c.expected).isDirectory(), c.created) << "created for: " << c.input;
    }
}

TEST_F(FileOperations, CreateDirectoryAndGetFullPathExpandsTheTilde)
{
    const std::string home = dir.file("home");
    ASSERT_EQ(::mkdir(home.c_str(), 0755), 0);
    // The value is copied because setenv may invalidate the pointer. Afterwards the pointer serves
    // only to tell an unset HOME from an empty one.
    const char* previous = std::getenv("HOME");
    const std::string saved = previous != nullptr ? previous : "";
    ::setenv("HOME", home.c_str(), 1);
    char cwd[PATH_MAX];
    ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
    // A "~" that was already in the working directory must not be blamed on the calls below.
    const bool strayTildeBefore = linkExists(std::string(cwd) + "/~");

    File inHome("~/work/here");
    const std::string result = inHome.createDirectoryAndGetFullPath();
    File justHome("~");
    const std::string homeResult = justHome.createDirectoryAndGetFullPath();

    // HOME is put back before the results are checked; they were stored as strings, so they no
    // longer depend on it.
    if (previous != nullptr) {
        ::setenv("HOME", saved.c_str(), 1);
    } else {
        ::unsetenv("HOME");
    }
    EXPECT_EQ(result, realPath(home) + "/work/here");
    EXPECT_TRUE(File(home + "/work/here").isDirectory());
    EXPECT_EQ(homeResult, realPath(home));
    if (!strayTildeBefore) {
        EXPECT_FALSE(linkExists(std::string(cwd) + "/~")) << "no directory named ~ in the working directory";
    }
}

TEST_F(FileOperations, StreamOperations)
{
    File folder(directory);
    // openFile refuses a directory with false, but true does not mean that the stream is open: in
    // the next case it returns true for a file whose parent is missing. Only isFileOpen() tells
    // whether there is something to write to.
    EXPECT_FALSE(folder.openFile(std::ios::out | std::ios::binary));
    EXPECT_FALSE(folder.isFileOpen());

    File inMissing(dir.file("missing/x.txt"));
    EXPECT_TRUE(inMissing.openFile(std::ios::out | std::ios::binary));
    EXPECT_FALSE(inMissing.isFileOpen());
    // Writing to the unopened stream throws nothing; the text is dropped and only the stream's
    // fail state records it.
    inMissing << "lost";
    EXPECT_TRUE(inMissing.stream().fail());
    EXPECT_FALSE(File(dir.file("missing")).exist());

    File output(dir.file("out.bin"));
    ASSERT_TRUE(output.openFile(std::ios::out | std::ios::binary));
    ASSERT_TRUE(output.isFileOpen());
    // A zero byte and bytes above 0x7F must arrive unchanged. The array has no terminator, so its
    // size is exactly the three bytes to write.
    const char raw[] = {'\0', '\x80', '\xFF'};
    output << "text " << std::string("string ") << 42;
    output.write(raw, sizeof raw);
    // The file is read back while still open, so buffered text has to reach it first.
    output.flush();
    EXPECT_EQ(TempDir::read(dir.file("out.bin")), std::string("text string 42") + std::string(raw, sizeof raw));
    output.close();
    EXPECT_FALSE(output.isFileOpen());

    ASSERT_TRUE(output.openFile(std::ios::out | std::ios::binary | std::ios::app));
    output << "+";
    output.close();
    EXPECT_EQ(TempDir::read(dir.file("out.bin")), std::string("text string 42") + std::string(raw, sizeof raw) + "+");

    ASSERT_TRUE(output.openFile(std::ios::out | std::ios::binary));
    output.close();
    EXPECT_EQ(TempDir::read(dir.file("out.bin")), "") << "output without append truncates";

    {
        File scoped(dir.file("scoped.txt"));
        scoped.openFile(std::ios::out | std::ios::binary);
        scoped << "kept";
    }
    EXPECT_EQ(TempDir::read(dir.file("scoped.txt")), "kept") << "destruction closes and flushes";
}

TEST(LogFile, StartsWithByteOrderMarkAndFlushesEachFirstItem)
{
    TempDir dir;
    const std::string path = dir.file("log.txt");
    {
        LogFile log(path, false, false);
        // The mark is on disk as soon as the log is constructed, before anything is logged.
        EXPECT_EQ(TempDir::read(path), "\xEF\xBB\xBF");
        log << "Launch file: " << "x" << std::endl;
        // No std::endl follows, so finding the 7 in the file below shows that the log flushes by
        // itself.
        log << 7;
        EXPECT_EQ(TempDir::read(path), "\xEF\xBB\xBFLaunch file: x\n7") << "flushed while the log is open";
        log.writeLine("plain");
        EXPECT_EQ(TempDir::read(path), "\xEF\xBB\xBFLaunch file: x\n7plain") << "writeLine adds no line end";
    }
}

TEST(LogFile, AppendAndTruncate)
{
    TempDir dir;
    const std::string path = dir.write("log.txt", "old\n");
    {
        LogFile log(path, true, false);
        log << "new" << std::endl;
    }
    // The second argument selects appending. The mark therefore ends up in the middle of the file,
    // after the old text.
    EXPECT_EQ(TempDir::read(path), "old\n\xEF\xBB\xBFnew\n") << "the mark is written again where appending starts";
    {
        LogFile log(path, false, false);
        log << "fresh" << std::endl;
    }
    // The literal is split because a hex escape takes in every hex digit that follows: written in
    // one piece, the "f" of "fresh" would become part of \xBF.
    EXPECT_EQ(TempDir::read(path), "\xEF\xBB\xBF"
                                   "fresh\n");
}

TEST(LogFile, DisabledWritesNothing)
{
    TempDir dir;
    const std::string path = dir.file("log.txt");
    {
        LogFile log(path, false, true);
        // Only the first item goes through LogFile's own operator; it returns a plain
        // std::ostream, which takes the rest of the chain. Disabling must therefore hold for that
        // stream too, and it does because it was never opened.
        std::ostream& rest = log << "first" << "second";
        rest << std::endl;
        log.writeLine("line");
        EXPECT_TRUE(rest.fail()) << "the chained items fall on a stream that was never opened";
    }
    EXPECT_FALSE(File(path).exist());

    // This log is enabled but its directory is missing. Logging must then be harmless: no
    // exception, and no directory created.
    LogFile unopenable(dir.file("missing/log.txt"), false, false);
    unopenable << "lost" << std::endl;
    EXPECT_FALSE(File(dir.file("missing")).exist());
}

namespace {

// Every descriptor of this process that names `path`, with whether it is close-on-exec.
std::vector<bool> closeOnExecOfDescriptorsOn(const std::string& path)
{
    std::vector<bool> result;
    // The links in /proc/self/fd name resolved paths, so the path looked for has to be resolved as
    // well.
    const std::string target = realPath(path);
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        // With an error code, a link that cannot be read gives an empty path and is passed over
        // instead of throwing.
        if (std::filesystem::read_symlink(entry.path(), ec).string() != target) {
            continue;
        }
        const int fd = std::stoi(entry.path().filename().string());
        // One element per descriptor, so comparing with a single true checks two things: the file
        // is open exactly once, and that descriptor is close-on-exec.
        result.push_back((::fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0);
    }
    return result;
}

} // namespace

// A program started by this system, or by a library that forks, must not
// inherit the log or a file being written.
TEST_F(FileOperations, EveryStreamIsOpenedCloseOnExec)
{
    const struct {
        const char* name;
        std::ios::openmode mode;
    } cases[] = {
        {"read", std::ios::in | std::ios::binary},
        {"write", std::ios::out | std::ios::binary | std::ios::trunc},
        {"append", std::ios::out | std::ios::binary | std::ios::app},
        {"read and write", std::ios::in | std::ios::out | std::ios::binary},
    };
    for (const auto& c : cases) {
        // Declared inside the loop so that its descriptor is closed before the next mode is tried;
        // otherwise the list would hold more than one entry.
        File opened(file);
        ASSERT_TRUE(opened.openFile(c.mode)) << c.name;
        ASSERT_TRUE(opened.isFileOpen()) << c.name;
        EXPECT_EQ(closeOnExecOfDescriptorsOn(file), std::vector<bool>{true}) << c.name;
    }
    const std::string logPath = dir.file("log.txt");
    LogFile log(logPath, false, false);
    EXPECT_EQ(closeOnExecOfDescriptorsOn(logPath), std::vector<bool>{true}) << "the log";
}

// A FIFO (or a device) where an installed part should be: no writer ever comes,
// so opening or reading it would hold up the start for good.
TEST_F(FileOperations, GetSHA1ReadsOnlyRegularFiles)
{
    const std::string fifo = dir.file("launcher.jar");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    ChildOptions options;
    options.timeoutSeconds = 10;
    options.waitForDescendants = false;
    // Runs in a child with a time limit, so an open that blocks on the FIFO, or an endless read of
    // /dev/zero, shows up as a timeout instead of hanging the whole test run.
    const ChildResult result = ChildProcess::runFunction(
        [&] {
            // An empty string is the answer for anything but a regular file. The digest of
            // "content" is checked too, so that a getSHA1 returning an empty string for everything
            // would fail.
            const bool ok = File(fifo).getSHA1().empty() && File("/dev/zero").getSHA1().empty() &&
                            File(file).getSHA1() == "040f06fd774092478d450774f5ba30c5da78acc8";
            return ok ? 0 : 1;
        },
        options);
    EXPECT_FALSE(result.timedOut) << "getSHA1 waited on a FIFO or a device";
    EXPECT_EQ(result.exitStatus, 0) << result.output;
}
