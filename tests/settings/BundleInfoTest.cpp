#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <sys/stat.h>

#include "file/LogFile.h"
#include "archive/Base64.h"
#include "main/RuntimeInfo.h"
#include "settings/ManifestKeys.h"
#include "settings/RunDecisions.h"
#include "settings/Settings.h"
#include "support/PublisherKey.h"
#include "support/RecordingPlatform.h"
#include "support/ScopedEnvironmentVariable.h"
#include "support/ScopedWorkingDirectory.h"
#include "support/SettingsFixture.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;

namespace {

// An application directory "<root>/app" whose Info.plist each test writes,
// with Python's plistlib, in XML or binary form.
class BundleInfoTest : public ::testing::Test, protected SettingsFixture {
protected:
    BundleInfoTest()
        : SettingsFixture({Layout::AppBelow, "nativelog.txt"})
    {
        ScopedWorkingDirectory::change(mRoot);
    }

    std::string plistPath() const { return mRoot + "/app/Info.plist"; }

    Settings& build(std::vector<std::string> arguments = {"prog"})
    {
        return SettingsFixture::build(std::move(arguments));
    }

    // The runtime report's lines after the twelve specified ones, written to a
    // log of their own.
    std::string reportTail()
    {
        const std::string path = mDir.file("report-" + std::to_string(++mReports) + ".txt");
        {
            LogFile log(path, false, false);
            printRuntimeInfo(&mPlatform, log, *mSettings);
        }
        const std::string text = LogCursor(path).text();
        return text.substr(text.find('\n', text.find("x64: ")) + 1);
    }

    ScopedWorkingDirectory mWorkingDirectory;
    const ScopedEnvironmentVariable mManifestUrl{"LARKSPIRE_MANIFEST_URL"};
    int mReports = 0;
};

// A trust state as one comparable text: "unsigned", "untrusted: <reason>" or
// "keys: <base64>, <base64>".
std::string describe(const ManifestKeys& keys)
{
    if (keys.state() == ManifestKeys::State::Unsigned) {
        return "unsigned";
    }
    if (keys.state() == ManifestKeys::State::Untrusted) {
        return "untrusted: " + keys.reason();
    }
    std::string text = "keys:";
    for (const std::string& key : keys.keys()) {
        text += " " + Base64::encode(key);
    }
    return text;
}

bool startsWith(const std::string& text, const std::string& prefix)
{
    return text.compare(0, prefix.size(), prefix) == 0;
}

const char* const kBrandedEntries =
    R"({"CFBundleExecutable": "launcher", "CFBundleName": "Skyforge",
        "LKManifestURL": "https://cdn.example.test/skyforge/launcher.json",
        "LKMainClass": "com.example.skyforge.Boot",
        "LKPublicKey": "11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHURo="})";

} // namespace

TEST_F(BundleInfoTest, XmlAndBinaryPlistsGiveTheSameIdentity)
{
    for (const bool binary : {false, true}) {
        PublisherKey::plist(plistPath(), kBrandedEntries, binary);
        const Settings& settings = build();
        const char* form = binary ? "binary" : "XML";
        EXPECT_EQ(settings.mProductName, "Skyforge") << form;
        EXPECT_EQ(settings.mManifestUrl, "https://cdn.example.test/skyforge/launcher.json") << form;
        EXPECT_EQ(settings.mMainClass, "com.example.skyforge.Boot") << form;
        EXPECT_EQ(describe(settings.mManifestKeys), "keys: 11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHURo=") << form;
        EXPECT_EQ(settings.mMsgDownloadFailed, "Unable to download Skyforge. Please try again later.") << form;
        EXPECT_EQ(settings.mMsgStartRuntimeFailed,
                  "Unable to start the Skyforge Runtime Environment. This is most likely caused by a corruption. "
                  "Please try to reinstall Skyforge.")
            << form;
        EXPECT_EQ(settings.mWindowTitle, "Skyforge Launcher") << form;
    }
    const std::string tail = reportTail();
    EXPECT_TRUE(startsWith(tail, "Product name: Skyforge\nManifest public key: set\n")) << tail;
    EXPECT_EQ(tail.find("Info.plist"), std::string::npos) << "a sound plist is not reported: " << tail;
}

