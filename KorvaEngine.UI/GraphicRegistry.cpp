/*
 * Keeps, for each canvas, the set of graphics registered with it, so that raycasting and other
 * callers can list them without searching the scene. A single lazily created registry object owns
 * a dictionary from canvas to IndexedSet, and registration, removal and queries all look sets up
 * through GraphicsOf. A set is created when the first graphic of a canvas is registered. The class
 * must be registered with the runtime before the instance is first requested.
 */
#include "KorvaEngine.UI/GraphicRegistry.h"

#include "KorvaEngine.UI/Graphic.h"
#include "KorvaEngine.UI/UIRegistration.h"

namespace KorvaEngine
{
namespace UI
{
BrannocClass* GraphicRegistry::s_Class = nullptr;
GraphicRegistry* GraphicRegistry::s_Instance = nullptr;
ScriptList* GraphicRegistry::s_EmptyList = nullptr;

GraphicRegistry* GraphicRegistry::instance()
{
    if (s_Instance == nullptr)
    {
        GraphicRegistry* registry = brannoc::New<GraphicRegistry>(s_Class);
        // The dictionary is in place before s_Instance is published, so a registry that can be
        // seen through the static has one.
        registry->m_Graphics =
            brannoc::NewDictionary(Canvas::s_Class, Collections::IndexedSet::ClassOf(Graphic::s_Class));
        s_Instance = registry;
    }
    return s_Instance;
}

Collections::IndexedSet* GraphicRegistry::GraphicsOf(Canvas* canvas)
{
    // Tests just the pointer, without the destroyed check that registering and unregistering make,
    // so a destroyed canvas still goes on to the lookup.
    if (canvas == nullptr)
        return nullptr;
    BrannocObject* graphics = instance()->m_Graphics;
    // Keys are passed by address, hence &canvas. A negative entry means the canvas has no set.
    const int32_t entry = brannoc::DictionaryFind(graphics, &canvas);
    if (entry < 0)
        return nullptr;
    // The value slot holds a pointer to the set, so the slot's address is dereferenced once to
    // reach it.
    return *static_cast<Collections::IndexedSet**>(brannoc::DictionaryValueAddress(graphics, entry));
}

void GraphicRegistry::RegisterGraphicForCanvas(Canvas* c, Graphic* graphic)
{
    if (!Ref<Canvas>(c))
        return;
    Collections::IndexedSet* graphics = GraphicsOf(c);
    if (graphics == nullptr)
    {
        graphics = Collections::IndexedSet::New(Graphic::s_Class);
        // The new set is stored before the graphic is added; the local pointer still refers to
        // that same set.
        brannoc::DictionarySet(instance()->m_Graphics, &c, &graphics, true);
    }
    graphics->Add(graphic);
}

void GraphicRegistry::UnregisterGraphicForCanvas(Canvas* c, Graphic* graphic)
{
    if (!Ref<Canvas>(c))
        return;
    if (Collections::IndexedSet* graphics = GraphicsOf(c))
        graphics->Remove(graphic);
}

BrannocObject* GraphicRegistry::GetGraphicsForCanvas(Canvas* canvas)
{
    // Returns the live set, so later registrations show through it. A canvas whose graphics were
    // all removed gets its own empty set here, not the shared list.
    if (Collections::IndexedSet* graphics = GraphicsOf(canvas))
        return graphics;
    // One list serves all canvases without a set, so callers must not add to it.
    if (s_EmptyList == nullptr)
        s_EmptyList = ScriptList::New(Graphic::s_Class);
    return s_EmptyList;
}

namespace
{
BrannocObject* GraphicRegistryInstanceThunk(BrannocObject*, void**)
{
    return GraphicRegistry::instance();
}

BrannocObject* GraphicRegistryRegisterThunk(BrannocObject*, void** args)
{
    GraphicRegistry::RegisterGraphicForCanvas(static_cast<Canvas*>(args[0]), static_cast<Graphic*>(args[1]));
    return nullptr;
}

BrannocObject* GraphicRegistryUnregisterThunk(BrannocObject*, void** args)
{
    GraphicRegistry::UnregisterGraphicForCanvas(static_cast<Canvas*>(args[0]), static_cast<Graphic*>(args[1]));
    return nullptr;
}

BrannocObject* GraphicRegistryGetThunk(BrannocObject*, void** args)
{
    return GraphicRegistry::GetGraphicsForCanvas(static_cast<Canvas*>(args[0]));
}
}

// Graphic and Canvas must already have their classes, since the set, list and dictionary types are
// built from them.
void RegisterGraphicRegistry(BrannocImage* image)
{
    BrannocClass* klass = brannoc::DefineClass(
        image, {.nameSpace = "KorvaEngine.UI", .name = "GraphicRegistry", .size = sizeof(GraphicRegistry)});
    GraphicRegistry::s_Class = klass;
    // Cached objects are dropped on registration, so the next use builds them from the newly
    // defined class.
    GraphicRegistry::s_Instance = nullptr;
    GraphicRegistry::s_EmptyList = nullptr;
    BrannocClass* set = Collections::IndexedSet::ClassOf(Graphic::s_Class);
    BrannocClass* list = brannoc::GenericListClass(Graphic::s_Class);
    UIStaticField(klass, "s_Instance", klass, &GraphicRegistry::s_Instance);
    UIField(klass, "m_Graphics", brannoc::GenericDictionaryClass(Canvas::s_Class, set),
            brannoc::FieldOffset(&GraphicRegistry::m_Graphics), BRANNOC_FIELD_PRIVATE | BRANNOC_FIELD_INIT_ONLY);
    UIStaticField(klass, "s_EmptyList", list, &GraphicRegistry::s_EmptyList,
                  BRANNOC_FIELD_PRIVATE | BRANNOC_FIELD_INIT_ONLY);
    BrannocType* canvasType = UITypeOf(Canvas::s_Class);
    BrannocType* graphicType = UITypeOf(Graphic::s_Class);
    const uint32_t kStatic = brannoc::kMethodStatic;
    brannoc::AddMethod(klass, {.name = "get_instance",
                               .thunk = &GraphicRegistryInstanceThunk,
                               .returnType = UITypeOf(klass),
                               .flags = kStatic});
    brannoc::AddMethod(klass, {.name = "RegisterGraphicForCanvas",
                               .thunk = &GraphicRegistryRegisterThunk,
                               .parameters = {canvasType, graphicType},
                               .flags = kStatic});
    brannoc::AddMethod(klass, {.name = "UnregisterGraphicForCanvas",
                               .thunk = &GraphicRegistryUnregisterThunk,
                               .parameters = {canvasType, graphicType},
                               .flags = kStatic});
    // The return type is IList because the result may be either an IndexedSet or a List.
    brannoc::AddMethod(klass, {.name = "GetGraphicsForCanvas",
                               .thunk = &GraphicRegistryGetThunk,
                               .returnType = UITypeOf(brannoc::Core().IList),
                               .parameters = {canvasType},
                               .flags = kStatic});
}
}
}
