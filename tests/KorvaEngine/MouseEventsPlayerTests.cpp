// Script mouse messages in a whole player: a camera over two box colliders and a GUI texture under its GUI layer,
// each carrying a script that records its OnMouse* calls, and a touch through the touch layer that the mouse
// simulation turns into the pointer; the camera loop's skips, hiding cameras, masks and ray length. Each test
// starts and stops an engine, so each runs in a process of its own.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "KorvaEngine/Behaviour.h"
#include "KorvaEngine/Camera.h"
#include "KorvaEngine/GUIElement.h"
#include "KorvaEngine/GameObject.h"
#include "KorvaEngine/KorvaEngineAssembly.h"
#include "KorvaEngine/Physics.h"
#include "KorvaEngine/Transform.h"
#include "Platform/Foundation/NSCollections.h"
#include "Platform/ScriptRuntime/ScriptRuntime.h"
#include "Platform/UIKit/UITouch.h"
#include "Platform/UIKit/UIView.h"
#include "PlatformDependent/iPhonePlayer/iPhoneInput.h"
#include "KorvaEngine/SendMouseEvents.h"
#include "Runtime/BaseClasses/ObjectDefines.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/Graphics/RenderTexture.h"
#include "Runtime/Scripting/Scripting.h"
#include "Runtime/Camera/RenderManager.h"
#include "Runtime/Graphics/ScreenManager.h"
#include "Runtime/Input/InputManager.h"
#include "Runtime/Misc/BuildSettings.h"
#include "Runtime/Misc/Player.h"
#include "Runtime/Misc/PlayerLoop.h"
#include "Runtime/Misc/PlayerTestSupport.h"
#include "Runtime/Scripting/Backend/Brannoc/BrannocManager.h"
#include "Runtime/Scripting/Backend/ScriptingBackendApi.h"
#include "Tools/DataBuilder/DataBuilder.h"
#include "Tools/DataBuilder/GameData.h"
#include "fakes/ShellInputDouble.h"
#include "Tools/DataBuilder/ScriptDataSupport.h"

namespace KE = KorvaEngine;

namespace Game
{
// Records "<game object> <message>" for each OnMouse* message it receives.
struct MouseProbe : KE::DizeVevozidez
{
    static BrannocClass* s_Class;
};
BrannocClass* MouseProbe::s_Class = nullptr;
}

