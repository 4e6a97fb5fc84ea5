#pragma once

// Input fields in whole players drawing on Mesa's OpenGL ES: an event system, a 256 x 256 overlay canvas and fields
// with a label and a placeholder, listeners that record what the fields report, and touches and key events fed
// through the touch layer and the GUI event queue.
#include <string>
#include <vector>

#include "KorvaEngine.UI/EventSystem.h"
#include "KorvaEngine.UI/Image.h"
#include "KorvaEngine.UI/InputField.h"
#include "KorvaEngine.UI/Text.h"
#include "Tools/DataBuilder/PlayerFrameSupport.h"
#include "UITouchPlayer.h"

namespace Korva
{
class GameObject;
}

namespace fieldtest
{
// What the listeners heard, in order: "change:<text>", "end:<text>" and "dirty" (the label's vertices marked dirty).
std::vector<std::string>& Heard();
size_t CountHeard(const std::string& entry);
BrannocString* String(const std::string& utf8);
std::string Text(BrannocString* s);
// A delegate of OnValidateInput that takes letters upper-cased and rejects everything else.
BrannocDelegate* UpperCaseValidator();

struct Parts
{
    KorvaEngine::UI::InputField* field = nullptr;
    KorvaEngine::UI::Text* label = nullptr;
    KorvaEngine::UI::Text* placeholder = nullptr;
    KorvaEngine::UI::Image* background = nullptr;
};

struct FieldOptions
{
    bool withText = true;
    bool withFont = true;
    float width = 200.0f;
    float height = 40.0f;
    int fontSize = 14;
};

class InputFieldPlayerTest : public PlayerFrameFixture
{
protected:
    // standalone: a standalone input module (key events reach the selection) instead of the touch module; frames
    // are written to the folder.
    void StartFieldPlayer(bool standalone, const std::string& frameFolder);
    void TearDown() override;

    static KorvaEngine::Font* ScriptFont();
    // A field at the canvas centre with a white label and a placeholder, set up before it is enabled; listeners
    // added.
    Parts MakeField(const char* name, const FieldOptions& options = FieldOptions());
    // Counts "dirty" for each time the label's vertices are marked dirty.
    static void ListenToLabel(KorvaEngine::UI::Text* label);

    void Frame();
    // Queues a key-down event for the next frame.
    static void Key(int keyCode, uint16_t character, int modifiers = 0);
    // The finger's platform event at a screen pixel (y up), then a frame (captured when png is set).
    void Touch(UITouchPhase phase, float x, float y, const char* png = nullptr,
               playerframe::Picture* picture = nullptr);
    void Tap(float x, float y);
    bool CaptureFrame(const std::string& name, playerframe::Picture& picture);

    KorvaEngine::EventSystems::EventSystem* m_System = nullptr;
    Korva::GameObject* m_Canvas = nullptr;
    uitouch::Fingers m_Fingers;
    std::string m_FrameFolder;
};

Korva::GameObject& NativeOf(KorvaEngine::Component* component);
}
