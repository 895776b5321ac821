// The game's own files in a bundle: `bundle --input` and the keys it writes,
// and what `release` and `check` make of them.

#include <gtest/gtest.h>
#include <json/json.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>

#include "support/ChildProcess.h"
#include "support/JavaFixture.h"
#include "support/TempDir.h"
#include "support/TestHttpServer.h"

namespace fs = std::filesystem;

namespace {

const std::string pack = std::string(LARKSPIRE_BINARY_DIR) + "/larkspire-pack";

ChildResult run(const std::vector<std::string>& arguments, const std::vector<std::string>& environment = {})
{
    ChildOptions options;
    options.timeoutSeconds = 240;
    options.waitForDescendants = false;
    options.environment = environment;
    return ChildProcess::run(arguments, options);
}

// A JSON document of Python's reading: its json module and its plistlib,
// not our code.
Json::Value pythonJson(const std::string& script, const std::vector<std::string>& arguments)
{
    // With python3 -c the script's own arguments start at sys.argv[1], so the first path given
    // here is argv[1] in the scripts below.
    std::vector<std::string> command = {"python3", "-c", script};
    command.insert(command.end(), arguments.begin(), arguments.end());
    const ChildResult result = run(command);
    Json::Value value;
    std::istringstream in(result.output);
    Json::parseFromStream(Json::CharReaderBuilder(), in, &value, nullptr);
    return value;
}

Json::Value plist(const std::string& path)
{
    // plistlib.load takes both the XML and the binary form. json.dumps has no form for plist data
    // or dates, so a plist holding those could not be read this way.
    return pythonJson("import json, plistlib, sys\nprint(json.dumps(plistlib.load(open(sys.argv[1], 'rb'))))",
                      {path});
}

// path -> SHA-256 of each entry of a published index.
std::map<std::string, std::string> indexDigests(const std::string& indexPath)
{
    // An entry without a sha256 gets an empty string, so a comparison of two indexes can tell that
    // it is there but not that it changed.
    const Json::Value index = pythonJson("import json, sys\n"
                                         "print(json.dumps({e['path']: e.get('sha256', '')"
                                         " for e in json.load(open(sys.argv[1]))['entries']}))",
                                         {indexPath});
    std::map<std::string, std::string> digests;
    for (const std::string& path : index.getMemberNames()) {
        digests[path] = index[path].asString();
    }
    return digests;
}

// A class of the game's own, in a jar of its own, that needs java.desktop.
std::string swingJar()
{
    return JavaFixture::jarFromSources({{"com/example/game/Window.java",
                                         "package com.example.game;\n"
                                         "public class Window {\n"
                                         "    public static Object open() { return new javax.swing.JFrame(\"Game\"); }\n"
                                         "}\n"}});
}

// A class that needs nothing past java.base.
std::string plainJar()
{
    return JavaFixture::jarFromSources({{"com/example/game/Rules.java",
                                         "package com.example.game;\n"
                                         "public class Rules { public static int lives() { return 3; } }\n"}});
}

// The launcher jar: its main class alone.
std::string launcherJar()
{
    return JavaFixture::jarFromSource("package net.larkspire.launcher;\n"
                                      "public class Main { public static void main(String[] args) {} }\n");
}

// Gives the whole line that holds the first match of part, without its line break, or an empty
// string if there is no match.
std::string lineOf(const std::string& text, const std::string& part)
{
    const std::size_t at = text.find(part);
    if (at == std::string::npos) {
        return std::string();
    }
    // rfind finds no line break when the match is on the first line, hence the 0. For "ab\ncd\n"
    // and "d" the match is at 4 and the break before it at 2, so start is 3.
    const std::size_t start = text.rfind('\n', at) == std::string::npos ? 0 : text.rfind('\n', at) + 1;
    // On a last line without a line break find gives npos; the count is then huge and substr stops
    // at the end of the text. In the example the break is at 5, so two characters are taken: "cd".
    return text.substr(start, text.find('\n', at) - start);
}

// Sets up a small game directory for each test: two jars, two data files, a script and a relative
// link, all under game in a temporary directory. Bundles go beside it by default, so making one
// does not add to the input of the next.
class PackGame : public ::testing::Test {
protected:
    void SetUp() override
    {
        // An ASSERT that fails here ends SetUp and the test before a command has run, so a jar
        // that could not be built is not taken for a fault of the tool.
        ASSERT_FALSE(plainJar().empty());
        fs::create_directories(mDir.file("game/lib"));
        fs::copy_file(plainJar(), mDir.file("game/lib/rules.jar"));
        fs::copy_file(plainJar(), mDir.file("game/engine.jar"));
        mDir.write("game/data/level.txt", "level one\n");
        mDir.write("game/data/maps/north.map", std::string(5000, 'n'));
        mDir.write("game/bin/tool.sh", "#!/bin/sh\necho tool\n");
        // add keeps the permission bits the file has and sets only the owner's execute bit, which
        // the copy test compares.
        fs::permissions(mDir.file("game/bin/tool.sh"), fs::perms::owner_exec, fs::perm_options::add);
        // A link's target is read from the link's own directory: game/lib/../data/level.txt is
        // game/data/level.txt, inside the input. create_symlink throws if the link exists, so
        // SetUp cannot run twice over the same tree.
        fs::create_symlink("../data/level.txt", mDir.file("game/lib/level.txt"));
    }

