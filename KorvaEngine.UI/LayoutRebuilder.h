#pragma once

// KorvaEngine.UI.LayoutRebuilder: the layout rebuild of one root, a value queued boxed in the canvas update
// registry's layout queue (one per root: equal when their roots are), and the search for the root of a change.
#include <cstdint>

#include "KorvaEngine.UI/CanvasUpdate.h"
#include "KorvaEngine/RectTransform.h"
#include "KorvaEngine/ScriptList.h"

namespace KorvaEngine
{
namespace UI
{
struct LayoutRebuilder
{
    RectTransform* m_ToRebuild;
    int32_t m_CachedHasFromTrasnform;

    static BrannocClass* s_Class;
    // The four pass actions (KorvaAction<Component>) and the strip predicate (Predicate<Component>), made once.
    static BrannocDelegate* s_CalculateHorizontal;
    static BrannocDelegate* s_ControlHorizontal;
    static BrannocDelegate* s_CalculateVertical;
    static BrannocDelegate* s_ControlVertical;
    static BrannocDelegate* s_StripPredicate;

    // A boxed rebuilder of the root.
    static BrannocObject* New(RectTransform* controller);

    void Rebuild(CanvasUpdate executing);
    Ref<Transform> transform() const { return Ref<Transform>(m_ToRebuild); }
    bool IsDestroyed() const { return !Ref<RectTransform>(m_ToRebuild); }
    bool Equals(const LayoutRebuilder& other) const;
    int32_t GetHashCode() const { return m_CachedHasFromTrasnform; }
    BrannocString* ToString() const;

    static void MarkLayoutForRebuild(RectTransform* rect);
    static void MarkLayoutRootForRebuild(RectTransform* controller);
    static void ReapplyDrivenProperties(RectTransform* driven);
    static void StripDisabledBehavioursFromList(ScriptList* components);
    static bool ValidLayoutGroup(RectTransform* parent);
    static bool ValidController(RectTransform* layoutRoot);
    // action: a KorvaAction<Component> called with each taking component.
    static void PerformLayoutCalculation(RectTransform* rect, BrannocDelegate* action);
    static void PerformLayoutControl(RectTransform* rect, BrannocDelegate* action);
};
}
}