namespace
{
const char kMouseProbeAssembly[] = "Assembly-MouseProbe.dll";

std::vector<std::string>& MouseProbeLog()
{
    static std::vector<std::string> log;
    return log;
}

template<int kIndex>
BrannocObject* MouseProbeRecord(BrannocObject* self, void**)
{
    static const char* const kMessages[] = {"OnMouseDown", "OnMouseUpAsButton", "OnMouseUp", "OnMouseDrag",
                                            "OnMouseOver", "OnMouseExit", "OnMouseEnter"};
    MouseProbeLog().push_back(static_cast<KE::DizeVevozidez*>(self)->gameObject()->name() + " " + kMessages[kIndex]);
    return nullptr;
}

void RegisterMouseProbeAssembly(BrannocImage* image)
{
    Game::MouseProbe::s_Class = brannoc::DefineClass(
        image, {.nameSpace = "Game", .name = "MouseProbe", .parent = KE::DizeVevozidez::s_Class});
    BrannocClass* k = Game::MouseProbe::s_Class;
    brannoc::AddMethod(k, {.name = "OnMouseDown", .thunk = &MouseProbeRecord<0>});
    brannoc::AddMethod(k, {.name = "OnMouseUpAsButton", .thunk = &MouseProbeRecord<1>});
    brannoc::AddMethod(k, {.name = "OnMouseUp", .thunk = &MouseProbeRecord<2>});
    brannoc::AddMethod(k, {.name = "OnMouseDrag", .thunk = &MouseProbeRecord<3>});
    brannoc::AddMethod(k, {.name = "OnMouseOver", .thunk = &MouseProbeRecord<4>});
    brannoc::AddMethod(k, {.name = "OnMouseExit", .thunk = &MouseProbeRecord<5>});
    brannoc::AddMethod(k, {.name = "OnMouseEnter", .thunk = &MouseProbeRecord<6>});
}

typedef std::vector<std::string> Lines;

// The 768 x 1024 pixel screen shown by a 384 x 512 point view.
class MouseEventsPlayerTest : public PlayerFixture
{
protected:
    void SetUp() override
    {
        PlayerFixture::SetUp();
        RegisterKorvaEngineAssembly();
        brannoc::RegisterAssembly(kMouseProbeAssembly, &RegisterMouseProbeAssembly);
        InitializeScriptingBackend();
        PrepareBuiltRuntimeWithFiles([](DataBuilder& builder, BuiltFile& mainData) {
            builttest::ListScriptAssembly(mainData, kMouseProbeAssembly);
            BuildGameObject(builder.AddFile("level0"), "Scene", nullptr);
        });
        ASSERT_TRUE(StartPlayer());
        SetTestFrameSeconds(1.0 / 60.0);
        GetBuildSettingsPtr()->usesOnMouseEvents = true;

        m_View = std::make_shared<UIView>(CGRectMake(0, 0, 384, 512));
        shellinput::Reset();
        shellinput::SetGLView(m_View.get());
        InputInit();
        GetInputManager().SetSimulateMouseWithTouches(true);
        GetScreenManager().SetScreen(768, 1024, 60);
        GetRenderManager().SetWindowRect(Rectf(0.0f, 0.0f, 768.0f, 1024.0f));

        // The camera at the origin looking along +z; A left and B right of the view's centre, 5 units ahead.
        KE::Ref<KE::GameObject> camera = KE::GameObject::New("Camera");
        m_Camera = camera->AddComponent<KE::Camera>();
        camera->AddComponent<KE::GUILayer>();
        for (const char* name : {"A", "B"})
        {
            KE::Ref<KE::GameObject> box = KE::GameObject::New(name);
            box->transform()->set_position(KE::Vector3(name[0] == 'A' ? -1.0f : 1.0f, 0.0f, 5.0f));
            box->AddComponent<KE::BoxCollider>();
            box->AddComponent<Game::MouseProbe>();
        }
        // The GUI texture: a box of a fifth of the screen's width, a tenth of its height, near the top.
        KE::Ref<KE::GameObject> gui = KE::GameObject::New("G");
        gui->transform()->set_position(KE::Vector3(0.5f, 0.85f, 0.0f));
        gui->transform()->set_localScale(KE::Vector3(0.2f, 0.1f, 1.0f));
        gui->AddComponent<KE::GUITexture>();
        gui->AddComponent<Game::MouseProbe>();
        // A frame without touches takes the new objects in (the GUI layer's registry, the kit's scene).
        Frame();
    }

    // The runtime keeps tables in static storage that outlive the allocators RuntimeCleanup destroys: the process
    // ends with it still up.
    void TearDown() override
    {
        m_Fingers.clear();
        if (IsRuntimeInitialized())
        {
            InputShutdown();
            PlayerCleanup(true);
        }
        shellinput::Reset();
        m_View.reset();
        m_CleanedUp = true;
        PlayerFixture::TearDown();
    }

    // The view point over a world position, through the camera.
    CGPoint PointOver(const KE::Vector3& world)
    {
        const KE::Vector3 screen = m_Camera->WorldToScreenPoint(world);
        return CGPointMake(screen.x / 2.0, (1024.0 - screen.y) / 2.0);
    }
    // The view point over a position of the screen in viewport units (0..1, y up).
    static CGPoint PointAt(float x, float y) { return CGPointMake(384.0 * x, 512.0 * (1.0 - y)); }

