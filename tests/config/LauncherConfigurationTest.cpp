/*
 * Checks the launcher's configuration from both ends: what it loads from a manifest served over
 * HTTP, and what it decides from the loaded fields and the stored settings. Constructing a
 * configuration runs the whole fetch, so a test puts the address and the installed runtime version
 * into the shared settings first, then builds, then compares public members, request counts and
 * log text. newLog() hands over what was logged since the log was last read, so the rows of a
 * table have to read it in step. The decision tests mostly write the members themselves instead of
 * serving a manifest.
 */
#include "config/LauncherConfiguration.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "ConfigFixture.h"
#include "archive/BundleIndex.h"
#include "archive/SHA256.h"
#include "config/InstalledBundle.h"
#include "support/FixtureTools.h"
#include "support/ScopedEnvironmentVariable.h"
#include "support/TestHttpServer.h"

namespace {

using Response = TestHttpServer::Response;

// The manifest carries no signature and no serial. The tests trace its values into members:
// osx.apphash gives mAppHash, the jre url gives mRuntimeUrl, and java.sha1, here jarsha, gives
// mLauncherHash rather than the sha1 of the lzma entry.
const char* const kManifest = R"({
  "java": {"sha1": "jarsha", "lzma": {"url": "http://m/launcher.lzma", "sha1": "lzmasha"}},
  "osx": {"apphash": "apphash", "applink": "http://m/app",
          "64": {"jre": {"version": "1.8.0_51", "url": "http://m/jre", "sha1": "jresha"}}}
})";

// A failed attempt: the head promises a body, the connection closes at once.
Response dropped()
{
    Response response = Response::text(200, kManifest);
    response.dropAfter = 0;
    return response;
}

class LauncherConfigurationTest : public ConfigFixture {
protected:
    void SetUp() override { ASSERT_TRUE(server.ok()); }

    // The address line, and the warning every plain-http address gets once.
    std::string fromLine() const
    {
        // The address is read from the settings at the time of the call, so a test must leave
        // mManifestUrl as it was when the configuration was built. Https tests cannot use this
        // helper, because they expect no warning line.
        return "LauncherConfiguration from: " + settings->mManifestUrl + "\n" +
               "Warning: the manifest address is plain http; nothing protects what it serves\n";
    }

    // "Manifest download attempt 2 of 3 for URL failed: ": each line names
    // the address, the attempt and the tries a start allows.
    std::string attemptPrefix(int attempt) const
    {
        // An installed runtime, shown by a non-empty mJavaVersion, cuts the tries from three to
        // one. With version 1.8.0_51 the first prefix reads attempt 1 of 1, with an empty version
        // attempt 1 of 3.
        const int tries = settings->mJavaVersion.empty() ? 3 : 1;
        return "Manifest download attempt " + std::to_string(attempt) + " of " + std::to_string(tries) + " for " +
               settings->mManifestUrl + " failed: ";
    }

    // The new log without the lines of failed attempts, which name libcurl's
    // own error text; `reasons` gets what each says after its prefix, and
    // they must come in order.
    std::string newLogWithoutAttempts(std::vector<std::string>& reasons)
    {
        std::string kept;
        reasons.clear();
        const std::string text = newLog();
        // Walks the log line by line. find gives npos for a last line without a line end, and min
        // turns that into the text's size, so end + 1 lies past the text and the loop ends.
        for (size_t start = 0; start < text.size();) {
            const size_t end = std::min(text.find('\n', start), text.size());
            const std::string line = text.substr(start, end - start);
            // The expected number is one more than the reasons found so far. After two of them
            // attempt 3 is the one that matches, so a repeated or skipped number stays in the kept
            // text and breaks the caller's comparison.
            const std::string prefix = attemptPrefix(static_cast<int>(reasons.size()) + 1);
            if (line.compare(0, prefix.size(), prefix) == 0) {
                reasons.push_back(line.substr(prefix.size()));
            } else {
                kept += line + "\n";
            }
            start = end + 1;
        }
        return kept;
    }

    TestHttpServer server;
};

