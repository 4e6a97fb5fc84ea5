/*
 * Boots a player with an event system and an overlay canvas, builds input fields on it and records
 * what they report. StartFieldPlayer must run first: it registers the script class that every
 * delegate here is looked up in, and makes the canvas that MakeField parents its fields to.
 * Touches and keys are then fed in, a turn of the player loop handles them, and the listeners
 * append strings to one shared list that tests read through Heard or CountHeard.
 */
#include "UIInputFieldTestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>

#include "KorvaEngine.UI/GraphicRaycaster.h"
#include "KorvaEngine.UI/StandaloneInputModule.h"
#include "KorvaEngine.UI/TouchInputModule.h"
#include "KorvaEngine.UI/UIAssembly.h"
#include "KorvaEngine/Events.h"
#include "KorvaEngine/Font.h"
#include "KorvaEngine/KorvaEngineAssembly.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/Graphics/RectTransform.h"
#include "Runtime/Graphics/ScreenManager.h"
#include "Runtime/Input/GUIEventManager.h"
#include "Runtime/Input/InputEvent.h"
#include "Runtime/Input/InputManager.h"
#include "Runtime/Misc/BuiltinResourceManager.h"
#include "Runtime/Misc/Player.h"
#include "Runtime/Misc/PlayerLoop.h"
#include "Runtime/Misc/SystemInfo.h"
#include "Runtime/Scripting/Scripting.h"
#include "Runtime/TextRendering/Font.h"
#include "Runtime/UI/Canvas.h"

namespace KE = KorvaEngine;
namespace KUI = KorvaEngine::UI;
namespace ES = KorvaEngine::EventSystems;