    // bundle with `extra`; without a runtime (quick) unless `extra` gives one.
    std::vector<std::string> bundleCommand(const std::vector<std::string>& extra,
                                           const std::string& out = "G.app") const
    {
        std::vector<std::string> command = {pack,          "bundle", "--name", "Game", "--manifest-url",
                                            "https://h/l", "--out",  mDir.file(out)};
        // Not both: the tool refuses --no-runtime together with --runtime.
        if (std::find(extra.begin(), extra.end(), "--runtime") == extra.end()) {
            command.push_back("--no-runtime");
        }
        command.insert(command.end(), extra.begin(), extra.end());
        return command;
    }

    std::string input() const { return mDir.file("game"); }

    TempDir mDir;
};

TEST_F(PackGame, TheGamesKeysGoInTheBundlesInfoPlist)
{
    // The two kinds of path have different roots: a --class-path entry is relative to the input
    // and gets Contents/Java/ in front, while --working-dir is relative to the bundle and is
    // written as given. The ./ of ./engine.jar is dropped on the way.
    const ChildResult made = run(bundleCommand({"--input", input(), "--class-path", "lib/rules.jar", "--class-path",
                                                "./engine.jar", "--java-option", "-Xmx512m", "--java-option",
                                                "-Dgame.title=My Game -- Deluxe", "--working-dir", "Contents/Java/data",
                                                "--strip-launcher-args"}));
    ASSERT_EQ(made.exitStatus, 0) << made.output;
    const Json::Value info = plist(mDir.file("G.app/Contents/Info.plist"));
    // Arrays compare element by element, so this also holds the entries to the order of the
    // command line.
    Json::Value classPath(Json::arrayValue);
    classPath.append("Contents/Java/lib/rules.jar");
    classPath.append("Contents/Java/engine.jar");
    EXPECT_EQ(info["LKClassPath"], classPath) << info;
    Json::Value options(Json::arrayValue);
    // The option with spaces and a -- in it has to stay one element; splitting it would change
    // what the JVM gets.
    options.append("-Xmx512m");
    options.append("-Dgame.title=My Game -- Deluxe");
    EXPECT_EQ(info["LKJavaOptions"], options) << info;
    EXPECT_EQ(info["LKWorkingDirectory"], "Contents/Java/data") << info;
    EXPECT_EQ(info["LKStripLauncherArguments"], true) << info;
    EXPECT_EQ(info["CFBundleName"], "Game") << info;

    // The updater reads the outer bundle's keys: its own Info.plist has none of them.
    const Json::Value updater = plist(mDir.file("G.app/Contents/Larkspire Updater.app/Contents/Info.plist"));
    for (const char* key : {"LKClassPath", "LKJavaOptions", "LKWorkingDirectory", "LKStripLauncherArguments"}) {
        EXPECT_FALSE(updater.isMember(key)) << key;
    }

    // Without the options the keys are left out: the launcher behaves as before.
    const ChildResult plain = run(bundleCommand({}, "Plain.app"));
    ASSERT_EQ(plain.exitStatus, 0) << plain.output;
    const Json::Value none = plist(mDir.file("Plain.app/Contents/Info.plist"));
    for (const char* key : {"LKClassPath", "LKJavaOptions", "LKWorkingDirectory", "LKStripLauncherArguments"}) {
        EXPECT_FALSE(none.isMember(key)) << key;
    }
    EXPECT_FALSE(fs::exists(mDir.file("Plain.app/Contents/Java")));
}

// Without --class-path every jar of the input is on it, in sorted path order
// ("a.jar" before "a/z.jar" before "b.jar"); an input without jars names none.
TEST_F(PackGame, TheDefaultClassPathIsEveryJarInSortedPathOrder)
{
    // The slash is the character right after the dot in ASCII, which puts a.jar before a/z.jar. A
    // sort that lists directories first, or goes by file name alone, would give another order.
    const struct {
        std::vector<std::string> jars;
        std::vector<std::string> classPath;
    } cases[] = {
        {{"b.jar", "a/z.jar", "a.jar", "lib/deep/er/x.jar"},
         {"Contents/Java/a.jar", "Contents/Java/a/z.jar", "Contents/Java/b.jar", "Contents/Java/lib/deep/er/x.jar"}},
        {{}, {}},
    };
    int n = 0;
    for (const auto& c : cases) {
        const std::string in = "in" + std::to_string(n++);
        mDir.write(in + "/data/readme.txt", "not a jar");
        // The name has jar in it but does not end in .jar, so it must stay off the class path.
        mDir.write(in + "/data/jar.txt", "not a jar either");
        for (const std::string& jar : c.jars) {
            fs::create_directories(fs::path(mDir.file(in + "/" + jar)).parent_path());
            fs::copy_file(plainJar(), mDir.file(in + "/" + jar));
        }
        const ChildResult made = run(bundleCommand({"--input", mDir.file(in)}, in + ".app"));
        ASSERT_EQ(made.exitStatus, 0) << made.output;
        const Json::Value info = plist(mDir.file(in + ".app/Contents/Info.plist"));
        Json::Value expected(Json::arrayValue);
        for (const std::string& entry : c.classPath) {
            expected.append(entry);
        }
        // With no jars the key is left out altogether; an empty array would fail here.
        if (c.classPath.empty()) {
            EXPECT_FALSE(info.isMember("LKClassPath")) << in << "\n" << info;
        } else {
            EXPECT_EQ(info["LKClassPath"], expected) << in << "\n" << info;
        }
    }
}

// Contents/Java holds the input as it is: bytes, modes, directories, and a
// relative link to a file inside as that link.
TEST_F(PackGame, TheInputIsCopiedIntoContentsJava)
{
    const ChildResult made = run(bundleCommand({"--input", input()}));
    ASSERT_EQ(made.exitStatus, 0) << made.output;
    const std::string java = mDir.file("G.app/Contents/Java");
    std::vector<std::string> copied;
    // The iterator lists a link as an entry of its own and comes in no set order, hence the sort
    // before the comparison.
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(java)) {
        copied.push_back(entry.path().lexically_relative(java).generic_string());
    }
    std::sort(copied.begin(), copied.end());
    EXPECT_EQ(copied, (std::vector<std::string>{"bin", "bin/tool.sh", "data", "data/level.txt", "data/maps",
                                                "data/maps/north.map", "engine.jar", "lib", "lib/level.txt",
                                                "lib/rules.jar"}));
    for (const char* file : {"data/level.txt", "data/maps/north.map", "engine.jar", "lib/rules.jar", "bin/tool.sh"}) {
        EXPECT_EQ(TempDir::read(java + "/" + file), TempDir::read(input() + "/" + file)) << file;
        // status follows links, so lib/level.txt is left out of this loop and checked by itself
        // below.
        EXPECT_EQ(fs::status(java + "/" + file).permissions(), fs::status(input() + "/" + file).permissions()) << file;
    }
    EXPECT_TRUE(fs::is_symlink(java + "/lib/level.txt"));
    // read_symlink gives the stored text: a link rewritten to an absolute path could still read
    // the same content but would fail here.
    EXPECT_EQ(fs::read_symlink(java + "/lib/level.txt"), "../data/level.txt");
    EXPECT_EQ(TempDir::read(java + "/lib/level.txt"), "level one\n");
}

