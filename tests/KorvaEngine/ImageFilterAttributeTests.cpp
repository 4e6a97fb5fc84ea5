// The image-filter attributes of "KorvaEngine.dll": an OnRenderImage carrying them lands where they say.
#include <gtest/gtest.h>

#include <string>

#include "KorvaEngine/Attributes.h"
#include "KorvaEngine/Camera.h"
#include "KorvaEngine/GameObject.h"
#include "ObjectModelTestSupport.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/ImageFilters.h"
#include "Runtime/Scripting/Scripting.h"
#include "Runtime/Scripting/ScriptingManager.h"

namespace
{
// Game.OpaqueFilter: OnRenderImage with ImageEffectOpaque; Game.ToLDRFilter: with ImageEffectTransformsToLDR;
// Game.PlainFilter: without either.
BrannocClass* gOpaqueFilter;
// The classes are filled in by RegisterFilterClasses while the fixture's game assembly is being
// registered; the test reads them afterwards.
BrannocClass* gToLDRFilter;
BrannocClass* gPlainFilter;

// The image is never processed here. The test looks at where the camera lists the filter, so the
// method just has to exist with the right name and parameters.
BrannocObject* FilterOnRenderImage(BrannocObject*, void**)
{
    return nullptr;
}

// Looks in the image that holds the engine's script base class, so the attribute found is the
// engine's own and not one defined by the test.
BrannocClass* EngineAttribute(const char* name)
{
    return brannoc_class_from_name(brannoc_class_get_image(KorvaEngine::DizeVevozidez::s_Class), "KorvaEngine", name);
}

// Builds a script class whose OnRenderImage takes two render textures, a source and a destination.
// The attribute goes on the method, not on the class; a null name leaves the method without one.
BrannocClass* FilterClass(BrannocImage* image, const char* name, const char* attribute)
{
    BrannocClass* klass =
        brannoc::DefineClass(image, {.nameSpace = "Game", .name = name, .parent = KorvaEngine::DizeVevozidez::s_Class});
    BrannocType* renderTexture = brannoc_class_get_type(KorvaEngine::RenderTexture::s_Class);
    BrannocMethod* method = brannoc::AddMethod(
        klass, {.name = "OnRenderImage", .thunk = &FilterOnRenderImage, .parameters = {renderTexture, renderTexture}});
    if (attribute != nullptr)
        brannoc::AddAttribute(method, EngineAttribute(attribute));
    return klass;
}

void RegisterFilterClasses(BrannocImage* image)
{
    gOpaqueFilter = FilterClass(image, "OpaqueFilter", "ImageEffectOpaque");
    gToLDRFilter = FilterClass(image, "ToLDRFilter", "ImageEffectTransformsToLDR");
    gPlainFilter = FilterClass(image, "PlainFilter", nullptr);
}

// The initialiser runs before main, so the hook is in place before a fixture sets up its
// assemblies. The constant exists just to make that assignment happen.
const bool gRegistered = [] {
    gRegisterMoreGameClasses = &RegisterFilterClasses;
    return true;
}();

BrannocObject* TypeOf(BrannocClass* klass)
{
    return brannoc_type_get_object(brannoc_class_get_type(klass));
}

class ImageFilterAttributes : public ObjectScriptTest
{
};

TEST_F(ImageFilterAttributes, TheEngineAssemblyHasBothAndTheHookReadsThem)
{
    ASSERT_NE(nullptr, EngineAttribute("ImageEffectOpaque"));
    ASSERT_NE(nullptr, EngineAttribute("ImageEffectTransformsToLDR"));
    EXPECT_NE(nullptr, GetCommonScriptingClasses().imageEffectOpaque);
    EXPECT_NE(nullptr, GetCommonScriptingClasses().imageEffectTransformsToLDR);

    struct Case
    {
        BrannocClass** klass;
        bool afterOpaque;
        bool transformsToLDR;
    };
    // The opaque attribute decides the list and the other one just sets a flag: the LDR filter is
    // expected among the final filters, next to the plain one.
    const Case cases[] = {{&gOpaqueFilter, true, false}, {&gToLDRFilter, false, true}, {&gPlainFilter, false, false}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(brannoc_class_get_name(*c.klass));
        KorvaEngine::Ref<KorvaEngine::GameObject> holder = KorvaEngine::GameObject::New("Filtered");
        KorvaEngine::Ref<KorvaEngine::Component> camera = holder->AddComponent(TypeOf(KorvaEngine::Camera::s_Class));
        ASSERT_TRUE(camera.Get() != nullptr);
        ASSERT_TRUE(holder->AddComponent(TypeOf(*c.klass)).Get() != nullptr);
        // The script-side camera is a wrapper; its cached pointer leads to the engine's own
        // ::Camera, which keeps the filter lists.
        ScriptingObject* wrapper = reinterpret_cast<ScriptingObject*>(camera.Get());
        ::Camera* native = static_cast<::Camera*>(Scripting::GetCachedPtrFromScriptingWrapper(wrapper));
        ASSERT_NE(nullptr, native);
        const ImageFilters& filters = native->GetImageFilters();
        const ImageFilters::Filters& list = c.afterOpaque ? filters.GetAfterOpaqueFilters() : filters.GetFinalFilters();
        // The size is checked with an ASSERT because the next lines index the first element.
        ASSERT_EQ(1u, list.size());
        EXPECT_EQ(c.afterOpaque, list[0].afterOpaque);
        EXPECT_EQ(c.transformsToLDR, list[0].transformsToLDR);
        // The other list must be empty, so a filter entered in both would be caught.
        EXPECT_TRUE((c.afterOpaque ? filters.GetFinalFilters() : filters.GetAfterOpaqueFilters()).empty());
    }
}
}
