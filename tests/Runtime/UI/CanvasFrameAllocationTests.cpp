#include <gtest/gtest.h>

#include "CanvasTestSupport.h"
#include "Runtime/Allocator/AllocationCalls.h"
#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Utilities/TestProbe.h"

namespace
{
class CanvasFrameAllocationTest : public CanvasSceneTest
{
};

// The manager's frame hooks over a few canvases, the dirty-renderer cycle and a render-loop phase report with
// nobody observing: once warm, a frame asks the memory manager for nothing.
TEST_F(CanvasFrameAllocationTest, SteadyFrameAllocatesNothing)
{
    UI::CanvasManager* manager = UI::GetCanvasManager();
    ASSERT_NE(manager, nullptr);
    std::vector<UI::Canvas*> canvases;
    std::vector<UI::CanvasRenderer*> renderers;
    for (int c = 0; c < 3; ++c)
    {
        UI::Canvas* canvas = MakeCanvas("Canvas");
        canvases.push_back(canvas);
        for (int r = 0; r < 4; ++r)
            renderers.push_back(MakeRenderer(&canvas->GetGameObject(), "Renderer"));
    }
    ASSERT_EQ(manager->GetCanvasList().size(), canvases.size());

    auto frame = [&] {
        manager->UpdateCanvasRectTransform();
        manager->AlignCanvasRectTransformWithCamera();
        manager->WillRenderCanvases();
        for (size_t i = 0; i < renderers.size(); ++i)
            manager->AddDirtyRenderer(canvases[i / 4], renderers[i]);
        for (UI::Canvas* canvas : canvases)
            manager->UpdateDirtyRenderers(canvas);
        manager->EmitWorldGeometry();
        manager->EmitScreenSpaceCamerasGeometry();
        manager->EmitGeometryForCamera(nullptr);
        testprobe::RenderPhase("vertex transparent");
    };
    frame();
    frame();
    const size_t before = GetThreadAllocationCalls();
    frame();
    EXPECT_EQ(GetThreadAllocationCalls() - before, 0u);
    for (UI::Canvas* canvas : canvases)
        EXPECT_EQ(manager->GetDirtyRenderers().at(canvas).size(), 0u);

    // The counter does see an allocation on this thread.
    const size_t counted = GetThreadAllocationCalls();
    void* block = KORVA_MALLOC(kMemTempAlloc, 64);
    EXPECT_EQ(GetThreadAllocationCalls() - counted, 1u);
    KORVA_FREE(kMemTempAlloc, block);
}
}