TEST_F(LauncherConfigurationTest, ManifestDownloadTable)
{
    const struct {
        const char* name;
        std::vector<Response> answers;
        std::string javaVersion;
        // Requests and failed attempts are counted apart because they can differ: two drops and
        // then a manifest make 3 requests and 2 failures, and a 503 with a JSON body makes 1 and 1
        // although it loads.
        int requests;
        int failedAttempts;
        bool loaded;
        // True where no body was left to read, after a drop or with an empty answer. A body that
        // cannot be parsed, such as the html page, still gets the unsigned line, so this flag is
        // not the opposite of loaded.
        bool failedLine;
        // What the last attempt line says; empty: libcurl's own words, not checked.
        std::string lastReason;
    } cases[] = {
        {"no runtime: three tries", {dropped(), dropped(), Response::text(200, kManifest)}, "", 3, 2, true, false, ""},
        {"runtime installed: one try", {dropped(), Response::text(200, kManifest)}, "1.8.0_51", 1, 1, false, true, ""},
        {"not JSON", {Response::text(200, "<html>busy</html>")}, "", 1, 0, false, false, ""},
        {"empty body", {Response::text(200, "")}, "", 1, 0, false, true, ""},
        {"an error code with a JSON body is parsed", {Response::text(503, kManifest)}, "", 1, 1, true, false,
         "HTTP 503"},
        {"not found is not retried", {Response::text(404, "not here")}, "", 1, 1, false, false, "HTTP 404"},
        {"a drop, then not found", {dropped(), Response::text(404, "")}, "", 2, 2, false, true, "HTTP 404"},
    };
    int index = 0;
    for (const auto& c : cases) {
        const std::string path = "/manifest" + std::to_string(index++);
        server.route(path, c.answers);
        settings->mManifestUrl = server.url(path);
        settings->mJavaVersion = c.javaVersion;
        const auto configuration = makeConfiguration();
        EXPECT_EQ(server.requestCount(path), c.requests) << "case: " << c.name;
        EXPECT_EQ(configuration->mLoaded, c.loaded) << "case: " << c.name;
        std::vector<std::string> reasons;
        // A body that arrived is read as an unsigned product's manifest, with the line that says so.
        EXPECT_EQ(newLogWithoutAttempts(reasons),
                  fromLine() + (c.failedLine ? "Failed to download config file\n" : "Manifest is not signed\n"))
            << "case: " << c.name;
        EXPECT_EQ(static_cast<int>(reasons.size()), c.failedAttempts) << "case: " << c.name;
        if (!c.lastReason.empty() && !reasons.empty()) {
            EXPECT_EQ(reasons.back(), c.lastReason) << "case: " << c.name;
        }
        EXPECT_EQ(configuration->mAppHash, c.loaded ? "apphash" : "") << "case: " << c.name;
        EXPECT_EQ(configuration->mRuntimeUrl, c.loaded ? "http://m/jre" : "") << "case: " << c.name;
    }
}

TEST_F(LauncherConfigurationTest, UnreachableManifest)
{
    settings->mManifestUrl = unreachableUrl();
    const auto configuration = makeConfiguration();
    EXPECT_FALSE(configuration->mLoaded);
    std::vector<std::string> reasons;
    EXPECT_EQ(newLogWithoutAttempts(reasons), fromLine() + "Failed to download config file\n");
    // Three refusals mean that a connection error is retried like a dropped answer when no runtime
    // is installed. The assertion is fatal because the loop below would pass on an empty list.
    ASSERT_EQ(reasons.size(), 3u);
    // libcurl's own words for a refused connection.
    for (const std::string& reason : reasons) {
        EXPECT_NE(reason.find("Failed to connect to"), std::string::npos) << reason;
    }
    EXPECT_EQ(configuration->mLauncherHash, "");
    EXPECT_EQ(configuration->mDownloadHash, "");
}

