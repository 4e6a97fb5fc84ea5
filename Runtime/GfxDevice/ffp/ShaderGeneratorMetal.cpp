/*
 * Turns a fixed-function State into Metal shader text, and describes the uniform blocks of that
 * text to the runtime. The Append functions each add a piece to one growing string, choosing lines
 * by the state's flags, light types, texture stages and combiner words, so features that are off
 * add no statements. Two member tables drive both the uniform structs in the text and the byte
 * offsets registered by FillProgramParams, which takes no state because both layouts are the same
 * for every state. The vertex and fragment halves can be built together or alone, and they meet in
 * the interpolated struct that each declares for itself.
 */
#include "Runtime/GfxDevice/ffp/ShaderGeneratorMetal.h"

#include <string>

#include "Runtime/GfxDevice/BuiltinShaderParams.h"
#include "Runtime/GfxDevice/GpuProgramParameters.h"
#include "Runtime/Shaders/ShaderImpl/FastPropertyName.h"
#include "Runtime/Shaders/ShaderImpl/TextureCombiner.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Runtime/Utilities/TextUtilities.h"

// Named, not anonymous: the OpenGL ES generator may share this file's unity batch.
namespace ffpmetal
{
using ffp::State;

// One entry of a uniform block. Its position in the table fixes its byte offset, while builtin
// only selects which engine value is bound there, so the two orders are independent. The name
// pointers refer to string literals, which outlive any copy of a table.
struct UniformMember
{
    // Only float4x4 and float4 appear in the tables; AddMembers relies on that when it advances by
    // 64 or 16 bytes without padding.
    const char* type;
    const char* name;
    // Matrices are stored as -1 - index so that index 0 is still negative: 0 becomes -1, 1 becomes
    // -2, and the same expression applied again restores the index.
    int builtin; // vector index, or -1 - instance matrix index
};

// The vertex block: three matrices, then 45 vectors (912 bytes).
std::vector<UniformMember> VertexMembers()
{
    // Order matters from here to the end of the function. Inserting or moving an entry shifts the
    // offset of everything behind it, in the generated struct and in the registered parameters
    // alike, and the total must stay in step with the size set in ResetWithBuffer.
    std::vector<UniformMember> members = { { "float4x4", "mvp", -1 - kShaderInstanceMatMVP },
                                           { "float4x4", "mv", -1 - kShaderInstanceMatMV },
                                           { "float4x4", "normalMatrix", -1 - kShaderInstanceMatNormalMatrix } };
    static const char* const kST[] = { "textureST0", "textureST1", "textureST2", "textureST3" };
    for (int i = 0; i < 4; ++i)
        members.push_back({ "float4", kST[i], 160 + i });
    const UniformMember fixed[] = { { "float4", "fogColor", 170 },     { "float4", "fogParams", 171 },
                                    { "float4", "lightmodel_ambient", 32 }, { "float4", "ff_color", 155 },
                                    { "float4", "mat_ambient", 165 },  { "float4", "mat_diffuse", 166 },
                                    { "float4", "mat_specular", 167 }, { "float4", "mat_shininess", 168 },
                                    { "float4", "mat_emission", 164 } };
    members.insert(members.end(), std::begin(fixed), std::end(fixed));
    static const char* const kDiffuse[] = { "light0Diffuse", "light1Diffuse", "light2Diffuse", "light3Diffuse",
                                            "light4Diffuse", "light5Diffuse", "light6Diffuse", "light7Diffuse" };
    static const char* const kPosition[] = { "light0Position", "light1Position", "light2Position", "light3Position",
                                             "light4Position", "light5Position", "light6Position", "light7Position" };
    static const char* const kSpot[] = { "light0SpotDirection", "light1SpotDirection", "light2SpotDirection",
                                         "light3SpotDirection", "light4SpotDirection", "light5SpotDirection",
                                         "light6SpotDirection", "light7SpotDirection" };
    static const char* const kAtten[] = { "light0Atten", "light1Atten", "light2Atten", "light3Atten",
                                          "light4Atten", "light5Atten", "light6Atten", "light7Atten" };
    // Light values are grouped by kind, not by light: eight diffuse colours, then eight positions,
    // spot directions and attenuations. All eight lights are present whatever the state's light
    // count is, which keeps the layout constant.
    for (int i = 0; i < 8; ++i)
        members.push_back({ "float4", kDiffuse[i], 172 + i });
    for (int i = 0; i < 8; ++i)
        members.push_back({ "float4", kPosition[i], 8 + i });
    for (int i = 0; i < 8; ++i)
        members.push_back({ "float4", kSpot[i], 16 + i });
    for (int i = 0; i < 8; ++i)
        members.push_back({ "float4", kAtten[i], 24 + i });
    return members;
}

// The count of 5 is written out by hand where this table is used, in AppendFragmentBody and
// FillProgramParams, so a new entry needs both places changed.
const UniformMember kFragmentMembers[] = { { "float4", "textureEnvColor0", 156 },
                                           { "float4", "textureEnvColor1", 157 },
                                           { "float4", "textureEnvColor2", 158 },
                                           { "float4", "textureEnvColor3", 159 },
                                           { "float4", "alphaTestReference", 169 } };

std::string N(int value)
{
    return std::to_string(value);
}

// Clamps to kMaxStages, so that loops over stages stay within the four textureST and
// textureEnvColor names that the uniform blocks offer.
int StageCount(const State& s)
{
    return s.texUnitCount < (int)ffp::kMaxStages ? (int)s.texUnitCount : (int)ffp::kMaxStages;
}

// One bit per stage: a mask of 5 marks stages 0 and 2 as cube maps.
bool Cube(const State& s, int i)
{
    return (s.texUnitCube & (1 << i)) != 0;
}

const char* CoordType(const State& s, int i)
{
    return Cube(s, i) ? "float3" : "float2";
}

// False only when lighting is on and neither colour material flag is set, since the material
// uniforms then supply every colour. With lighting off it is true, which the unlit branch of
// AppendVertexBody needs because it copies vertexColor straight to the output.
bool NeedsVertexColor(const State& s)
{
    return !((s.flags & ffp::kFlagLighting) != 0 &&
             (s.flags & (ffp::kFlagColorMaterialAmbientDiffuse | ffp::kFlagColorMaterialEmission)) == 0);
}

// Narrower than NeedsVertexColor: when the mesh has no colours, vertexColor is still declared but
// is read from the ff_color uniform, so no attribute slot is taken.
bool HasColorAttribute(const State& s)
{
    return NeedsVertexColor(s) && (s.flags & ffp::kFlagNoVertexColor) == 0;
}

bool HasNormal(const State& s)
{
    return (s.flags & ffp::kFlagHasNormal) != 0;
}

bool Fog(const State& s)
{
    return s.fogMode > 0;
}

// Writes the struct from the same table that AddMembers walks, which is what keeps the shader's
// layout and the registered offsets equal.
void AppendUniformBlock(std::string& t, const char* name, const UniformMember* members, size_t count)
{
    t += "struct ";
    t += name;
    t += "\n{\n";
    for (size_t i = 0; i < count; ++i)
        t += std::string("\t") + members[i].type + "\t" + members[i].name + ";\n";
    t += "};\n";
}

// The signatures are kept as constants because each is emitted twice, once as a prototype and once
// as the head of the definition.
const char* const kDirectionHead = "float3 direction(float4 from, float4 to)";
const char* const kLightingHead =
    "float3 computeLighting(LightSourceParameters light, float3 dirToLight, float3 eyeNormal, MaterialParameters mat)";
const char* const kDirHead = "float3 computeDirLight(LightSourceParameters light, float3 eyeNormal, MaterialParameters mat)";
const char* const kPointHead =
    "float3 computePointLight(LightSourceParameters light, float4 eyePosition, float3 eyeNormal, MaterialParameters mat)";
const char* const kSpotHead =
    "float3 computeSpotLight(LightSourceParameters light, float4 eyePosition, float3 eyeNormal, MaterialParameters mat)";

void AppendLightingFunctions(std::string& t, const State& s)
{
    for (const char* head : { kDirectionHead, kLightingHead, kDirHead, kPointHead, kSpotHead })
        t += std::string(head) + ";\n";
    // Homogeneous difference: with both w at 1 it is to minus from, and with to.w at 0 it reduces
    // to to.xyz scaled by from.w, a pure direction. The result is not normalized.
    t += std::string(kDirectionHead) + "{\n\treturn (to.xyz * from.w - from.xyz * to.w);\n}\n\n";
    t += std::string(kLightingHead) + "{\n";
    t += "\tfloat NdotL = max(dot(eyeNormal, dirToLight), 0.0);\n";
    t += "\tfloat3 color = NdotL * mat.diffuse.rgb * light.diffuse.rgb;\n";
    // The flag is resolved while generating, so shaders without specular carry no pow call. The
    // half vector uses a fixed view direction of +Z in eye space instead of the direction to each
    // vertex. The highlight is added into the same colour as the diffuse term.
    if ((s.flags & ffp::kFlagSeparateSpecular) != 0)
    {
        t += "\tif (NdotL > 0.0)\n\t{\n";
        t += "\t\tfloat3 h = normalize(dirToLight + float3(0.0, 0.0, 1.0));\n";
        t += "\t\tfloat HdotN = max(dot(eyeNormal, h), 0.0);\n";
        t += "\t\tcolor += pow(HdotN, mat.shininess) * mat.specular.rgb * light.diffuse.rgb;\n";
        t += "    }\n";
    }
    t += "\treturn color;\n}\n\n";
    t += std::string(kDirHead) + "{\n";
    // The position is used as the direction to the light and is not normalized here, so it has to
    // arrive with unit length.
    t += "    float3 dirToLight = light.position.xyz;\n";
    t += "    return clamp(computeLighting(light, dirToLight, eyeNormal, mat), 0.0, 1.0);\n";
    t += "}\n\n";
    // Shared by point and spot lights. The squared distance must be taken before dirToLight is
    // normalized, as attenuation depends on it: with atten.z of 0.25 and a distance of 2, att is 1
    // / (1 + 0.25 * 4) = 0.5.
    const char* const pointBody = "    float3 dirToLight = direction(eyePosition, light.position);\n"
                                  "    float distSqr = dot(dirToLight, dirToLight);\n"
                                  "    float att = 1.0 / (1.0 + light.atten.z * distSqr);\n"
                                  "    dirToLight *= rsqrt(distSqr);\n";
    t += std::string(kPointHead) + "{\n" + pointBody;
    t += "    return clamp(att * computeLighting(light, dirToLight, eyeNormal, mat), 0.0, 1.0);\n";
    t += "}\n\n";
    t += std::string(kSpotHead) + "{\n" + pointBody;
    // The spot direction is compared with the vector towards the light, so it must point from the
    // lit scene back to the light. The cone falls off linearly in the cosine: with atten.x 0.5 and
    // atten.y 4, a rho of 0.625 gives 0.5, and anything from 0.75 up gives 1.
    t += "    float rho = max(dot(dirToLight, light.spotDirection), 0.0);\n";
    t += "    float spotAtt = (rho - light.atten.x) * light.atten.y;\n";
    t += "    spotAtt = clamp(spotAtt, 0.0, 1.0);\n";
    t += "    return clamp(att * spotAtt * computeLighting(light, dirToLight, eyeNormal, mat), 0.0, 1.0);\n";
    t += "}\n";
}

// Used by both the vertex output and the fragment input, so the two declarations cannot drift
// apart.
const char* const kFogMembers = "    float4 fogColorPreMul;\n    float4 fogVar;\n";

void AppendVertexBody(std::string& t, const State& s)
{
    const int stages = StageCount(s);
    t += "struct ffpMtlVProgInput\n{\n\tfloat4\tpos [[attribute(0)]];\n";
    // Attribute numbers are packed without gaps, in the order colour, normal, texture coordinates.
    // A mesh with a normal and textures on stages 0 and 2 but no colour gets normal at 1,
    // texcoord0 at 2 and texcoord2 at 3. The vertex descriptor has to number its attributes the
    // same way.
    int attribute = 1;
    if (HasColorAttribute(s))
        t += "\tfloat4 color [[attribute(" + N(attribute++) + ")]];\n";
    if (HasNormal(s))
        t += "\tfloat3 normal [[attribute(" + N(attribute++) + ")]];\n";
    for (int i = 0; i < stages; ++i)
        if (IsTextureUsed(s, i))
            t += std::string("\t") + CoordType(s, i) + " texcoord" + N(i) + " [[attribute(" + N(attribute++) + ")]];\n";
    t += "};\n";

    // Metal matches these members to the fragment input by name and type, so the conditions here
    // must mirror those in AppendFragmentBody.
    t += "struct ffpMtlVProgOutput\n{\n\tfloat4\tscreen_pos [[position]];\n\tfloat4\tv_color;\n";
    for (int i = 0; i < stages; ++i)
        if (IsTextureUsed(s, i))
            t += std::string("\t") + CoordType(s, i) + " texcoord" + N(i) + ";\n";
    if (Fog(s))
        t += kFogMembers;
    t += "\tfloat\tpoint_sz [[point_size]];\n};\n\n";

    t += "struct LightSourceParameters\n{\n\tfloat4\tdiffuse;\n\tfloat4\tposition;\n\tfloat4\tatten;\n"
         "\tfloat3\tspotDirection;\n};\n";
    t += "struct MaterialParameters\n{\n\tfloat4\tdiffuse;\n\tfloat4\tspecular;\n\tfloat\tshininess;\n};\n\n";

    const bool lighting = (s.flags & ffp::kFlagLighting) != 0;
    // Has to follow the two parameter structs above, since the prototypes name them.
    if (lighting)
        AppendLightingFunctions(t, s);

    const std::vector<UniformMember> members = VertexMembers();
    AppendUniformBlock(t, "ffpMtlVProgUniform", members.data(), members.size());

    t += "vertex ffpMtlVProgOutput ffpMtlVProgMain(ffpMtlVProgInput mtl_i [[stage_in]], constant ffpMtlVProgUniform& "
         "mtl_u [[buffer(0)]])\n{\n";
    t += "\tffpMtlVProgOutput mtl_o;\n";
    t += "\tmtl_o.screen_pos = mtl_u.mvp * mtl_i.pos;\n";
    // Metal needs a point size from the vertex function when points are drawn, so a constant one
    // is written for every topology.
    t += "\tmtl_o.point_sz = 1.0f;\n";
    for (int i = 0; i < stages; ++i)
    {
        if (!IsTextureUsed(s, i))
            continue;
        // Flat textures get scale and offset: a coordinate of (0.5, 0.5) with an ST of (2, 2,
        // 0.25, 0) becomes (1.25, 1). Cube coordinates are directions and pass through unchanged.
        t += "\tmtl_o.texcoord" + N(i) + " = mtl_i.texcoord" + N(i);
        if (Cube(s, i))
            t += ";\n";
        else
            t += " * mtl_u.textureST" + N(i) + ".xy + mtl_u.textureST" + N(i) + ".zw;\n";
    }
    if (NeedsVertexColor(s))
        t += (s.flags & ffp::kFlagNoVertexColor) != 0 ? "\tfloat4 vertexColor = mtl_u.ff_color;\n"
                                                      : "\tfloat4 vertexColor = mtl_i.color;\n";

    // From here on, colour material is just a choice of expression: the same lighting lines read
    // either the vertex colour or the material uniform.
    const std::string emission = (s.flags & ffp::kFlagColorMaterialEmission) != 0 ? "vertexColor" : "mtl_u.mat_emission";
    const bool fromVertex = (s.flags & ffp::kFlagColorMaterialAmbientDiffuse) != 0;
    const std::string ambient = fromVertex ? "vertexColor" : "mtl_u.mat_ambient";
    const std::string diffuse = fromVertex ? "vertexColor" : "mtl_u.mat_diffuse";
    if (lighting)
    {
        t += "\tfloat3 color = " + emission + ".rgb + " + ambient + ".rgb * mtl_u.lightmodel_ambient.rgb;\n";
        // Without a normal or any light, the lit colour is just emission plus ambient, and none of
        // the light functions are called.
        if (s.lightCount > 0 && HasNormal(s))
        {
            t += "\tMaterialParameters mat;\n";
            t += "\tmat.diffuse = " + diffuse + ";\n";
            t += "\tmat.specular = mtl_u.mat_specular;\n";
            t += "\tmat.shininess = mtl_u.mat_shininess.x;\n";
            // A w of 0 keeps any translation in the matrix out of the normal.
            t += "\tfloat3 eyeNormal = normalize(mtl_u.normalMatrix * float4(mtl_i.normal, 0.0f)).xyz;\n";
            // eyePosition is read by the spot and point calls below, so the flag may be set only
            // when every active light has type 1; otherwise the text would use an undeclared name.
            if ((s.flags & ffp::kFlagAllLightsDirectional) == 0)
                t += "    float4 eyePosition  = mtl_u.mv * mtl_i.pos;\n";
            const int lights = s.lightCount < (int)ffp::kMaxLights ? (int)s.lightCount : (int)ffp::kMaxLights;
            for (int k = 0; k < lights; ++k)
            {
                const std::string l = "light" + N(k);
                t += "\tLightSourceParameters " + l + ";\n";
                t += "\t" + l + ".diffuse = mtl_u." + l + "Diffuse;\n";
                t += "\t" + l + ".position = mtl_u." + l + "Position;\n";
                t += "\t" + l + ".spotDirection = mtl_u." + l + "SpotDirection.xyz;\n";
                t += "\t" + l + ".atten = mtl_u." + l + "Atten;\n";
                // Four bits per light, lowest first: 0 is spot, 1 directional, any other value
                // point. For 0x21, light 0 is directional and light 1 is a point light.
                const uint32_t type = (s.lightTypes >> (4 * k)) & 0xF;
                if (type == 0)
                    t += "\tcolor += computeSpotLight(" + l + ", eyePosition, eyeNormal, mat);\n";
                else if (type == 1)
                    t += "\tcolor += computeDirLight(" + l + ", eyeNormal, mat);\n";
                else
                    t += "\tcolor += computePointLight(" + l + ", eyePosition, eyeNormal, mat);\n";
            }
        }
        // Alpha comes from the diffuse source alone; lights never change it.
        t += "    float alpha = " + diffuse + ".a;\n";
        t += "    mtl_o.v_color = float4(color, alpha);\n";
    }
    else
    {
        t += "    mtl_o.v_color = vertexColor;\n";
    }

    // Each mode yields the share of the original colour that survives, 1 meaning no fog. In mode
    // 1, fogParams.z of -0.01 and w of 1 at a clip z of 25 give 0.75, leaving a quarter for the
    // fog colour.
    const char* const exp2Line = "\tmtl_o.fogVar = float4(clamp (exp2(-_patchFog), 0.0, 1.0));\n";
    if (s.fogMode == 3)
        t += std::string("\tfloat _patchFog = mtl_u.fogParams.x * mtl_o.screen_pos.z;\n") +
             "\t_patchFog = _patchFog * _patchFog;\n" + exp2Line;
    else if (s.fogMode == 2)
        t += std::string("\tfloat _patchFog = mtl_u.fogParams.y * mtl_o.screen_pos.z;\n") + exp2Line;
    else if (s.fogMode == 1)
        t += "\tmtl_o.fogVar = float4(clamp (mtl_u.fogParams.z * mtl_o.screen_pos.z + mtl_u.fogParams.w, 0.0, 1.0));\n";
    // Setting a to 1 also makes the premultiplied fog alpha 0, so the blend in the fragment shader
    // leaves alpha untouched.
    if (s.fogMode >= 1 && s.fogMode <= 3)
        t += "\tmtl_o.fogVar.a = 1.0;\n\tmtl_o.fogColorPreMul = mtl_u.fogColor * (float4(1.0)-mtl_o.fogVar);\n";
    t += "\treturn mtl_o;\n};\n";
}

// Channels of a statement: 0 all four, 1 colour, 2 alpha.
std::string Argument(int source, int operand, int stage, int channels)
{
    // The parentheses make the swizzle apply to the whole expression: operand 3 on source 1 for
    // colour gives (float4(1.0) - texture).aaa.
    std::string a = "(";
    if (operand == 2 || operand == 3)
        a += "float4(1.0) - ";
    switch (source)
    {
        case 0:
            a += "prev";
            break;
        case 1:
            a += "texture";
            break;
        case 2:
            a += "mtl_u.textureEnvColor" + N(stage);
            break;
        case 3:
            a += "mtl_i.v_color";
            break;
        default:
            // An unknown source is logged and replaced by a constant, so the statement stays well
            // formed.
            printf_console("Error: Unsupported combiner source %d\n", source);
            a += "float4(1.0)";
            break;
    }
    a += ")";
    // Operands 1 and 3 spread alpha over all requested channels. For an alpha statement both
    // tables give .a, so only the one-minus part of the operand still matters.
    const bool alpha = operand == 1 || operand == 3;
    static const char* const kAlpha[] = { ".aaaa", ".aaa", ".a" };
    static const char* const kColor[] = { ".rgba", ".rgb", ".a" };
    a += alpha ? kAlpha[channels] : kColor[channels];
    return a;
}

// Emits one assignment for one combiner word. The channels value picks the target swizzle and the
// matching width of the arguments, so both sides have the same number of components.
void AppendCombiner(std::string& t, uint32_t word, int stage, int channels)
{
    int operation = 0, scale = 1;
    int sources[3] = {}, operands[3] = {};
    combiner::DecodeTextureCombinerDescriptor(word, operation, sources, operands, scale);
    static const char* const kSuffix[] = { "", ".rgb", ".a" };
    static const char* const kType[] = { "float4", "float3", "float" };
    t += std::string("        color") + kSuffix[channels] + " = ";
    const auto A = [&](int k) { return Argument(sources[k], operands[k], stage, channels); };
    switch (operation)
    {
        case 0:
            t += A(0);
            break;
        case 1:
            t += A(0) + " * " + A(1);
            break;
        case 2:
            t += "(" + A(0) + " + " + A(1) + ")";
            break;
        case 4:
            t += "(" + A(0) + " - " + A(1) + ")";
            break;
        case 5:
            // The third argument is always requested as a single alpha channel, whatever the
            // statement's channels, because it is the blend weight. The first two are swapped
            // since mix returns its second operand at weight 1: a weight of 0.25 takes a quarter
            // of argument 0 and the rest of argument 1.
            t += "mix(" + A(1) + ", " + A(0) + ", " + Argument(sources[2], operands[2], stage, 2) + ")";
            break;
        case 8:
            t += "(" + A(0) + " * " + A(2) + " + " + A(1) + ")";
            break;
        default:
            ErrorString(Format("Error: Unknown combiner operation %d\n", operation).c_str());
            t += std::string(kType[channels]) + "(1.0)";
            break;
    }
    // Sums and differences are parenthesized above so that this factor scales the whole result,
    // not just the last term.
    if (scale != 1)
        t += " * float(" + N(scale) + ".0)";
    t += ";\n";
}

void AppendFragmentBody(std::string& t, const State& s)
{
    const int stages = StageCount(s);
    t += "struct ffpMtlFShaderInput\n{\n\tfloat4 v_color;\n";
    for (int i = 0; i < stages; ++i)
        if (IsTextureUsed(s, i))
            t += std::string("\t") + CoordType(s, i) + " texcoord" + N(i) + ";\n";
    if (Fog(s))
        t += kFogMembers;
    t += "};\n";
    t += "struct ffpMtlFShaderOutput\n{\n\tfloat4 fragData0 [[color(0)]];\n};\n";
    AppendUniformBlock(t, "ffpMtlFShaderUniform", kFragmentMembers, 5);

    t += "fragment ffpMtlFShaderOutput ffpMtlFShaderMain(\n\tffpMtlFShaderInput mtl_i [[stage_in]],\n";
    // Textures and samplers are declared for each stage in range, even one that does not sample.
    // The trailing comma is valid because the uniform buffer always follows as the last parameter.
    for (int i = 0; i < stages; ++i)
        t += std::string("\t") + (Cube(s, i) ? "texturecube<float>" : "texture2d<float>") + " tex" + N(i) +
             " [[texture(" + N(i) + ")]], sampler smp" + N(i) + " [[sampler(" + N(i) + ")]],\n";
    t += "\tconstant ffpMtlFShaderUniform& mtl_u [[buffer(0)]]\n)\n{\n";
    t += "\tffpMtlFShaderOutput mtl_o;\n";
    t += "    float4 color = mtl_i.v_color;\n";
    for (int i = 0; i < stages; ++i)
    {
        t += "    {\n        /* Combiner " + N(i) + " */\n";
        // The local named texture exists only for stages that sample, so a combiner may use source
        // 1 only where IsTextureUsed holds.
        if (IsTextureUsed(s, i))
            t += "\t\tfloat4 texture = tex" + N(i) + ".sample(smp" + N(i) + ", mtl_i.texcoord" + N(i) + ");\n";
        // Stage 0 starts from the interpolated vertex colour, later stages from the result of the
        // one before. The void cast keeps stages that ignore prev free of unused variable
        // warnings.
        t += std::string("\t\tfloat4 prev = ") + (i == 0 ? "mtl_i.v_color" : "color") + ";\n";
        t += "\t\t(void)prev;\n";
        // Equal words need only one four-channel statement; otherwise colour and alpha are
        // assigned separately.
        if (s.colorCombiners[i] == s.alphaCombiners[i])
            AppendCombiner(t, s.colorCombiners[i], i, 0);
        else
        {
            AppendCombiner(t, s.colorCombiners[i], i, 1);
            AppendCombiner(t, s.alphaCombiners[i], i, 2);
        }
        t += "    }\n";
    }
    if (Fog(s))
        t += "\tcolor = color * mtl_i.fogVar + mtl_i.fogColorPreMul;\n";
    // These are the negated comparisons, because the shader states when to discard. Mode 5 keeps
    // alpha above the reference: at a reference of 0.5, an alpha of 0.5 is dropped and 0.6 stays.
    // Mode 1 discards every fragment, and values outside 1 to 7 emit no test.
    static const char* const kFails[] = { nullptr, nullptr, " >= ", " != ", " > ", " <= ", " == ", " < " };
    if (s.alphaTest == 1)
        t += "        discard_fragment();\n";
    else if (s.alphaTest >= 2 && s.alphaTest <= 7)
        t += std::string("    if(color.a") + kFails[s.alphaTest] + "mtl_u.alphaTestReference.a)\n" +
             "        discard_fragment();\n";
    t += "\tmtl_o.fragData0 = color;\n\treturn mtl_o;\n};\n";
}

const char* const kHeader = "#include <metal_stdlib>\nusing namespace metal;\n";

// Walks the table with a running offset. For the vertex block the matrices sit at 0, 64 and 128,
// textureST0 at 192, fogColor at 256 and light0Diffuse at 400.
void AddMembers(GpuProgramParameters& params, const UniformMember* members, size_t count, int firstOffset)
{
    int offset = firstOffset;
    for (size_t i = 0; i < count; ++i)
    {
        if (members[i].builtin < 0)
        {
            params.AddMatrixParam(offset, kShaderParamFloat, GetShaderInstanceMatrixParamName(-1 - members[i].builtin),
                                  4, 4, 0, nullptr);
            offset += 64;
        }
        else
        {
            params.AddVectorParam(offset, kShaderParamFloat, 4, GetBuiltinVectorParamName(members[i].builtin), 0,
                                  nullptr);
            offset += 16;
        }
    }
}

void ResetWithBuffer(GpuProgramParameters& params, const char* name)
{
    params.GetConstantBuffers().clear();
    GpuProgramParameters::ConstantBuffer cb;
    cb.m_Name.Init(name);
    // For the vertex block this is 3 * 64 + 45 * 16.
    cb.m_Size = 912;
    // Matches the buffer(0) slot that both generated entry points declare for their uniforms.
    cb.m_BindIndex = 0;
    params.GetConstantBuffers().push_back(cb);
}
}

