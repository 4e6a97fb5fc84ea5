/*
 * Registers the script classes of all four kits with one image, so start-up code needs a single
 * call.
 */
#include "Game/Kits/Kits.h"

#include "Game/Kits/LeanTween.h"
#include "Game/Kits/Pool.h"
#include "Game/Kits/ServiceClients.h"
#include "Game/Kits/iTween.h"

namespace Game
{
void RegisterKitClasses(BrannocImage* image)
{
    RegisterPoolClasses(image);
    RegisterLeanTweenClasses(image);
    RegisteriTweenClasses(image);
    RegisterServiceClientClasses(image);
}
}
