#pragma once

// The encrypted preferences kit over the real preferences store in a temporary folder, with test key settings.
#include <string>

#include "Game/CryptoPlayerPrefs/CryptoPlayerPrefs.h"
#include "KorvaEngine/ObjectModelTestSupport.h"

class CryptoPrefsTest : public ObjectScriptTest
{
public:
    // What the settings source gives; null: no settings.
    static const char* s_Settings;

protected:
    static void SetUpTestSuite();
    void SetUp() override;
    void TearDown() override;

    static BrannocString* S(const char* text) { return text != nullptr ? brannoc::NewString(text) : nullptr; }
    static BrannocString* S(const std::u16string& text) { return brannoc::NewString(text); }
    // The stored key of a caller's key, and the raw stored string under it.
    static std::string StoredKey(const char* key);
    static std::string StoredText(const char* key);
    // Sets both switches.
    static void Switches(bool rijndael, bool xorStep);

    // Salt 12345, derivation salt 01 02 ... 0D.
    static const char* const kSettings;
    std::string m_Folder;
};