TEST_F(BundleInfoTest, TheProductNameReachesTheStartDirectoryError)
{
    PublisherKey::plist(plistPath(), R"({"CFBundleName": "Skyforge"})", false);
    mDir.write("plain.txt", "x");
    build({"prog", "--workDir", mRoot + "/plain.txt"});
    EXPECT_EQ(mDecisions.startDirError,
              "Cannot start Skyforge in \"" + mRoot + "/plain.txt\": the specified path is not a valid directory.");
}

TEST_F(BundleInfoTest, TheEnvironmentStillOverridesTheBundlesManifestUrl)
{
    PublisherKey::plist(plistPath(), kBrandedEntries, false);
    const ScopedEnvironmentVariable mirror("LARKSPIRE_MANIFEST_URL", "https://127.0.0.1:1/mirror.json");
    EXPECT_EQ(build().mManifestUrl, "https://127.0.0.1:1/mirror.json");
}

// The updater is given the outer bundle's Contents; its own bundle's
// Info.plist (which names only its executable) does not count.
TEST_F(BundleInfoTest, TheUpdaterReadsTheApplicationBundlesPlist)
{
    fs::create_directories(mRoot + "/Skyforge.app/Contents/Larkspire Updater.app/Contents");
    PublisherKey::plist(mRoot + "/Skyforge.app/Contents/Info.plist", kBrandedEntries, true);
    PublisherKey::plist(mRoot + "/Skyforge.app/Contents/Larkspire Updater.app/Contents/Info.plist",
                        R"({"CFBundleExecutable": "nativeUpdater", "CFBundleName": "Wrong"})", false);
    mPlatform.mApplicationDir = mRoot + "/Skyforge.app/Contents/Larkspire Updater.app/Contents";
    const Settings& settings = build({"nativeUpdater", "--nativeStartupPath", mRoot + "/Skyforge.app/Contents"});
    EXPECT_EQ(settings.mProductName, "Skyforge");
    EXPECT_EQ(describe(settings.mManifestKeys), "keys: 11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHURo=");
}