    // One platform touch event of finger 0 (none for a frame without touches), then the frame that reads it;
    // the messages sent in that frame.
    Lines Frame(UITouchPhase phase = UITouchPhaseCancelled, CGPoint point = CGPointMake(0, 0), bool touch = false)
    {
        MouseProbeLog().clear();
        if (touch)
        {
            std::shared_ptr<UITouch>& finger = m_Fingers[0];
            if (finger == nullptr)
                finger = std::make_shared<UITouch>(nullptr, m_View.get());
            finger->update(phase, point, 1, ++m_TouchTime);
            auto changed = std::make_shared<NSSet>();
            changed->addObject(finger);
            auto all = std::make_shared<NSSet>();
            if (phase != UITouchPhaseEnded && phase != UITouchPhaseCancelled)
                all->addObject(finger);
            iphone::OnProcessTouchEvents(changed.get(), all.get());
            if (phase == UITouchPhaseEnded || phase == UITouchPhaseCancelled)
                m_Fingers.erase(0);
        }
        InputProcess();
        PlayerLoop(false, true, nullptr);
        return MouseProbeLog();
    }
    Lines Touch(UITouchPhase phase, CGPoint point) { return Frame(phase, point, true); }
    // A press where nothing is, released there: no channel keeps a hit or a press.
    void Clear()
    {
        Touch(UITouchPhaseBegan, PointAt(0.5f, 0.2f));
        Touch(UITouchPhaseEnded, PointAt(0.5f, 0.2f));
        Frame();
    }
    // The press frame's messages at the point, then the release and a clear.
    Lines Press(CGPoint point)
    {
        const Lines pressed = Touch(UITouchPhaseBegan, point);
        Touch(UITouchPhaseEnded, point);
        Clear();
        return pressed;
    }
    static ::Camera& Native(KE::Camera* camera)
    {
        ScriptingObject* wrapper = reinterpret_cast<ScriptingObject*>(camera);
        return *static_cast< ::Camera*>(Scripting::GetCachedPtrFromScriptingWrapper(wrapper));
    }

    std::shared_ptr<UIView> m_View;
    std::map<int, std::shared_ptr<UITouch> > m_Fingers;
    double m_TouchTime = 1.0;
    KE::Ref<KE::Camera> m_Camera;
};
}

// Pressed on A, dragged onto B and released there: the press, drag and release messages of the channel come before
// its enter, over and exit messages in each frame; the release over another object is no button press.
TEST_F(MouseEventsPlayerTest, ATouchDraggedFromOneColliderToAnother)
{
    const CGPoint overA = PointOver(KE::Vector3(-1.0f, 0.0f, 5.0f));
    const CGPoint overB = PointOver(KE::Vector3(1.0f, 0.0f, 5.0f));
    EXPECT_EQ((Lines{"A OnMouseDown", "A OnMouseEnter", "A OnMouseOver"}), Touch(UITouchPhaseBegan, overA));
    EXPECT_EQ((Lines{"A OnMouseDrag", "A OnMouseOver"}), Frame()); // the finger rests
    EXPECT_EQ((Lines{"A OnMouseDrag", "A OnMouseExit", "B OnMouseEnter", "B OnMouseOver"}),
              Touch(UITouchPhaseMoved, overB));
    EXPECT_EQ((Lines{"A OnMouseUp", "B OnMouseOver"}), Touch(UITouchPhaseEnded, overB));
}

// The GUI channel: a press and release on the GUI texture is a button press of it.
TEST_F(MouseEventsPlayerTest, APressAndReleaseOnTheGUITexture)
{
    const CGPoint overG = PointAt(0.5f, 0.85f);
    EXPECT_EQ((Lines{"G OnMouseDown", "G OnMouseEnter", "G OnMouseOver"}), Touch(UITouchPhaseBegan, overG));
    EXPECT_EQ((Lines{"G OnMouseUpAsButton", "G OnMouseUp", "G OnMouseOver"}), Touch(UITouchPhaseEnded, overG));
}

// A later camera that clears to the skybox or a solid colour hides the earlier camera's 3D hits when its own rays
// hit nothing; a depth-only or an uncleared one does not. Without a GUI layer it leaves the GUI channel alone.
TEST_F(MouseEventsPlayerTest, ALaterClearingCameraHidesTheHitsBehindIt)
{
    const CGPoint overA = PointOver(KE::Vector3(-1.0f, 0.0f, 5.0f));
    const CGPoint overG = PointAt(0.5f, 0.85f);
    const Lines pressedA = {"A OnMouseDown", "A OnMouseEnter", "A OnMouseOver"};
    const Lines pressedG = {"G OnMouseDown", "G OnMouseEnter", "G OnMouseOver"};
    // Same depth, made later: after the first camera in the list; it looks at nothing.
    KE::Ref<KE::GameObject> second = KE::GameObject::New("Second");
    second->transform()->set_position(KE::Vector3(100.0f, 0.0f, 0.0f));
    KE::Ref<KE::Camera> camera = second->AddComponent<KE::Camera>();
    Frame();
    const struct
    {
        int clearFlags;
        bool hides;
    } cases[] = {{1, true}, {2, true}, {3, false}, {4, false}};
    for (const auto& k : cases)
    {
        Native(camera.Get()).SetClearFlags(k.clearFlags);
        EXPECT_EQ(k.hides ? Lines{} : pressedA, Press(overA)) << k.clearFlags;
        EXPECT_EQ(pressedG, Press(overG)) << k.clearFlags;
    }
}

