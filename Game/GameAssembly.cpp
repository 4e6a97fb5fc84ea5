#include "Game/GameAssembly.h"

#include "Game/Localization/Language.h"
#include "Platform/ScriptRuntime/ScriptRuntime.h"

namespace
{
// Each group of the game's script classes adds its registration here.
void RegisterGameClasses(BrannocImage* image)
{
    Game::RegisterLocalization(image);
}
}

void RegisterGameAssembly()
{
    brannoc::RegisterAssembly(kGameAssemblyName, &RegisterGameClasses);
}
