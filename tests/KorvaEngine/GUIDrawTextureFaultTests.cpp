// GUI.DrawTexture with a zero image or rectangle height: the scale modes that compare aspects draw nothing rather
// than hand rectangles of NaN to the engine's texture draw.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "KorvaEngine/GUI.h"
#include "KorvaEngine/Graphics.h"
#include "Platform/ScriptRuntime/brannoc.h"
#include "Runtime/IMGUI/GUIState.h"
#include "Runtime/Input/GUIEventManager.h"
#include "ObjectModelTestSupport.h"

namespace KE = KorvaEngine;

namespace
{
// The arguments of each texture draw that reaches the capture function. The test clears it before
// each case, so its size afterwards is the number of draws made by one GUI.DrawTexture call.
std::vector<KE::InternalDrawTextureArguments> gZeroHeightDrawn;
// Width and height that the two size functions below report for whatever texture they are asked
// about, so a case can choose an image size without an engine texture.
int32_t gZeroHeightImageSize[2] = {0, 0};

void ZeroHeightCaptureDraw(KE::InternalDrawTextureArguments* arguments)
{
    // Copied by value, because the test reads the rectangles after DrawTexture has returned.
    gZeroHeightDrawn.push_back(*arguments);
}
int32_t ZeroHeightImageWidth(KE::Texture*)
{
    return gZeroHeightImageSize[0];
}
int32_t ZeroHeightImageHeight(KE::Texture*)
{
    return gZeroHeightImageSize[1];
}
KE::Material* ZeroHeightMaterial()
{
    // Only the address matters: it gives a non-null material pointer. There is no Material behind
    // it, so it must not be dereferenced as one.
    static int material;
    return reinterpret_cast<KE::Material*>(&material);
}

bool RectIsFinite(const KE::Rect& r)
{
    return std::isfinite(r.m_XMin) && std::isfinite(r.m_YMin) && std::isfinite(r.m_Width) && std::isfinite(r.m_Height);
}

class GUIDrawTextureFaults : public ObjectScriptTest
{
protected:
    void SetUp() override
    {
        ObjectScriptTest::SetUp();
        brannoc_add_internal_call("KorvaEngine.Graphics::DrawTexture", (const void*)&ZeroHeightCaptureDraw);
        brannoc_add_internal_call("KorvaEngine.GUI::get_blendMaterial", (const void*)&ZeroHeightMaterial);
        brannoc_add_internal_call("KorvaEngine.GUI::get_blitMaterial", (const void*)&ZeroHeightMaterial);
        brannoc_add_internal_call("KorvaEngine.Texture::Internal_GetWidth(KorvaEngine.Texture)",
                                  (const void*)&ZeroHeightImageWidth);
        brannoc_add_internal_call("KorvaEngine.Texture::Internal_GetHeight(KorvaEngine.Texture)",
                                  (const void*)&ZeroHeightImageHeight);
        if (GetGUIEventManagerPtr() == nullptr)
        {
            InitGUIEventManager();
            // Remembers that this fixture started the queue, so that TearDown leaves alone one
            // that was already running.
            m_StartedQueue = true;
        }
        InitGUIState();
        InputEvent repaint;
        // Type 7 is a repaint, the event under which every case calls DrawTexture.
        repaint.type = 7;
        GetGUIState().SetEvent(repaint);
    }
    void TearDown() override
    {
        // Undone in the reverse order of SetUp: the GUI state, then the queue, then the base
        // fixture.
        CleanupGUIState();
        if (m_StartedQueue)
            CleanupGUIEventManager();
        ObjectScriptTest::TearDown();
    }
    bool m_StartedQueue = false;
};
}

TEST_F(GUIDrawTextureFaults, ZeroHeightsDrawNothingWhenAspectsAreCompared)
{
    KE::Texture* image = static_cast<KE::Texture*>(brannoc_object_new(brannoc_domain_get(), KE::Texture::s_Class));
    struct Case
    {
        const char* name;
        // 0 stretches, 1 crops and 2 fits, as the case names say.
        int mode;
        int32_t imageWidth, imageHeight;
        // Zero leaves the aspect to the image size: the 64 x 32 case then has aspect 2, while a
        // zero image height gives no finite one.
        float imageAspect;
        KE::Rect position;
        bool draws;
    };
    // The first two rows pass aspect 2 themselves, so their zero image size plays no part and only
    // the rectangle's height can stop the draw. Stretching compares no aspects and so still draws
    // into a rectangle of no height.
    const Case cases[] = {
        {"fit, zero rectangle height", 2, 0, 0, 2.0f, KE::Rect(0, 0, 100, 0), false},
        {"crop, zero rectangle height", 1, 0, 0, 2.0f, KE::Rect(0, 0, 100, 0), false},
        {"fit, zero image height", 2, 64, 0, 0.0f, KE::Rect(0, 0, 100, 100), false},
        {"crop, empty image", 1, 0, 0, 0.0f, KE::Rect(0, 0, 100, 100), false},
        {"stretch, zero rectangle height", 0, 64, 0, 0.0f, KE::Rect(0, 0, 100, 0), true},
        {"fit, a real image", 2, 64, 32, 0.0f, KE::Rect(0, 0, 100, 100), true},
    };
    for (const Case& c : cases)
    {
        gZeroHeightDrawn.clear();
        gZeroHeightImageSize[0] = c.imageWidth;
        gZeroHeightImageSize[1] = c.imageHeight;
        KE::GUI::DrawTexture(c.position, image, (KE::ScaleMode)c.mode, true, c.imageAspect);
        // An ASSERT, because the checks below read element 0, which does not exist when nothing
        // was drawn.
        ASSERT_EQ(c.draws ? 1u : 0u, gZeroHeightDrawn.size()) << c.name;
        if (c.draws)
        {
            EXPECT_TRUE(RectIsFinite(gZeroHeightDrawn[0].screenRect)) << c.name;
            EXPECT_TRUE(RectIsFinite(gZeroHeightDrawn[0].sourceRect)) << c.name;
        }
    }
}
