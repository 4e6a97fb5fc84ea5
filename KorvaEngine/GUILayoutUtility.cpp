#include "KorvaEngine/GUILayoutUtility.h"

#include "KorvaEngine/GUILayout.h"

namespace KorvaEngine
{
void GUILayoutUtility::SelectIDList(int32_t, bool)
{
}

void GUILayoutUtility::Begin(int32_t)
{
}

void GUILayoutUtility::BeginWindow(int32_t, GUIStyle*, BrannocArray*)
{
}

void GUILayoutUtility::Layout()
{
}

void GUILayoutUtility::LayoutFromEditorWindow()
{
}

BrannocObject* GUILayout::Width(float)
{
    return nullptr;
}

BrannocObject* GUILayout::Height(float)
{
    return nullptr;
}
}
