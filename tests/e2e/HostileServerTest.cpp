// Starts against a mirror that lies: a redirect from the https manifest down to
// plain http, and downloads that never end or run past their size. Nothing the
// mirror sends may be installed, and the next start, offline and online, runs
// the released jar (or, while the mirror lies, the installed one).

#include <algorithm>
#include <filesystem>
#include <limits>

#include "FlowFixture.h"
#include "file/File.h"
#include "support/FixtureTools.h"
#include "support/OpenSslSha1.h"

namespace fs = std::filesystem;

namespace {

// Each line of `script` indented one level, for a Python block.
std::string indented(const std::string& script)
{
    std::string result = "    ";
    for (const char c : script) {
        result += c;
        if (c == '\n') {
            result += "    ";
        }
    }
    return result;
}

class HostileServer : public FlowFixture {
protected:
    // The value of "--start" that the Java launcher received.
    std::string startArgument() const
    {
        const std::vector<std::string> arguments = javaArguments();
        const auto start = std::find(arguments.begin(), arguments.end(), "--start");
        return start == arguments.end() || start + 1 == arguments.end() ? std::string() : *(start + 1);
    }

    // The start after the hostile one: offline, then online with the honest
    // release. Both reach Java main with `offlineJar`, then the released jar.
    void expectNextStartsRun(const std::string& offlineJar)
    {
        std::unique_ptr<TestHttpServer> server = std::move(mServer);
        const ChildResult offline = runLauncher({"--start", "offline"});
        ASSERT_FALSE(offline.timedOut) << offline.output;
        EXPECT_EQ(offline.exitStatus, 0) << offline.output;
        EXPECT_TRUE(contains(launcherLog(), "Java done!\n")) << launcherLog();
        EXPECT_EQ(File(installedJar()).getSHA1(), File(offlineJar).getSHA1());
        EXPECT_EQ(startArgument(), "offline");

        mServer = std::move(server);
        serveRelease();
        const ChildResult online = runLauncher({"--start", "online"});
        ASSERT_FALSE(online.timedOut) << online.output;
        EXPECT_EQ(online.exitStatus, 0) << online.output;
        EXPECT_TRUE(contains(launcherLog(), "Java done!\n")) << launcherLog() << updaterLog();
        EXPECT_EQ(File(installedJar()).getSHA1(), File(mRelease.jar).getSHA1());
        EXPECT_EQ(startArgument(), "online");
    }
};

// The https manifest answers 302 to a plain-HTTP manifest that names another
// jar. The redirect is refused: this start runs what is installed, the plain
// server is never asked, and the log says why.
TEST_F(HostileServer, ARedirectFromTheHttpsManifestToHttpIsRefused)
{
    installBundle();
    installJar(mRelease.jar);
    serveRelease();
    TestHttpServer evil;
    ASSERT_TRUE(evil.ok());
    const std::string evilManifest = TempDir::read(mRelease.releaseDir + "/launcher.json");
    std::string edited = evilManifest;
    const std::string jarUrl = BundleFixture::placeholderBase() + ("/" + mRelease.jarFile);
    edited.replace(edited.find(jarUrl), jarUrl.size(), evil.url("/evil.jar.lzma"));
    const std::string jarHash = File(mRelease.jar).getSHA1();
    edited.replace(edited.find(jarHash), jarHash.size(), std::string(40, 'e'));
    evil.route("/evil.json", TestHttpServer::Response::text(200, edited));
    evil.route("/evil.jar.lzma", TestHttpServer::Response::text(200, "not the released jar"));
    mServer->route("/lk/launcher.json", TestHttpServer::Response::redirect(evil.url("/evil.json")));

    const ChildResult result = runLauncher({"--start", "redirected"});

    ASSERT_FALSE(result.timedOut) << result.output;
    EXPECT_EQ(result.exitStatus, 0) << result.output;
    EXPECT_EQ(evil.requestCount("/evil.json") + evil.requestCount("/evil.jar.lzma"), 0);
    EXPECT_EQ(updaterLog(), "") << "nothing was handed over";
    EXPECT_EQ(File(installedJar()).getSHA1(), jarHash);
    const std::string log = launcherLog();
    EXPECT_TRUE(contains(log, "Manifest download attempt 1 of 1 for " + mServer->url("/lk/launcher.json") +
                                  " failed: redirect from https to http refused: " + evil.url("/evil.json") + "\n"))
        << log;
    EXPECT_TRUE(contains(log, "Java done!\n")) << log;
    EXPECT_EQ(startArgument(), "redirected");

    expectNextStartsRun(mRelease.jar);
}

// The jar is outdated and its download never ends, or runs past the
// manifest's "size": the updater stops at the first byte too many, keeps the
// installed jar, leaves no partial file and tells the user.
TEST_F(HostileServer, ADownloadPastItsSizeStopsAndKeepsTheInstalledJar)
{
    using Response = TestHttpServer::Response;
    Response endless = Response::generatedBody(std::numeric_limits<uint64_t>::max());
    endless.framing = TestHttpServer::Framing::CloseDelimited;
    const uint64_t jarSize = fs::file_size(mRelease.releaseDir + "/" + mRelease.jarFile);
    Response padded = Response::text(200, TempDir::read(mRelease.releaseDir + "/" + mRelease.jarFile) +
                                              std::string(1024 * 1024, '\0'));
    const struct {
        const char* name;
        Response answer;
    } cases[] = {{"endless", endless}, {"padded", padded}};
    const std::string older = JavaFixture::jar(TestJar::LingeringThread);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        startAfresh();
        installBundle();
        installJar(older);
        serveRelease();
        mServer->route("/lk/" + mRelease.jarFile, c.answer);

        const ChildResult result = runLauncher({"--start", "hostile"});

        ASSERT_FALSE(result.timedOut) << result.output;
        EXPECT_TRUE(contains(result.output, "Unable to update the Larkspire Game Launcher")) << result.output;
        const std::string log = updaterLog();
        const std::string reason = "failed: the answer is longer than " + std::to_string(jarSize) + " bytes\n";
        for (const char* attempt : {"1", "2", "3"}) {
            EXPECT_TRUE(contains(log, std::string("Download attempt ") + attempt + " of 3 for " +
                                          mServer->url("/lk/" + mRelease.jarFile) + " " + reason))
                << log;
        }
        EXPECT_FALSE(contains(log, "hash mismatch")) << log;
        EXPECT_EQ(requests(mRelease.jarFile), 3);
        EXPECT_FALSE(fs::exists(appData() + "/launchertmp.jar.lzma"));
        EXPECT_EQ(File(installedJar()).getSHA1(), File(older).getSHA1());

        expectNextStartsRun(older);
    }
}

