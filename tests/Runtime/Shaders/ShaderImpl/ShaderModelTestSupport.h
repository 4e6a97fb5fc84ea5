/*
 * Carries a shader test from text to comparable output. SetUpTestSuite initialises the runtime,
 * SetUp installs a fresh ProbeDevice and permissive capabilities, Build parses text into a Built,
 * and Dump turns the resulting shader into text that a test can compare as a whole. The
 * capabilities, the current device and the parse settings are globals, so tests change them freely
 * between SetUp and TearDown, which puts them back. Names and tags are printed as sorted text
 * because their ids depend on registration order.
 */
#pragma once

// Shared helpers of the shader model tests: a fixture on the recording device with the capabilities restored after
// each test, a capture of console prints and logged errors, building shaders from text, and a readable dump of a
// built shader.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GpuProgramParameters.h"
#include "Runtime/Graphics/RenderBufferManager.h"
#include "Runtime/Shaders/GraphicsCaps.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/ShaderImpl/IntShader.h"
#include "Runtime/Shaders/ShaderImpl/PropertySheet.h"
#include "Runtime/Shaders/ShaderImpl/ShaderBuilder.h"
#include "Runtime/Shaders/ShaderImpl/ShaderErrors.h"
#include "Runtime/Shaders/ShaderImpl/ShaderTags.h"
#include "Runtime/Shaders/ShaderParser/ShaderParser.h"
#include "Runtime/Shaders/ShaderPassContext.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Runtime/Utilities/RegisterRuntimeInitializeAndCleanup.h"
#include "fakes/RecordingGfxDevice.h"

namespace shadermodel
{
// Console prints (joined) and logged messages, kept off the console while alive.
class OutputCapture
{
public:
    // The log hooks are plain functions and reach the object through s_Current, which is therefore
    // set before they are installed. Just one capture may be alive at a time: a second would take
    // over the pointer, and its destructor would unhook the first as well.
    OutputCapture()
    {
        s_Current = this;
        SetLogEntryHandler(Console);
        SetLogFullEntryHook(Logged);
    }
    ~OutputCapture()
    {
        // The hooks go first, then the pointer they use.
        SetLogEntryHandler(nullptr);
        SetLogFullEntryHook(nullptr);
        s_Current = nullptr;
    }
    // A copy would not be the object s_Current points at, and its destructor would end the capture
    // of the first.
    OutputCapture(const OutputCapture&) = delete;
    OutputCapture& operator=(const OutputCapture&) = delete;

    const std::string& Console() const { return m_Console; }
    const std::vector<std::string>& Logged() const { return m_Logged; }
    // Compares whole entries, whereas ConsoleHas looks for a part of the joined prints.
    bool HasLogged(const std::string& text) const
    {
        for (const std::string& entry : m_Logged)
            if (entry == text)
                return true;
        return false;
    }
    bool ConsoleHas(const std::string& text) const { return m_Console.find(text) != std::string::npos; }
    void Clear()
    {
        m_Console.clear();
        m_Logged.clear();
    }

private:
    static bool Console(LogType, const char* format, va_list args)
    {
        if (s_Current != nullptr)
        {
            char text[2048];
            // Prints longer than 2047 characters are cut here; vsnprintf keeps the text
            // terminated.
            std::vsnprintf(text, sizeof(text), format, args);
            s_Current->m_Console += text;
        }
        return false;
    }
    static void Logged(const char* text, int, const char*, int, int, int, int, DebugStringToFileEntryCallback)
    {
        if (s_Current == nullptr)
            return;
        // Trailing newlines are removed so that a test can name the message alone: an entry logged
        // as "text\n" matches HasLogged("text").
        std::string message = text;
        while (!message.empty() && message.back() == '\n')
            message.pop_back();
        s_Current->m_Logged.push_back(message);
    }

