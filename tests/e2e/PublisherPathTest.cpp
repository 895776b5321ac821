// The publisher's path, as the README walks it: a jar of their own (Swing,
// their own main class), a branded bundle, a release, a check of what is
// served, and a player's first start from nothing; then a start that fails
// and names the product. The release is signed, and the bundle carries the
// publisher's public key, so the player's launcher takes only that manifest.

#include <gtest/gtest.h>

#include <filesystem>

#include "file/File.h"
#include "support/ChildProcess.h"
#include "support/JavaFixture.h"
#include "support/LogCursor.h"
#include "support/TempDir.h"
#include "support/TestHttpServer.h"

namespace fs = std::filesystem;

namespace {

const std::string binaryDir = LARKSPIRE_BINARY_DIR;
const std::string pack = binaryDir + "/larkspire-pack";
const char* const productName = "Heroes Online";
const char* const mainClass = "com.example.heroes.Start";

// Asks Swing for a component in a headless VM and says so in the start directory.
const char* const startSource =
    "package com.example.heroes;\n"
    "public class Start {\n"
    "    public static void main(String[] args) throws Exception {\n"
    "        System.setProperty(\"java.awt.headless\", \"true\");\n"
    "        javax.swing.JLabel label = new javax.swing.JLabel(\"Heroes\");\n"
    "        String line = \"swing \" + java.awt.GraphicsEnvironment.isHeadless() + \" \" + label.getText();\n"
    "        java.nio.file.Files.writeString(java.nio.file.Path.of(\"heroes-started.txt\"), line);\n"
    "    }\n"
    "}\n";

ChildResult run(const std::vector<std::string>& arguments, const std::vector<std::string>& environment = {},
                int timeoutSeconds = 240)
{
    ChildOptions options;
    options.timeoutSeconds = timeoutSeconds;
    options.environment = environment;
    return ChildProcess::run(arguments, options);
}

std::string makeJar(const TempDir& dir)
{
    const std::string source = dir.write("src/com/example/heroes/Start.java", startSource);
    const std::string jdk = JavaFixture::jdkHome();
    const bool built = ChildProcess::runTool({jdk + "/bin/javac", "-d", dir.file("classes"), source}) &&
                       ChildProcess::runTool({jdk + "/bin/jar", "--create", "--file", dir.file("heroes.jar"), "-C",
                                              dir.file("classes"), "."});
    return built ? dir.file("heroes.jar") : std::string();
}

TEST(PublisherPath, FromAJarToAServedReleaseAndAPlayersFirstStart)
{
    TempDir dir;
    TestHttpServer server(TestHttpServer::Scheme::Https);
    ASSERT_TRUE(server.ok());
    const std::string manifestUrl = server.url("/heroes/launcher.json");
    const std::string jar = makeJar(dir);
    ASSERT_FALSE(jar.empty());

    const std::string key = dir.file("heroes.key");
    const ChildResult made = run({pack, "keygen", "--out", key});
    ASSERT_EQ(made.exitStatus, 0) << made.output;
    std::string publicKey = made.output;
    publicKey.erase(publicKey.find_last_not_of(" \n") + 1);
    publicKey.erase(0, publicKey.find_last_of(" \n") + 1);

    const std::string bundle = dir.file("dist/Heroes.app");
    const ChildResult bundled = run({pack, "bundle", "--name", productName, "--manifest-url", manifestUrl,
                                     "--main-class", mainClass, "--public-key", publicKey, "--jar", jar, "--out",
                                     bundle});
    ASSERT_EQ(bundled.exitStatus, 0) << bundled.output;

    const ChildResult released = run({pack, "release", "--jar", jar, "--bundle", bundle, "--base-url",
                                      server.url("/heroes"), "--out", dir.file("www"), "--sign", key});
    ASSERT_EQ(released.exitStatus, 0) << released.output;
    for (const fs::directory_entry& entry : fs::directory_iterator(dir.file("www"))) {
        server.route("/heroes/" + entry.path().filename().string(),
                     TestHttpServer::Response::text(200, TempDir::read(entry.path().string())));
    }
    const std::vector<std::string> environment = {"HOME=" + dir.file("player"), "SSL_CERT_FILE=" + server.caFile(),
                                                  "LARKSPIRE_MANIFEST_URL", "LARKSPIRE_NO_DIALOG=1", "DISPLAY",
                                                  "WAYLAND_DISPLAY", "http_proxy", "https_proxy", "HTTPS_PROXY",
                                                  "all_proxy", "ALL_PROXY"};
    const ChildResult checked = run({pack, "check", manifestUrl, "--bundle", bundle}, environment);
    ASSERT_EQ(checked.exitStatus, 0) << checked.output;

    // The player's copy of the bundle, started from nothing: the jar comes from the release.
    const std::string installed = dir.file("player/Applications/Heroes.app");
    fs::create_directories(dir.file("player/Applications"));
    fs::copy(bundle, installed, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    const std::string dataFolder = dir.file("player/Library/Application Support/heroes-online");
    const ChildResult first = run({installed + "/Contents/MacOS/launcher"}, environment, 120);
    ASSERT_FALSE(first.timedOut) << first.output;
    EXPECT_EQ(TempDir::read(dataFolder + "/heroes-started.txt"), "swing true Heroes")
        << first.output << LogCursor(dataFolder + "/nativelog.txt").bytes()
        << LogCursor(dataFolder + "/nativeupdaterlog.txt").bytes();
    EXPECT_EQ(server.requestCount("/heroes/launcher.json") > 0, true);
    EXPECT_GT(server.requestCount("/heroes/launcher.json.sig"), 0);
    EXPECT_EQ(LogCursor(dataFolder + "/nativelog.txt").bytes().find("Manifest is not signed"), std::string::npos);

    // With no jar and no server the start fails, and says which product failed.
    fs::remove(dataFolder + "/launcher.jar");
    server.stop();
    const ChildResult offline = run({installed + "/Contents/MacOS/launcher"}, environment, 120);
    EXPECT_NE(offline.output.find(std::string("Unable to download ") + productName + ". Please try again later."),
              std::string::npos)
        << offline.output;
}

} // namespace