// A native package whose digest and size match the manifest, but which holds
// an entry that cannot be extracted safely: a link that leads out of the
// bundle, or an encrypted entry. Nothing of it is installed, nothing lands
// outside, and the next start offline and online runs the game.
TEST_F(HostileServer, ANativePackageThatCannotBeExtractedCompletelyInstallsNothing)
{
    const struct {
        const char* name;
        const char* script;
    } cases[] = {
        {"link out of the bundle",
         "info = zipfile.ZipInfo('Contents/runtime/escape')\n"
         "info.external_attr = 0o120777 << 16\n"
         "out.writestr(info, '../../../../../outside')\n"
         "out.writestr('Contents/runtime/escape/planted.txt', 'planted')\n"},
        {"name with a NUL inside", // zipfile cuts names at a NUL: the stored bytes are patched after
         "out.writestr('Contents/MacOS/launcherXevil', 'evil')\n"
         "out.close()\n"
         "data = open(sys.argv[2], 'rb').read().replace(b'launcherXevil', b'launcher\\0evil')\n"
         "open(sys.argv[2], 'wb').write(data)\n"},
        {"encrypted entry", // made by zip -P: Python's zipfile writes no encryption
         "pass\n"
         "import os, subprocess, tempfile\n"
         "with tempfile.TemporaryDirectory() as top:\n"
         "    os.makedirs(top + '/Contents')\n"
         "    open(top + '/Contents/secret.txt', 'w').write('secret')\n"
         "    subprocess.run(['zip', '-q', '-P', 'pw', os.path.abspath(sys.argv[2]), 'Contents/secret.txt'],\n"
         "                   cwd=top, check=True)\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        startAfresh();
        fs::remove_all(mDir.file("outside"));
        installBundle();
        makeLauncherOutdated();
        installJar(mRelease.jar);
        const std::string outdated = File(launcher()).getSHA1();
        const std::string hostile = mDir.file("native-hostile.zip");
        const ToolResult made = FixtureTools::python(
            std::string("import shutil, sys, zipfile\n"
                        "shutil.copyfile(sys.argv[1], sys.argv[2])\n"
                        "with zipfile.ZipFile(sys.argv[2], 'a') as out:\n") +
                indented(c.script),
            {mRelease.releaseDir + "/" + mRelease.nativeFile, hostile});
        ASSERT_TRUE(made.ok()) << made.output;
        serveReleaseWithPackage(hostile);

        const ChildResult result = runLauncher({"--start", "hostile"});

        ASSERT_FALSE(result.timedOut) << result.output;
        EXPECT_EQ(requests(mRelease.nativeFile), 1);
        EXPECT_EQ(File(launcher()).getSHA1(), outdated) << updaterLog();
        EXPECT_FALSE(fs::exists(mDir.file("outside"))) << updaterLog();
        EXPECT_FALSE(fs::exists(contents() + "/secret.txt")) << updaterLog();
        EXPECT_FALSE(contains(updaterLog(), "Unpack successful")) << updaterLog();

        expectNextStartsRun(mRelease.jar);
        EXPECT_EQ(File(launcher()).getSHA1(), File(mRelease.bundle + "/Contents/MacOS/launcher").getSHA1());
    }
}

// A native package whose digest and size match the manifest, but whose
// launcher is not the one the manifest names: a second entry of the
// launcher's name, which the unpack leaves in place of the first. The install
// is refused before anything moves, and the next starts run the game.
TEST_F(HostileServer, ANativePackageWhoseLauncherIsNotTheNamedOneInstallsNothing)
{
    installBundle();
    makeLauncherOutdated();
    installJar(mRelease.jar);
    const std::string outdated = File(launcher()).getSHA1();
    const std::string before = TempDir::read(contents() + "/Info.plist");
    const std::string hostile = mDir.file("native-twice.zip");
    const ToolResult made = FixtureTools::python("import shutil, sys, warnings, zipfile\n"
                                                 "warnings.simplefilter('ignore')\n"
                                                 "shutil.copyfile(sys.argv[1], sys.argv[2])\n"
                                                 "with zipfile.ZipFile(sys.argv[2], 'a') as out:\n"
                                                 "    info = zipfile.ZipInfo('Contents/MacOS/launcher')\n"
                                                 "    info.external_attr = 0o100755 << 16\n"
                                                 "    out.writestr(info, '#!/bin/sh\\nexit 3\\n')\n",
                                                 {mRelease.releaseDir + "/" + mRelease.nativeFile, hostile});
    ASSERT_TRUE(made.ok()) << made.output;
    serveReleaseWithPackage(hostile);

    const ChildResult result = runLauncher({"--start", "hostile"});

    ASSERT_FALSE(result.timedOut) << result.output;
    EXPECT_EQ(requests(mRelease.nativeFile), 1);
    const std::string named = File(mRelease.bundle + "/Contents/MacOS/launcher").getSHA1();
    const std::string log = updaterLog();
    EXPECT_TRUE(contains(log, "\nThe new launcher's digest " + opensslSha1Hex("#!/bin/sh\nexit 3\n") +
                                  " is not the one the manifest names, " + named + "\n"))
        << log;
    EXPECT_TRUE(contains(log, "\nPut back the installed application\n")) << log;
    EXPECT_EQ(File(launcher()).getSHA1(), outdated) << log;
    EXPECT_EQ(TempDir::read(contents() + "/Info.plist"), before);
    EXPECT_EQ(leftoversIn(mBundle), "") << log;
    EXPECT_EQ(startArgument(), "hostile") << launcherLog();

    expectNextStartsRun(mRelease.jar);
    EXPECT_EQ(File(launcher()).getSHA1(), named);
}

} // namespace