// The hooks see the request before it is sent and after it ended; a fetch
// ended before sends nothing and loads nothing.
TEST_F(LauncherConfigurationTest, FetchHooksAttachEachRequestAndCanKeepItFromBeingSent)
{
    const struct {
        const char* name;
        bool send;
        bool loaded;
        std::string log;
    } cases[] = {
        {"sent", true, true, "Manifest is not signed\n"},
        {"ended before", false, false, "Failed to download config file\n"},
    };
    settings->mJavaVersion = "1.8.0_51";
    for (const auto& c : cases) {
        server.route("/launcher.json", Response::text(200, kManifest));
        settings->mManifestUrl = server.url("/launcher.json");
        const int before = server.requestCount("/launcher.json");
        std::string seen;
        // The hooks hold references to seen and c, which outlive the configuration declared after
        // them in the same iteration.
        LauncherConfiguration::FetchHooks hooks{[&seen, &c](HTTPRequest& request) {
                                                    seen += "attach " + request.getURL() + "\n";
                                                    return c.send;
                                                },
                                                [&seen] { seen += "detach\n"; }};
        const LauncherConfiguration configuration(&platform, *settings, decisions, log, std::move(hooks));
        EXPECT_EQ(configuration.mLoaded, c.loaded) << c.name;
        EXPECT_EQ(configuration.mLauncherHash, c.loaded ? "jarsha" : "") << c.name;
        // Detach follows attach even when the request was held back, so whatever attach set up can
        // be released in detach. One try gives one pair.
        EXPECT_EQ(seen, "attach " + settings->mManifestUrl + "\ndetach\n") << c.name;
        EXPECT_EQ(server.requestCount("/launcher.json") - before, c.send ? 1 : 0) << c.name;
        EXPECT_EQ(newLog(), fromLine() + c.log) << c.name;
    }
}

// A manifest is small: one past 16 MiB is refused before it costs memory,
// and says so; 16 MiB itself still loads.
TEST_F(LauncherConfigurationTest, AManifestPast16MiBIsNotLoaded)
{
    const size_t cap = 16 * 1024 * 1024;
    // Blanks after the closing brace are legal JSON whitespace, so the padded text still parses
    // and the size alone decides between the two rows.
    const std::string padding = std::string(cap - std::string(kManifest).size(), ' ');
    const struct {
        const char* name;
        std::string body;
        bool loaded;
    } cases[] = {
        {"exactly 16 MiB", kManifest + padding, true},
        {"one byte more", kManifest + padding + " ", false},
    };
    settings->mJavaVersion = "1.8.0_51";
    for (const auto& c : cases) {
        ASSERT_EQ(c.body.size(), c.loaded ? cap : cap + 1);
        Response response = Response::text(200, c.body);
        // A chunked answer has no Content-Length header, so the limit has to take effect on the
        // bytes as they arrive, not on an announced size.
        response.framing = TestHttpServer::Framing::Chunked;
        server.route("/big.json", response);
        settings->mManifestUrl = server.url("/big.json");
        const auto configuration = makeConfiguration();
        EXPECT_EQ(configuration->mLoaded, c.loaded) << c.name;
        const std::string expected =
            c.loaded ? fromLine() + "Manifest is not signed\n"
                     : fromLine() + attemptPrefix(1) + "the answer is longer than 16777216 bytes\n" +
                           "Failed to download config file\n";
        EXPECT_EQ(newLog(), expected) << c.name;
    }
}

// An https manifest gets no warning, and a redirect from it to plain http is
// refused with a line that names where it led.
class LauncherConfigurationHttpsTest : public ConfigFixture {
protected:
    TestHttpServer secure{TestHttpServer::Scheme::Https};
    TestHttpServer plain;
};

TEST_F(LauncherConfigurationHttpsTest, NoWarningAndNoWayDownToHttp)
{
    ASSERT_TRUE(secure.ok());
    ASSERT_TRUE(plain.ok());
    // OpenSSL reads its CA file from SSL_CERT_FILE. The variable must be set before the first
    // https request, and the scoped object keeps it set until the test ends.
    const ScopedEnvironmentVariable trust("SSL_CERT_FILE", secure.caFile());
    // The target serves a loadable manifest, so following the redirect would show as a loaded
    // configuration and as a request counted at the end.
    plain.route("/evil.json", Response::text(200, kManifest));
    secure.route("/launcher.json", Response::text(200, kManifest));
    secure.route("/moved.json", Response::redirect(plain.url("/evil.json")));
    const struct {
        const char* name;
        std::string url;
        bool loaded;
        std::string lines;  // after the address line
    } cases[] = {
        {"https", secure.url("/launcher.json"), true, "Manifest is not signed\n"},
        {"https redirected to http", secure.url("/moved.json"), false,
         "Manifest download attempt 1 of 1 for " + secure.url("/moved.json") +
             " failed: redirect from https to http refused: " + plain.url("/evil.json") +
             "\nFailed to download config file\n"},
    };
    settings->mJavaVersion = "1.8.0_51";
    for (const auto& c : cases) {
        settings->mManifestUrl = c.url;
        const auto configuration = makeConfiguration();
        EXPECT_EQ(configuration->mLoaded, c.loaded) << c.name;
        EXPECT_EQ(configuration->mAppHash, c.loaded ? "apphash" : "") << c.name;
        EXPECT_EQ(newLog(), "LauncherConfiguration from: " + c.url + "\n" + c.lines) << c.name;
    }
    EXPECT_EQ(plain.requestCount("/evil.json"), 0);
}

