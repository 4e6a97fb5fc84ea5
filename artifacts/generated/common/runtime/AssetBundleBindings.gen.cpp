// Internal-call bindings of KorvaEngine.AsyncOperation (asset bundles, resources and text assets join it).
#include "Runtime/Misc/AsyncOperation.h"
#include "Runtime/Scripting/Backend/ScriptingBackendApi.h"
#include "Runtime/Scripting/ScriptingExportUtility.h"

// KorvaEngine.AsyncOperation

// Called by the finalizer only: m_Ptr keeps its value.
void AsyncOperation_CUSTOM_InternalDestroy(ScriptingObjectWithIntPtrField<AsyncOperation> self)
{
    self.GetReference().Release();
}

void Register_KorvaEngine_AsyncOperation_InternalDestroy()
{
    scripting_add_internal_call("KorvaEngine.AsyncOperation::InternalDestroy",
                                (const void*)&AsyncOperation_CUSTOM_InternalDestroy);
}
