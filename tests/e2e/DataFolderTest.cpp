// Two products installed side by side in one home keep their data apart: each
// bundle's LKDataFolder names its own folder in Application Support, for the
// launcher and for the updater it hands over to (which reads the outer
// bundle's Info.plist). A bundle made before the key keeps using "larkspire".

#include <filesystem>

#include "FlowFixture.h"
#include "file/File.h"
#include "support/LogCursor.h"
#include "support/PublisherKey.h"

namespace fs = std::filesystem;

namespace {

struct Product {
    const char* app;        // the bundle's directory name
    const char* name;       // CFBundleName
    const char* dataFolder; // LKDataFolder; nullptr for a bundle made before the key
    const char* folder;     // the folder its data must land in
};

const Product heroes = {"Heroes.app", "Heroes Online", "heroes-online", "heroes-online"};
const Product skyforge = {"Skyforge.app", "Skyforge", "skyforge", "skyforge"};
const Product older = {"Older.app", "Larkspire", nullptr, "larkspire"};

class DataFolder : public FlowFixture {
protected:
    std::string folderOf(const Product& product) const
    {
        return home() + "/Library/Application Support/" + product.folder;
    }

    // A copy of the installed bundle with this product's Info.plist, which
    // names the key the served manifests are signed with.
    void install(const Product& product)
    {
        use(product);
        installBundle();
        std::string entries = std::string(R"({"CFBundleExecutable": "launcher", "CFBundleName": ")") + product.name +
                              R"(", "LKPublicKey": ")" + mKey.publicKeyBase64() + "\"";
        if (product.dataFolder != nullptr) {
            entries += std::string(R"(, "LKDataFolder": ")") + product.dataFolder + "\"";
        }
        PublisherKey::plist(contents() + "/Info.plist", entries + "}", true);
    }

    void use(const Product& product) { mBundle = fs::canonical(mDir.path()).string() + "/" + product.app; }

    void serveSigned()
    {
        std::string served;
        // The release is not made of these products' bundles (each has its own
        // Info.plist): it names no index, so the launcher's digest alone decides.
        serveRelease([&](const std::string& body) {
            served = withoutIndex(body);
            return served;
        });
        mServer->route("/lk/launcher.json.sig", TestHttpServer::Response::text(200, mKey.sign(served)));
    }

    ChildResult start(const Product& product, bool online)
    {
        use(product);
        for (const Product* each : {&heroes, &skyforge, &older}) {
            std::error_code ignored;
            fs::remove(folderOf(*each) + "/" + JavaFixture::argumentsFile(), ignored);
        }
        return online ? runLauncher({}) : runLauncher({}, {"LARKSPIRE_MANIFEST_URL=https://127.0.0.1:1/lk/launcher.json"});
    }

    std::string logOf(const Product& product) const { return LogCursor(folderOf(product) + "/nativelog.txt").bytes(); }

    bool ranIn(const Product& product) const
    {
        return fs::exists(folderOf(product) + "/" + JavaFixture::argumentsFile());
    }

    // A started and updated product's own files, all in its own folder.
    void expectOwnFiles(const Product& product)
    {
        for (const char* file : {"launcher.jar", "nativelog.txt", "nativeupdaterlog.txt", "updater.lock",
                                 "manifestSerial"}) {
            EXPECT_TRUE(fs::exists(folderOf(product) + "/" + file)) << product.name << ": " << file;
        }
        EXPECT_EQ(File(folderOf(product) + "/launcher.jar").getSHA1(), File(mRelease.jar).getSHA1()) << product.name;
        const std::string log = logOf(product);
        EXPECT_TRUE(contains(log, "Application Data directory: " + folderOf(product) + "\n")) << log;
        EXPECT_FALSE(contains(log, "LKDataFolder")) << log;
    }

    PublisherKey mKey;
};

} // namespace