TEST_F(BundleInfoTest, WrongTypesAndUnusableFilesKeepTheDefaults)
{
    const std::string defaultsLine = ": using the built-in name, manifest address and main class\n";
    // An Info.plist is a few kilobytes: one this large is refused unread.
    const std::string kLargePlist = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>" +
                                    std::string(1 << 20, ' ') +
                                    "<key>CFBundleName</key><string>Skyforge</string></dict></plist>\n";
    const struct {
        const char* name;
        // A plistlib dict as JSON, or raw bytes when `raw` is set.
        const char* content;
        bool raw;
        bool binary;
        std::string expectedTail;
    } cases[] = {
        {"every key of the wrong type (XML)",
         R"({"CFBundleName": 5, "LKManifestURL": true, "LKMainClass": ["a"], "LKPublicKey": {"k": "v"}})", false,
         false,
         "Info.plist: CFBundleName is not a string; using its default\n"
         "Info.plist: LKManifestURL is not a string; using its default\n"
         "Info.plist: LKMainClass is not a string; using its default\n"},
        {"one key of the wrong type (binary)", R"({"CFBundleName": 1.5, "LKMainClass": "ok.Main"})", false, true,
         "Info.plist: CFBundleName is not a string; using its default\n"},
        {"empty strings", R"({"CFBundleName": "", "LKManifestURL": ""})", false, false, ""},
        {"no such file", nullptr, false, false, "No Info.plist at {plist}" + defaultsLine},
        {"not a property list", "this is not a plist", true, false,
         "Info.plist at {plist} is no readable property-list dictionary" + defaultsLine},
        {"an empty file", "", true, false,
         "Info.plist at {plist} is no readable property-list dictionary" + defaultsLine},
        {"a top-level array", "[\"CFBundleName\", \"Skyforge\"]", false, false,
         "Info.plist at {plist} is no readable property-list dictionary" + defaultsLine},
        {"truncated binary", "bplist00\xd1\x01\x02", true, false,
         "Info.plist at {plist} is no readable property-list dictionary" + defaultsLine},
        {"a sound plist larger than 1 MiB", kLargePlist.c_str(), true, false,
         "Info.plist at {plist} is no readable property-list dictionary" + defaultsLine},
    };
    for (const auto& c : cases) {
        fs::remove(plistPath());
        if (c.content != nullptr && c.raw) {
            mDir.write("app/Info.plist", c.content);
        } else if (c.content != nullptr) {
            PublisherKey::plist(plistPath(), c.content, c.binary);
        }
        const Settings& settings = build();
        EXPECT_EQ(settings.mProductName, "Larkspire") << c.name;
        EXPECT_EQ(settings.mManifestUrl, "https://updates.larkspire.net/lk/launcher.json") << c.name;
        EXPECT_EQ(settings.mMsgDownloadFailed, "Unable to download Larkspire. Please try again later.") << c.name;
        std::string expected = c.expectedTail;
        const size_t at = expected.find("{plist}");
        if (at != std::string::npos) {
            expected.replace(at, 7, plistPath());
        }
        const std::string tail = reportTail();
        EXPECT_TRUE(startsWith(tail, "Product name: Larkspire\nManifest public key: ")) << c.name << ":\n" << tail;
        EXPECT_NE(tail.find("\n" + expected), std::string::npos) << c.name << ":\n" << tail;
    }
    PublisherKey::plist(plistPath(), R"({"LKMainClass": "ok.Main"})", true);
    EXPECT_EQ(build().mMainClass, "ok.Main") << "a good key beside a bad one still counts";
}

// Something else than a regular file at the plist's place is unreadable: a FIFO
// without a writer must not hold up the start.
TEST_F(BundleInfoTest, AFifoOrADirectoryIsUnreadableAndHoldsNothingUp)
{
    for (const bool fifo : {true, false}) {
        fs::remove_all(plistPath());
        if (fifo) {
            ASSERT_EQ(::mkfifo(plistPath().c_str(), 0644), 0);
        } else {
            fs::create_directories(plistPath());
        }
        const Settings& settings = build();
        const char* kind = fifo ? "FIFO" : "directory";
        EXPECT_EQ(settings.mProductName, "Larkspire") << kind;
        const std::string tail = reportTail();
        EXPECT_TRUE(startsWith(tail, "Product name: Larkspire\nManifest public key: unusable, no manifest is "
                                     "trusted: Info.plist at " + plistPath() +
                                     " is no readable property-list dictionary\nInfo.plist at " + plistPath() +
                                     " is no readable property-list dictionary: using the built-in name, "
                                     "manifest address and main class\n"))
            << kind << ":\n" << tail;
    }
}

