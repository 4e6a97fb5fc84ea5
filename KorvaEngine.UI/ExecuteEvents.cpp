#include "KorvaEngine.UI/ExecuteEvents.h"

#include "KorvaEngine.UI/BaseEventData.h"
#include "KorvaEngine.UI/EventInterfaces.h"
#include "KorvaEngine.UI/ListPools.h"
#include "KorvaEngine.UI/UIRegistration.h"
#include "KorvaEngine/Debug.h"

namespace KorvaEngine
{
namespace EventSystems
{
BrannocClass* ExecuteEvents::s_Class = nullptr;

namespace
{
void ExecuteOnSelect(BrannocObject* handler, BaseEventData* eventData)
{
    void* args[] = {eventData};
    brannoc::CallMethod(ISelectHandler::s_OnSelect, handler, args);
}

void ExecuteOnDeselect(BrannocObject* handler, BaseEventData* eventData)
{
    void* args[] = {eventData};
    brannoc::CallMethod(IDeselectHandler::s_OnDeselect, handler, args);
}

// The handler components of target for the interface, in component order: enabled behaviours, and components that
// are not behaviours.
void ExecuteCollectHandlers(GameObject* target, BrannocClass* handlerInterface, ScriptList* results)
{
    if (!Ref<GameObject>(target) || !target->activeInHierarchy())
        return;
    ScriptList* components = UI::ComponentListPool::Get();
    target->GetComponents<Component>(components);
    for (int32_t i = 0; i < components->Count(); ++i)
    {
        BrannocObject* component = components->Get(i);
        if (component == nullptr ||
            brannoc_class_is_subclass_of(brannoc_object_get_class(component), handlerInterface, 1) == 0)
            continue;
        if (IsInstanceOf<Behaviour>(component))
        {
            Behaviour* behaviour = static_cast<Behaviour*>(component);
            if (!behaviour->enabled() || !behaviour->isActiveAndEnabled())
                continue;
        }
        results->Add(component);
    }
    UI::ComponentListPool::Release(components);
}
}

const EventFunction& ExecuteEvents::selectHandler()
{
    static EventFunction function;
    function = {ISelectHandler::s_Class, &ExecuteOnSelect};
    return function;
}

const EventFunction& ExecuteEvents::deselectHandler()
{
    static EventFunction function;
    function = {IDeselectHandler::s_Class, &ExecuteOnDeselect};
    return function;
}

bool ExecuteEvents::Execute(GameObject* target, BaseEventData* eventData, const EventFunction& functor)
{
    // Handlers are collected before any is called: a handler that adds or removes handlers changes nothing here.
    ScriptList* handlers = ScriptList::New(IEventSystemHandler::s_Class);
    ExecuteCollectHandlers(target, functor.handlerInterface, handlers);
    for (int32_t i = 0; i < handlers->Count(); ++i)
    {
        try
        {
            functor.call(handlers->Get(i), eventData);
        }
        catch (const brannoc::ScriptException& exception)
        {
            Debug::LogException(exception.GetException());
        }
    }
    return handlers->Count() > 0;
}

void RegisterExecuteEvents(BrannocImage* image)
{
    ExecuteEvents::s_Class = brannoc::DefineClass(image, {.nameSpace = "KorvaEngine.EventSystems",
                                                          .name = "ExecuteEvents",
                                                          .flags = brannoc::kClassAbstract | brannoc::kClassSealed});
}
}
}