TEST_F(DataFolder, TwoProductsInOneHomeKeepTheirOwnFiles)
{
    install(heroes);
    install(skyforge);
    serveSigned();

    // The first product's first start updates its jar into its own folder only.
    const ChildResult first = start(heroes, true);
    ASSERT_FALSE(first.timedOut) << first.output;
    EXPECT_EQ(first.exitStatus, 0) << first.output;
    EXPECT_TRUE(ranIn(heroes)) << logOf(heroes);
    expectOwnFiles(heroes);
    EXPECT_FALSE(fs::exists(folderOf(skyforge)));
    EXPECT_FALSE(fs::exists(folderOf(older)));

    // Offline, the second product has nothing of its own to start: it must
    // neither run the first one's jar nor write into its folder.
    const std::string heroesLog = logOf(heroes);
    const ChildResult offline = start(skyforge, false);
    ASSERT_FALSE(offline.timedOut) << offline.output;
    EXPECT_EQ(offline.exitStatus, 0) << offline.output;
    EXPECT_TRUE(contains(offline.output, "Unable to download Skyforge. Please try again later.")) << offline.output;
    EXPECT_FALSE(ranIn(skyforge) || ranIn(heroes)) << logOf(skyforge);
    EXPECT_FALSE(fs::exists(folderOf(skyforge) + "/launcher.jar"));
    EXPECT_EQ(logOf(heroes), heroesLog);

    const ChildResult online = start(skyforge, true);
    ASSERT_FALSE(online.timedOut) << online.output;
    EXPECT_EQ(online.exitStatus, 0) << online.output;
    EXPECT_TRUE(ranIn(skyforge)) << logOf(skyforge);
    EXPECT_FALSE(ranIn(heroes));
    expectOwnFiles(skyforge);
    EXPECT_EQ(logOf(heroes), heroesLog);
    EXPECT_FALSE(fs::exists(folderOf(older)));

    // From now on each starts its own jar, offline and online.
    for (const bool withNetwork : {false, true}) {
        for (const Product* product : {&heroes, &skyforge}) {
            const Product* other = product == &heroes ? &skyforge : &heroes;
            const std::string otherLog = logOf(*other);
            const ChildResult result = start(*product, withNetwork);
            ASSERT_FALSE(result.timedOut) << result.output;
            EXPECT_EQ(result.exitStatus, 0) << product->name << (withNetwork ? " online\n" : " offline\n")
                                             << result.output;
            EXPECT_TRUE(ranIn(*product)) << product->name << (withNetwork ? " online\n" : " offline\n")
                                         << logOf(*product);
            EXPECT_FALSE(contains(logOf(*product), "We need to update!")) << logOf(*product);
            EXPECT_FALSE(ranIn(*other)) << other->name;
            EXPECT_EQ(logOf(*other), otherLog) << other->name;
        }
    }
    EXPECT_FALSE(fs::exists(folderOf(older)));
}

// A bundle made before LKDataFolder existed keeps the folder its data is in.
TEST_F(DataFolder, ABundleWithoutTheKeyKeepsUsingLarkspire)
{
    install(older);
    serveSigned();
    ASSERT_EQ(folderOf(older), appData());

    const ChildResult online = start(older, true);
    ASSERT_FALSE(online.timedOut) << online.output;
    EXPECT_EQ(online.exitStatus, 0) << online.output;
    EXPECT_TRUE(ranIn(older)) << launcherLog() << updaterLog();
    expectOwnFiles(older);

    const ChildResult offline = start(older, false);
    ASSERT_FALSE(offline.timedOut) << offline.output;
    EXPECT_EQ(offline.exitStatus, 0) << offline.output;
    EXPECT_TRUE(ranIn(older)) << launcherLog() << updaterLog();
    std::vector<std::string> folders;
    for (const fs::directory_entry& entry : fs::directory_iterator(home() + "/Library/Application Support")) {
        folders.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(folders, std::vector<std::string>{"larkspire"});
}