// LKDataFolder names the data folder inside the application support folder:
// only one plain path component may, anything else keeps the old default
// with a line in the report, so that no value leads the data elsewhere.
TEST_F(BundleInfoTest, TheDataFolderIsOnePlainNameOrTheDefault)
{
    const struct {
        const char* name;
        const char* entries; // a plistlib dict as JSON
        const char* expected;
        const char* reported; // the report's line, "" for none
    } cases[] = {
        {"no key (a bundle made before it)", R"({"CFBundleName": "Skyforge"})", "larkspire", ""},
        {"a plain name", R"({"LKDataFolder": "skyforge"})", "skyforge", ""},
        {"blanks, dots and capitals", R"({"LKDataFolder": "Sky Forge.v2"})", "Sky Forge.v2", ""},
        {"a hidden name", R"({"LKDataFolder": ".skyforge"})", ".skyforge", ""},
        {"a path up", R"({"LKDataFolder": "../../.ssh"})", "larkspire",
         "Info.plist: LKDataFolder \"../../.ssh\" is no plain folder name; using \"larkspire\"\n"},
        {"an absolute path", R"({"LKDataFolder": "/tmp"})", "larkspire",
         "Info.plist: LKDataFolder \"/tmp\" is no plain folder name; using \"larkspire\"\n"},
        {"two components", R"({"LKDataFolder": "a/b"})", "larkspire",
         "Info.plist: LKDataFolder \"a/b\" is no plain folder name; using \"larkspire\"\n"},
        {"dot", R"({"LKDataFolder": "."})", "larkspire",
         "Info.plist: LKDataFolder \".\" is no plain folder name; using \"larkspire\"\n"},
        {"dot dot", R"({"LKDataFolder": ".."})", "larkspire",
         "Info.plist: LKDataFolder \"..\" is no plain folder name; using \"larkspire\"\n"},
        {"empty", R"({"LKDataFolder": ""})", "larkspire",
         "Info.plist: LKDataFolder \"\" is no plain folder name; using \"larkspire\"\n"},
        {"longer than a file name may be", nullptr, "larkspire", nullptr},
        {"no string", R"({"LKDataFolder": ["skyforge"]})", "larkspire",
         "Info.plist: LKDataFolder is not a string; using its default\n"},
    };
    const std::string longName(256, 'a');
    for (const auto& c : cases) {
        const std::string entries = c.entries ? c.entries : "{\"LKDataFolder\": \"" + longName + "\"}";
        for (const bool binary : {false, true}) {
            PublisherKey::plist(plistPath(), entries, binary);
            const BundleInfo info = BundleInfo::read(plistPath());
            EXPECT_EQ(info.mDataFolder, c.expected) << c.name << (binary ? " (binary)" : " (XML)");
            const std::string path = mDir.file("report-" + std::to_string(++mReports) + ".txt");
            {
                LogFile log(path, false, false);
                info.report(log);
            }
            const std::string reported =
                c.reported ? c.reported
                           : "Info.plist: LKDataFolder \"" + longName + "\" is no plain folder name; using \"larkspire\"\n";
            EXPECT_EQ(LogCursor(path).text(), reported) << c.name;
        }
    }
    EXPECT_TRUE(BundleInfo::isPlainFolderName(std::string(255, 'a')));
    EXPECT_FALSE(BundleInfo::isPlainFolderName(std::string("a\0b", 3)));
}

