/*
 * Tests that settings fall back to a default, survive later writes and land in a file only its
 * owner can read.
 */
#include "platform/app_settings.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

using namespace kelmora::platform;

TEST(AppSettings, DefaultUntilWrittenThenOwnerOnlyFile) {
    const auto dir =
        std::filesystem::temp_directory_path() / ("kelmora-settings-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    // Set before the first read, so the test works in its own directory.
    setenv("KELMORA_HOME", dir.c_str(), 1);

    EXPECT_EQ(ReadAppSetting("SpecificCredential", "fallback"), "fallback");
    ASSERT_TRUE(WriteAppSetting("SpecificCredential", "s3cret"));
    ASSERT_TRUE(WriteAppSetting("operatorId", "tech"));
    // Keys match regardless of case, and writing operatorId kept this value.
    EXPECT_EQ(ReadAppSetting("specificcredential", "fallback"), "s3cret");
    EXPECT_EQ(ReadAppSetting("operatorId", ""), "tech");

    struct stat st {};
    ASSERT_EQ(stat(AppSettingsPath().c_str(), &st), 0);
    // The mask drops the file type bits, leaving only permissions.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    unsetenv("KELMORA_HOME");
    std::filesystem::remove_all(dir);
}
