// The updater as it is shipped: copied into a player's folder on a desktop that has none of the
// build machine's libraries beyond the C library, X11, fontconfig, freetype and zlib.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>
#include <thread>

#include "tests/support/ArchiveTools.h"
#include "tests/support/HiddenLibraries.h"
#include "tests/support/PrivateMounts.h"
#include "tests/support/TempDir.h"

namespace fs = std::filesystem;

namespace {

// ISA-L, FLTK's shared libraries and the C++ run time: what a desktop need not have. Under the
// sanitizers their own run-time libraries need the C++ run time, which then stays.
#ifdef ZEPH_SANITIZED
const std::vector<std::string> kAbsentLibraries = {"libisal.so", "libfltk"};
#else
const std::vector<std::string> kAbsentLibraries = {"libisal.so", "libfltk", "libstdc++.so"};
#endif

TEST(ShippedUpdater, AppliesAPackageOfDeflatedEntriesWhereIsalFltkAndTheCxxRunTimeAreMissing) {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no X display: run the tests under xvfb-run";
    if (!UsePrivateLockFolder()) GTEST_SKIP() << "needs a namespace of its own for the user's lock folder";
    const std::vector<std::string> hidden = LoaderCacheFiles(kAbsentLibraries);
    for (const auto& prefix : kAbsentLibraries) {
        bool named = false;
        for (const auto& file : hidden) named = named || file.find("/" + prefix) != std::string::npos;
        ASSERT_TRUE(named) << "the loader's cache names no " << prefix << " to hide";
    }

    TempDir dir, staging;
    const std::string program = dir.file("update");
    fs::copy_file(std::string(ZEPH_BINARY_DIR) + "/update", program);
    chmod(program.c_str(), 0755);
    WriteFileBytes(dir.file("Vorimba.exe"), "#!/bin/sh\nprintf '%s\\n' \"$*\" >> \"$(dirname \"$0\")/player.log\"\n");
    chmod(dir.file("Vorimba.exe").c_str(), 0755);
    WriteFileBytes(dir.file("Bexhold._tmp"), "marker");
    // Large and small, in a sub-folder, one replacing an old file: every entry deflated.
    // zip stores what deflating would not make smaller: each file repeats itself.
    std::string readme, skin;
    for (int i = 0; i < 20; ++i) readme += "Vorimba 2.0: what is new, item " + std::to_string(i) + "\n";
    for (int i = 0; i < 20; ++i) skin += "[skin" + std::to_string(i) + "]\nname=default\n";
    std::map<std::string, std::string> files = {{"readme.txt", readme}, {"skins/default/skin.ini", skin}};
    std::string sound;
    for (int i = 0; sound.size() < 300000; ++i) sound += "sample " + std::to_string(i * 7919 % 1000) + "\n";
    files["sounds/long.dat"] = sound;
    WriteFileBytes(dir.file("readme.txt"), "Vorimba 1.0\n");
    MakeTree(staging.path(), files);
    ASSERT_EQ(RunShell("cd " + ShellQuote(staging.path()) + " && zip -q -r -Z deflate " +
                       ShellQuote(dir.file("update.zip")) + " readme.txt skins/default/skin.ini sounds/long.dat"),
              0);
    std::string listing;
    ASSERT_EQ(RunShell("zipinfo -s " + ShellQuote(dir.file("update.zip")), &listing), 0);
    size_t deflated = 0;
    for (size_t at = 0; (at = listing.find(" def", at)) != std::string::npos; ++at) ++deflated;
    EXPECT_EQ(deflated, files.size()) << listing;
    WriteFileBytes(dir.file("update.zip.ini"), "[update]\n");

    const std::string output = dir.file("output.txt");
    const int status = RunWithFilesHidden(hidden, {program}, output);
    if (status == kNoNamespace) GTEST_SKIP() << "needs a namespace: no private mount namespace can be made here";
    ASSERT_NE(status, kNotHidden) << "a library could not be covered";
    EXPECT_EQ(status, 0) << ReadFileBytes(output);

    for (const auto& [name, content] : files)
        EXPECT_EQ(fs::exists(dir.file(name)) ? ReadFileBytes(dir.file(name)) : "(none)", content) << name;
    EXPECT_FALSE(fs::exists(dir.file("update.zip")));
    EXPECT_FALSE(fs::exists(dir.file("update.zip.ini")));
    EXPECT_FALSE(fs::exists(dir.file("Bexhold._tmp")));
    // The player is started as the updater ends; its stand-in writes its log a moment later.
    const std::string log = dir.file("player.log");
    for (int i = 0; i < 1500 && (!fs::exists(log) || ReadFileBytes(log).empty()); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(fs::exists(log) ? ReadFileBytes(log) : "", "-start\n");
}

}  // namespace
