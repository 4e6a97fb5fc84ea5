#pragma once

// Messages from native code on any thread to the scripts of a named game object, delivered once per frame on
// the main thread.
#include <deque>

#include "PlatformDependent/CommonWebPlugin/VariantValue.h"
#include "Runtime/Scripting/Backend/ScriptingTypes.h"
#include "Runtime/Threads/Mutex.h"
#include "Runtime/Threads/Thread.h"

struct WebMessage
{
    WebMessage() {}
    // A null name becomes the empty name.
    WebMessage(const char* objectName, const char* methodName, const VariantValue& value)
        : objectName(objectName), methodName(methodName), value(value)
    {
    }

    SimpleString objectName;
    SimpleString methodName;
    VariantValue value;
};

class WebScripting
{
public:
    // The one queue of the process, made on first use (also under concurrent first calls); never destroyed.
    static WebScripting& Get();

    // Appends copies of the messages in order; any thread.
    void AddSendMessages(int count, const WebMessage* messages);
    // Main thread: delivers every message queued before the pass, then the ones the main thread queues during
    // it; messages other threads queue meanwhile wait for the next pass. The queue lock is not held while scripts
    // run, so a script may wait for a thread that sends.
    void ProcessSendMessages();

private:
    WebScripting() {}
    static WebScripting* Create();
    void Deliver(const WebMessage& message);

    Mutex m_Mutex;
    std::deque<WebMessage> m_Messages;
    // The messages of the running pass, and the thread running it.
    std::deque<WebMessage> m_PassMessages;
    bool m_InPass = false;
    Thread::ThreadID m_PassThread = Thread::ThreadID();
};

// Deepest nesting of array values converted; deeper values become null.
const int kMaxVariantConversionDepth = 10;
ScriptingObject* VariantToScriptingObject(const VariantValue& value);

extern "C" void KorvaSendMessage(const char* objectName, const char* methodName, const char* message);
