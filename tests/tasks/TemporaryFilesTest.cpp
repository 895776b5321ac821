#include "tasks/TemporaryFiles.h"

#include <gtest/gtest.h>

#include "file/File.h"

namespace {

// The names on disk that the clean-up, the tests of whole runs and files kept
// from earlier runs rely on.
TEST(TemporaryFiles, DownloadsKeepTheirNamesOnDisk)
{
    EXPECT_EQ(TemporaryFiles::nativePackage(File("/t")), "/t/tmpLauncher.tmp");
    EXPECT_EQ(TemporaryFiles::runtimeDownload(File("/t")), "/t//_tmpJava.lzma");
    EXPECT_EQ(TemporaryFiles::launcherDownload(File("/g")), "/g/launchertmp.jar.lzma");
}

TEST(TemporaryFiles, WhatADownloadUnpacksToLiesBesideItUnderAnotherName)
{
    const struct {
        const char* download;
        const char* zip;
        const char* jar;
    } cases[] = {
        {"/t//_tmpJava.lzma", "/t//_tmpJava.zip", "/t//_tmpJava"},
        {"/g/launchertmp.jar.lzma", "/g/launchertmp.jar.zip", "/g/launchertmp.jar"},
        {"/t/plain", "/t/plain.zip", "/t/plain.jar"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TemporaryFiles::runtimeZip(c.download), c.zip) << c.download;
        EXPECT_EQ(TemporaryFiles::launcherJar(c.download), c.jar) << c.download;
    }
}

} // namespace