// The decisions read only the public members and the settings, so these set
// both directly on an unloaded configuration.
class DecisionTest : public ConfigFixture {
protected:
    void SetUp() override
    {
        // Building logs its own lines, so skipLog() drops them; a test's first newLog() then holds
        // just what its decisions wrote.
        configuration = makeConfiguration();
        skipLog();
    }
    std::unique_ptr<LauncherConfiguration> configuration;
};

TEST_F(DecisionTest, NativeLauncher)
{
    // The digests are compared as plain text, without folding case or trimming: abc with a
    // trailing blank differs from abc. An empty manifest digest counts as a difference when one is
    // installed, unlike in the runtime and launcher decisions below, where an empty manifest value
    // asks for nothing.
    const struct {
        const char* name;
        std::string manifest;
        std::string installed;
        bool update;
    } cases[] = {
        {"same digest", "3f786850e387550fdab836ed7e6dc881de23001b", "3f786850e387550fdab836ed7e6dc881de23001b", false},
        {"case differs", "3f786850e387550fdab836ed7e6dc881de23001b", "3F786850E387550FDAB836ED7E6DC881DE23001B", true},
        {"no apphash in the manifest", "", "3f786850e387550fdab836ed7e6dc881de23001b", true},
        {"both empty", "", "", false},
        {"trailing blank", "abc ", "abc", true},
    };
    for (const auto& c : cases) {
        configuration->mAppHash = c.manifest;
        settings->mApplicationHash = c.installed;
        EXPECT_EQ(configuration->shouldUpdateNativeLauncher(), c.update) << "case: " << c.name;
        EXPECT_EQ(newLog(), c.update ? "Native update needed\n" : "Native launcher is current\n") << "case: " << c.name;
    }
}

// A runtime that could not start: only the native package brings it again.
TEST_F(DecisionTest, RepairMakesACurrentNativeLauncherOutdated)
{
    decisions.repair = true;
    configuration->mAppHash = settings->mApplicationHash = "3f786850e387550fdab836ed7e6dc881de23001b";
    EXPECT_TRUE(configuration->shouldUpdateNativeLauncher());
    EXPECT_EQ(newLog(), "Native launcher is current, but its runtime could not start: installing it again\n");
    // A real difference in digests takes the ordinary path, and its line replaces the repair
    // reason.
    configuration->mAppHash = "0000000000000000000000000000000000000000";
    EXPECT_TRUE(configuration->shouldUpdateNativeLauncher());
    EXPECT_EQ(newLog(), "Native update needed\n");
}

TEST_F(DecisionTest, JavaRuntime)
{
    const std::string outdatedLines = "We need to update the java runtime!\n";
    // A difference in either direction asks for an update: with 1.8.0_25 in the manifest and
    // 1.8.0_51 installed the answer is yes, so a manifest can also take the runtime back. An empty
    // manifest version gives no update, and on macOS a difference in versions plays no part.
    const struct {
        const char* name;
        bool osx;
        std::string manifest;
        std::string installed;
        bool update;
    } cases[] = {
        {"macOS never updates", true, "1.8.0_25", "1.8.0_51", false},
        {"older in the manifest", false, "1.8.0_25", "1.8.0_51", true},
        {"newer in the manifest", false, "1.8.0_51", "1.8.0_25", true},
        {"none installed", false, "1.8.0_51", "", true},
        {"same version", false, "1.8.0_51", "1.8.0_51", false},
        {"no version in the manifest", false, "", "1.8.0_51", false},
    };
    for (const auto& c : cases) {
        platform.mBranches = c.osx ? RecordingPlatform::Branches::MacOS : RecordingPlatform::Branches::Neither;
        configuration->mRuntimeVersion = c.manifest;
        settings->mJavaVersion = c.installed;
        EXPECT_EQ(configuration->shouldUpdateJavaRuntime(), c.update) << "case: " << c.name;
        const std::string expected = c.update ? outdatedLines + "Java version: \"" + c.manifest + "\"\n"
                + "Current Java version: \"" + c.installed + "\"\n"
                                              : "";
        EXPECT_EQ(newLog(), expected) << "case: " << c.name;
    }
}

