#include "Classes/Native/RegisterAllStrippedInternalCalls.h"

#include <array>
#include <utility>

#include "Classes/Native/InternalCallNames.h"
#include "Runtime/Scripting/Backend/ScriptingBackendApi.h"
#include "Runtime/Scripting/Scripting.h"

namespace
{
// Binding of a call whose native side does not exist yet: raises KorvaEngine.KorvaException naming the call.
template<int kIndex>
void MissingBinding()
{
    Scripting::RaiseBrannocException("The internal call %s is not available in this player.",
                                     kInternalCallNames[kIndex]);
}

typedef void (*Binding)();

template<int... kIndices>
constexpr auto MakeBindings(std::integer_sequence<int, kIndices...>)
{
    return std::array<Binding, sizeof...(kIndices)>{&MissingBinding<kIndices>...};
}
}

void RegisterAllStrippedInternalCalls()
{
    static const auto bindings = MakeBindings(std::make_integer_sequence<int, kInternalCallCount>());
    for (int i = 0; i < kInternalCallCount; ++i)
        scripting_add_internal_call(kInternalCallNames[i], reinterpret_cast<const void*>(bindings[(size_t)i]));
}
