/*
 * Runs the built larkspire-pack program as a child process and examines the bundles that its
 * "bundle" command writes: the copied programs, the Info.plist files, the Java runtime and the
 * exit status. The plists are read with Python and the runtime is started with its own java, so
 * the results are judged by tools other than the packer. Each test works in a temporary directory,
 * where leftovers beside the bundle can be seen. The tests need python3, sh and a JDK on the
 * machine.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "file/File.h"
#include "support/ChildProcess.h"
#include "support/JavaFixture.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;

namespace {

const std::string pack = std::string(LARKSPIRE_BINARY_DIR) + "/larkspire-pack";

// Exit status and output come back together, so that a failed check can print what the program
// said. The limit is wide because some of these runs build a Java runtime.
ChildResult run(const std::vector<std::string>& arguments)
{
    ChildOptions options;
    options.timeoutSeconds = 240;
    options.waitForDescendants = false;
    return ChildProcess::run(arguments, options);
}

// The plist as Python's plistlib reads it: "key=value" lines in key order.
std::string plistEntries(const std::string& path)
{
    // Sorting the keys makes the text independent of their order in the file, so whole plists can
    // be compared as strings. The newline in the format is escaped twice, so that Python and not
    // the C++ literal turns it into a line end.
    return run({"python3", "-c",
                "import plistlib, sys\n"
                "d = plistlib.load(open(sys.argv[1], 'rb'))\n"
                "print(''.join('%s=%s\\n' % (k, d[k]) for k in sorted(d)), end='')\n",
                path})
        .output;
}

// Gives the path of the one runtime in the bundle, or an empty string if there are none or
// several, so a stray second version is noticed too. If jre-x64 itself is missing, the iterator
// throws and the test fails there.
std::string onlyRuntime(const std::string& bundle)
{
    std::vector<std::string> homes;
    for (const fs::directory_entry& entry : fs::directory_iterator(bundle + "/Contents/runtime/jre-x64")) {
        homes.push_back(entry.path().string());
    }
    return homes.size() == 1 ? homes.front() : std::string();
}

// The names of everything in the test's directory, used to show that a run leaves no temporary or
// old copy next to its output. They are sorted because a directory is listed in no fixed order.
std::vector<std::string> besideOut(const TempDir& dir)
{
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(dir.path())) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

TEST(PackBundle, LaysOutABrandedBundleWithARuntimeThatStartsWithItsCdsArchive)
{
    TempDir dir;
    const std::string bundle = dir.file("Heroes.app");
    const ChildResult made = run({pack, "bundle", "--name", "Heroes Online", "--manifest-url",
                                  "https://cdn.example/heroes/launcher.json", "--main-class", "com.example.Start",
                                  "--public-key", "MCowBQYDK2VwAyEAx", "--add-modules", "java.base,java.logging",
                                  "--out", bundle});
    // Fatal, since everything below reads the bundle that this run made.
    ASSERT_EQ(made.exitStatus, 0) << made.output;

    // Digests are compared instead of contents, which shows that both programs are exact copies of
    // the built ones.
    EXPECT_EQ(File(bundle + "/Contents/MacOS/launcher").getSHA1(),
              File(std::string(LARKSPIRE_BINARY_DIR) + "/launcher").getSHA1());
    EXPECT_EQ(File(bundle + "/Contents/Larkspire Updater.app/Contents/MacOS/nativeUpdater").getSHA1(),
              File(std::string(LARKSPIRE_BINARY_DIR) + "/nativeUpdater").getSHA1());
    EXPECT_EQ(::access((bundle + "/Contents/MacOS/launcher").c_str(), X_OK), 0);
    // The keys that both plists share, in sorted order: CF comes before LK, and "LKMain" before
    // "LKMani". The data folder was not given, so it is derived from the name: "Heroes Online"
    // becomes "heroes-online".
    const std::string keys = "LKDataFolder=heroes-online\nLKMainClass=com.example.Start\n"
                             "LKManifestURL=https://cdn.example/heroes/launcher.json\nLKPublicKey=MCowBQYDK2VwAyEAx\n";
    EXPECT_EQ(plistEntries(bundle + "/Contents/Info.plist"),
              "CFBundleExecutable=launcher\nCFBundleName=Heroes Online\nCFBundlePackageType=APPL\n" + keys);
    EXPECT_EQ(plistEntries(bundle + "/Contents/Larkspire Updater.app/Contents/Info.plist"),
              "CFBundleExecutable=nativeUpdater\nCFBundleName=Heroes Online Updater\nCFBundlePackageType=APPL\n" + keys);

    const std::string home = onlyRuntime(bundle);
    ASSERT_FALSE(home.empty());
    // The runtime's directory is named after the JDK's version. The shell reads the release file
    // as a script, with its path passed as $0, which also strips the quotes around the value.
    EXPECT_EQ(fs::path(home).filename().string(), run({"sh", "-c", ". \"$0\"; printf %s \"$JAVA_VERSION\"",
                                                       JavaFixture::jdkHome() + "/release"})
                                                      .output);
    // The link is relative, so it still leads from lib/jli to lib/server when the bundle is moved.
    EXPECT_EQ(fs::read_symlink(home + "/lib/jli/libjli.dylib"), "../server/libjvm.so");
    EXPECT_TRUE(File(home + "/lib/server/classes.jsa").isFile());
    // -Xshare:on fails the start when the archive cannot be used.
    const ChildResult modules = run({home + "/bin/java", "-Xshare:on", "--list-modules"});
    EXPECT_EQ(modules.exitStatus, 0) << modules.output;
    EXPECT_NE(modules.output.find("java.base@"), std::string::npos) << modules.output;
    EXPECT_NE(modules.output.find("java.logging@"), std::string::npos) << modules.output;
    // The runtime holds what was asked for and what that requires, not the whole JDK.
    EXPECT_EQ(modules.output.find("java.desktop@"), std::string::npos) << modules.output;

    // A second run replaces the bundle whole and leaves nothing beside it.
    const ChildResult again = run({pack, "bundle", "--name", "Heroes", "--manifest-url", "https://cdn.example/h",
                                   "--no-runtime", "--out", bundle});
    ASSERT_EQ(again.exitStatus, 0) << again.output;
    // The first run put a runtime here and this one was told not to, so merging into the old
    // bundle instead of replacing it would leave the directory behind.
    EXPECT_FALSE(fs::exists(bundle + "/Contents/runtime"));
    // The line end is part of the search: without it the old name "Heroes Online" would match as
    // well.
    EXPECT_NE(plistEntries(bundle + "/Contents/Info.plist").find("CFBundleName=Heroes\n"), std::string::npos);
    EXPECT_EQ(besideOut(dir), std::vector<std::string>{"Heroes.app"});
}

// Two products on one machine keep their data apart: the data folder's name
// follows the product name as a plain folder name, unless --data-folder says.
TEST(PackBundle, TheDataFolderFollowsTheProductName)
{
    TempDir dir;
    // The expected names show the rule. Letters become lower case and a blank becomes a hyphen;
    // slashes, the colon, the non-ASCII letter and dots at the start are dropped, while a dot
    // inside stays. So "../Sky/Forge: Ünited 2" gives "skyforge-nited-2", and ".hidden.Game" gives
    // "hidden.game". A folder given by option is taken as written, capitals, blanks and brackets
    // included.
    const struct {
        std::vector<std::string> options;
        const char* dataFolder;
    } cases[] = {
        {{"--name", "Larkspire"}, "larkspire"},
        {{"--name", "Heroes Online"}, "heroes-online"},
        {{"--name", "../Sky/Forge: Ünited 2"}, "skyforge-nited-2"},
        {{"--name", ".hidden.Game"}, "hidden.game"},
        {{"--name", "Heroes Online", "--data-folder", "Heroes Online (EU)"}, "Heroes Online (EU)"},
    };
    for (const auto& c : cases) {
        // All rounds write to the same G.app, so from the second on each also replaces the bundle
        // of the round before.
        std::vector<std::string> command = {pack, "bundle", "--manifest-url", "https://h/l", "--no-runtime",
                                            "--out", dir.file("G.app")};
        command.insert(command.end(), c.options.begin(), c.options.end());
        const ChildResult made = run(command);
        ASSERT_EQ(made.exitStatus, 0) << c.options[1] << "\n" << made.output;
        // Launcher and updater must name the same folder, or they would work on different data.
        for (const char* plist : {"/Contents/Info.plist", "/Contents/Larkspire Updater.app/Contents/Info.plist"}) {
            const std::string entries = plistEntries(dir.file("G.app") + plist);
            // The line ends on both sides make this a match of the whole line, so a longer folder
            // name with the same beginning does not pass. The one in front is there because the
            // CFBundle keys sort before this one.
            EXPECT_NE(entries.find(std::string("\nLKDataFolder=") + c.dataFolder + "\n"), std::string::npos)
                << c.options[1] << " " << plist << "\n" << entries;
        }
    }
}

// A runtime given with --runtime whose libjli.dylib is a plain copy of its
// libjvm.so gets the link instead; a library of other bytes is left alone.
TEST(PackBundle, AGivenRuntimesCopyOfTheJvmBecomesTheLink)
{
    TempDir dir;
    for (const char* kind : {"copy", "own"}) {
        SCOPED_TRACE(kind);
        const std::string runtime = std::string("in/") + kind;
        // The version in this file names the runtime's directory in the bundle, which is why
        // 17.0.9 appears in the path below.
        dir.write(runtime + "/release", "JAVA_VERSION=\"17.0.9\"\n");
        dir.write(runtime + "/lib/modules", "modules");
        dir.write(runtime + "/lib/server/libjvm.so", "the jvm");
        // The one difference between the two rounds: the same bytes as libjvm.so, or others.
        dir.write(runtime + "/lib/jli/libjli.dylib", std::string(kind) == "copy" ? "the jvm" : "a launcher library");
        const std::string bundle = dir.file(std::string(kind) + ".app");
        const ChildResult made = run({pack, "bundle", "--name", "G", "--manifest-url", "https://h/l", "--runtime",
                                      dir.file(runtime), "--out", bundle});
        ASSERT_EQ(made.exitStatus, 0) << made.output;
        const std::string libjli = bundle + "/Contents/runtime/jre-x64/17.0.9/lib/jli/libjli.dylib";
        EXPECT_EQ(fs::is_symlink(libjli), std::string(kind) == "copy");
        // Reading follows a link, so the copy must still yield the JVM's bytes, which also shows
        // that the link leads somewhere.
        EXPECT_EQ(TempDir::read(libjli), std::string(kind) == "copy" ? "the jvm" : "a launcher library");
    }
}

// Replacing an earlier bundle is allowed, but a directory that does not look like one may hold the
// user's files. The run must fail, keep the contents and leave nothing beside the directory.
TEST(PackBundle, LeavesADirectoryThatIsNoBundleAlone)
{
    TempDir dir;
    dir.write("Documents/letter.txt", "keep me");
    const ChildResult result = run({pack, "bundle", "--name", "G", "--manifest-url", "https://h/l", "--no-runtime",
                                    "--out", dir.file("Documents")});
    EXPECT_EQ(result.exitStatus, 1) << result.output;
    EXPECT_NE(result.output.find("is no bundle; it is left alone"), std::string::npos) << result.output;
    EXPECT_EQ(TempDir::read(dir.file("Documents/letter.txt")), "keep me");
    EXPECT_EQ(besideOut(dir), std::vector<std::string>{"Documents"});
}

// With --jar the runtime holds what jdeps finds the jar needs, and the TLS
// provider it cannot see; a jar without its main class makes no bundle.
TEST(PackBundle, JarDecidesTheModules)
{
    // The call into java.sql is there to give the class a dependency beyond java.base, which the
    // runtime must then contain.
    const std::string jar = JavaFixture::jarFromSource(
        "package net.larkspire.launcher;\n"
        "public class Main {\n"
        "    public static void main(String[] args) throws Exception {\n"
        "        java.sql.DriverManager.getDrivers();\n"
        "    }\n"
        "}\n");
    ASSERT_FALSE(jar.empty());
    TempDir dir;
    const ChildResult made = run({pack, "bundle", "--name", "G", "--manifest-url", "https://h/l", "--jar", jar,
                                  "--out", dir.file("G.app")});
    ASSERT_EQ(made.exitStatus, 0) << made.output;
    const ChildResult modules = run({onlyRuntime(dir.file("G.app")) + "/bin/java", "--list-modules"});
    // The "@" before the version ends the module's name, so "java.sql@" is not satisfied by
    // java.sql.rowset.
    for (const char* module : {"java.base@", "java.sql@", "jdk.crypto.ec@"}) {
        EXPECT_NE(modules.output.find(module), std::string::npos) << module << "\n" << modules.output;
    }
    EXPECT_EQ(modules.output.find("java.desktop@"), std::string::npos) << modules.output;

    // A different output name from the first run, so that the missing H.app can be put down to
    // this failure alone.
    const ChildResult wrong = run({pack, "bundle", "--name", "G", "--manifest-url", "https://h/l", "--jar", jar,
                                   "--main-class", "com.example.Other", "--out", dir.file("H.app")});
    EXPECT_EQ(wrong.exitStatus, 1) << wrong.output;
    EXPECT_NE(wrong.output.find("lacks the main class com.example.Other"), std::string::npos) << wrong.output;
    EXPECT_FALSE(fs::exists(dir.file("H.app")));
}

} // namespace