TEST_F(DecisionTest, JavaLauncher)
{
    // The current line shows the manifest's hash first and the installed one in parentheses; the
    // row with an empty manifest hash proves that order, as it gives (abc).
    const struct {
        const char* name;
        std::string manifest;
        std::string installed;
        bool update;
        std::string line;
    } cases[] = {
        {"different", "new", "old", true, "We need to update the java launcher!\n"},
        {"none installed", "new", "", true, "We need to update the java launcher!\n"},
        {"same", "abc", "abc", false, "Java launcher is current: abc(abc)\n"},
        {"no hash in the manifest", "", "abc", false, "Java launcher is current: (abc)\n"},
    };
    for (const auto& c : cases) {
        configuration->mLauncherHash = c.manifest;
        settings->mJavaLauncherHash = c.installed;
        EXPECT_EQ(configuration->shouldUpdateJavaLauncher(), c.update) << "case: " << c.name;
        EXPECT_EQ(newLog(), c.line) << "case: " << c.name;
    }
}

TEST_F(DecisionTest, EveryCallLogsAgain)
{
    settings->mApplicationHash = "a";
    configuration->mAppHash = "a";
    configuration->shouldUpdateNativeLauncher();
    configuration->shouldUpdateNativeLauncher();
    EXPECT_EQ(newLog(), "Native launcher is current\nNative launcher is current\n");
}

// The bundle is judged once per run, however often the decision is asked: one
// fetch of the index, one read of the installed files; the verdict is logged
// at every call. Rows: what is installed against an index of one file.
TEST_F(DecisionTest, TheBundleIsJudgedOnceAgainstTheIndex)
{
    const std::string package = dir.file("native.zip");
    ASSERT_TRUE(FixtureTools::pythonZip(package, {{"Contents/MacOS/launcher", "the launcher"}}, false).ok());
    BundleIndex index;
    std::string error;
    ASSERT_TRUE(index.build(package, error)) << error;
    // The same text is served, measured and hashed below, so address, size and digest agree and
    // the installed file alone decides the verdict.
    const std::string text = index.serialise();
    TestHttpServer server;
    server.route("/index.json", TestHttpServer::Response::text(200, text));
    platform.mBranches = RecordingPlatform::Branches::MacOS;
    // The index lists paths from Contents/ on, while mAppDirectory ends in Contents, so the files
    // are looked up from the directory above it.
    settings->mAppDirectory = dir.file("Larkspire.app/Contents");
    std::filesystem::create_directories(platform.getAppDataFolder());
    const struct {
        const char* name;
        // Both texts are 12 bytes long, so a comparison by size would miss the change and the
        // digest has to find it.
        const char* installed;
        bool update;
        std::string lines;
    } cases[] = {
        {"as listed", "the launcher", false,
         "The installed bundle is what the manifest's index lists; kept that index\nNative launcher is current\n"},
        {"other bytes", "the launchex", true,
         "The installed bundle differs from the manifest's index: Contents/MacOS/launcher: sha256\n"
         "Native update needed\n"},
    };
    for (const auto& c : cases) {
        // Drops the index kept by the first row; otherwise the second row could read it back where
        // it expects an empty record.
        std::filesystem::remove(InstalledBundle::recordPath(platform.getAppDataFolder()));
        dir.write("Larkspire.app/Contents/MacOS/launcher", c.installed);
        const int fetched = server.requestCount("/index.json");
        // A new configuration for each row, as the verdict of the previous one is kept and would
        // be repeated.
        configuration = makeConfiguration();
        skipLog();
        // Equal digests rule out an ordinary update, so a yes can come from the bundle alone.
        configuration->mAppHash = settings->mApplicationHash = "3f786850e387550fdab836ed7e6dc881de23001b";
        configuration->mIndexUrl = server.url("/index.json");
        configuration->mIndexSize = text.size();
        configuration->mIndexSha256 = SHA256::of(text);
        const std::string verdict = c.update ? "Native update needed\n" : "Native launcher is current\n";
        EXPECT_EQ(configuration->shouldUpdateNativeLauncher(), c.update) << c.name;
        EXPECT_EQ(newLog(), c.lines) << c.name;
        EXPECT_EQ(configuration->shouldUpdateNativeLauncher(), c.update) << c.name;
        EXPECT_EQ(configuration->shouldUpdateNativeLauncher(), c.update) << c.name;
        // The two later calls log the verdict without the line on how the bundle compared, and the
        // count below stays at one fetch.
        EXPECT_EQ(newLog(), verdict + verdict) << c.name;
        EXPECT_EQ(server.requestCount("/index.json") - fetched, 1) << c.name;
        // A bundle that matches gets its index recorded, byte for byte as served; one that differs
        // leaves no record.
        EXPECT_EQ(InstalledBundle::readRecord(platform.getAppDataFolder()), c.update ? "" : text) << c.name;
    }
}

