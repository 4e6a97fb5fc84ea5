/*
 * Queues messages for scripts and delivers them in passes, turning each tagged value into a
 * managed object on the way. Senders append under the mutex; ProcessSendMessages swaps the waiting
 * batch into m_PassMessages and takes messages out one by one, releasing the lock before each
 * delivery. Deliver finds the target by name, converts the value and sends it. Conversion recurses
 * through VariantToScriptingObject, which counts the nesting of arrays.
 */
#include "PlatformDependent/CommonWebPlugin/WebScripting.h"

#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Graphics/Transform.h"
#include "Runtime/Scripting/Backend/ScriptingBackendApi.h"
#include "Runtime/Scripting/Scripting.h"
#include "Runtime/Scripting/ScriptingManager.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Runtime/Utilities/TestProbe.h"

namespace
{
// Main thread only.
int gConversionDepth = 0;
}

WebScripting* WebScripting::Create()
{
    return new WebScripting();
}

WebScripting& WebScripting::Get()
{
    // A function-local static is made once even when threads race to it.
    static WebScripting* const instance = Create();
    return *instance;
}

void WebScripting::AddSendMessages(int count, const WebMessage* messages)
{
    // Covers both the choice of queue and the whole batch: the pass state cannot change in
    // between, and messages of one call stay next to each other.
    Mutex::AutoLock lock(m_Mutex);
    // The pass's own thread queues into the running pass; others into the next one.
    std::deque<WebMessage>& queue =
        m_InPass && Thread::EqualsCurrentThreadID(m_PassThread) ? m_PassMessages : m_Messages;
    for (int i = 0; i < count; ++i)
        queue.push_back(messages[i]);
}

void WebScripting::ProcessSendMessages()
{
    // Marks the stage in the player's stage-order trace.
    testprobe::Trace("WebScripting::ProcessSendMessages");
    {
        Mutex::AutoLock lock(m_Mutex);
        // A pass started from inside a pass leaves the rest to the running one.
        if (m_InPass || m_Messages.empty())
            return;
        // m_PassMessages is empty here because a pass clears m_InPass only once it has run dry.
        // With A and B waiting, both move over, and a C sent by another thread during the pass
        // lands in the emptied m_Messages.
        m_PassMessages.swap(m_Messages);
        m_InPass = true;
        m_PassThread = Thread::GetCurrentThreadID();
    }

    for (;;)
    {
        // Holds its own copy, since the queue element is popped before delivery and scripts may
        // append to the queue meanwhile.
        WebMessage message;
        {
            Mutex::AutoLock lock(m_Mutex);
            if (m_PassMessages.empty())
            {
                // Cleared under the same lock as the empty test, so no message can slip into the
                // pass queue between the two.
                m_InPass = false;
                return;
            }
            message = m_PassMessages.front();
            m_PassMessages.pop_front();
        }
        Deliver(message);
    }
}

void WebScripting::Deliver(const WebMessage& message)
{
    const char* objectName = message.objectName.CStrOrEmpty();
    const char* methodName = message.methodName.CStrOrEmpty();
    // The name is resolved at delivery, not at sending, so the effects of earlier messages in the
    // pass count.
    Transform* transform = FindActiveTransformWithPath(objectName);
    if (transform == nullptr)
    {
        printf_console("SendMessage: object %s not found!\n", objectName);
        return;
    }
    // A null result, as for kNone, is passed on as the argument; the message is still sent.
    ScriptingObject* argument = VariantToScriptingObject(message.value);
    if (!Scripting::SendScriptingMessage(transform->GetGameObject(), methodName, argument))
        printf_console("SendMessage: object %s does not have receiver for function %s!\n", objectName, methodName);
}

namespace
{
// Picks the conversion by the tag; kNone and unknown tags give null. The string case needs no
// common class and so works without a manager.
ScriptingObject* ConvertVariant(const VariantValue& value)
{
    ScriptingManager* manager = GetScriptingManagerPtr();
    switch (value.type)
    {
        case VariantValue::kInt:
            if (manager == nullptr)
                return nullptr;
            return scripting_value_box(manager->GetCommonClasses().systemInt32, &value.intValue);
        case VariantValue::kFloat:
            if (manager == nullptr)
                return nullptr;
            return scripting_value_box(manager->GetCommonClasses().systemSingle, &value.floatValue);
        case VariantValue::kString:
            return (ScriptingObject*)scripting_string_new(value.stringValue.CStrOrEmpty(), value.stringValue.Length());
        case VariantValue::kArray:
        {
            if (manager == nullptr)
                return nullptr;
            const VariantValue::VariantArray& elements = value.arrayValue;
            ScriptingArray* array =
                scripting_array_new(manager->GetCommonClasses().systemObject, sizeof(ScriptingObject*), elements.Count());
            if (array == nullptr)
                return nullptr;
            for (uint32_t i = 0; i < elements.Count(); ++i)
            {
                // Goes through the counting function, not ConvertVariant, so each level of nesting
                // adds to the depth. An element that converts to null still takes its slot, and
                // the array keeps its length.
                ScriptingObject* element = VariantToScriptingObject(elements[i]);
                *static_cast<ScriptingObject**>(scripting_array_element_ptr(array, i, sizeof(ScriptingObject*))) = element;
            }
            return (ScriptingObject*)array;
        }
        default:
            return nullptr;
    }
}
}

ScriptingObject* VariantToScriptingObject(const VariantValue& value)
{
    // The outermost value has depth 1. With a limit of 10, ten nested arrays convert and the
    // elements of the tenth become null. The decrement runs on both outcomes, which brings the
    // count back to 0 for the next message.
    ++gConversionDepth;
    ScriptingObject* result = gConversionDepth > kMaxVariantConversionDepth ? nullptr : ConvertVariant(value);
    --gConversionDepth;
    return result;
}

extern "C" void KorvaSendMessage(const char* objectName, const char* methodName, const char* message)
{
    // The record copies all three texts, so the caller's buffers are not needed after the call. A
    // null message becomes an empty string value, not a null argument.
    const WebMessage record(objectName, methodName, VariantValue::FromString(message));
    WebScripting::Get().AddSendMessages(1, &record);
}
