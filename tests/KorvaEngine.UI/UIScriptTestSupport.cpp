/*
 * Gathers the test files' class registrars and runs them through two global hooks, which also add
 * the UI assembly.
 */
#include "UIScriptTestSupport.h"

#include <string>
#include <vector>

#include "../KorvaEngine/ObjectModelTestSupport.h"
#include "KorvaEngine.UI/UIAssembly.h"

namespace
{
std::vector<void (*)(BrannocImage*)>& UITestRegistrars()
{
    // Built on the first call, whichever file's static initialiser makes it.
    static std::vector<void (*)(BrannocImage*)> registrars;
    return registrars;
}

void RegisterUITestAssemblies(std::vector<std::string>& names)
{
    RegisterKorvaEngineUIAssembly();
    names.push_back("KorvaEngine.UI.dll");
}

void RegisterUITestClasses(BrannocImage* image)
{
    for (void (*registrar)(BrannocImage*) : UITestRegistrars())
        registrar(image);
}
}

bool AddUITestClasses(void (*registrar)(BrannocImage* image))
{
    // Repeated calls store the same two hooks; only the list grows.
    gRegisterMoreAssemblies = &RegisterUITestAssemblies;
    gRegisterMoreGameClasses = &RegisterUITestClasses;
    UITestRegistrars().push_back(registrar);
    return true;
}
