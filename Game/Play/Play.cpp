/*
 * Registers the play scene's script classes in two passes, classes first and members second.
 */
#include "Game/Play/Play.h"

#include "Game/Play/AdScript.h"
#include "Game/Play/Effects.h"
#include "Game/Play/FloorTiles.h"
#include "Game/Play/GameController.h"
#include "Game/Play/MoveDownCollider.h"
#include "Game/Play/SoundController.h"
#include "Game/Play/SphereMovement.h"

namespace Game
{
void RegisterPlayClasses(BrannocImage* image)
{
    DefineGameController(image);
    DefineAdScript(image);
    DefineSphereMovement(image);
    DefineMoveDownCollider(image);
    DefineSoundController(image);
    DefineFloorTiles(image);
    DefineEffects(image);
    // Member registration uses classes from other scripts as field types: SphereMovement has a
    // SoundController field, yet SoundController is defined after it. So no member call may move
    // up.
    RegisterGameControllerMembers();
    RegisterAdScriptMembers();
    RegisterSphereMovementMembers();
    RegisterMoveDownColliderMembers();
    RegisterSoundControllerMembers();
    RegisterFloorTileMembers();
    RegisterEffectMembers();
}
}
