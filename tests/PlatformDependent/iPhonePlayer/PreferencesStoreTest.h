#pragma once
// The user defaults' store file in a folder of its own, removed with everything in it after the test.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "Platform/Foundation/NSUserDefaults.h"

class PreferencesStoreTest : public testing::Test
{
protected:
    // The store at `path` below a new folder "/tmp/<prefix>_XXXXXX".
    void UseStoreIn(const char* prefix, const char* path)
    {
        std::string folder = std::string("/tmp/") + prefix + "_XXXXXX";
        ASSERT_NE(mkdtemp(folder.data()), nullptr);
        m_Folder = folder;
        m_Path = m_Folder + "/" + path;
        NSUserDefaults::setStandardStorePath(m_Path);
    }

    void TearDown() override
    {
        NSUserDefaults::setWriteFunctionForTesting(nullptr);
        NSUserDefaults::setStandardStorePath("");
        const std::string command = "rm -rf '" + m_Folder + "'";
        EXPECT_EQ(std::system(command.c_str()), 0);
    }

    // What the shell command writes to its output; the command must exit with 0.
    static void ReadCommandOutput(const std::string& command, std::string& text)
    {
        FILE* output = popen(command.c_str(), "r");
        ASSERT_NE(output, nullptr);
        char buffer[256];
        while (std::fgets(buffer, sizeof(buffer), output) != nullptr)
            text += buffer;
        EXPECT_EQ(pclose(output), 0);
    }

    // Forgets the in-memory store, so the next use reads the file as a new run would.
    void Reopen() { NSUserDefaults::setStandardStorePath(m_Path); }

    std::string m_Folder;
    std::string m_Path;
};
