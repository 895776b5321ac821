// A game shipped inside the bundle: its Info.plist puts two jars of
// Contents/Java after the launcher jar on the class path, passes two JVM
// options (one with a blank), names a working directory inside the bundle and
// keeps the launcher's own options from the game's main. The release is made
// by `larkspire-pack release` from that bundle; the starts run with the real
// launcher, runtime and VM, offline and online.

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "FlowFixture.h"
#include "archive/SHA1.h"
#include "file/File.h"
#include "support/BuildCache.h"
#include "support/ChildProcess.h"
#include "support/FixtureTools.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;

namespace {

const std::string binaryDir = LARKSPIRE_BINARY_DIR;
const char* const workingDirectory = "Contents/Resources/world";

// Prints what it was given and what it finds, one line each; reads its level
// by a path relative to its working directory and greets through the helper
// jar. Like the recording jar it leaves its arguments in the data folder, so
// the fixture sees that main ran; "--throw" ends main with an exception.
const char* const gameSource = R"(package com.example.game;

import java.nio.file.Files;
import java.nio.file.Path;

public class Main {
    public static void main(String[] args) throws Exception {
        System.out.println("game arguments: [" + String.join("|", args) + "]");
        System.out.println("property: " + System.getProperty("larkspire.test"));
        System.out.println("max memory: " + Runtime.getRuntime().maxMemory());
        System.out.println("level: " + Files.readString(Path.of("level.txt")).trim());
        System.out.println("helper: " + com.example.helper.Helper.greeting());
        Path data = Path.of(System.getenv("HOME"), "Library", "Application Support", "larkspire");
        Files.write(data.resolve("larkspire-java-args.txt"), java.util.Arrays.asList(args));
        if (args.length > 0 && args[0].equals("--throw")) {
            throw new IllegalStateException("boom");
        }
    }
}
)";
const char* const helperSource = R"(package com.example.helper;

public class Helper {
    public static String greeting() { return "hello from the helper jar"; }
}
)";

// The two jars in the bundle's Contents/Java, compiled together and packed apart.
bool addGameJars(const std::string& bundle)
{
    TempDir work;
    const std::string game = work.write("src/com/example/game/Main.java", gameSource);
    const std::string helper = work.write("src/com/example/helper/Helper.java", helperSource);
    const std::string jdk = JavaFixture::jdkHome();
    const std::string classes = work.file("classes");
    fs::create_directories(bundle + "/Contents/Java/lib");
    return ChildProcess::runTool({jdk + "/bin/javac", "-d", classes, game, helper}) &&
           ChildProcess::runTool({jdk + "/bin/jar", "--create", "--file", bundle + "/Contents/Java/game.jar", "-C",
                                  classes, "com/example/game"}) &&
           ChildProcess::runTool({jdk + "/bin/jar", "--create", "--file", bundle + "/Contents/Java/lib/helper.jar",
                                  "-C", classes, "com/example/helper"});
}

bool shipTheGame(const std::string& bundle)
{
    fs::create_directories(bundle + "/" + workingDirectory);
    std::ofstream(bundle + "/" + workingDirectory + "/level.txt") << "level one\n";
    const ToolResult edited = FixtureTools::python(
        "import plistlib, sys\n"
        "with open(sys.argv[1], 'rb') as f: p = plistlib.load(f)\n"
        "p['LKClassPath'] = ['Contents/Java/game.jar', 'Contents/Java/lib/helper.jar']\n"
        "p['LKJavaOptions'] = ['-Dlarkspire.test=a b', '-Xmx64m']\n"
        "p['LKWorkingDirectory'] = sys.argv[2]\n"
        "p['LKStripLauncherArguments'] = True\n"
        "with open(sys.argv[1], 'wb') as f: plistlib.dump(p, f)\n",
        {bundle + "/Contents/Info.plist", workingDirectory});
    return edited.ok() && addGameJars(bundle);
}

// The shipped game's bundle and its release, made once per build.
std::string shippedGameDir()
{
    const InstalledRelease& release = BundleFixture::release();
    const std::string key = "shipped-" + sha1(release.nativeFile + File(binaryDir + "/larkspire-pack").getSHA1() +
                                              File(release.jar).getSHA1() + gameSource + helperSource)
                                             .substr(0, 16);
    return BuildCache::directory(key, [&release](const std::string& staging) {
        // The release tool looks for the main class in the launcher jar
        // alone, so the bundle names the game's only once it is released;
        // the record of the installed index vouches for it from then on.
        return makeVariantRelease(release, staging, shipTheGame) &&
               FixtureTools::python("import plistlib, sys\n"
                                    "with open(sys.argv[1], 'rb') as f: p = plistlib.load(f)\n"
                                    "p['LKMainClass'] = 'com.example.game.Main'\n"
                                    "with open(sys.argv[1], 'wb') as f: plistlib.dump(p, f)\n",
                                    {staging + "/Larkspire.app/Contents/Info.plist"})
                   .ok();
    });
}

