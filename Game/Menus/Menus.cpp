/*
 * Defines both groups of classes before members are registered on them.
 */
#include "Game/Menus/Menus.h"

#include "Game/Menus/MenuLayout.h"
#include "Game/Menus/Shop.h"

namespace Game
{
void RegisterMenuClasses(BrannocImage* image)
{
    DefineShop(image);
    DefineMenuLayout(image);
    RegisterShopMembers();
    RegisterMenuLayoutMembers();
}
}