namespace fieldtest
{
namespace
{
const char kAssembly[] = "Assembly-UIInputFieldPlayer.dll";
// Set by RegisterAssembly. Action, UpperCaseValidator and ListenToLabel look methods up in it, so
// none of them can be used before that callback has run.
BrannocClass* gListener = nullptr;

BrannocObject* ChangeThunk(BrannocObject*, void** args)
{
    Heard().push_back("change:" + brannoc::ToUTF8(static_cast<BrannocString*>(args[0])));
    return nullptr;
}

BrannocObject* EndThunk(BrannocObject*, void** args)
{
    Heard().push_back("end:" + brannoc::ToUTF8(static_cast<BrannocString*>(args[0])));
    return nullptr;
}

BrannocObject* DirtyThunk(BrannocObject*, void**)
{
    Heard().push_back("dirty");
    return nullptr;
}

// Maps 'b' (98) to 'B' (66), keeps 'B', and turns '7' into 0, the value that stands for a rejected
// character. The text and position arguments are ignored.
BrannocObject* ValidateThunk(BrannocObject*, void** args)
{
    // A value-type argument arrives as a pointer to the value, while a string argument is the
    // object pointer itself, as in ChangeThunk.
    uint16_t ch = *static_cast<uint16_t*>(args[2]);
    if (ch >= 'a' && ch <= 'z')
        ch = uint16_t(ch - 32);
    else if (!(ch >= 'A' && ch <= 'Z'))
        ch = 0;
    return brannoc::Box(brannoc::Core().Char, ch);
}

// The names and parameter counts defined here must match the lookups by name and count: 1 in
// Action, 3 in UpperCaseValidator, 0 in ListenToLabel.
void RegisterAssembly(BrannocImage* image)
{
    const brannoc::CoreLibrary& core = brannoc::Core();
    BrannocType* stringType = brannoc_class_get_type(core.String);
    BrannocType* charType = brannoc_class_get_type(core.Char);
    gListener = brannoc::DefineClass(image, {.nameSpace = "Game", .name = "FieldListener"});
    const uint32_t kStatic = brannoc::kMethodStatic;
    brannoc::AddMethod(gListener,
                       {.name = "OnChange", .thunk = &ChangeThunk, .parameters = {stringType}, .flags = kStatic});
    brannoc::AddMethod(gListener, {.name = "OnEnd", .thunk = &EndThunk, .parameters = {stringType}, .flags = kStatic});
    brannoc::AddMethod(gListener, {.name = "OnDirty", .thunk = &DirtyThunk, .flags = kStatic});
    brannoc::AddMethod(gListener, {.name = "Validate",
                                   .thunk = &ValidateThunk,
                                   .returnType = charType,
                                   .parameters = {stringType, brannoc_class_get_type(core.Int32), charType},
                                   .flags = kStatic});
}

BrannocDelegate* Action(const char* name)
{
    return brannoc::NewDelegate(KE::Events::KorvaActionClass({brannoc::Core().String}),
                                brannoc_class_get_method_from_name(gListener, name, 1));
}

// Adds the component through the script-side AddComponent. The cast to T is unchecked, so klass
// must be T's class or one derived from it.
template<class T>
T* Add(Korva::GameObject& gameObject, BrannocClass* klass)
{
    return static_cast<T*>(reinterpret_cast<KE::GameObject*>(Scripting::ScriptingWrapperFor(&gameObject))
                               ->AddComponent(brannoc_type_get_object(brannoc_class_get_type(klass)))
                               .Get());
}

Korva::GameObject& MakeRectObject(const char* name, Korva::GameObject& parent, bool active, float width,
                                  float height)
{
    Korva::GameObject& gameObject = CreateGameObjectWithHideFlags(name, active, 0, "RectTransform", nullptr);
    UI::RectTransform* rect = gameObject.QueryComponent<UI::RectTransform>();
    rect->SetParent(parent.QueryComponent<Transform>());
    rect->SetSizeDelta(Vector2f(width, height));
    return gameObject;
}
}

std::vector<std::string>& Heard()
{
    // One list for the whole process. StartFieldPlayer empties it, and a test that wants only
    // later entries has to clear it itself.
    static std::vector<std::string> heard;
    return heard;
}

// Counts whole-string matches: "change:a" does not count an entry "change:ab".
size_t CountHeard(const std::string& entry)
{
    return size_t(std::count(Heard().begin(), Heard().end(), entry));
}

// The text passes as a C string, so it ends at the first zero byte.
BrannocString* String(const std::string& utf8)
{
    return brannoc::NewString(utf8.c_str());
}

std::string Text(BrannocString* s)
{
    // Keeps a null string distinguishable from an empty one in a failed comparison.
    return s != nullptr ? brannoc::ToUTF8(s) : "(null)";
}

BrannocDelegate* UpperCaseValidator()
{
    return brannoc::NewDelegate(KUI::InputField::s_OnValidateInputClass,
                                brannoc_class_get_method_from_name(gListener, "Validate", 3));
}

// Crosses from the script component to the native object by instance ID. The result is
// dereferenced unchecked, so the native object must still exist.
Korva::GameObject& NativeOf(KE::Component* component)
{
    return *static_cast<Korva::GameObject*>(Object::IDToPointer(component->gameObject()->GetInstanceID()));
}

void InputFieldPlayerTest::StartFieldPlayer(bool standalone, const std::string& frameFolder)
{
    m_FrameFolder = frameFolder;
    // All three assemblies are registered before the backend starts, and the scene built below
    // names the last of them.
    RegisterKorvaEngineAssembly();
    RegisterKorvaEngineUIAssembly();
    brannoc::RegisterAssembly(kAssembly, &RegisterAssembly);
    InitializeScriptingBackend();
    // The result is ignored, so a folder left by an earlier run is fine. Only the last path
    // component is created; its parent must exist.
    mkdir(m_FrameFolder.c_str(), 0755);
    StartPlayerOverScene(256, 256, [](DataBuilder& builder, BuiltFile& scene) {
        uitouch::BuildCameraScene(builder, scene, kAssembly);
    });
    // A fatal assertion inside a helper returns only from that helper, so this check keeps the
    // setup from going on with a player that failed to start.
    ASSERT_FALSE(HasFatalFailure());
    GetScreenManager().SetScreen(256, 256, 60);
    m_Fingers.Start();
    // At 0.025 s a frame, four frames make 0.1 s, which matters for anything timed such as repeats
    // or double clicks.
    SetTestFrameSeconds(0.025);
    Korva::GameObject& system = CreateGameObjectWithHideFlags("EventSystem", true, 0, "Transform", nullptr);
    m_System = Add<ES::EventSystem>(system, ES::EventSystem::s_Class);
    // The standalone module does not count as supported on this mobile platform by default, so it
    // has to be allowed explicitly.
    if (standalone)
        Add<ES::StandaloneInputModule>(system, ES::StandaloneInputModule::s_Class)->m_AllowActivationOnMobileDevice =
            true;
    else
        Add<ES::BaseInputModule>(system, ES::TouchInputModule::s_Class);
    // Created inactive so that the render mode is already set when the canvas is activated.
    m_Canvas = &CreateGameObjectWithHideFlags("Canvas", false, 0, "RectTransform", "Canvas", nullptr);
    m_Canvas->QueryComponent<UI::Canvas>()->SetRenderMode(UI::Canvas::kRenderModeScreenSpaceOverlay);
    m_Canvas->Activate();
    Add<KUI::GraphicRaycaster>(*m_Canvas, KUI::GraphicRaycaster::s_Class);
    // Drops anything recorded during startup, so a test begins with an empty list.
    Heard().clear();
}

void InputFieldPlayerTest::TearDown()
{
    // Puts the platform back in case a test changed it.
    systeminfo::SetRuntimePlatformForTesting(systeminfo::kRuntimePlatformIPhonePlayer);
    m_Fingers.Stop();
    PlayerFrameFixture::TearDown();
}

KE::Font* InputFieldPlayerTest::ScriptFont()
{
    return reinterpret_cast<KE::Font*>(
        Scripting::ScriptingWrapperFor(GetBuiltinResourceManager().GetResource(ClassID(Font), "Arial.ttf")));
}

// The holder stays inactive until the end, so the field first becomes active with its label,
// placeholder and listeners in place. Requires the canvas from StartFieldPlayer.
Parts InputFieldPlayerTest::MakeField(const char* name, const FieldOptions& options)
{
    Parts parts;
    Korva::GameObject& holder = MakeRectObject(name, *m_Canvas, false, options.width, options.height);
    parts.background = Add<KUI::Image>(holder, KUI::Image::s_Class);
    parts.background->set_color(KE::Color(0.0f, 0.0f, 0.0f, 1.0f));
    parts.field = Add<KUI::InputField>(holder, KUI::InputField::s_Class);
    // Without text, parts.label stays null and the field is given no text component.
    if (options.withText)
    {
        parts.label = Add<KUI::Text>(MakeRectObject("Text", holder, true, options.width, options.height),
                                     KUI::Text::s_Class);
        if (options.withFont)
            parts.label->set_font(ScriptFont());
        parts.label->set_fontSize(options.fontSize);
        parts.label->set_color(KE::Color(1.0f, 1.0f, 1.0f, 1.0f));
        parts.field->set_textComponent(parts.label);
    }
    parts.placeholder = Add<KUI::Text>(MakeRectObject("Placeholder", holder, true, options.width, options.height),
                                       KUI::Text::s_Class);
    // The placeholder gets a font even when withFont is false; that option affects the label
    // alone.
    parts.placeholder->set_font(ScriptFont());
    parts.field->set_placeholder(parts.placeholder);
    parts.field->onValueChange()->AddListener(Action("OnChange"));
    parts.field->onEndEdit()->AddListener(Action("OnEnd"));
    holder.Activate();
    return parts;
}

// MakeField does not call this, so "dirty" entries appear only for labels passed here, and only
// from then on.
void InputFieldPlayerTest::ListenToLabel(KUI::Text* label)
{
    label->RegisterDirtyVerticesCallback(brannoc::NewDelegate(KE::Events::KorvaActionClass({}),
                                                              brannoc_class_get_method_from_name(gListener, "OnDirty", 0)));
}

void InputFieldPlayerTest::Frame()
{
    // Frame and CaptureFrame call Hold where Touch calls Send, so the finger layer is fed once
    // before each of their frames.
    m_Fingers.Hold();
    PlayerLoop(false, true, nullptr);
}

// Runs no frame itself, so several keys can be queued before one Frame. The key code is narrowed
// to 16 bits, and no key-up follows.
void InputFieldPlayerTest::Key(int keyCode, uint16_t character, int modifiers)
{
    InputEvent event;
    event.type = InputEvent::kKeyDown;
    event.keycode = uint16_t(keyCode);
    event.character = character;
    event.modifiers = modifiers;
    GetGUIEventManager().QueueEvent(event);
}

// When png is set, picture must not be null. A failed capture is reported with the file name, but
// the test continues.
void InputFieldPlayerTest::Touch(UITouchPhase phase, float x, float y, const char* png, playerframe::Picture* picture)
{
    m_Fingers.Send(phase, x, y);
    if (png == nullptr)
        PlayerLoop(false, true, nullptr);
    else
        EXPECT_TRUE(RunFramesAndCapture(1, m_FrameFolder + "/" + png, *picture)) << png;
}

// Takes two frames, 0.05 s of test time, with press and release at the same pixel.
void InputFieldPlayerTest::Tap(float x, float y)
{
    Touch(UITouchPhaseBegan, x, y);
    Touch(UITouchPhaseEnded, x, y);
}

// Runs exactly one frame, like Frame, but leaves it to the caller to check whether the capture
// succeeded.
bool InputFieldPlayerTest::CaptureFrame(const std::string& name, playerframe::Picture& picture)
{
    m_Fingers.Hold();
    return RunFramesAndCapture(1, m_FrameFolder + "/" + name, picture);
}
}
