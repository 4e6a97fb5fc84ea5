/*
 * Checks how a renderer that is a mask derives two copies of its material, one for drawing the
 * mask and one for closing it, by setting stencil and colour mask properties on them. The copies
 * follow the renderer: switching the mask flag, changing the material and clearing make, replace
 * or destroy them, while the source material keeps its values. The shader texts decide which
 * properties exist and so which values can be written. A second fixture attaches such a renderer
 * to a canvas twice and checks that its two items carry the two copies.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "CanvasTestSupport.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/ShaderImpl/ShaderModelTestSupport.h"

namespace
{
// The _Stencil property is what lets the copies get a bit of their own; each case sets its value
// on the material first.
const char kMaskStencilShader[] = R"(Shader "Test/UIStencil" {
Properties {
    _MainTex ("Texture", 2D) = "white" { }
    _Stencil ("Stencil", Float) = 0
    _StencilOp ("Stencil Op", Float) = 0
    _StencilReadMask ("Read Mask", Float) = 255
    _StencilWriteMask ("Write Mask", Float) = 255
    _ColorMask ("Color Mask", Float) = 15
}
SubShader { Pass { } }
})";

// The same properties without _Stencil, so there is no value from which to derive a bit, and the
// read and write masks have to stay at their defaults.
const char kMaskNoStencilShader[] = R"(Shader "Test/UINoStencil" {
Properties {
    _StencilOp ("Stencil Op", Float) = 0
    _StencilReadMask ("Read Mask", Float) = 255
    _StencilWriteMask ("Write Mask", Float) = 255
    _ColorMask ("Color Mask", Float) = 15
}
SubShader { Pass { } }
})";

// Materials over shaders parsed on the recording device, on renderers that need no canvas.
class CanvasMaskMaterialTest : public shadermodel::ShaderModelTest
{
protected:
    // This hides the base's static function, so the base set-up has to be called by name; the
    // GameObject classes are registered before it runs.
    static void SetUpTestSuite()
    {
        InitializeGameObjectTestClasses();
        shadermodel::ShaderModelTest::SetUpTestSuite();
    }
    void TearDown() override
    {
        // Goes backwards, so that renderers go before the materials they use, and materials before
        // their shaders. Each ID is looked up again because a test may already have destroyed the
        // object.
        for (auto it = m_Made.rbegin(); it != m_Made.rend(); ++it)
            if (Object* object = Object::IDToPointer(*it))
                DestroySingleObject(object);
        m_Made.clear();
        ShaderModelTest::TearDown();
    }
    Shader* MakeShader(const char* text)
    {
        Shader* shader =
            static_cast<Shader*>(Object::Produce(ClassID(Shader), 0, kMemBaseObject, kCreateObjectDefault));
        // Recorded before the script is set, so that TearDown finds the shader even when its text
        // does not parse.
        m_Made.push_back(shader->GetInstanceID());
        shader->SetScript(KorvaStr(text));
        return shader;
    }
    Korva::Material* MakeMaterial(Shader* shader)
    {
        Korva::Material* material = CreateObjectFromCode<Korva::Material>();
        m_Made.push_back(material->GetInstanceID());
        material->SetShader(shader);
        return material;
    }
    UI::CanvasRenderer* MakeRenderer()
    {
        UI::CanvasRenderer* renderer = static_cast<UI::CanvasRenderer*>(
            Object::Produce(ClassID(CanvasRenderer), 0, kMemBaseObject, kCreateObjectDefault));
        m_Made.push_back(renderer->GetInstanceID());
        return renderer;
    }
    // Resolves the reference on each call. An empty or destroyed one gives -12345, a value no
    // check expects, so the comparison fails without a null pointer being read.
    static float Value(PPtr<Korva::Material> material, const char* name)
    {
        Korva::Material* resolved = material;
        return resolved != nullptr ? resolved->GetFloat(shadermodel::Name(name)) : -12345.0f;
    }

    // Instance IDs in order of creation, which TearDown relies on.
    std::vector<int> m_Made;
};

TEST_F(CanvasMaskMaterialTest, StencilValuesOfTheMaskAndUnmaskCopies)
{
    Shader* shader = MakeShader(kMaskStencilShader);
    ASSERT_NE(shader->GetParsedShader(), nullptr);
    struct Case
    {
        int stencil;
        int bit;
    };
    // The bit is 1 shifted left by the stencil value: 1 << 7 is 128, and the reference value
    // becomes 7 | 128 = 135. A shift by 32 is undefined for a 32-bit int in C++, so the last row
    // pins the result to no bit at all, which leaves the reference value at 32.
    const Case cases[] = {{0, 1}, {1, 2}, {7, 128}, {32, 0}};
    for (const Case& c : cases)
    {
        Korva::Material* material = MakeMaterial(shader);
        material->SetFloat(shadermodel::Name("_Stencil"), (float)c.stencil);
        UI::CanvasRenderer* renderer = MakeRenderer();
        renderer->SetMaterial(material, nullptr);
        // An ID of 0 is an empty reference: a material alone makes no copies until the renderer is
        // a mask.
        EXPECT_EQ(renderer->GetMaskMaterial().GetInstanceID(), 0);
        renderer->SetIsMask(true);
        const PPtr<Korva::Material> mask = renderer->GetMaskMaterial();
        const PPtr<Korva::Material> unmask = renderer->GetUnmaskMaterial();
        ASSERT_NE((Korva::Material*)mask, nullptr) << c.stencil;
        ASSERT_NE((Korva::Material*)unmask, nullptr) << c.stencil;
        EXPECT_NE(mask.GetInstanceID(), material->GetInstanceID());
        EXPECT_EQ(mask->GetHideFlags(), 61);
        EXPECT_EQ(unmask->GetHideFlags(), 61);
        EXPECT_EQ(mask->GetShader(), shader);

        // Both copies use this reference value but read through different masks. For stencil 7 the
        // mask copy reads through 7 alone, the value that was there before, and the unmask copy
        // through all of 135. Both write only through the new bit, 128, so the bits of the
        // enclosing value are kept.
        const float sb = (float)(c.stencil | c.bit);
        EXPECT_EQ(Value(mask, "_StencilOp"), 2.0f) << c.stencil;
        EXPECT_EQ(Value(mask, "_StencilReadMask"), (float)c.stencil) << c.stencil;
        EXPECT_EQ(Value(mask, "_StencilWriteMask"), (float)c.bit) << c.stencil;
        EXPECT_EQ(Value(mask, "_Stencil"), sb) << c.stencil;
        EXPECT_EQ(Value(mask, "_ColorMask"), 15.0f) << c.stencil;
        EXPECT_EQ(Value(unmask, "_StencilOp"), 1.0f) << c.stencil;
        // A colour mask of 0 writes no colour channel, so closing a mask leaves the picture alone.
        EXPECT_EQ(Value(unmask, "_ColorMask"), 0.0f) << c.stencil;
        EXPECT_EQ(Value(unmask, "_StencilReadMask"), sb) << c.stencil;
        EXPECT_EQ(Value(unmask, "_StencilWriteMask"), (float)c.bit) << c.stencil;
        EXPECT_EQ(Value(unmask, "_Stencil"), sb) << c.stencil;
        // The source keeps its values.
        EXPECT_EQ(Value(material, "_StencilOp"), 0.0f);

        // Turning the mask off destroys both copies.
        const int maskID = mask.GetInstanceID();
        // The IDs are saved first because the ID of a destroyed object can still be looked up,
        // while a pointer to it would dangle.
        const int unmaskID = unmask.GetInstanceID();
        renderer->SetIsMask(false);
        EXPECT_EQ(Object::IDToPointer(maskID), nullptr);
        EXPECT_EQ(Object::IDToPointer(unmaskID), nullptr);
        EXPECT_EQ(renderer->GetMaskMaterial().GetInstanceID(), 0);
        EXPECT_EQ(renderer->GetUnmaskMaterial().GetInstanceID(), 0);
    }
}

TEST_F(CanvasMaskMaterialTest, WithoutStencilOnlyTheOpsAndColourMask)
{
    Korva::Material* material = MakeMaterial(MakeShader(kMaskNoStencilShader));
    UI::CanvasRenderer* renderer = MakeRenderer();
    // The mask flag comes before the material here, the reverse of the stencil test; both orders
    // must lead to copies.
    renderer->SetIsMask(true);
    renderer->SetMaterial(material, nullptr);
    const PPtr<Korva::Material> mask = renderer->GetMaskMaterial();
    const PPtr<Korva::Material> unmask = renderer->GetUnmaskMaterial();
    ASSERT_NE((Korva::Material*)mask, nullptr);
    EXPECT_EQ(Value(mask, "_StencilOp"), 2.0f);
    EXPECT_EQ(Value(mask, "_StencilReadMask"), 255.0f);
    EXPECT_EQ(Value(mask, "_StencilWriteMask"), 255.0f);
    EXPECT_FALSE(mask->HasProperty(shadermodel::Name("_Stencil")));
    EXPECT_EQ(Value(unmask, "_StencilOp"), 1.0f);
    EXPECT_EQ(Value(unmask, "_ColorMask"), 0.0f);
    EXPECT_EQ(Value(unmask, "_StencilReadMask"), 255.0f);
    EXPECT_EQ(Value(unmask, "_StencilWriteMask"), 255.0f);

    // A new material replaces both copies; a material that no longer exists yields none.
    const int oldMask = mask.GetInstanceID();
    Korva::Material* gone = MakeMaterial(MakeShader(kMaskStencilShader));
    renderer->SetMaterial(gone, nullptr);
    EXPECT_EQ(Object::IDToPointer(oldMask), nullptr);
    EXPECT_NE(renderer->GetMaskMaterial().GetInstanceID(), 0);
    DestroySingleObject(gone);
    // The renderer still refers to the destroyed material. Making the copies again has to drop the
    // existing pair and, with no source to copy, leave both references empty.
    renderer->CreateMaskMaterials();
    EXPECT_EQ(renderer->GetMaskMaterial().GetInstanceID(), 0);
    EXPECT_EQ(renderer->GetUnmaskMaterial().GetInstanceID(), 0);

    // Clearing a mask leaves it without material and so without copies.
    renderer->SetMaterial(material, nullptr);
    ASSERT_NE(renderer->GetMaskMaterial().GetInstanceID(), 0);
    renderer->Clear();
    EXPECT_EQ(renderer->GetMaskMaterial().GetInstanceID(), 0);
    // Tested as a subset, since this renderer has no canvas to sync it and bits from the earlier
    // setters may still be pending.
    EXPECT_EQ(renderer->GetSyncFlags() & 0x26D, 0x26D);
}

// A mask renderer's own item carries the mask copy; its closing item the unmask copy and the primary's sort index.
class CanvasMaskItemTest : public CanvasMaskMaterialTest
{
};

TEST_F(CanvasMaskItemTest, MaskAndClosingItems)
{
    Korva::GameObject* root = NewGameObjectWithTransform("Canvas");
    UI::Canvas* canvas = AddTestComponent<UI::Canvas>(*root);
    root->Activate();
    Korva::GameObject* plainObject = NewGameObjectWithTransform("Plain", root);
    UI::CanvasRenderer* plain = AddTestComponent<UI::CanvasRenderer>(*plainObject);
    plainObject->Activate();
    Korva::GameObject* maskObject = NewGameObjectWithTransform("Mask", root);
    UI::CanvasRenderer* mask = AddTestComponent<UI::CanvasRenderer>(*maskObject);
    maskObject->Activate();

    Korva::Material* material = MakeMaterial(MakeShader(kMaskStencilShader));
    plain->SetMaterial(material, nullptr);
    mask->SetMaterial(material, nullptr);
    mask->SetIsMask(true);
    const std::vector<UI::UIVertex> quad = CanvasTestQuad(0, 0, 8, 8);
    mask->SetVertices(quad.data(), 4);

    // The list is built by hand. The order of the attach calls fixes the indices: the plain item
    // is 0, the mask's own item 1 and its closing item 2.
    UI::ClearCanvasData(canvas->GetCanvasData());
    plain->AttachToCanvas(canvas, UI::kMaskModeNone);
    mask->AttachToCanvas(canvas, UI::kMaskModeMask);
    mask->AttachToCanvas(canvas, UI::kMaskModeUnmask);
    // Attaching marks the order dirty; resetting it declares this list final before the update
    // fills the items.
    canvas->GetCanvasData().orderDirty = false;
    UI::GetCanvasManager()->UpdateDirtyRenderers(canvas);

    const UI::CanvasData& data = canvas->GetCanvasData();
    ASSERT_EQ(data.instructions.size(), 3u);
    const UI::UIInstruction& own = data.instructions[1];
    const UI::UIInstruction& closing = data.instructions[2];
    EXPECT_EQ(data.instructions[0].material.GetInstanceID(), material->GetInstanceID());
    EXPECT_EQ(data.instructions[0].maskMode, UI::kMaskModeNone);
    EXPECT_EQ(own.maskMode, UI::kMaskModeMask);
    EXPECT_EQ(own.material.GetInstanceID(), mask->GetMaskMaterial().GetInstanceID());
    EXPECT_EQ(own.sortIndex, 1);
    EXPECT_EQ(closing.maskMode, UI::kMaskModeUnmask);
    EXPECT_EQ(closing.material.GetInstanceID(), mask->GetUnmaskMaterial().GetInstanceID());
    // This is the index of the mask's own item; the closing item itself sits at 2.
    EXPECT_EQ(closing.sortIndex, 1);
    // Both items point at the one vertex array of the renderer.
    EXPECT_EQ(closing.vertices, own.vertices);
    EXPECT_EQ(closing.canvasRect, own.canvasRect);

    // The hierarchy goes first, while the material and shader that its renderers refer to still
    // exist; TearDown destroys those later.
    DestroyHierarchy(root);
}
}