    std::string m_Console;
    std::vector<std::string> m_Logged;
    static inline OutputCapture* s_Current = nullptr;
};

// Registers the text if the process has not met it yet. The same text yields the same index, so
// tests can use the result as a map key or compare indices.
inline Vireshold::FastPropertyName Name(const char* text)
{
    Vireshold::FastPropertyName name;
    name.Init(text);
    return name;
}

// The reverse of Name. An index of -1 marks an unset name and prints as a dash, without asking the
// name table.
inline std::string NameText(int index)
{
    if (index == -1)
        return "-";
    Vireshold::FastPropertyName name;
    name.index = index;
    return name.GetName();
}

// Shaders are freed with KORVA_DELETE under the kMemShader label; the default deleter of
// unique_ptr would call plain delete.
struct IntShaderDeleter
{
    void operator()(Vireshold::IntShader* shader) const { KORVA_DELETE(shader, kMemShader); }
};
typedef std::unique_ptr<Vireshold::IntShader, IntShaderDeleter> IntShaderPtr;

// A shader built from text, its parser records and the messages of the build.
struct Built
{
    // Null when the build failed. The records can still be there in that case, so tests check the
    // two separately.
    IntShaderPtr shader;
    std::unique_ptr<Vireshold::ParserShader> records;
    ShaderErrors errors;
    Vireshold::DependencyShaders dependencies;

