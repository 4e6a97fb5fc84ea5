#pragma once

// The entry of script-field serialization: transfers the serializable fields of a script object (the managed
// instance of a script component) through its class's command queue of the transfer's kind.
#include "Runtime/Scripting/Backend/ScriptingTypes.h"

template<bool kSwapEndian>
class StreamedBinaryRead;
template<bool kSwapEndian>
class StreamedBinaryWrite;
class SafeBinaryRead;
class ProxyTransfer;
class RemapPPtrTransfer;
class BrannocScriptCache;

// scriptCache may be null: the queue is then built for this call only.
void TransferScriptingObject(StreamedBinaryRead<false>& transfer, ScriptingObject* instance, ScriptingClass* klass,
                             BrannocScriptCache* scriptCache);
void TransferScriptingObject(StreamedBinaryRead<true>& transfer, ScriptingObject* instance, ScriptingClass* klass,
                             BrannocScriptCache* scriptCache);
void TransferScriptingObject(StreamedBinaryWrite<false>& transfer, ScriptingObject* instance, ScriptingClass* klass,
                             BrannocScriptCache* scriptCache);
void TransferScriptingObject(SafeBinaryRead& transfer, ScriptingObject* instance, ScriptingClass* klass,
                             BrannocScriptCache* scriptCache);
// A null instance describes the class's fields with default values.
void TransferScriptingObject(ProxyTransfer& transfer, ScriptingObject* instance, ScriptingClass* klass,
                             BrannocScriptCache* scriptCache);
void TransferScriptingObject(RemapPPtrTransfer& transfer, ScriptingObject* instance, ScriptingClass* klass,
                             BrannocScriptCache* scriptCache);
