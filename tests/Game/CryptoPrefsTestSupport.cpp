/*
 * Gives each encrypted preference test an empty store of its own. SetUp points the defaults store
 * at a new temporary folder and hands the kit a settings source that looks at s_Settings on each
 * call, so a test can swap or null that pointer midway; TearDown undoes this and deletes the
 * folder. The other helpers look under the kit, at hashed keys and raw stored text, or set its two
 * switches.
 */
#include "CryptoPrefsTestSupport.h"

#include <cstdlib>

#include "KorvaEngine/PlayerPrefs.h"
#include "Platform/Foundation/NSUserDefaults.h"
#include "Runtime/Utilities/PlayerPrefs.h"

const char* const CryptoPrefsTest::kSettings = "12345\n0102030405060708090a0b0c0d\n";
const char* CryptoPrefsTest::s_Settings = nullptr;

namespace
{
bool TestSettings(std::string& text)
{
    if (CryptoPrefsTest::s_Settings == nullptr)
        return false;
    text = CryptoPrefsTest::s_Settings;
    return true;
}
}

void CryptoPrefsTest::SetUpTestSuite()
{
    gRegisterMoreGameClasses = &Game::RegisterCryptoPlayerPrefsClasses;
    ObjectScriptTest::SetUpTestSuite();
}

void CryptoPrefsTest::SetUp()
{
    ObjectScriptTest::SetUp();
    char folder[] = "/tmp/korva_crypto_prefs_XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    m_Folder = folder;
    // Comes before DeleteAll, which would otherwise empty the store at the former path.
    NSUserDefaults::setStandardStorePath(m_Folder + "/UserDefaults.json");
    ::PlayerPrefs::DeleteAll();
    s_Settings = kSettings;
    Game::CryptoPlayerPrefs::SetKeySettingsSourceForTests(&TestSettings);
    Game::CryptoPlayerPrefs::ResetForTests();
}

void CryptoPrefsTest::TearDown()
{
    Game::CryptoPlayerPrefs::ResetForTests();
    Game::CryptoPlayerPrefs::SetKeySettingsSourceForTests(nullptr);
    ::PlayerPrefs::DeleteAll();
    // The store leaves the folder before the folder is removed.
    NSUserDefaults::setStandardStorePath("");
    const std::string command = "rm -rf '" + m_Folder + "'";
    EXPECT_EQ(0, std::system(command.c_str()));
    ObjectScriptTest::TearDown();
}

std::string CryptoPrefsTest::StoredKey(const char* key)
{
    return brannoc::ToUTF8(brannoc::NewString(Game::CryptoPlayerPrefs::hashedKey(brannoc::ToUTF16(S(key)))));
}

std::string CryptoPrefsTest::StoredText(const char* key)
{
    return brannoc::ToUTF8(KorvaEngine::PlayerPrefs::GetString(S(StoredKey(key).c_str())));
}

void CryptoPrefsTest::Switches(bool rijndael, bool xorStep)
{
    Game::CryptoPlayerPrefs::useRijndael(rijndael);
    Game::CryptoPlayerPrefs::useXor(xorStep);
}
