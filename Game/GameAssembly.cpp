/*
 * Gives the script runtime a callback that defines the game's script classes. RegisterGameAssembly
 * passes only the assembly name and the function's address; RegisterGameClasses then fills the
 * image it is handed, one group after another.
 */
#include "Game/GameAssembly.h"

#include "Game/CryptoPlayerPrefs/CryptoPlayerPrefs.h"
#include "Game/Kits/Kits.h"
#include "Game/Localization/Language.h"
#include "Game/Menus/Menus.h"
#include "Game/Menus/TapButton.h"
#include "Game/Play/Play.h"
#include "Platform/ScriptRuntime/ScriptRuntime.h"

namespace
{
// Each group of the game's script classes adds its registration here.
void RegisterGameClasses(BrannocImage* image)
{
    Game::RegisterLocalization(image);
    Game::RegisterKitClasses(image);
    Game::RegisterCryptoPlayerPrefsClasses(image);
    Game::RegisterPlayClasses(image);
    Game::RegisterMenuClasses(image);
    Game::RegisterTapButton(image);
}
}

void RegisterGameAssembly()
{
    brannoc::RegisterAssembly(kGameAssemblyName, &RegisterGameClasses);
}
