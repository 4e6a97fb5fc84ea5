/*
 * Follows the canvas shaders from built data to draw calls. One test writes the game data to a
 * temporary folder, reads the shaders back and compares them with the texts they were built from.
 * The others run on a device that records its calls: they fill a ScriptMapper, install it in the
 * manager context, where the default UI materials find their shaders, and then check the materials
 * or the calls made by RenderOverlays. Because that context is shared state, those tests clean up
 * in a fixed order: materials, context pointer, shaders, mapper.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>
#include <unistd.h>

#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Camera/RenderManager.h"
#include "Runtime/Graphics/RectTransform.h"
#include "Runtime/Graphics/ScreenManager.h"
#include "Runtime/Misc/PlayerSettings.h"
#include "Runtime/Shaders/GraphicsCaps.h"
#include "Runtime/UI/CanvasManager.h"
#include "Runtime/UI/CanvasRenderer.h"
#include "Runtime/File/AsyncReadManager.h"
#include "Runtime/Serialize/SerializedFile.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/ScriptMapper.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/ShaderImpl/ShaderModelTestSupport.h"
#include "Runtime/UI/Canvas.h"
#include "Runtime/UI/UIVertex.h"
#include "Tools/DataBuilder/DataBuilder.h"
#include "Tools/DataBuilder/DataBuilderRuntime.h"
#include "Tools/DataBuilder/GameData.h"
#include "Tools/DataBuilder/UIShaders.h"

namespace
{
// "mainData" holds both canvas shaders with their texts, and the script mapper lists them by name.
TEST(CanvasDataTest, MainDataListsTheCanvasShaders)
{
    InitializeDataBuilderRuntime();
    InitializeAsyncReadManager();
    // mkdtemp writes the final name over the six X characters, so this has to be a writable array
    // and not a pointer to a literal.
    char name[] = "/tmp/korva_canvasdata_XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    const std::string folder = name;

    // The objects the builder makes stay alive until DestroyObjects at the end. The mapper
    // examined further down is one of them, so the checks on it have to come before that call.
    DataBuilder builder;
    BuildGameData(builder);
    ASSERT_TRUE(builder.WriteFiles(folder));

    SerializedFile* file = new SerializedFile();
    ASSERT_TRUE(file->InitializeRead((folder + "/" + kMainDataFileName).c_str(), ResourceImageGroup(), 7168, 2,
                                     kNoTransferInstructionFlags));
    // Keyed by the object's local ID in the file. The built objects carry the same ID, which is
    // how a text read from disk is later matched with a name known only to the mapper in memory.
    std::map<int64_t, std::string> shaderTexts;
    int64_t mapperID = 0;
    for (const auto& entry : file->GetObjects())
    {
        // The class ID is known without reading the object, so only shaders are read in full. A
        // mapperID still at 0 after the loop means that no script mapper was found.
        const int classID = file->GetClassID(entry.first);
        if (classID == ClassID(ScriptMapper))
            mapperID = entry.first;
        if (classID != ClassID(Shader))
            continue;
        // A new shader serves as the target of ReadObject. Its text is copied into a std::string
        // before the shader is destroyed, so the map keeps no pointer into it.
        Shader* read = static_cast<Shader*>(Object::Produce(ClassID(Shader), 0, kMemBaseObject, kCreateObjectDefault));
        file->ReadObject(entry.first, kCreateObjectDefault, true, nullptr, nullptr, *read);
        shaderTexts[entry.first] = read->GetScript().c_str();
        DestroySingleObject(read);
    }
    // The canvas shaders, and others the main data holds (the render paths' lighting shaders).
    ASSERT_GE(shaderTexts.size(), 2u);
    ASSERT_NE(mapperID, 0);
    // The built mapper names both shaders, each one of those written objects.
    BuiltFile* mainData = builder.FindFile(kMainDataFileName);
    ASSERT_NE(mainData, nullptr);
    // The mapper refers to shaders by instance ID and the file by local ID, and this map joins the
    // two. If a shader with instance ID 12 was written under local ID 5, localIDs[12] is 5, its
    // name then gives 5 in byName, and shaderTexts[5] is the text to compare.
    std::map<int, int64_t> localIDs;
    ScriptMapper* mapper = nullptr;
    for (const WrittenObject& written : mainData->GetObjects())
    {
        // Filled for all written objects before the mapper's entries are resolved, since a shader
        // may come after the mapper in the list. An instance ID that was not written would give 0
        // through operator[], and its text lookup would then find an empty string.
        localIDs[written.object->GetInstanceID()] = written.localID;
        if (written.localID == mapperID)
            mapper = static_cast<ScriptMapper*>(written.object);
    }
    ASSERT_NE(mapper, nullptr);
    std::map<std::string, int64_t> byName;
    for (const auto& entry : mapper->GetShaders().GetObjectToName())
        byName[entry.second.c_str()] = localIDs[entry.first.GetInstanceID()];
    // The two canvas shaders, the three cube-map shaders of the reflection probes, the three GI debug shaders, the
    // three terrain detail shaders, the eight terrain surface shaders and the three tree shaders.
    ASSERT_EQ(byName.size(), 22u);
    for (int i = 0; i < kUIShaderCount; ++i)
    {
        // This has to stop the test when the name is missing, because byName[...] on the next line
        // would otherwise insert the name with ID 0.
        ASSERT_EQ(byName.count(kUIShaderNames[i]), 1u) << kUIShaderNames[i];
        EXPECT_EQ(shaderTexts[byName[kUIShaderNames[i]]], GetUIShaderText(kUIShaderNames[i])) << kUIShaderNames[i];
    }

    file->Release();
    builder.DestroyObjects();
    const std::string command = "rm -rf '" + folder + "'";
    EXPECT_EQ(std::system(command.c_str()), 0);
}

// The canvas shaders parse on the device with their properties and state, and the default UI materials are made
// from them once, hidden and named.
class CanvasShaderTest : public shadermodel::ShaderModelTest
{
protected:
    static void SetUpTestSuite()
    {
        // This function hides the one of the base class, and the test framework calls only this
        // one, so the base setup has to be called by hand.
        InitializeDataBuilderRuntime();
        shadermodel::ShaderModelTest::SetUpTestSuite();
    }
};

TEST_F(CanvasShaderTest, ShadersParseAndDefaultMaterialsAreMadeOnce)
{
    ScriptMapper* mapper =
        static_cast<ScriptMapper*>(Object::Produce(ClassID(ScriptMapper), 0, kMemBaseObject, kCreateObjectDefault));
    // Has to happen before the first request for a default material, which looks for its shader by
    // name through this mapper.
    SetManagerPtrInContext(ManagerContext::kScriptMapper, mapper);
    // Room for two, so kUIShaderCount must not grow past that without this array. The order
    // matters too: index 0 is expected to be the shader of the UI material and index 1 that of the
    // text material.
    Shader* shaders[2] = {};
    for (int i = 0; i < kUIShaderCount; ++i)
    {
        // A new capture for each shader, opened before SetScript because that is where the text is
        // parsed. A message therefore counts against the shader that caused it.
        shadermodel::OutputCapture output;
        shaders[i] = static_cast<Shader*>(Object::Produce(ClassID(Shader), 0, kMemBaseObject, kCreateObjectDefault));
        shaders[i]->SetScript(KorvaStr(GetUIShaderText(kUIShaderNames[i])));
        EXPECT_EQ(output.Console(), "") << kUIShaderNames[i];
        EXPECT_TRUE(output.Logged().empty()) << kUIShaderNames[i];
        ASSERT_NE(shaders[i]->GetParsedShader(), nullptr);
        EXPECT_STREQ(shaders[i]->GetName(), kUIShaderNames[i]);
        const Vireshold::IntShader& parsed = *shaders[i]->GetParsedShader();
        ASSERT_EQ(parsed.GetSubShaderCount(), 1);
        EXPECT_EQ(parsed.GetSubShader(0).GetTotalPassCount(), 1);
        mapper->AddShader(shaders[i]);
    }

    Korva::Material* ui = UI::GetDefaultUIMaterial();
    Korva::Material* text = UI::GetDefaultUITextMaterial();
    ASSERT_NE(ui, nullptr);
    ASSERT_NE(text, nullptr);
    // A second request has to give the same pointer: the material is kept after the first call and
    // shared by its users, so destroying it once below is enough.
    EXPECT_EQ(UI::GetDefaultUIMaterial(), ui);
    EXPECT_EQ(UI::GetDefaultUITextMaterial(), text);
    EXPECT_STREQ(ui->GetName(), "Default UI Material");
    EXPECT_STREQ(text->GetName(), "Default Text Material");
    EXPECT_EQ(ui->GetHideFlags(), 61);
    EXPECT_EQ(text->GetHideFlags(), 61);
    EXPECT_EQ(ui->GetShader(), shaders[0]);
    EXPECT_EQ(text->GetShader(), shaders[1]);
    const struct
    {
        const char* name;
        float value;
    } defaults[] = {{"_StencilComp", 8}, {"_Stencil", 0}, {"_StencilOp", 0}, {"_StencilWriteMask", 255},
                    {"_StencilReadMask", 255}, {"_ColorMask", 15}};
    for (const auto& d : defaults)
    {
        EXPECT_TRUE(ui->HasProperty(shadermodel::Name(d.name))) << d.name;
        EXPECT_EQ(ui->GetFloat(shadermodel::Name(d.name)), d.value) << d.name;
        EXPECT_EQ(text->GetFloat(shadermodel::Name(d.name)), d.value) << d.name;
    }
    EXPECT_TRUE(ui->HasProperty(shadermodel::Name("_MainTex")));

    // The materials go first because they still refer to the shaders. The context pointer is
    // cleared next, so that nothing can reach the mapper through it while the shaders and the
    // mapper itself are destroyed.
    DestroySingleObject(ui);
    DestroySingleObject(text);
    SetManagerPtrInContext(ManagerContext::kScriptMapper, nullptr);
    for (Shader* shader : shaders)
        DestroySingleObject(shader);
    DestroySingleObject(mapper);
    // Without the shaders there is no default material, and that is said.
    shadermodel::OutputCapture output;
    // The material made earlier has been destroyed by now, so a null result also shows that the
    // getter does not hand out its old pointer but looks for the shader again.
    EXPECT_EQ(UI::GetDefaultUIMaterial(), nullptr);
    EXPECT_TRUE(output.HasLogged("The shader \"UI/Default\" of the default UI material was not found"));
}
}

namespace
{
// An overlay canvas with A, a nested canvas holding C, then B, all over one another with the default UI material:
// the overlay pass draws A, the nested canvas at its placeholder's place, then B, between sRGB writes switched off.
TEST_F(CanvasShaderTest, OverlayPassDrawsNestedCanvasesInPlace)
{
    ScriptMapper* mapper =
        static_cast<ScriptMapper*>(Object::Produce(ClassID(ScriptMapper), 0, kMemBaseObject, kCreateObjectDefault));
    SetManagerPtrInContext(ManagerContext::kScriptMapper, mapper);
    std::vector<Shader*> shaders;
    for (int i = 0; i < kUIShaderCount; ++i)
    {
        Shader* shader = static_cast<Shader*>(Object::Produce(ClassID(Shader), 0, kMemBaseObject, kCreateObjectDefault));
        shader->SetScript(KorvaStr(GetUIShaderText(kUIShaderNames[i])));
        mapper->AddShader(shader);
        shaders.push_back(shader);
    }
    InitScreenManager();
    GetScreenManager().SetScreen(256, 256, 60);
    GetRenderManager().SetWindowRect(Rectf(0.0f, 0.0f, 256.0f, 256.0f));

    // Created inactive, so that the render mode is already set when Activate() brings the canvas
    // to life.
    Korva::GameObject& root = CreateGameObjectWithHideFlags("Overlay", false, 0, "RectTransform", "Canvas", nullptr);
    UI::Canvas* canvas = root.QueryComponent<UI::Canvas>();
    canvas->SetRenderMode(UI::Canvas::kRenderModeScreenSpaceOverlay);
    root.Activate();
    Korva::Material* material = UI::GetDefaultUIMaterial();
    ASSERT_NE(material, nullptr);
    UI::UIVertex quad[4] = {};
    // A square of 120 by 120 around the origin, walked corner by corner. A, C and B all use it, so
    // each covers the others completely and their order cannot be changed without changing the
    // picture.
    const Vector3f corners[] = {Vector3f(-60, -60, 0), Vector3f(-60, 60, 0), Vector3f(60, 60, 0), Vector3f(60, -60, 0)};
    for (int i = 0; i < 4; ++i)
    {
        quad[i].position = corners[i];
        quad[i].color = ColorRGBA32(255, 255, 255, 255);
    }
    const auto addRenderer = [&](const char* name, Korva::GameObject& parent) {
        Korva::GameObject& object =
            CreateGameObjectWithHideFlags(name, true, 0, "RectTransform", "CanvasRenderer", nullptr);
        object.QueryComponentTransform()->SetParent(parent.QueryComponentTransform());
        UI::CanvasRenderer* renderer = object.QueryComponent<UI::CanvasRenderer>();
        renderer->SetVertices(quad, 4);
        renderer->SetMaterial(material, nullptr);
        return renderer;
    };
    // The order of these calls is the order of the children under the root, and that gives the
    // depth: A, then the nested canvas, then B. Moving a call changes the draw order checked
    // below.
    addRenderer("A", root);
    Korva::GameObject& nestedObject =
        CreateGameObjectWithHideFlags("Nested", true, 0, "RectTransform", "Canvas", nullptr);
    nestedObject.QueryComponentTransform()->SetParent(root.QueryComponentTransform());
    UI::Canvas* nested = nestedObject.QueryComponent<UI::Canvas>();
    addRenderer("C", nestedObject);
    addRenderer("B", root);
    ASSERT_EQ(nested->GetParentCanvas(), canvas);

    // Drops the calls recorded during setup, so that the list holds just those of the overlay
    // pass.
    m_Device->ClearCalls();
    UI::GetCanvasManager()->RenderOverlays();
    // Each call is cut down to its name, with "+" added when its text contains "true". A
    // SetSRGBWrite call that switches writes on becomes "SetSRGBWrite+", and one that switches
    // them off stays "SetSRGBWrite". Comparing rfind(prefix, 0) with 0 matches at the start of the
    // text only.
    std::vector<std::string> pass;
    for (const std::string& call : m_Device->Calls())
        if (call.rfind("DrawBuffers", 0) == 0 || call.rfind("SetSRGBWrite", 0) == 0 || call.rfind("SetViewport", 0) == 0)
            pass.push_back(call.substr(0, call.find('(')) + (call.find("true") != std::string::npos ? "+" : ""));
    // The three draws are A, C and B. Neither SetSRGBWrite has a "+", so writes are switched off
    // before the draws as well as after them.
    EXPECT_EQ(pass, (std::vector<std::string>{"SetViewport", "SetSRGBWrite", "DrawBuffers", "DrawBuffers",
                                              "DrawBuffers", "SetSRGBWrite"}));
    // In linear space sRGB writes are on for the whole listed canvas, nested canvas included, and off after.
    PlayerSettings* settings = static_cast<PlayerSettings*>(
        Object::Produce(ClassID(PlayerSettings), 0, kMemBaseObject, kCreateObjectDefault));
    SetManagerPtrInContext(ManagerContext::kPlayerSettings, settings);
    // The capabilities are global to the process, so the old value is kept and put back after the
    // second pass. Otherwise later tests would run with the changed one.
    const bool savedSRGB = gGraphicsCaps.hasSRGBReadWrite;
    gGraphicsCaps.hasSRGBReadWrite = true;
    settings->m_ActiveColorSpace = 1;
    m_Device->ClearCalls();
    UI::GetCanvasManager()->RenderOverlays();
    std::vector<std::string> linearPass;
    for (const std::string& call : m_Device->Calls())
        if (call.rfind("DrawBuffers", 0) == 0 || call.rfind("SetSRGBWrite", 0) == 0)
            linearPass.push_back(call.substr(0, call.find('(')) + (call.find("true") != std::string::npos ? "+" : ""));
    // A single on and off pair encloses all three draws. If the nested canvas switched the state
    // itself, extra SetSRGBWrite entries would appear between them.
    EXPECT_EQ(linearPass, (std::vector<std::string>{"SetSRGBWrite+", "DrawBuffers", "DrawBuffers", "DrawBuffers",
                                                    "SetSRGBWrite"}));
    gGraphicsCaps.hasSRGBReadWrite = savedSRGB;
    SetManagerPtrInContext(ManagerContext::kPlayerSettings, nullptr);
    DestroySingleObject(settings);

    Vireshold::FastPropertyName zTest = shadermodel::Name("korva_GUIZTestMode");
    EXPECT_EQ(Vireshold::g_SharedPassContext->m_Properties.GetFloatsMap().at(zTest), 8.0f);
    // The root holds A, the placeholder and B, in that order of depth; the nested canvas C.
    ASSERT_EQ(canvas->GetBatchOutputs().size(), 1u);
    const UI::BatchOutput& output = canvas->GetBatchOutputs().begin()->second;
    ASSERT_EQ(output.GetBatchCount(), 3u);
    // A set flag marks a batch that only holds the place of a nested canvas. The root's three
    // batches are therefore two real draws, A and B, and one placeholder, and C's single batch in
    // the nested canvas brings the pass to the three draws counted above.
    EXPECT_FALSE(output.nestedFlags[0]);
    EXPECT_TRUE(output.nestedFlags[1]);
    EXPECT_FALSE(output.nestedFlags[2]);
    EXPECT_EQ(nested->GetBatchOutputs().begin()->second.GetBatchCount(), 1u);

    // The canvas tree goes before the material, because its renderers still use it. The shaders
    // follow the material for the same reason, and the mapper that lists them goes last.
    DestroyObjectHighLevel(&root);
    DestroySingleObject(material);
    SetManagerPtrInContext(ManagerContext::kScriptMapper, nullptr);
    for (Shader* shader : shaders)
        DestroySingleObject(shader);
    DestroySingleObject(mapper);
}
}