// LKPublicKey decides how manifests are trusted. Only a readable Info.plist
// without the key is an unsigned product; whatever else cannot be used as a
// list of keys trusts no manifest, and the runtime report names the cause.
// The other keys keep their defaults or values as ever.
TEST_F(BundleInfoTest, EveryPlistStateGivesItsTrustState)
{
    const PublisherKey first;
    const PublisherKey second;
    const std::string a = first.publicKeyBase64();
    const std::string b = second.publicKeyBase64();
    const std::string xmlHead = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                                "<key>CFBundleName</key><string>Skyforge</string>";
    const std::string unreadable = "untrusted: Info.plist at {plist} is no readable property-list dictionary";
    const struct {
        const char* name;
        std::string entries; // a plistlib dict as JSON, or raw bytes when `raw`
        bool raw;
        std::string trust;
        std::string reported; // the runtime report's key line after "Manifest public key: "
        bool named;           // whether CFBundleName was read
    } cases[] = {
        {"no key", R"({"CFBundleName": "Skyforge"})", false, "unsigned", "none", true},
        {"one key", R"({"CFBundleName": "Skyforge", "LKPublicKey": ")" + a + "\"}", false, "keys: " + a, "set",
         true},
        {"two keys, a comma and blanks", R"({"CFBundleName": "Skyforge", "LKPublicKey": " )" + a + ",\\n " + b +
                                             " , \"}",
         false, "keys: " + a + " " + b, "set, 2 keys", true},
        {"two keys, a blank only", R"({"CFBundleName": "Skyforge", "LKPublicKey": ")" + a + " " + b + "\"}", false,
         "keys: " + a + " " + b, "set, 2 keys", true},
        {"a <data> key", xmlHead + "<key>LKPublicKey</key><data>" + a + "</data></dict></plist>\n", true,
         "untrusted: Info.plist: LKPublicKey is not a string", "", true},
        {"an empty string", R"({"CFBundleName": "Skyforge", "LKPublicKey": ""})", false,
         "untrusted: Info.plist: LKPublicKey is empty", "", true},
        {"separators only", R"({"CFBundleName": "Skyforge", "LKPublicKey": " , "})", false,
         "untrusted: Info.plist: LKPublicKey is empty", "", true},
        {"no base64", R"({"CFBundleName": "Skyforge", "LKPublicKey": "!"})", false,
         "untrusted: Info.plist: LKPublicKey is no list of base64 Ed25519 public keys", "", true},
        {"too short a key", R"({"CFBundleName": "Skyforge", "LKPublicKey": "c2hvcnQ="})", false,
         "untrusted: Info.plist: LKPublicKey is no list of base64 Ed25519 public keys", "", true},
        {"a key cut by a character", R"({"CFBundleName": "Skyforge", "LKPublicKey": ")" + a.substr(1) + "\"}",
         false, "untrusted: Info.plist: LKPublicKey is no list of base64 Ed25519 public keys", "", true},
        {"a good key beside a bad one", R"({"CFBundleName": "Skyforge", "LKPublicKey": ")" + a + ",c2hvcnQ=\"}",
         false, "untrusted: Info.plist: LKPublicKey is no list of base64 Ed25519 public keys", "", true},
        {"truncated XML", (xmlHead + "<key>LKPublicKey</key><string>" + a + "</string></dict></plist>\n").substr(0, 150),
         true, unreadable, "", false},
        {"truncated binary", "bplist00\xd1\x01\x02", true, unreadable, "", false},
        {"garbage", "\x01\x02 this is no plist", true, unreadable, "", false},
        {"an empty file", "", true, unreadable, "", false},
        {"a sound plist over 1 MiB",
         xmlHead + std::string(1 << 20, ' ') + "<key>LKPublicKey</key><string>" + a + "</string></dict></plist>\n",
         true, unreadable, "", false},
        {"a directory", "", false, unreadable, "", false},
        {"no file", "", false, "untrusted: No Info.plist at {plist}", "", false},
    };
    for (const auto& c : cases) {
        fs::remove_all(plistPath());
        const std::string name = c.name;
        if (name == "a directory") {
            fs::create_directories(plistPath());
        } else if (c.raw) {
            mDir.write("app/Info.plist", c.entries);
        } else if (name != "no file") {
            PublisherKey::plist(plistPath(), c.entries, name == "two keys, a blank only");
        }
        std::string trust = c.trust;
        const size_t at = trust.find("{plist}");
        if (at != std::string::npos) {
            trust.replace(at, 7, plistPath());
        }
        const Settings& settings = build();
        EXPECT_EQ(describe(settings.mManifestKeys), trust) << c.name;
        EXPECT_EQ(describe(BundleInfo::read(plistPath()).mManifestKeys), trust) << c.name;
        EXPECT_EQ(settings.mProductName, c.named ? "Skyforge" : "Larkspire") << c.name;
        EXPECT_EQ(settings.mMainClass, "net.larkspire.launcher.Main") << c.name;
        EXPECT_EQ(settings.mManifestUrl, "https://updates.larkspire.net/lk/launcher.json") << c.name;
        EXPECT_EQ(settings.mBundleInfo.mDataFolder, "larkspire") << c.name;
        const std::string reported =
            c.reported.empty() ? "unusable, no manifest is trusted: " + trust.substr(std::string("untrusted: ").size())
                               : c.reported;
        const std::string tail = reportTail();
        EXPECT_NE(tail.find("\nManifest public key: " + reported + "\n"), std::string::npos) << c.name << ":\n"
                                                                                             << tail;
    }
}

