/*
 * Loads the play scene from the boot scene and places menu objects relative to the screen. The two
 * placing scripts do their work in coroutines that their Start methods begin by name, so those
 * names must be registered first. Both measure through the main camera, which turns screen pixels
 * into world points. The classes are defined in one step and get their members in a second.
 */
#include "Game/Menus/MenuLayout.h"

#include "Game/Play/MethodThunks.h"
#include "KorvaEngine/Application.h"
#include "KorvaEngine/Camera.h"
#include "KorvaEngine/Screen.h"
#include "KorvaEngine/Transform.h"
#include "KorvaEngine/YieldInstructions.h"
#include "Platform/ScriptRuntime/ScriptCoroutine.h"

namespace Game
{
using namespace KorvaEngine;

// Null until DefineMenuLayout has run, which the registration below relies on.
BrannocClass* Init::s_Class = nullptr;
BrannocClass* AnchorToPosition::s_Class = nullptr;
BrannocClass* MenuItemAlign::s_Class = nullptr;

void Init::Start()
{
    Application::LoadLevel(brannoc::NewString(kPlayScene));
}

void AnchorToPosition::Start()
{
    StartCoroutine("Align");
}

// Screen points count from the bottom left, so the top edge is y = height. On a screen of 1080 by
// 1920 the top right corner is (1080, 1920, 1), where 1 is the distance from the camera.
Vector3 AnchorToPosition::CornerPoint()
{
    const float width = static_cast<float>(Screen::width());
    const float height = static_cast<float>(Screen::height());
    Vector3 corner;
    if (anchorLeft && anchorTop)
        corner = Vector3(0.0f, height, 1.0f);
    else if (anchorLeft)
        corner = Vector3(0.0f, 0.0f, 1.0f);
    else if (anchorTop)
        corner = Vector3(width, height, 1.0f);
    else
        corner = Vector3(width, 0.0f, 1.0f);
    return Camera::main()->ScreenToWorldPoint(corner);
}

void MenuItemAlign::Start()
{
    StartCoroutine("PositionButtons");
}

namespace
{
brannoc::ScriptIterator Align(AnchorToPosition* self)
{
    Ref<AnchorToPosition> anchor(self);
    // Two passes half a second apart: the second takes up a change of the camera or the screen
    // size since the first.
    for (int pass = 0; pass < 2; ++pass)
    {
        anchor->transform()->set_position(anchor->CornerPoint());
        co_yield WaitForSeconds::New(0.5f);
    }
}

brannoc::ScriptIterator PositionButtons(MenuItemAlign* self)
{
    Ref<MenuItemAlign> align(self);
    co_yield WaitForSeconds::New(0.5f);
    Ref<Camera> camera = Camera::main();
    // The x distance from the camera to the screen's left edge, normally negative. At w = -2.8 the
    // column stands at x = -1.15, which is 1.65 inside the left edge, or with alignRight at 1.15,
    // its mirror image. Only x changes; the height set in the scene stays.
    const float w = (camera->ScreenToWorldPoint(Vector3(0.0f, 0.0f, 0.0f)) - camera->transform()->position()).x;
    Ref<Transform> place = align->transform();
    Vector3 position = place->localPosition();
    position.x = align->alignRight ? -1.65f - w : w + 1.65f;
    place->set_localPosition(position);
}

}

void DefineMenuLayout(BrannocImage* image)
{
    Init::s_Class = brannoc::DefineClass(image, {.name = "Init", .parent = DizeVevozidez::s_Class, .size = sizeof(Init)});
    AnchorToPosition::s_Class = brannoc::DefineClass(
        image, {.name = "AnchorToPosition", .parent = DizeVevozidez::s_Class, .size = sizeof(AnchorToPosition)});
    MenuItemAlign::s_Class = brannoc::DefineClass(
        image, {.name = "MenuItemAlign", .parent = DizeVevozidez::s_Class, .size = sizeof(MenuItemAlign)});
}

void RegisterMenuLayoutMembers()
{
    const brannoc::CoreLibrary& core = brannoc::Core();
    BrannocType* enumerator = brannoc_class_get_type(core.IEnumerator);
    BrannocType* boolean = brannoc_class_get_type(core.Boolean);

    brannoc::AddMethod(Init::s_Class, {.name = "Start", .thunk = &Thunk<&Init::Start>});
    brannoc::AddMethod(Init::s_Class, {.name = "Update", .thunk = &Thunk<&Init::Update>});

    // The offset tells the runtime where the field lies in the native object, so name, type and
    // member must agree.
    brannoc::AddField(AnchorToPosition::s_Class,
                      {.name = "anchorLeft", .type = boolean, .offset = brannoc::FieldOffset(&AnchorToPosition::anchorLeft)});
    brannoc::AddField(AnchorToPosition::s_Class,
                      {.name = "anchorTop", .type = boolean, .offset = brannoc::FieldOffset(&AnchorToPosition::anchorTop)});
    brannoc::AddMethod(AnchorToPosition::s_Class,
                       {.name = "Start", .thunk = &Thunk<&AnchorToPosition::Start>});
    // Align is a free function outside the class, registered under the name that Start asks for.
    brannoc::AddMethod(AnchorToPosition::s_Class,
                       {.name = "Align", .thunk = &CoroutineThunk<&Align>, .returnType = enumerator});

    brannoc::AddField(MenuItemAlign::s_Class,
                      {.name = "alignRight", .type = boolean, .offset = brannoc::FieldOffset(&MenuItemAlign::alignRight)});
    brannoc::AddMethod(MenuItemAlign::s_Class, {.name = "Start", .thunk = &Thunk<&MenuItemAlign::Start>});
    brannoc::AddMethod(MenuItemAlign::s_Class, {.name = "PositionButtons",
                                               .thunk = &CoroutineThunk<&PositionButtons>,
                                               .returnType = enumerator});
}
}