    // Text, severity and line have to match in one and the same entry; the text is compared in
    // full.
    bool HasMessage(const std::string& message, bool warning, int line) const
    {
        for (const ShaderErrors::ShaderError& e : errors.GetErrors())
            if (e.message.c_str() == message && e.warning == warning && e.line == line)
                return true;
        return false;
    }
    std::string Messages() const
    {
        std::string out;
        for (const ShaderErrors::ShaderError& e : errors.GetErrors())
            out += std::string(e.message.c_str()) + " @" + std::to_string(e.line) + (e.warning ? " (w)" : "") + "; ";
        return out;
    }
};

// Tests pass a fresh Built for each text, since this function does not itself empty the errors and
// dependencies it hands on.
inline void Build(Built& out, const std::string& text, GfxDeviceRenderer renderer = kGfxRendererOpenGLES30)
{
    // ParseShader fills this pointer by reference. Starting from null gives a failed parse a
    // defined result, and the unique_ptr below then takes ownership.
    Vireshold::ParserShader* records = nullptr;
    out.shader.reset(Vireshold::ParseShader(text.data(), text.size(), out.dependencies, false, records, out.errors,
                                            renderer, nullptr));
    out.records.reset(records);
}

// Passes are reference counted and may be shared between shaders, so the holder gives back its
// reference instead of deleting the pass.
struct PassReleaser
{
    void operator()(Vireshold::Pass* pass) const { pass->Release(); }
};
typedef std::unique_ptr<Vireshold::Pass, PassReleaser> PassPtr;

// The first pass of the first sub-shader of the text, made on its own: no support test, no linking.
inline PassPtr MakePass(const std::string& text)
{
    // These messages are dropped on return; a caller learns of a failure from the null result
    // alone.
    ShaderErrors errors;
    std::unique_ptr<Vireshold::ParserShader> records(
        Vireshold::PreParseShader(text.data(), text.size(), kGfxRendererOpenGLES30, errors));
    // Each test guards the next: no records after a failed parse, then no sub-shader, then no pass
    // to take at index 0.
    if (records == nullptr || records->subShaders.empty() || records->subShaders[0]->passes.empty())
        return nullptr;
    const Vireshold::ParserBasePass* base = records->subShaders[0]->passes[0];
    // The type field has to be read before casting, because static_cast does not check that the
    // record really is of the derived kind.
    if (base->passType == Vireshold::ParserBasePass::kPassGrab)
        return PassPtr(Vireshold::Pass::CreateFromParsedPass(*static_cast<const Vireshold::ParserGrabPass*>(base)));
    // Any kind other than grab and normal gives null.
    if (base->passType != Vireshold::ParserBasePass::kPassNormal)
        return nullptr;
    return PassPtr(
        Vireshold::Pass::CreateFromParsedPass(*static_cast<const Vireshold::ParserPass*>(base), errors, nullptr));
}

// Upper case and in name order: tag ids, and the spelling a name keeps, depend on what registered it first.
inline std::string Tags(const Vireshold::ShaderTagMap& tags)
{
    const auto upper = [](int id) {
        std::string text = Vireshold::GetShaderTagName(id).c_str();
        // The cast to unsigned char is needed because toupper is undefined for negative values,
        // which a plain char above 0x7F may have.
        for (char& c : text)
            c = (char)std::toupper((unsigned char)c);
        return text;
    };
    std::vector<std::string> entries;
    for (const auto& tag : tags)
        entries.push_back(upper(tag.first) + "=" + upper(tag.second));
    std::sort(entries.begin(), entries.end());
    std::string out = "{";
    // A size above 1 means that an entry already follows the brace, so the separator goes between
    // entries: {A=B C=D}. An empty map gives {}.
    for (const std::string& entry : entries)
        out += (out.size() > 1 ? " " : "") + entry;
    return out + "}";
}

inline std::string ProgramSources(const Vireshold::Program* program)
{
    std::string out = "[";
    // A null program is allowed and gives [].
    for (int i = 0; program != nullptr && i < program->GetSubProgramCount(); ++i)
    {
        const Vireshold::SubProgram* sub = program->GetSubProgram(i);
        // The cast yields null both for a sub-program without a GPU program and for one of another
        // class. The sub-program's own source text is then printed instead.
        const RecordedGpuProgram* recorded = dynamic_cast<const RecordedGpuProgram*>(sub->GetGpuProgram());
        out += (i > 0 ? " " : "") + (recorded != nullptr ? recorded->source : std::string(sub->GetSource().c_str()));
    }
    return out + "]";
}

// One line per sub-shader and a few per pass: tags, the key-0 device states, programs, texture stages and the
// property names the pass reads.
inline std::string Dump(const Vireshold::IntShader& shader)
{
    std::string out;
    // Shared by all the snprintf calls below. A line over 511 characters is cut, its newline
    // included, so names and tags in test shaders should stay short.
    char line[512];
    for (int s = 0; s < shader.GetSubShaderCount(); ++s)
    {
        const Vireshold::SubShader& sub = shader.GetSubShader(s);
        std::snprintf(line, sizeof(line), "SubShader %d lod=%d passes=%d/%d tags=%s\n", s, sub.GetLOD(),
                      sub.GetValidPassCount(), sub.GetTotalPassCount(), Tags(sub.GetTags()).c_str());
        out += line;
        for (int p = 0; p < sub.GetTotalPassCount(); ++p)
        {
            const Vireshold::Pass& pass = *sub.GetPass(p);
            std::snprintf(line, sizeof(line), "  Pass %d '%s' type=%d tags=%s\n", p, pass.GetName().c_str(),
                          (int)pass.GetPassType(), Tags(pass.GetTags()).c_str());
            out += line;
            // A grab pass is described by its texture name alone; the state, program and stage
            // lines below are skipped for it.
            if (pass.GetPassType() == Vireshold::Pass::kPassGrab)
            {
                out += "    grab=" + NameText(pass.GetGrabTextureName().index) + "\n";
                continue;
            }
            const Vireshold::ShaderState& state = pass.GetState();
            // Without device states there is no entry 0 to read, and the line is left out.
            if (!state.GetDeviceStates().empty())
            {
                const Vireshold::ShaderState::DeviceStates& e = state.GetDeviceStates()[0];
                const GfxBlendState& b = e.blend->sourceState;
                const GfxDepthState& d = e.depth->sourceState;
                const GfxRasterState& r = e.raster->sourceState;
                const GfxStencilState& st = e.stencil->sourceState;
                // After the enable flag the stencil values run function, pass, fail and
                // depth-fail, first for front faces and then, past the slash, for back faces.
                std::snprintf(line, sizeof(line),
                              "    blend=%d,%d,%d,%d,%d,%d mask=%u atest=%d a2m=%d depth=%d,%d cull=%d bias=%d,%g "
                              "stencil=%d %d,%d,%d,%d/%d,%d,%d,%d\n",
                              b.srcBlend, b.dstBlend, b.srcBlendAlpha, b.dstBlendAlpha, b.blendOp, b.blendOpAlpha,
                              b.renderTargetWriteMask, b.alphaTest, b.alphaToMask, d.depthWrite, d.depthFunc,
                              r.cullMode, r.depthBias, r.slopeScaledDepthBias, st.stencilEnable, st.stencilFuncFront,
                              st.stencilPassOpFront, st.stencilFailOpFront, st.stencilZFailOpFront,
                              st.stencilFuncBack, st.stencilPassOpBack, st.stencilFailOpBack, st.stencilZFailOpBack);
                out += line;
            }
            out += "    programs:";
            // Stage 0 is skipped. A stage without a program prints nothing, while a program
            // without sub-programs prints empty brackets, so the two can be told apart.
            for (int stage = 1; stage < kShaderTypeCount; ++stage)
            {
                if (const Vireshold::Program* program = state.GetProgram(stage))
                    out += " " + std::to_string(stage) + "=" + ProgramSources(program);
            }
            out += state.HasUnsupportedProgram() ? " unsupported\n" : "\n";
            for (int t = 0; t < pass.GetTextureBindingCount(); ++t)
            {
                const Vireshold::TextureBinding& binding = pass.GetTextureBindings()[t];
                // The combiners are printed as eight hex digits, so that each byte of the packed
                // descriptor can be read off.
                std::snprintf(line, sizeof(line), "    stage %d %s %08X %08X%s\n", t,
                              NameText(binding.m_TextureName.index).c_str(), binding.m_CombColor, binding.m_CombAlpha,
                              binding.m_HasConstantColor ? " constant" : "");
                out += line;
            }
            // In name order: ordinary ids follow the order in which the process first met the names.
            out += "    names:";
            std::vector<std::string> names;
            for (int name : pass.GetPropertyNames().names)
                names.push_back(NameText(name));
            std::sort(names.begin(), names.end());
            for (const std::string& name : names)
                out += " " + name;
            // The size is the number of value bytes that the listed names take up, not the number
            // of names.
            out += " size=" + std::to_string(pass.GetPropertyNames().valueSize) + "\n";
        }
    }
    return out;
}

// The recording device keeping the last state objects and references it was given; it can also act as a device
// that is not threadable (its shaders are then set on the main thread, recorded).
class ProbeDevice : public RecordingGfxDevice
{
public:
    ProbeDevice() : RecordingGfxDevice(kGfxRendererOpenGLES30) {}