// The keys of a shipped game: a class path and a working directory inside the
// bundle, JVM options that leave the launcher's own alone, and whether main
// sees the launcher's options. What is refused is reported line by line and
// leaves the default; a refused class-path entry refuses the whole key.
TEST_F(BundleInfoTest, TheLaunchKeysAreReadWithTheirRefusals)
{
    using Strings = std::vector<std::string>;
    const struct {
        const char* name;
        std::string entries; // a plistlib dict as JSON
        Strings classPath;
        Strings javaOptions;
        std::string workingDirectory;
        bool strip;
        std::string reported;
    } cases[] = {
        {"no keys (a bundle made before them)", R"({"CFBundleName": "Skyforge"})", {}, {}, "", false, ""},
        {"all four",
         R"({"LKClassPath": ["Contents/Java/lib/game.jar", "Contents/Java/extra dir/x.jar"],
             "LKJavaOptions": ["-Xmx64m", "-Dlarkspire.test=a b", ""], "LKWorkingDirectory": "Contents/Java/data",
             "LKStripLauncherArguments": true})",
         {"Contents/Java/lib/game.jar", "Contents/Java/extra dir/x.jar"},
         {"-Xmx64m", "-Dlarkspire.test=a b", ""},
         "Contents/Java/data",
         true,
         ""},
        {"empty arrays, false, the bundle itself", R"({"LKClassPath": [], "LKJavaOptions": [],
             "LKWorkingDirectory": ".", "LKStripLauncherArguments": false})", {}, {}, ".", false, ""},
        {"dots in names are no way up",
         R"({"LKClassPath": ["Contents/..jar", "Contents/a../b.jar", "./Contents/x.jar"], "LKWorkingDirectory": "x..y/"})",
         {"Contents/..jar", "Contents/a../b.jar", "./Contents/x.jar"}, {}, "x..y/", false, ""},
        {"a class-path entry up and out", R"({"LKClassPath": ["Contents/Java/a.jar", "Contents/../../evil.jar"]})",
         {}, {}, "", false,
         "Info.plist: LKClassPath entry \"Contents/../../evil.jar\" is no path inside the bundle; "
         "the class path is the launcher jar alone\n"},
        {"a class-path entry of \"..\" alone", R"({"LKClassPath": [".."]})", {}, {}, "", false,
         "Info.plist: LKClassPath entry \"..\" is no path inside the bundle; the class path is the launcher jar alone\n"},
        {"an absolute class-path entry", R"({"LKClassPath": ["/usr/share/java/x.jar"]})", {}, {}, "", false,
         "Info.plist: LKClassPath entry \"/usr/share/java/x.jar\" is no path inside the bundle; "
         "the class path is the launcher jar alone\n"},
        {"an empty class-path entry", R"({"LKClassPath": ["a.jar", ""]})", {}, {}, "", false,
         "Info.plist: LKClassPath entry \"\" is no path inside the bundle; the class path is the launcher jar alone\n"},
        {"two entries in one", R"({"LKClassPath": ["a.jar:/tmp/b.jar"]})", {}, {}, "", false,
         "Info.plist: LKClassPath entry \"a.jar:/tmp/b.jar\" is no path inside the bundle; "
         "the class path is the launcher jar alone\n"},
        {"only the first unfit entry is named", R"({"LKClassPath": ["/a.jar", "../b.jar"]})", {}, {}, "", false,
         "Info.plist: LKClassPath entry \"/a.jar\" is no path inside the bundle; the class path is the launcher jar alone\n"},
        {"options that replace the launcher's own",
         R"({"LKJavaOptions": ["-Xss2m", "-Djava.class.path=/tmp/x.jar", "-cp", "/tmp/x.jar", "-classpath",
             "--class-path=/tmp", "-XX:SharedArchiveFile=/tmp/a.jsa", "-XX:ArchiveClassesAtExit=/tmp/b.jsa",
             "-Xshare:off", "-Djava.class.path.extra=1", "-Dx=-cp"]})",
         {}, {"-Xss2m", "/tmp/x.jar", "-Djava.class.path.extra=1", "-Dx=-cp"}, "", false,
         "Info.plist: LKJavaOptions \"-Djava.class.path=/tmp/x.jar\" would replace the launcher's own option; left out\n"
         "Info.plist: LKJavaOptions \"-cp\" would replace the launcher's own option; left out\n"
         "Info.plist: LKJavaOptions \"-classpath\" would replace the launcher's own option; left out\n"
         "Info.plist: LKJavaOptions \"--class-path=/tmp\" would replace the launcher's own option; left out\n"
         "Info.plist: LKJavaOptions \"-XX:SharedArchiveFile=/tmp/a.jsa\" would replace the launcher's own option; "
         "left out\n"
         "Info.plist: LKJavaOptions \"-XX:ArchiveClassesAtExit=/tmp/b.jsa\" would replace the launcher's own option; "
         "left out\n"
         "Info.plist: LKJavaOptions \"-Xshare:off\" would replace the launcher's own option; left out\n"},
        {"a working directory up and out", R"({"LKWorkingDirectory": "Contents/../.."})", {}, {}, "", false,
         "Info.plist: LKWorkingDirectory \"Contents/../..\" is no path inside the bundle; "
         "using the default start directory\n"},
        {"an absolute working directory", R"({"LKWorkingDirectory": "/tmp"})", {}, {}, "", false,
         "Info.plist: LKWorkingDirectory \"/tmp\" is no path inside the bundle; using the default start directory\n"},
        {"an empty working directory", R"({"LKWorkingDirectory": ""})", {}, {}, "", false,
         "Info.plist: LKWorkingDirectory \"\" is no path inside the bundle; using the default start directory\n"},
        {"every key of the wrong type",
         R"({"LKClassPath": "Contents/Java/a.jar", "LKJavaOptions": ["-Xmx64m", 5], "LKWorkingDirectory": ["a"],
             "LKStripLauncherArguments": "yes"})",
         {}, {}, "", false,
         "Info.plist: LKClassPath is not an array of strings; using its default\n"
         "Info.plist: LKJavaOptions is not an array of strings; using its default\n"
         "Info.plist: LKWorkingDirectory is not a string; using its default\n"
         "Info.plist: LKStripLauncherArguments is not a boolean; using its default\n"},
        {"a boolean as a number", R"({"LKStripLauncherArguments": 1})", {}, {}, "", false,
         "Info.plist: LKStripLauncherArguments is not a boolean; using its default\n"},
    };
    for (const auto& c : cases) {
        for (const bool binary : {false, true}) {
            const std::string what = std::string(c.name) + (binary ? " (binary)" : " (XML)");
            PublisherKey::plist(plistPath(), c.entries, binary);
            const BundleInfo info = BundleInfo::read(plistPath());
            EXPECT_EQ(info.mClassPath, c.classPath) << what;
            EXPECT_EQ(info.mJavaOptions, c.javaOptions) << what;
            EXPECT_EQ(info.mWorkingDirectory, c.workingDirectory) << what;
            EXPECT_EQ(info.mStripLauncherArguments, c.strip) << what;
            const std::string path = mDir.file("report-" + std::to_string(++mReports) + ".txt");
            {
                LogFile log(path, false, false);
                info.report(log);
            }
            EXPECT_EQ(LogCursor(path).text(), c.reported) << what;
        }
    }
}

// A NUL inside a class-path entry or the working directory would cut the
// path where the system reads it. (libplist itself ends a string at a NUL, so
// from a file only the part before it arrives, a path like any other.)
TEST_F(BundleInfoTest, ANulInABundlePathIsRefused)
{
    EXPECT_FALSE(BundleInfo::isPathInsideBundle(std::string("Contents/a\0/../../x.jar", 23)));
    EXPECT_FALSE(BundleInfo::isPathInsideBundle(std::string("a\0", 2)));
    EXPECT_TRUE(BundleInfo::isPathInsideBundle("Contents/Java/a.jar"));
}