class ShippedGame : public FlowFixture {
protected:
    void SetUp() override
    {
        FlowFixture::SetUp();
        const std::string shipped = shippedGameDir();
        ASSERT_FALSE(shipped.empty()) << "the shipped game's release could not be made";
        mReleaseDir = shipped + "/release";
        fs::copy(shipped + "/Larkspire.app", mBundle, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
        installJar(mRelease.jar);
        recordInstalledIndex(mReleaseDir);
        serveReleaseFrom(mReleaseDir);
    }

    std::string mReleaseDir;
};

void expectTheGameRan(const ChildResult& result, const std::string& arguments, const std::string& what)
{
    ASSERT_FALSE(result.timedOut) << what << "\n" << result.output;
    EXPECT_EQ(printed(result.output, "game arguments: "), arguments) << what << "\n" << result.output;
    EXPECT_EQ(printed(result.output, "property: "), "a b") << what;
    EXPECT_EQ(printed(result.output, "level: "), "level one") << what;
    EXPECT_EQ(printed(result.output, "helper: "), "hello from the helper jar") << what;
    // The VM keeps a little of the heap it is allowed for itself.
    const std::string memory = printed(result.output, "max memory: ");
    ASSERT_EQ(memory.find_first_not_of("0123456789"), std::string::npos) << what << ": " << memory;
    EXPECT_LE(std::stoll(memory), 64LL * 1024 * 1024) << what;
    EXPECT_GT(std::stoll(memory), 32LL * 1024 * 1024) << what;
}

} // namespace

TEST_F(ShippedGame, TheBundleNamesTheClassPathOptionsWorkingDirectoryAndArguments)
{
    for (const bool online : {true, false}) {
        const std::string what = online ? "online" : "offline";
        forgetJavaRun();
        const std::vector<std::string> environment =
            online ? std::vector<std::string>{}
                   : std::vector<std::string>{"LARKSPIRE_MANIFEST_URL=https://127.0.0.1:1/lk/launcher.json"};
        const ChildResult result = runLauncher({"-psn_0_7", "--player", "x y", "--nativePath", "/p"}, environment);
        EXPECT_EQ(result.exitStatus, 0) << what << "\n" << result.output;
        expectTheGameRan(result, "[--player|x y]", what);
        EXPECT_EQ(javaArguments(), (std::vector<std::string>{"--player", "x y"})) << what;
        const std::string log = launcherLog();
        // The launcher jar by its link for the class archive, which the first
        // start writes and the next maps; then the bundle's entries where they are.
        const std::string links = home() + "/Library/Caches/larkspire/classpath/";
        EXPECT_TRUE(contains(log, "Java jar file: -Djava.class.path=" + links + "0.jar:" + bundle() +
                                      "/Contents/Java/game.jar:" + bundle() + "/Contents/Java/lib/helper.jar\n"))
            << what << "\n" << log;
        EXPECT_TRUE(contains(log, online ? "Class archive written by this start" : "Class archive offered")) << log;
        EXPECT_TRUE(contains(log, "Option string: -Xlog:cds+dynamic=off\nOption string: -Dlarkspire.test=a b\n"
                                  "Option string: -Xmx64m\n"))
            << what << "\n" << log;
        EXPECT_TRUE(contains(log, "Java done!\n")) << what << "\n" << log;
        if (online) {
            EXPECT_TRUE(contains(log, "Native launcher is current\n")) << log;
            EXPECT_EQ(updaterLog(), "") << "the updater ran";
        }
    }
    // "--workDir" still wins over the bundle's working directory (the jar is
    // looked for there too): the level is not found there, and main ends with
    // the exception that says so.
    const std::string elsewhere = mDir.file("elsewhere");
    fs::create_directories(elsewhere);
    fs::copy_file(installedJar(), elsewhere + "/launcher.jar");
    const ChildResult moved = runLauncher({"--workDir", elsewhere});
    EXPECT_EQ(moved.exitStatus, 1) << moved.output;
    EXPECT_TRUE(contains(moved.output, "java.nio.file.NoSuchFileException: level.txt")) << moved.output;
}

// An exception out of the game's main ends the launcher as `java` ends: the
// stack trace on standard error, one line in the log, status 1. The next
// starts, offline and online, run the game again.
TEST_F(ShippedGame, AnExceptionOutOfMainEndsTheLauncherWithStatusOne)
{
    const ChildResult thrown = runLauncher({"--throw"});
    ASSERT_FALSE(thrown.timedOut) << thrown.output;
    EXPECT_EQ(thrown.exitStatus, 1) << thrown.output;
    expectTheGameRan(thrown, "[--throw]", "thrown");
    EXPECT_TRUE(contains(thrown.output, "Exception in thread \"main\" java.lang.IllegalStateException: boom"))
        << thrown.output;
    const std::string log = launcherLog();
    EXPECT_TRUE(contains(log, "\nJava main ended with an exception: java.lang.IllegalStateException: boom\n")) << log;
    EXPECT_FALSE(contains(log, "Java done!")) << log;

    expectOfflineAndOnlineStartsRunTheGame("after an exception out of main");
    EXPECT_EQ(javaArguments(), std::vector<std::string>{}) << "the player gave none, and the launcher's are gone";
}
