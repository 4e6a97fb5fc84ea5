#include <gtest/gtest.h>

#include <string>

#include "Runtime/Misc/AssetBundleManager.h"

namespace
{
TEST(AssetBundleHelpers, SerializedFileExtensionsAreExact)
{
    const struct
    {
        const char* path;
        bool serialized;
    } cases[] = {
        { "", true },
        { "CAB-0a1b2c", true },
        { "x.assets", true },
        { "x.sharedAssets", true },
        { "BuildPlayer-Level1.sharedAssets", true },
        { "x.Assets", false },
        { "x.sharedassets", false },
        { "x.txt", false },
        { "x.resS", false },
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.serialized, IsSerializedFileAssetFilePath(c.path)) << c.path;
}

TEST(AssetBundleHelpers, ArchivePrefixes)
{
    const struct
    {
        const char* name;
        const char* prefix;
    } cases[] = {
        { "BuildPlayer-Level1.sharedAssets", "archive:/BuildPlayer-Level1/" },
        { "BuildPlayer-Level1", "archive:/BuildPlayer-Level1/" },
        { "CAB-x", "archive:/CAB-x/" },
        { "CustomAssetBundle-4f2e", "archive:/CustomAssetBundle-4f2e/" },
        { "other", "archive:/" },
        { "cab-lower", "archive:/" },
        { "", "archive:/" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(std::string(c.prefix), GetAbsoluteAssetBundlePrefix(c.name).c_str()) << c.name;
}
}
