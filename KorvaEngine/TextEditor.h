#pragma once

// KorvaEngine.TextEditor: the editing state behind a text field (content, cursor and selection, focus, scroll
// offset), here with its selection, deletion, replacement, clipboard and scroll parts; KorvaEngine.SliderState: what a
// slider keeps between frames while its thumb is dragged.
#include "KorvaEngine/Geometry.h"
#include "KorvaEngine/MathTypes.h"
#include "Platform/ScriptRuntime/ScriptRuntime.h"

namespace KorvaEngine
{
struct GUIContent;
struct GUIStyle;

struct TextEditor : BrannocObject
{
    enum DblClickSnapping : int32_t
    {
        WORDS = 0,
        PARAGRAPHS = 1
    };

    BrannocObject* keyboardOnScreen;
    int32_t pos;
    int32_t selectPos;
    int32_t controlID;
    GUIContent* content;
    GUIStyle* style;
    Rect position;
    bool multiline;
    bool hasHorizontalCursorPos;
    bool isPasswordField;
    bool m_HasFocus;
    Vector2 scrollOffset;
    bool m_TextHeightPotentiallyChanged;
    Vector2 graphicalCursorPos;
    Vector2 graphicalSelectCursorPos;
    bool m_MouseDragSelectsWholeWords;
    int32_t m_DblClickInitPos;
    DblClickSnapping m_DblClickSnap;
    bool m_bJustSelected;
    int32_t m_iAltCursorPos;
    BrannocString* oldText;
    int32_t oldPos;
    int32_t oldSelectPos;

    static BrannocClass* s_Class;
    static BrannocClass* s_DblClickSnappingClass; // the enum "TextEditor/DblClickSnapping"
    // The key-binding table of the full editor; empty here.
    static BrannocObject** s_Keyactions;

    static TextEditor* New();
    // The initial values of the parameterless constructor.
    void Construct();

    void ClearCursorPos();
    void OnFocus();
    void SelectAll();
    bool DeleteSelection();
    void ReplaceSelection(BrannocString* replace);
    void UpdateScrollOffset();
    // The selection into the engine's copy buffer.
    void Copy();
    static BrannocString* ReplaceNewlinesWithSpaces(BrannocString* value);
    // The engine's copy buffer in place of the selection; false for an empty buffer.
    bool Paste();

private:
    // The content's text; raises NullReferenceException (and gives null) for a missing content or text.
    BrannocString* Text();
    void SetText(BrannocString* text);
};

struct SliderState : BrannocObject
{
    float dragStartPos;
    float dragStartValue;
    bool isDragging;

    static BrannocClass* s_Class;
    static SliderState* New();
};

void RegisterTextEditor(BrannocImage* image);
}
