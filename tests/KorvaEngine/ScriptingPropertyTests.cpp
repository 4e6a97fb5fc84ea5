// Script strings turned into shader property identifiers, as the material and shader bindings take them.
#include <gtest/gtest.h>

#include "ObjectModelTestSupport.h"
#include "Runtime/Scripting/Backend/ScriptingBackendApi.h"
#include "Runtime/Shaders/ShaderImpl/FastPropertyName.h"

int ScriptingStringToProperty(ICallString name);

namespace
{
TEST(ScriptingPropertyNames, NullIsMinusOneAndTextIsItsInternedName)
{
    InitializeObjectModelTests();
    EXPECT_EQ(-1, ScriptingStringToProperty(ICallString{nullptr}));
    for (const char* name : {"_Color", "_MainTex", "_SomethingNew"})
    {
        Vireshold::FastPropertyName property;
        property.Init(name);
        EXPECT_EQ(property.index, ScriptingStringToProperty(ICallString{scripting_string_new(name)})) << name;
        EXPECT_NE(-1, property.index) << name;
    }
}
}
