// Internal-call bindings of KorvaEngine.WWW: m_Ptr holds the engine's request with the script's reference.
#include <string>

#include "Runtime/BaseClasses/ObjectDefines.h"
#include "Runtime/Export/WWW.h"
#include "Runtime/Graphics/ImageConversion.h"
#include "Runtime/Graphics/Texture2D.h"
#include "Runtime/Scripting/Backend/ScriptingBackendApi.h"
#include "Runtime/Scripting/Scripting.h"
#include "Runtime/Scripting/ScriptingExportUtility.h"
#include "Runtime/Utilities/LogAssert.h"

namespace
{
// Lets script code start an engine web request, read its error or texture, and end it. InitWWW
// creates the request and stores its pointer in the script object, the getters read it from there,
// and DestroyWWW clears the pointer and gives up the reference. A null pointer therefore means
// disposed, which the getters turn into a script exception. The functions at the end bind each of
// these to its script method name.
const char kWWWDisposedMessage[] = "WWW class has already been disposed.";

// A null script string becomes an empty KorvaStr, so a null header key or value still takes its
// place in the pair.
KorvaStr WWWBindingString(ScriptingString* string)
{
    return string != nullptr ? KorvaStr(scripting_cpp_string_for(string).c_str()) : KorvaStr();
}
}

void WWW_CUSTOM_InitWWW(ScriptingObjectWithIntPtrField<WWW> self, ICallString url, ScriptingArray* postData,
                        ScriptingArray* headers)
{
    const std::string cppUrl = url.AsUTF8();
    // Ordered by key, a later key replacing an earlier one; an odd last element is ignored. Header text with CR,
    // LF or NUL is dropped by WWW::Create.
    WWW::Headers headerMap;
    if (headers != nullptr)
    {
        const size_t length = scripting_array_length(headers);
        // Written as i + 1 < length because length is unsigned: length - 1 would wrap for an empty
        // array.
        for (size_t i = 0; i + 1 < length; i += 2)
            headerMap[WWWBindingString(Scripting::GetScriptingArrayStringElementNoRefImpl(headers, i))] =
                WWWBindingString(Scripting::GetScriptingArrayStringElementNoRefImpl(headers, i + 1));
    }
    const void* data = nullptr;
    // Without post data the request gets a null pointer and length -1, while an empty array gives
    // length 0, so the two cases stay distinct.
    int dataLength = -1;
    if (postData != nullptr)
    {
        dataLength = (int)scripting_array_length(postData);
        data = scripting_array_element_ptr(postData, 0, 1);
    }
    WWW* request = WWW::Create(cppUrl.c_str(), data, dataLength, headerMap, true, false, Hash128(), 0);
    self.SetPtr(request);
}

void WWW_CUSTOM_DestroyWWW(ScriptingObjectWithIntPtrField<WWW> self, uint8_t cancel)
{
    WWW* request = self.GetPtr();
    // Cleared before the release, so a second destroy returns quietly and a later getter raises
    // the disposed exception instead of using a released request.
    self.SetPtr(nullptr);
    if (request == nullptr)
        return;
    // Cancel has to come first, as Release may drop the last reference.
    if (cancel != 0)
        request->Cancel();
    request->Release();
}

ScriptingString* WWW_Get_Custom_PropError(ScriptingObjectWithIntPtrField<WWW> self)
{
    WWW* request = self.GetPtr();
    if (request == nullptr)
        Scripting::RaiseNullException("%s", kWWWDisposedMessage);
    const char* error = request->GetError();
    // No error reaches the script as null, not as an empty string.
    return error != nullptr ? scripting_string_new(error) : nullptr;
}

ScriptingObject* WWW_CUSTOM_GetTexture(ScriptingObjectWithIntPtrField<WWW> self, uint8_t markNonReadable)
{
    WWW* request = self.GetPtr();
    if (request == nullptr)
        Scripting::RaiseNullException("%s", kWWWDisposedMessage);
    // Checked before the texture is created, so this early return leaves no unused object behind.
    if (request->GetType() == WWW::kTypeCachedBundleRequest)
    {
        DebugStringToFile("WWWCached data can only be accessed using the assetBundle property!", 0, "", 216, kError);
        return nullptr;
    }
    Texture2D* texture = CreateObjectFromCode<Texture2D>();
    if (self.GetReference().HasDownloadedOrMayBlock())
    {
        LoadMemoryBufferIntoTexture(*texture, self.GetReference().GetData(), self.GetReference().GetSize(), 0,
                                    markNonReadable != 0);
        // The second flag is static: one such download turns screen reading off for more than this
        // texture, and nothing here turns it on again.
        if (self.GetReference().GetSecurityPolicy() != WWW::kSecurityPolicyAllowed)
        {
            texture->SetReadAllowed(false);
            Texture2D::s_ScreenReadAllowed = false;
        }
    }
    else
        LoadMemoryBufferIntoTexture(*texture, nullptr, 0, 0, markNonReadable != 0);
    return Scripting::ScriptingWrapperFor(texture);
}

void Register_KorvaEngine_WWW_InitWWW()
{
    // The cast drops the function's type, so the script declaration must match its name and
    // parameters by hand.
    scripting_add_internal_call("KorvaEngine.WWW::InitWWW", (const void*)&WWW_CUSTOM_InitWWW);
}

void Register_KorvaEngine_WWW_DestroyWWW()
{
    scripting_add_internal_call("KorvaEngine.WWW::DestroyWWW", (const void*)&WWW_CUSTOM_DestroyWWW);
}

void Register_KorvaEngine_WWW_get_error()
{
    scripting_add_internal_call("KorvaEngine.WWW::get_error", (const void*)&WWW_Get_Custom_PropError);
}

void Register_KorvaEngine_WWW_GetTexture()
{
    scripting_add_internal_call("KorvaEngine.WWW::GetTexture", (const void*)&WWW_CUSTOM_GetTexture);
}
