#pragma once
// Text meshes on game objects built in code, over a static font made in code and a time manager at frame 10. No
// built-in resources exist, so a text mesh without its font has none.
#include <gtest/gtest.h>

#include <vector>

#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Input/TimeManager.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/TextRendering/Font.h"
#include "Runtime/TextRendering/TextMesh.h"

class TextMeshFixture : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    // Static font: size 10, line spacing 12, pixel scale 0.5; 'A' (1, -2, 6, -8; advance 8),
    // 'B' (0, -1, 7, -9; advance 10), ' ' (advance 5).
    static TextRenderingPrivate::Font* MakeFont();

    // A game object with a transform, destroyed at tear-down.
    Korva::GameObject& NewObject(bool active);
    Korva::GameObject& NewActiveObject() { return NewObject(true); }
    // A reset text mesh on m_Font, added to the game object.
    TextRenderingPrivate::TextMesh& NewTextMesh(Korva::GameObject& gameObject);
    Korva::Material* NewMaterial();
    // Text "12", offset z 0.5, size 2, spacing 1.5, LowerRight, Center, tab 8, font size 14, style 2, no rich text,
    // m_Font, colour (0x11, 0x22, 0x33, 0x44).
    void SetEveryField(TextRenderingPrivate::TextMesh& textMesh);

    TextRenderingPrivate::Font* m_Font = nullptr;
    TimeManager* m_Time = nullptr;
    std::vector<Korva::GameObject*> m_GameObjects;
    std::vector<int> m_Materials;
};