TEST_F(DecisionTest, CanRunWithoutConfig)
{
    const struct {
        std::string launcherHash;
        std::string javaVersion;
        bool result;
    } cases[] = {{"jar", "1.8.0_51", true}, {"jar", "", false}, {"", "1.8.0_51", false}, {"", "", false}};
    for (const auto& c : cases) {
        settings->mJavaLauncherHash = c.launcherHash;
        settings->mJavaVersion = c.javaVersion;
        EXPECT_EQ(configuration->canRunWithoutConfig(), c.result)
            << "jar '" << c.launcherHash << "', runtime '" << c.javaVersion << "'";
    }
    EXPECT_EQ(newLog(), "");
}

TEST_F(DecisionTest, NeedsUpdateStopsAtTheFirstOutdatedPart)
{
    platform.mBranches = RecordingPlatform::Branches::Neither;
    settings->mApplicationHash = "app";
    settings->mJavaVersion = "1.8.0_51";
    settings->mJavaLauncherHash = "jar";
    // The first row has all three parts outdated, yet its log holds the native line alone, so the
    // later checks were not run. The order is native launcher, runtime, Java launcher.
    const struct {
        const char* name;
        std::string appHash;
        std::string runtimeVersion;
        std::string launcherHash;
        bool update;
        std::string log;
    } cases[] = {
        {"native outdated", "new", "1.8.0_60", "new", true, "Native update needed\n"},
        {"runtime outdated", "app", "1.8.0_60", "new", true,
         "Native launcher is current\nWe need to update the java runtime!\nJava version: \"1.8.0_60\"\n"
         "Current Java version: \"1.8.0_51\"\n"},
        {"launcher outdated", "app", "1.8.0_51", "new", true,
         "Native launcher is current\nWe need to update the java launcher!\n"},
        {"all current", "app", "1.8.0_51", "jar", false, "Native launcher is current\nJava launcher is current: jar(jar)\n"},
    };
    // SetUp leaves the configuration unloaded, and then needsUpdate() would give the answer of
    // canRunWithoutConfig() instead of comparing parts.
    configuration->mLoaded = true;
    for (const auto& c : cases) {
        configuration->mAppHash = c.appHash;
        configuration->mRuntimeVersion = c.runtimeVersion;
        configuration->mLauncherHash = c.launcherHash;
        EXPECT_EQ(configuration->needsUpdate(), c.update) << "case: " << c.name;
        EXPECT_EQ(newLog(), c.log) << "case: " << c.name;
    }
}

TEST_F(DecisionTest, WithoutManifestNeedsUpdateIsCanRunWithoutConfig)
{
    // A differing hash would log an update if the parts were compared. The empty log shows they
    // are not: the answer is true with jar and runtime installed and false without the jar.
    configuration->mAppHash = "differs";
    for (const bool installed : {true, false}) {
        settings->mJavaLauncherHash = installed ? "jar" : "";
        settings->mJavaVersion = "1.8.0_51";
        EXPECT_EQ(configuration->needsUpdate(), installed) << "installed: " << installed;
        EXPECT_EQ(newLog(), "") << "installed: " << installed;
    }
}

}  // namespace