    void SetThreadable(bool threadable) { m_IsThreadable = threadable; }
    // Like the three overrides after it, this keeps the arguments and then calls the base class,
    // so the call still appears in the recording.
    void SetBlendState(const DeviceBlendState* state, float alphaRef) override
    {
        lastBlend = state;
        lastAlphaRef = alphaRef;
        RecordingGfxDevice::SetBlendState(state, alphaRef);
    }
    void SetDepthState(const DeviceDepthState* state) override
    {
        lastDepth = state;
        RecordingGfxDevice::SetDepthState(state);
    }
    void SetRasterState(const DeviceRasterState* state) override
    {
        lastRaster = state;
        RecordingGfxDevice::SetRasterState(state);
    }
    void SetStencilState(const DeviceStencilState* state, int stencilRef) override
    {
        lastStencil = state;
        lastStencilRef = stencilRef;
        RecordingGfxDevice::SetStencilState(state, stencilRef);
    }
    // Does not call the base class: it just records which of the vertex and fragment stages had a
    // program, and the property sheet and context are ignored.
    void SetShadersMainThread(Vireshold::SubProgram* programs[kShaderTypeCount], const Vireshold::PropertySheet*,
                              Vireshold::ShaderPassContext&) override
    {
        Record("SetShadersMainThread", { programs[kShaderVertex] != nullptr ? "vertex" : "none",
                                         programs[kShaderFragment] != nullptr ? "fragment" : "none" });
    }
    // Keeps the value bytes handed over for the vertex stage.
    void SetShadersThreadable(GpuProgram* programs[kShaderTypeCount], const GpuProgramParameters* params[kShaderTypeCount],
                              uint8_t const* const buffers[kShaderTypeCount]) override
    {
        // Cleared first, so that a call without vertex parameters leaves an empty vector and not
        // the bytes of the call before.
        vertexValues.clear();
        // Both pointers are needed, one for the bytes and one for their count. The bytes are
        // copied, so a test can read them after the caller's buffer is gone.
        if (params[kShaderVertex] != nullptr && buffers[kShaderVertex] != nullptr)
            vertexValues.assign(buffers[kShaderVertex], buffers[kShaderVertex] + params[kShaderVertex]->GetValuesSize());
        RecordingGfxDevice::SetShadersThreadable(programs, params, buffers);
    }
    // Names of the recorded calls, in order, limited to the ones listed.
    std::vector<std::string> CallsAmong(const std::vector<std::string>& names) const
    {
        std::vector<std::string> out;
        for (const std::string& call : Calls())
        {
            // The name is the part before the bracket, while the whole call with its arguments is
            // returned. A call without a bracket is compared in full, because substr then takes
            // everything.
            const std::string name = call.substr(0, call.find('('));
            for (const std::string& wanted : names)
                if (name == wanted)
                    out.push_back(call);
        }
        return out;
    }

