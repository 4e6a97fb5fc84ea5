// A whole engine started over built data with an overlay canvas in its main data: the canvas hooks sit in the
// player loop's slots and the on-demand camera list, the canvas is listed and batches its item as frames run, and
// every hook is gone after the clean-up. Each test runs in a process of its own.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "PlayerTestSupport.h"
#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/Misc/Player.h"
#include "Runtime/Misc/PlayerLoop.h"
#include "Runtime/UI/Canvas.h"
#include "Runtime/UI/CanvasManager.h"
#include "Runtime/Utilities/GlobalCallbacks.h"
#include "Runtime/Utilities/LogAssert.h"

namespace
{
std::vector<std::string> gCanvasPlayerErrors;

void CanvasPlayerRecordErrors(const char* text, int, const char*, int, int mode, int, int,
                              DebugStringToFileEntryCallback)
{
    if ((mode & (kError | kAssert | kFatal)) != 0)
        gCanvasPlayerErrors.push_back(text != nullptr ? text : "");
}

class CanvasPlayerTest : public PlayerFixture
{
};

TEST_F(CanvasPlayerTest, HooksAreInTheLoopAndFramesRun)
{
    PrepareBuiltRuntime();
    StartPlayerOrFail();
    SetLogFullEntryHook(CanvasPlayerRecordErrors);

    EXPECT_NE(UI::GetCanvasManager(), nullptr);
    for (int slot = 15; slot <= 20; ++slot)
        EXPECT_NE(gPlayerLoopCallbacks.Entry(slot), nullptr) << slot;
    EXPECT_TRUE(GlobalCallbacks::Get().beforeStandaloneCameraRender.IsRegistered(&UI::CanvasManager::EmitDataForCamera));

    Korva::GameObject& root = CreateGameObjectWithHideFlags("Overlay", false, 0, "RectTransform", "Canvas", nullptr);
    UI::Canvas* canvas = root.QueryComponent<UI::Canvas>();
    canvas->SetRenderMode(UI::Canvas::kRenderModeScreenSpaceOverlay);
    root.Activate();
    ASSERT_EQ(UI::GetCanvasManager()->GetCanvasList().size(), 1u);
    for (int frame = 0; frame < 3; ++frame)
        PlayerLoop(false, true, nullptr);
    // The frames batched the (empty) canvas: its order is clean and its output exists.
    EXPECT_FALSE(canvas->GetCanvasData().orderDirty);
    EXPECT_EQ(canvas->GetBatchOutputs().size(), 1u);
    EXPECT_EQ(gCanvasPlayerErrors, std::vector<std::string>());
    DestroyObjectHighLevel(&root);
    SetLogFullEntryHook(nullptr);
}
}
