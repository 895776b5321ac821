// A game published the way the README tells: its jars and data in a
// directory, `larkspire-pack bundle --input` with its class path, a JVM
// option, its working directory and the launcher's options kept from main,
// then `larkspire-pack release`. A player with the plain bundle gets it all by
// one update; the game then starts offline and online, loading a class from
// its second jar and reading its level from its working directory. The next
// release changes the level alone, and the update brings that entry.

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "FlowFixture.h"
#include "archive/SHA1.h"
#include "file/File.h"
#include "support/BuildCache.h"
#include "support/ChildProcess.h"
#include "support/JavaFixture.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;

namespace {

const std::string binaryDir = LARKSPIRE_BINARY_DIR;

// The launcher jar's main: the game's class comes from the class path alone
// (by name), so it is found only when the bundle's second jar is on it.
const char* const mainSource = R"(package net.larkspire.launcher;

import java.nio.file.Files;
import java.nio.file.Path;

public class Main {
    public static void main(String[] args) throws Exception {
        Class<?> level = Class.forName("com.example.game.Level");
        System.out.println("level class from: " + level.getProtectionDomain().getCodeSource().getLocation().getPath());
        System.out.println("level: " + level.getMethod("name").invoke(null));
        System.out.println("mode: " + System.getProperty("game.mode"));
        System.out.println("game arguments: [" + String.join("|", args) + "]");
        Path data = Path.of(System.getenv("HOME"), "Library", "Application Support", "larkspire");
        Files.write(data.resolve("larkspire-java-args.txt"), java.util.Arrays.asList(args));
    }
}
)";
// In the game's own jar: the level, read by a path relative to the working directory.
const char* const levelSource = R"(package com.example.game;

public class Level {
    public static String name() throws Exception {
        return java.nio.file.Files.readString(java.nio.file.Path.of("data/level.txt")).trim();
    }
}
)";

std::string launcherJar()
{
    return JavaFixture::jarFromSource(mainSource);
}

std::string gameJar()
{
    return JavaFixture::jarFromSources({{"com/example/game/Level.java", levelSource}});
}

// The game's input, a bundle of it, and its release in `dir`/release, with
// the fixture bundle's programs and runtime.
bool publish(const std::string& dir, const std::string& level, const std::string& serial)
{
    const InstalledRelease& fixture = BundleFixture::release();
    const std::string input = dir + "/game";
    fs::create_directories(input + "/lib");
    std::error_code ec;
    fs::copy_file(gameJar(), input + "/lib/game.jar", ec);
    const std::string levelFile = input + "/data/level.txt";
    fs::create_directories(input + "/data");
    std::ofstream(levelFile) << level << "\n";
    std::ofstream(input + "/data/credits.txt") << "made by the test\n";
    const std::string contents = fixture.bundle + "/Contents";
    const std::string pack = binaryDir + "/larkspire-pack";
    return !ec &&
           ChildProcess::runTool({pack, "bundle", "--name", "Larkspire", "--manifest-url",
                                  std::string(BundleFixture::placeholderBase()) + "/launcher.json", "--launcher",
                                  contents + "/MacOS/launcher", "--updater",
                                  contents + "/Larkspire Updater.app/Contents/MacOS/nativeUpdater", "--runtime",
                                  contents + "/runtime/jre-x64/" + fixture.runtimeVersion, "--input", input,
                                  "--java-option", "-Dgame.mode=published", "--working-dir", "Contents/Java",
                                  "--strip-launcher-args", "--out", dir + "/Larkspire.app"},
                                 300) &&
           ChildProcess::runTool({pack, "release", "--jar", launcherJar(), "--bundle", dir + "/Larkspire.app",
                                  "--base-url", BundleFixture::placeholderBase(), "--serial", serial, "--out",
                                  dir + "/release"},
                                 300);
}

// Both releases, made once per build.
std::string publishedDir()
{
    const InstalledRelease& fixture = BundleFixture::release();
    const std::string key =
        "published-" + sha1(fixture.nativeFile + File(binaryDir + "/larkspire-pack").getSHA1() + mainSource +
                            levelSource)
                           .substr(0, 16);
    return BuildCache::directory(key, [](const std::string& staging) {
        return !launcherJar().empty() && !gameJar().empty() && publish(staging + "/first", "level one", "1") &&
               publish(staging + "/second", "level two", "2");
    });
}

class PublishedGame : public FlowFixture {
protected:
    void SetUp() override
    {
        FlowFixture::SetUp();
        mPublished = publishedDir();
        ASSERT_FALSE(mPublished.empty()) << "the published game's releases could not be made";
        installBundle();
    }

    void expectTheGame(const ChildResult& result, const std::string& level, const std::string& what) const
    {
        ASSERT_FALSE(result.timedOut) << what << "\n" << result.output;
        EXPECT_EQ(result.exitStatus, 0) << what << "\n" << result.output << launcherLog() << updaterLog();
        // The bundle's jar where it is, whatever the class archive does.
        const std::string from = printed(result.output, "level class from: ");
        EXPECT_EQ(from, bundle() + "/Contents/Java/lib/game.jar") << what;
        EXPECT_EQ(printed(result.output, "level: "), level) << what;
        EXPECT_EQ(printed(result.output, "mode: "), "published") << what;
        EXPECT_EQ(printed(result.output, "game arguments: "), "[--player]") << what;
    }

    ChildResult start(bool online)
    {
        forgetJavaRun();
        return runLauncher({"--player"}, online ? std::vector<std::string>{}
                                                : std::vector<std::string>{
                                                      "LARKSPIRE_MANIFEST_URL=https://127.0.0.1:1/lk/launcher.json"});
    }

    std::string mPublished;
};

} // namespace

TEST_F(PublishedGame, OneUpdateBringsTheGameWhichThenStartsOfflineAndOnline)
{
    serveReleaseFrom(mPublished + "/first/release");
    expectTheGame(start(true), "level one", "the update");
    EXPECT_EQ(TempDir::read(bundle() + "/Contents/Java/data/credits.txt"), "made by the test\n");
    EXPECT_EQ(TempDir::read(bundle() + "/Contents/Info.plist"),
              TempDir::read(mPublished + "/first/Larkspire.app/Contents/Info.plist"));
    EXPECT_EQ(File(installedJar()).getSHA1(), File(launcherJar()).getSHA1());

    expectTheGame(start(false), "level one", "offline");
    expectTheGame(start(true), "level one", "online");
    EXPECT_TRUE(contains(launcherLog(), "Native launcher is current\n")) << launcherLog();

    // The next release changes the level alone: by the index, the update
    // takes everything else from the installed bundle and fetches that entry,
    // and the game reads the new level.
    serveReleaseFrom(mPublished + "/second/release");
    expectTheGame(start(true), "level two", "the level's update");
    EXPECT_TRUE(contains(launcherLog() + updaterLog(), "The installed bundle differs from the manifest's index: "
                                                       "Contents/Java/data/level.txt: sha256\n"))
        << launcherLog();
    const std::string log = updaterLog();
    const std::size_t taking = log.find("Taking ");
    ASSERT_NE(taking, std::string::npos) << log;
    EXPECT_EQ(log.substr(log.find(" entries", taking), log.find('\n', taking) - log.find(" entries", taking)),
              " entries of the package from the installed bundle, fetching 1")
        << log;
    EXPECT_EQ(TempDir::read(bundle() + "/Contents/Java/data/level.txt"), "level two\n");
    expectTheGame(start(false), "level two", "offline after the level's update");
}
