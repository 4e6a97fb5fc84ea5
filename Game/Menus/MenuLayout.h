#pragma once

// Scene helpers of the menus: Init, the boot scene's script, loads the play scene; AnchorToPosition puts its object
// at a screen corner one unit in front of the main camera; MenuItemAlign places a button column by the screen's left
// edge.
#include "KorvaEngine/Behaviour.h"

namespace Game
{
struct Init : KorvaEngine::DizeVevozidez
{
    static BrannocClass* s_Class;
    // The play scene's name.
    static constexpr const char* kPlayScene = "Scrandel";

    void Start();
    void Update() {}
};

struct AnchorToPosition : KorvaEngine::DizeVevozidez
{
    static BrannocClass* s_Class;

    bool anchorLeft;
    bool anchorTop;

    void Start();
    // The world point of the chosen corner, one unit in front of the main camera.
    KorvaEngine::Vector3 CornerPoint();
};

struct MenuItemAlign : KorvaEngine::DizeVevozidez
{
    static BrannocClass* s_Class;

    bool alignRight;

    void Start();
};

void DefineMenuLayout(BrannocImage* image);
void RegisterMenuLayoutMembers();
}