// What the package could not hold as the publisher sees it is refused, and no
// bundle is made: links leaving the input (also by way of another link), an
// absolute link, links to a directory or to nothing, special files.
TEST_F(PackGame, LinksLeavingTheInputAndSpecialFilesAreRefused)
{
    // The file exists beside game, so a link to it is refused for where it leads and not because
    // its target is missing.
    mDir.write("secret.txt", "outside the input");
    const struct {
        const char* name;
        std::function<void(const std::string&)> add; // given the input directory
        std::vector<std::string> named;              // the paths the message may name
    } cases[] = {
        {"link out", [](const std::string& in) { fs::create_symlink("../../secret.txt", in + "/data/s"); },
         {"data/s"}},
        {"absolute link", [](const std::string& in) { fs::create_symlink(in + "/data/level.txt", in + "/abs"); },
         {"abs"}},
        // Read as text the second link stays inside; followed on disk it leaves.
        {"out through a link to the input itself",
         [](const std::string& in) {
             // As text self/../secret.txt comes down to secret.txt in the input. On disk self is
             // the input itself, its parent is the temporary directory, and the link reaches the
             // secret.txt written above.
             fs::create_symlink(".", in + "/self");
             fs::create_symlink("self/../secret.txt", in + "/s");
         },
         {"self", "s"}},
        {"link to a directory", [](const std::string& in) { fs::create_symlink("data", in + "/d"); }, {"d"}},
        {"link to nothing", [](const std::string& in) { fs::create_symlink("data/gone.txt", in + "/gone"); },
         {"gone"}},
        {"fifo", [](const std::string& in) { ASSERT_EQ(::mkfifo((in + "/pipe").c_str(), 0600), 0); }, {"pipe"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row needs a fresh tree, since a link left by an earlier row would be refused too
        // and hide the result of this one. Without the removal SetUp would fail on files that are
        // there already.
        fs::remove_all(input());
        SetUp();
        c.add(input());
        const ChildResult made = run(bundleCommand({"--input", input()}));
        EXPECT_EQ(made.exitStatus, 1) << made.output;
        bool named = false;
        // Where a row adds two links, a message on either one will do. The words " is a" right
        // after the path keep s from matching self.
        for (const std::string& path : c.named) {
            named = named || made.output.find(input() + "/" + path + " is a") != std::string::npos;
        }
        EXPECT_TRUE(named) << made.output;
        EXPECT_FALSE(fs::exists(mDir.file("G.app")));
    }
}

TEST_F(PackGame, BadGameOptionsAreRefused)
{
    // The status tells how far the command got: 2 for what the options show by themselves, such as
    // a path with .. in it, and 1 for what takes a look at the disk, such as a jar that is not
    // there. IN and NOWHERE are replaced in the loop, because the temporary directory is known
    // only at run time.
    const struct {
        std::vector<std::string> options;
        int status;
        const char* message;
    } cases[] = {
        {{"--class-path", "lib/rules.jar"}, 2, "--class-path names files of --input: give --input"},
        {{"--input", ""}, 2, "--input needs a directory"},
        {{"--input", "IN", "--class-path", "../rules.jar"}, 2, "--class-path '../rules.jar' must be a path"},
        {{"--input", "IN", "--class-path", "lib/../../x.jar"}, 2, "--class-path 'lib/../../x.jar' must be a path"},
        {{"--input", "IN", "--class-path", "/lib/rules.jar"}, 2, "--class-path '/lib/rules.jar' must be a path"},
        {{"--input", "IN", "--class-path", "lib/a:b.jar"}, 2, "--class-path 'lib/a:b.jar' must be a path"},
        {{"--input", "IN", "--class-path", ""}, 2, "--class-path '' must be a path"},
        {{"--input", "IN", "--class-path", "lib/missing.jar"}, 1, "--class-path lib/missing.jar is no file in"},
        {{"--input", "IN", "--class-path", "lib"}, 1, "--class-path lib is no file in"},
        {{"--java-option", "-cp"}, 2, "--java-option -cp would replace"},
        {{"--java-option", "-classpath"}, 2, "--java-option -classpath would replace"},
        {{"--java-option", "--class-path"}, 2, "--java-option --class-path would replace"},
        {{"--java-option", "-Djava.class.path=x.jar"}, 2, "--java-option -Djava.class.path=x.jar would replace"},
        {{"--java-option", "-XX:SharedArchiveFile=a.jsa"}, 2, "--java-option -XX:SharedArchiveFile=a.jsa would"},
        {{"--java-option", "-XX:ArchiveClassesAtExit=a.jsa"}, 2, "--java-option -XX:ArchiveClassesAtExit=a.jsa"},
        {{"--java-option", "-Xshare:off"}, 2, "--java-option -Xshare:off would replace"},
        {{"--java-option", ""}, 2, "--java-option needs a JVM option"},
        {{"--working-dir", "/tmp"}, 2, "--working-dir '/tmp' must be a path relative to the bundle"},
        {{"--working-dir", "Contents/../.."}, 2, "--working-dir 'Contents/../..' must be a path"},
        {{"--input", "IN", "--working-dir", "Contents/Java/nothing"}, 1,
         "--working-dir Contents/Java/nothing names no directory in the bundle"},
        {{"--input", "IN/data/maps/north.map"}, 1, "is no directory"},
        {{"--input", "NOWHERE"}, 1, "is no directory"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> options;
        for (const std::string& option : c.options) {
            // substr(2) drops IN and keeps the slash, so IN/data/maps/north.map becomes the input
            // path followed by /data/maps/north.map. An option in none of the three forms goes
            // through as it is.
            options.push_back(option == "IN"                   ? input()
                              : option.rfind("IN/", 0) == 0    ? input() + option.substr(2)
                              : option == "NOWHERE"            ? mDir.file("nowhere")
                                                               : option);
        }
        const ChildResult made = run(bundleCommand(options));
        EXPECT_EQ(made.exitStatus, c.status) << c.message << "\n" << made.output;
        EXPECT_NE(made.output.find(c.message), std::string::npos) << made.output;
        // A refused call leaves no bundle behind; the rows share the name G.app, so one left there
        // would also fail the rows after it.
        EXPECT_FALSE(fs::exists(mDir.file("G.app"))) << c.message;
    }
}

// A jar the default class path would hold, whose name the class path cannot
// carry, and a bundle made inside its own input.
TEST_F(PackGame, AnInputTheClassPathCannotCarryIsRefused)
{
    // A colon separates class path entries on macOS, so lib/odd:name.jar would be read as two, one
    // ending in lib/odd and one called name.jar.
    fs::copy_file(plainJar(), mDir.file("game/lib/odd:name.jar"));
    const ChildResult odd = run(bundleCommand({"--input", input()}));
    EXPECT_EQ(odd.exitStatus, 1) << odd.output;
    EXPECT_NE(odd.output.find("lib/odd:name.jar cannot go on the class path"), std::string::npos) << odd.output;
    // Named ones leave it out.
    const ChildResult named = run(bundleCommand({"--input", input(), "--class-path", "engine.jar"}));
    EXPECT_EQ(named.exitStatus, 0) << named.output;

    const ChildResult inside = run(bundleCommand({"--input", input()}, "game/dist/G.app"));
    EXPECT_EQ(inside.exitStatus, 1) << inside.output;
    EXPECT_NE(inside.output.find("cannot be made inside --input"), std::string::npos) << inside.output;
    // dist did not exist before, so the refusal must not leave even the bundle's parent directory
    // behind.
    EXPECT_FALSE(fs::exists(mDir.file("game/dist")));
}

// jdeps follows the launcher jar and the class-path jars together: a Swing
// game in the input gets java.desktop, which the launcher jar alone would not.
TEST_F(PackGame, TheRuntimeHoldsTheModulesOfTheClassPathJars)
{
    ASSERT_FALSE(swingJar().empty());
    fs::copy_file(swingJar(), mDir.file("game/lib/window.jar"));
    // bundleCommand would add --no-runtime, so the command is written out here. With --jar and no
    // --runtime the tool builds a runtime of its own.
    const std::vector<std::string> command = {pack,      "bundle", "--name", "Game", "--manifest-url", "https://h/l",
                                              "--jar",   launcherJar(), "--input", input(), "--out",
                                              mDir.file("G.app")};
    const ChildResult made = run(command);
    ASSERT_EQ(made.exitStatus, 0) << made.output;
    std::string home;
    for (const fs::directory_entry& entry : fs::directory_iterator(mDir.file("G.app/Contents/runtime/jre-x64"))) {
        home = entry.path().string();
    }
    const ChildResult modules = run({home + "/bin/java", "--list-modules"});
    // The @ stands between name and version in the list and ends the name, so java.base@ cannot
    // match a longer module name. jdk.crypto.ec is expected although no class in these jars uses
    // it by name.
    for (const char* module : {"java.base@", "java.desktop@", "jdk.crypto.ec@"}) {
        EXPECT_NE(modules.output.find(module), std::string::npos) << module << "\n" << modules.output;
    }
    // A module that no jar here needs stays out, so the runtime is cut down and not a whole JDK.
    EXPECT_EQ(modules.output.find("java.sql@"), std::string::npos) << modules.output;
}

// A fake runtime with the MODULES line a test gives: what release checks.
class PackGameRelease : public PackGame {
protected:
    void SetUp() override
    {
        // The base SetUp has to come first: it makes game/lib, where window.jar goes.
        PackGame::SetUp();
        ASSERT_FALSE(swingJar().empty());
        ASSERT_FALSE(launcherJar().empty());
        // In these tests the default class path therefore holds a jar that needs java.desktop.
        fs::copy_file(swingJar(), mDir.file("game/lib/window.jar"));
    }

    // Writes just a few files to pass for a runtime home; nothing in it can run. Using a name
    // again writes over the same files, so two runtimes with different modules need different
    // names.
    std::string runtime(const std::string& name, const std::string& modules) const
    {
        mDir.write(name + "/lib/modules", "class library");
        mDir.write(name + "/lib/jli/libjli.dylib", "jvm library");
        mDir.write(name + "/release", "JAVA_VERSION=\"17.0.9\"\nMODULES=\"" + modules + "\"\n");
        return mDir.file(name);
    }

    ChildResult release(const std::string& bundle, const std::string& runtimeHome, const std::string& out,
                        const std::string& serial) const
    {
        return run({pack, "release", "--jar", launcherJar(), "--bundle", mDir.file(bundle), "--runtime", runtimeHome,
                    "--base-url", "https://updates.example/g", "--serial", serial, "--out", mDir.file(out)});
    }
};

TEST_F(PackGameRelease, ARuntimeWithoutAModuleAClassPathJarNeedsIsRefused)
{
    ASSERT_EQ(run(bundleCommand({"--input", input()})).exitStatus, 0);
    const ChildResult refused = release("G.app", runtime("base", "java.base"), "out", "1");
    EXPECT_EQ(refused.exitStatus, 1) << refused.output;
    EXPECT_NE(refused.output.find("the jar and the bundle's class path need java.desktop, which the runtime lacks"),
              std::string::npos)
        << refused.output;
    // The second call below publishes to the same directory, which must be untouched by the
    // refusal.
    EXPECT_FALSE(fs::exists(mDir.file("out")));

    // java.desktop itself requires java.datatransfer, java.prefs and java.xml, so the list is one
    // a real runtime could have.
    const ChildResult made =
        release("G.app", runtime("desktop", "java.base java.datatransfer java.prefs java.xml java.desktop"), "out", "1");
    EXPECT_EQ(made.exitStatus, 0) << made.output;
}

// A class path that cannot be read is a check that cannot be made.
TEST_F(PackGameRelease, AClassPathThatCannotBeFollowedIsRefused)
{
    const struct {
        const char* name;
        const char* edit; // Python, on the plist dictionary `d`
        const char* message;
    } cases[] = {
        {"a missing entry", "d['LKClassPath'].append('Contents/Java/lib/gone.jar')",
         "the LKClassPath entry Contents/Java/lib/gone.jar of"},
        {"an entry leaving the bundle", "d['LKClassPath'].append('../outside.jar')",
         "the LKClassPath entry '../outside.jar' of"},
        {"no array", "d['LKClassPath'] = 'Contents/Java/lib/window.jar'", "its LKClassPath is no array of strings"},
        {"no string in it", "d['LKClassPath'].append(7)", "its LKClassPath is no array of strings"},
        {"an unreadable Info.plist", "open(sys.argv[1], 'w').write('<plist><dict>'); sys.exit(0)", "is unreadable"},
    };
    // This runtime has the modules the jars need, so a refusal below has to come from the class
    // path.
    const std::string desktop = runtime("desktop", "java.base java.datatransfer java.prefs java.xml java.desktop");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Bundled again for each row, so the edits do not add up. It is made over the G.app of the
        // row before, so bundle has to accept a path that exists.
        ASSERT_EQ(run(bundleCommand({"--input", input()})).exitStatus, 0);
        // The row's edit runs between load and dump, on d. The row that writes broken XML exits
        // first, because the dump would put a good plist back in its place.
        const ChildResult edited =
            run({"python3", "-c",
                 std::string("import plistlib, sys\nd = plistlib.load(open(sys.argv[1], 'rb'))\n") + c.edit +
                     "\nplistlib.dump(d, open(sys.argv[1], 'wb'), fmt=plistlib.FMT_BINARY)\n",
                 mDir.file("G.app/Contents/Info.plist")});
        ASSERT_EQ(edited.exitStatus, 0) << edited.output;
        const ChildResult refused = release("G.app", desktop, "out", "1");
        EXPECT_EQ(refused.exitStatus, 1) << refused.output;
        EXPECT_NE(refused.output.find("cannot check that the runtime holds the modules the class path needs"),
                  std::string::npos)
            << refused.output;
        EXPECT_NE(refused.output.find(c.message), std::string::npos) << refused.output;
        EXPECT_FALSE(fs::exists(mDir.file("out")));
    }
}

// A jar-only release follows the class path of the players' bundle, the one
// in the previous native package, against the runtime in that package.
TEST_F(PackGameRelease, AJarOnlyReleaseFollowsThePackagesClassPath)
{
    // The package's own runtime lacks java.desktop; the first release was
    // checked against another one.
    ASSERT_EQ(run(bundleCommand({"--input", input(), "--runtime", runtime("base", "java.base")})).exitStatus, 0);
    // Plain.app has window.jar in its input too, but its class path names engine.jar alone, and
    // that needs only java.base.
    ASSERT_EQ(run(bundleCommand({"--input", input(), "--class-path", "engine.jar", "--runtime",
                                 runtime("base", "java.base")},
                                "Plain.app"))
                  .exitStatus,
              0);
    const std::string desktop = runtime("desktop", "java.base java.datatransfer java.prefs java.xml java.desktop");
    ASSERT_EQ(release("G.app", desktop, "swing", "1").exitStatus, 0);
    ASSERT_EQ(release("Plain.app", desktop, "plain", "1").exitStatus, 0);

    // There is no --bundle and no --runtime, so the class path and the modules have to come from
    // the package in swing. The serial goes up from 1 to 2, as for a release that follows another.
    const ChildResult refused =
        run({pack, "release", "--jar", launcherJar(), "--previous", mDir.file("swing"), "--serial", "2", "--out",
             mDir.file("swing")});
    EXPECT_EQ(refused.exitStatus, 1) << refused.output;
    EXPECT_NE(refused.output.find("the jar and the bundle's class path need java.desktop"), std::string::npos)
        << refused.output;
    // The same call passes for plain, whose package holds the same base runtime: the class path
    // alone makes the difference.
    const ChildResult made =
        run({pack, "release", "--jar", launcherJar(), "--previous", mDir.file("plain"), "--serial", "2", "--out",
             mDir.file("plain")});
    EXPECT_EQ(made.exitStatus, 0) << made.output;
}

// The game's files travel in the native package: a release of a bundle made
// with --input checks out as a player's launcher would fetch it, and the next
// release, changing one data file, changes that entry of the index alone (the
// one the updater then fetches by range).
TEST_F(PackGameRelease, TheGamesFilesTravelInTheNativePackageAndItsIndex)
{
    TestHttpServer server(TestHttpServer::Scheme::Https);
    ASSERT_TRUE(server.ok());
    const std::string desktop = runtime("desktop", "java.base java.datatransfer java.prefs java.xml java.desktop");
    // The options hold the path of the input, not its contents, so the second publish picks up the
    // edited file.
    const std::vector<std::string> options = {"--input", input(), "--working-dir", "Contents/Java"};
    // One full round: bundle, release, serve the files made, and check over HTTPS. An ASSERT that
    // fails inside the lambda returns from the lambda, not from the test.
    const auto publish = [&](const std::string& serial) {
        const ChildResult bundled = run(bundleCommand(options));
        ASSERT_EQ(bundled.exitStatus, 0) << bundled.output;
        const ChildResult made = run({pack, "release", "--jar", launcherJar(), "--bundle", mDir.file("G.app"),
                                      "--runtime", desktop, "--base-url", server.url("/g"), "--serial", serial,
                                      "--out", mDir.file("www")});
        ASSERT_EQ(made.exitStatus, 0) << made.output;
        // The release's files lie flat in www and are served under /g, the base URL it was made
        // with. launcher.json keeps its name, so its route has to be set again after each release.
        for (const fs::directory_entry& entry : fs::directory_iterator(mDir.file("www"))) {
            server.route("/g/" + entry.path().filename().string(),
                         TestHttpServer::Response::text(200, TempDir::read(entry.path().string())));
        }
        const ChildResult checked = run({pack, "check", server.url("/g/launcher.json")},
                                        {"SSL_CERT_FILE=" + server.caFile(), "http_proxy", "https_proxy",
                                         "HTTPS_PROXY", "all_proxy", "ALL_PROXY"});
        EXPECT_EQ(checked.exitStatus, 0) << checked.output;
        EXPECT_NE(checked.output.find("release ok\n"), std::string::npos) << checked.output;
        // lineOf gives an empty string if the line is missing, and that fails too, because rfind
        // then gives npos.
        EXPECT_EQ(lineOf(checked.output, "index (entries)").rfind("ok", 0), 0u) << checked.output;
    };
    const auto publishedIndex = [&]() {
        const Json::Value manifest = pythonJson("import json, sys\nprint(json.dumps(json.load(open(sys.argv[1]))))",
                                                {mDir.file("www/launcher.json")});
        const std::string url = manifest["osx"]["index"]["url"].asString();
        // Only the part after the last slash is kept: a URL ending in /g/NAME is read from
        // www/NAME on disk.
        return indexDigests(mDir.file("www/" + url.substr(url.rfind('/') + 1)));
    };

    publish("1");
    const std::map<std::string, std::string> before = publishedIndex();
    for (const char* path : {"Contents/Java/data/level.txt", "Contents/Java/data/maps/north.map",
                             "Contents/Java/lib/window.jar", "Contents/Java/lib/level.txt", "Contents/Java/bin/tool.sh"}) {
        EXPECT_EQ(before.count(path), 1u) << path;
    }

    mDir.write("game/data/level.txt", "level two, with more to it\n");
    publish("2");
    const std::map<std::string, std::string> after = publishedIndex();
    std::vector<std::string> changed;
    for (const auto& entry : after) {
        const auto old = before.find(entry.first);
        if (old == before.end() || old->second != entry.second) {
            changed.push_back(entry.first);
        }
    }
    // The loop sees only paths that are in the new index. Equal sizes, with no new path in
    // changed, mean that none was lost.
    EXPECT_EQ(after.size(), before.size());
    // lib/level.txt links to the edited file, yet it must not count as changed, since the link
    // still has the same target. Files made anew by the second bundle run, such as Info.plist,
    // must come out the same as well.
    EXPECT_EQ(changed, std::vector<std::string>{"Contents/Java/data/level.txt"});
}

} // namespace