// A camera whose event mask is 0 casts no rays but still hit-tests its GUI layer; the rays use the culling mask
// AND the event mask.
TEST_F(MouseEventsPlayerTest, EventAndCullingMasks)
{
    const CGPoint overA = PointOver(KE::Vector3(-1.0f, 0.0f, 5.0f));
    const Lines pressedA = {"A OnMouseDown", "A OnMouseEnter", "A OnMouseOver"};
    KE::GameObject::Find("A")->set_layer(8);
    ::Camera& camera = Native(m_Camera.Get());
    const struct
    {
        unsigned culling, events;
        bool hit;
    } cases[] = {
        {~0u, ~0u, true}, {~0u & ~(1u << 8), ~0u, false}, {~0u, 1u << 8, true}, {~0u, ~0u & ~(1u << 8), false}};
    for (const auto& k : cases)
    {
        camera.SetCullingMask(k.culling);
        camera.SetEventMask(k.events);
        EXPECT_EQ(k.hit ? pressedA : Lines{}, Press(overA)) << std::hex << k.culling << " " << k.events;
    }
    camera.SetCullingMask(~0u);
    camera.SetEventMask(0);
    EXPECT_EQ(Lines{}, Press(overA));
    EXPECT_EQ((Lines{"G OnMouseDown", "G OnMouseEnter", "G OnMouseOver"}), Press(PointAt(0.5f, 0.85f)));
}

// Cameras into a render texture and cameras whose pixel rectangle misses the pointer are skipped; a ray along the
// view plane (direction z about 0) searches without end; the camera buffer is kept while the count stays.
TEST_F(MouseEventsPlayerTest, SkippedCamerasRayLengthAndTheCameraBuffer)
{
    const CGPoint overA = PointOver(KE::Vector3(-1.0f, 0.0f, 5.0f));
    const Lines pressedA = {"A OnMouseDown", "A OnMouseEnter", "A OnMouseOver"};
    ::Camera& camera = Native(m_Camera.Get());

    RenderTexture* texture = CreateObjectFromCode<RenderTexture>();
    texture->SetWidth(64);
    texture->SetHeight(64);
    camera.SetTargetTexture(texture);
    EXPECT_EQ(Lines{}, Press(overA));
    camera.SetTargetTexture(nullptr);
    EXPECT_EQ(pressedA, Press(overA));
    DestroySingleObject(texture);

    camera.SetNormalizedViewportRect(Rectf(0.6f, 0.0f, 0.4f, 1.0f));
    EXPECT_EQ(Lines{}, Press(overA));
    camera.SetNormalizedViewportRect(Rectf(0.0f, 0.0f, 1.0f, 1.0f));

    // Far plane 3: A, 4.5 units ahead, is out of reach along z; C, 5 units along x, is reached looking along x.
    camera.SetFar(3.0f);
    EXPECT_EQ(Lines{}, Press(overA));
    KE::Ref<KE::GameObject> c = KE::GameObject::New("C");
    c->transform()->set_position(KE::Vector3(5.0f, 0.0f, 0.0f));
    c->AddComponent<KE::BoxCollider>();
    c->AddComponent<Game::MouseProbe>();
    m_Camera->transform()->set_eulerAngles(KE::Vector3(0.0f, 90.0f, 0.0f));
    Frame();
    EXPECT_EQ((Lines{"C OnMouseDown", "C OnMouseEnter", "C OnMouseOver"}), Press(PointAt(0.5f, 0.5f)));

    BrannocArray* buffer = KE::SendMouseEvents::Cameras();
    ASSERT_NE(nullptr, buffer);
    EXPECT_EQ(1u, brannoc_array_length(buffer));
    Frame();
    EXPECT_EQ(buffer, KE::SendMouseEvents::Cameras());
    KE::GameObject::New("Other")->AddComponent<KE::Camera>();
    Frame();
    ASSERT_NE(buffer, KE::SendMouseEvents::Cameras());
    EXPECT_EQ(2u, brannoc_array_length(KE::SendMouseEvents::Cameras()));
}
