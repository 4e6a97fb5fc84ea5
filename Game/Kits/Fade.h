#pragma once

// The colour a fade changes on a game object: its text mesh's colour, else its sprite renderer's colour, else its
// renderer material's "_Color". The components are found by their script class names, so the fade works with
// whichever of them the object has.
#include "KorvaEngine/Color.h"
#include "KorvaEngine/GameObject.h"

namespace Game
{
// False when the object has none of the three.
bool GetFadeColor(KorvaEngine::GameObject* go, KorvaEngine::Color* color);
bool SetFadeColor(KorvaEngine::GameObject* go, const KorvaEngine::Color& color);
}
