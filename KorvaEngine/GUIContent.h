#pragma once

// KorvaEngine.GUIContent: what a GUI control shows (text, image, tooltip), with the shared empty content and the
// temporaries the GUI calls fill.
#include "Platform/ScriptRuntime/ScriptRuntime.h"

namespace KorvaEngine
{
struct Texture;

struct GUIContent : BrannocObject
{
    BrannocString* m_Text;
    Texture* m_Image;
    BrannocString* m_Tooltip;

    static BrannocClass* s_Class;
    // Collector-scanned slots, filled by the class's first use.
    static BrannocObject** s_None;
    static BrannocObject** s_Text;
    static BrannocObject** s_Image;
    static BrannocObject** s_TextImage;

    // Empty text and tooltip, no image.
    static GUIContent* New();
    static GUIContent* New(BrannocString* text);
    // Copies text, image and tooltip.
    static GUIContent* New(GUIContent* other);

    BrannocString* text() const { return m_Text; }
    void set_text(BrannocString* value) { m_Text = value; }

    static GUIContent* none();
    // The shared s_Text with the text set and an empty tooltip.
    static GUIContent* Temp(BrannocString* text);
    // Clears the text of s_Text, the image of s_Image and both of s_TextImage.
    static void ClearStaticCache();

private:
    static void EnsureStatics();
};

void RegisterGUIContent(BrannocImage* image, BrannocClass* textureClass);
}