namespace ffp
{
namespace metal
{
using namespace ffpmetal;

// Both stages share one source and one header here, which works because the struct and entry point
// names of the two halves differ.
KorvaStr BuildShaderSource(const State& state)
{
    std::string text = kHeader;
    text += "\n\n/* Vertex Program */\n\n";
    AppendVertexBody(text, state);
    text += "\n\n/* Fragment Shader */\n\n";
    AppendFragmentBody(text, state);
    return KorvaStr(text.c_str());
}

KorvaStr BuildVProgSource(const State& state)
{
    std::string text = kHeader;
    AppendVertexBody(text, state);
    return KorvaStr(text.c_str());
}

KorvaStr BuildFShaderSource(const State& state)
{
    std::string text = kHeader;
    AppendFragmentBody(text, state);
    return KorvaStr(text.c_str());
}

// Call it once per pair of parameter objects, independent of any state. MakeReady comes after the
// last parameter of each object has been added.
void FillProgramParams(GpuProgramParameters& vertexParams, GpuProgramParameters& fragmentParams)
{
    ResetWithBuffer(vertexParams, "ffpMtlVProgUniform");
    const std::vector<UniformMember> members = VertexMembers();
    AddMembers(vertexParams, members.data(), members.size(), 0);
    vertexParams.MakeReady();
    ResetWithBuffer(fragmentParams, "ffpMtlFShaderUniform");
    AddMembers(fragmentParams, kFragmentMembers, 5, 0);
    fragmentParams.MakeReady();
}
}
}