    // Borrowed pointers, for comparing identity. Null here, and -1 in the two references below,
    // mean that no such call has come yet.
    const DeviceBlendState* lastBlend = nullptr;
    const DeviceDepthState* lastDepth = nullptr;
    const DeviceRasterState* lastRaster = nullptr;
    const DeviceStencilState* lastStencil = nullptr;
    std::vector<uint8_t> vertexValues;
    float lastAlphaRef = -1.0f;
    int lastStencilRef = -1;
};

// The recording device (OpenGL ES 3.0 unless told otherwise) with texture combiners, capabilities that run
// everything, and the parse globals reset after each test.
class ShaderModelTest : public ::testing::Test
{
protected:
    // GoogleTest runs this once per test suite, before the first SetUp. The registered
    // initialisers run before InitVireshold.
    static void SetUpTestSuite()
    {
        RegisterRuntimeInitializeAndCleanup::ExecuteInitializations();
        Vireshold::InitVireshold();
    }
    void SetUp() override
    {
        // Saved before the first flag changes, since TearDown restores this copy. Capabilities not
        // named below keep the values they had.
        m_SavedCaps = gGraphicsCaps;
        gGraphicsCaps.hasRenderToTexture = true;
        gGraphicsCaps.npotRenderTextures = 1;
        gGraphicsCaps.hasGrabPass = true;
        gGraphicsCaps.hasFixedFunction = true;
        gGraphicsCaps.hasBlendColorFactors = true;
        gGraphicsCaps.hasSeparateAlphaBlend = true;
        gGraphicsCaps.hasBlendSubtract = true;
        gGraphicsCaps.hasBlendMinMax = true;
        gGraphicsCaps.hasBlendLogicOps = true;
        // A new device for each test, so recordings and scripted programs do not carry over. It is
        // made ready before it becomes the current one.
        m_Device = new ProbeDevice();
        m_Device->SetTextureCombinersValid(true);
        SetGfxDevice(m_Device);
        m_Context = Vireshold::g_SharedPassContext;
        // A fatal failure in SetUp makes GoogleTest skip the test body, so tests can use m_Context
        // without a check. TearDown still runs.
        ASSERT_NE(m_Context, nullptr);
        Vireshold::g_LastParsedShaderName = "Test/Model";
    }
    void TearDown() override
    {
        Vireshold::g_LastParsedShaderName.clear();
        // SetUp does not touch this setting or the fog mode; they are put back here for the sake
        // of tests that change them.
        Vireshold::g_GlobalAllowShaderStencil = true;
        Vireshold::g_GlobalFogMode = 0;
        // The device is detached before it is deleted, so the global never points at freed memory.
        SetGfxDevice(nullptr);
        delete m_Device;
        gGraphicsCaps = m_SavedCaps;
    }

    // Owned by the fixture: made in SetUp and deleted in TearDown. Tests must not delete it or
    // keep it beyond their own run.
    ProbeDevice* m_Device = nullptr;
    Vireshold::ShaderPassContext* m_Context = nullptr;
    GraphicsCaps m_SavedCaps;
};
}
