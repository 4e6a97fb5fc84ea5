/*
 * Fills the GI environment cube from the scene's ambient settings. GenerateEnvironmentData chooses
 * the source: a skybox is drawn face by face into a temporary target and read back, a gradient is
 * painted into a flat image per face, and both pass through the face processor, which converts to
 * linear and writes the face's slice of the output. The flat colour skips the images and is
 * written straight to all texels. Drawing the skybox changes global device state, which is saved
 * beforehand and put back after the last face.
 */
#include "Runtime/GI/GIEnvironmentData.h"

#include <algorithm>
#include <cstring>

#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Camera/Light.h"
#include "Runtime/Camera/RenderSettings.h"
#include "Runtime/Camera/Skybox.h"
#include "Runtime/GI/AlbedoRenderer.h"
#include "Runtime/GI/GIInputLights.h"
#include "Runtime/Shaders/ColorSpaceConversion.h"
#include "Runtime/GI/GISceneHashing.h"
#include "Runtime/GfxDevice/BuiltinShaderParams.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Graphics/Image.h"
#include "Runtime/Graphics/RenderBufferManager.h"
#include "Runtime/Graphics/RenderTexture.h"
#include "Runtime/Graphics/Transform.h"
#include "Platform/GIKit/EnlightenSystem.h"
#include "Runtime/Math/Matrix4x4.h"
#include "Runtime/Math/Vector3.h"
#include "Runtime/Misc/PlayerSettings.h"
#include "Runtime/Shaders/GraphicsCaps.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/Shader.h"

namespace
{
// View basis rows (right, up, back) of each cube face, as the kit reads the faces.
const float (&kFaceBasis)[6][3][3] = Enlighten::g_EnvironmentFaceBasis;
// The pass of a six-sided skybox that draws each face.
const int kSixSidedPass[6] = { 2, 3, 4, 5, 0, 1 };

// Rows 0, 1 and 2 are the face's right, up and back axes.
Vector3f Row(int face, int row)
{
    return Vector3f(kFaceBasis[face][row][0], kFaceBasis[face][row][1], kFaceBasis[face][row][2]);
}

// Adding 0.5 rounds to the nearest step, so 0.5 becomes 128. Clamping first keeps the result
// within a byte: 1.0 gives 255.5, cut to 255, and brighter colours give the same.
uint8_t ToByte(float c)
{
    return (uint8_t)(std::clamp(c, 0.0f, 1.0f) * 255.0f + 0.5f);
}

// ARGB32 bytes of the colour in every texel.
void FillARGB32(Image& image, const ColorRGBAf& color)
{
    // Alpha comes first; the face processor relies on this order when it skips one byte to reach
    // red.
    const uint8_t argb[4] = { ToByte(color.a), ToByte(color.r), ToByte(color.g), ToByte(color.b) };
    for (int y = 0; y < image.GetHeight(); ++y)
    {
        // Rows are found through the image's own stride, which need not equal width × 4.
        uint8_t* row = image.GetImageData() + (size_t)y * image.GetRowBytes();
        for (int x = 0; x < image.GetWidth(); ++x)
            std::memcpy(row + x * 4, argb, 4);
    }
}

bool RenderSkyboxFaces(int size, float* out, Korva::Material& skybox, const RenderSettings& settings)
{
    GfxDevice& device = GetGfxDevice();
    gi::FrameScope frame(device);
    if (!device.IsValidState())
        return false;

    RenderBufferManager& buffers = GetRenderBufferManager();
    RenderTexture* target = nullptr;
    TextureFormat imageFormat = kTexFormatARGB32;
    // A half-float target is preferred because it keeps sky values above 1, and it is read back as
    // full floats. If it is unsupported or cannot be had, an 8-bit target is tried and the image
    // format changes with it.
    if (gGraphicsCaps.supportsRenderTextureFormat[kRTFormatARGBHalf])
    {
        target = buffers.GetTempBuffer(size, size, 1, kRTFormatARGBHalf, 0, kRTReadWriteDefault, 1);
        imageFormat = kTexFormatARGBFloat;
    }
    if (target == nullptr)
    {
        target = buffers.GetTempBuffer(size, size, 1, kRTFormatARGB32, 0, kRTReadWriteDefault, 1);
        imageFormat = kTexFormatARGB32;
    }
    // Nothing on the device has been changed yet, so there is no state to restore here.
    if (target == nullptr)
        return false;

    // The render state this changes.
    RenderTexture* previousTarget = device.GetActiveRenderTexture();
    const bool previousSRGB = device.GetSRGBWrite();
    const RectInt previousViewport = device.GetViewport();
    const Matrix4x4f previousView = device.GetViewMatrix();
    const Matrix4x4f previousWorld = device.GetWorldMatrix();
    const Matrix4x4f previousProjection = device.GetProjectionMatrix();
    BuiltinShaderParamValues& values = device.GetBuiltinParamValues();
    const Vector4f previousLightColor = values.GetVectorParam(kShaderVecPixelLightColor0);
    const Vector4f previousLightPos = values.GetVectorParam(kShaderVecWorldSpaceLightPos0);

    RenderTexture::SetActive(target);
    device.SetUserBackfaceMode(true);
    Matrix4x4f projection;
    // A 90 degree field of view at aspect 1 covers exactly one side of a cube seen from its
    // centre, so the six views meet without gaps or overlap.
    projection.SetPerspective(90.0f, 1.0f, 0.1f, 10.0f);
    device.SetProjectionMatrix(projection);

    // Without a sun, or when its object has no transform, this default is used as a world
    // direction; otherwise it is the sun's local -Z axis turned into world space.
    Vector3f sunDirection(0.0f, 0.0f, -1.0f);
    if (Light* sun = settings.GetSun())
    {
        const Korva::GameObject* gameObject = sun->GetGameObjectPtr();
        if (Transform* transform = gameObject != nullptr ? gameObject->QueryComponentTransform() : nullptr)
            sunDirection = transform->TransformDirection(sunDirection);
    }
    // w is 0 because this is a direction, not a position. The light colour is set to black, so a
    // sky shader that scales its sun by that colour adds none.
    values.SetVectorParam(kShaderVecWorldSpaceLightPos0, Vector4f(sunDirection.x, sunDirection.y, sunDirection.z, 0));
    values.SetVectorParam(kShaderVecPixelLightColor0, Vector4f(0, 0, 0, 0));

    int subShaderIndex = 0;
    const Vireshold::SubShader* subShader = gi::GetActiveSubShader(skybox, subShaderIndex);
    // Exactly six passes is taken to mean one pass per side, which decides how each face is drawn
    // below.
    const bool sixSided = subShader != nullptr && subShader->GetTotalPassCount() == 6;
    Image image(size, size, imageFormat);
    CalculateEnlightenEnvironmentFaceProcessor processor = { out, settings.GetAmbientIntensity(), size };
    const float clear[4] = { 0, 0, 0, 0 };
    for (int face = 0; face < 6; ++face)
    {
        // Only the 3 × 3 rotation is replaced; the identity's zero translation keeps the viewer at
        // the origin.
        Matrix4x4f view;
        view.SetIdentity();
        for (int row = 0; row < 3; ++row)
            for (int column = 0; column < 3; ++column)
                view.Get(row, column) = kFaceBasis[face][row][column];
        device.SetViewMatrix(view);
        device.SetWorldMatrix(Matrix4x4f::identity);
        device.Clear(kGfxClearAll, clear, 1.0f, 0);
        // The pass order differs from the cube's face order: face 0 draws pass 2 and face 4 draws
        // pass 0. Other skyboxes are drawn whole, and the view decides what is seen.
        if (sixSided)
            Skybox::RenderSingleFace(&skybox, kSixSidedPass[face]);
        else
            Skybox::RenderAllFaces(&skybox);
        // All faces share one target and one image, so each must be read back and converted before
        // the next is drawn.
        device.ReadbackImage(image, 0, 0, size, size, 0, 0);
        processor(image, face, Row(face, 0), Row(face, 1), Row(face, 2));
    }

    device.SetUserBackfaceMode(false);
    values.SetVectorParam(kShaderVecPixelLightColor0, previousLightColor);
    values.SetVectorParam(kShaderVecWorldSpaceLightPos0, previousLightPos);
    // The old target goes back before the viewport, so the saved viewport holds even if switching
    // targets sets its own. It also means the temporary buffer is no longer active when it is
    // released.
    RenderTexture::SetActive(previousTarget);
    device.SetSRGBWrite(previousSRGB);
    device.SetViewport(previousViewport);
    device.SetProjectionMatrix(previousProjection);
    device.SetViewMatrix(previousView);
    device.SetWorldMatrix(previousWorld);
    buffers.ReleaseTempBuffer(target);
    return true;
}
}

// The three axis vectors are not used; the face index alone decides where the texels go.
void CalculateEnlightenEnvironmentFaceProcessor::operator()(ImageReference& image, int face, const Vector3f&,
                                                             const Vector3f&, const Vector3f&) const
{
    const TextureFormat format = image.GetFormat();
    if (format != kTexFormatARGB32 && format != kTexFormatARGBFloat)
        return;
    const float k = GammaToLinearSpace(intensity);
    // Only float images under colour space 1 are taken as linear already. 8-bit images are
    // converted in either case.
    const bool convert = !(format == kTexFormatARGBFloat && GetActiveColorSpace() == 1);
    // Four floats per texel: with size 4, face 2 starts at float 2 × 4 × 4 × 4 = 128.
    float* texel = output + (size_t)face * size * size * 4;
    // The output pointer runs on from row to row without a reset, so the face layout relies on
    // images as wide as `size`; both callers in this file pass size × size.
    const int width = std::min(image.GetWidth(), size);
    const int height = std::min(image.GetHeight(), size);
    for (int y = 0; y < height; ++y)
    {
        const uint8_t* row = image.GetImageData() + (size_t)y * image.GetRowBytes();
        for (int x = 0; x < width; ++x, texel += 4)
        {
            float rgb[3];
            if (format == kTexFormatARGB32)
            {
                for (int c = 0; c < 3; ++c)
                    rgb[c] = row[x * 4 + 1 + c] / 255.0f;
            }
            else
            {
                // Copied out because the row is a byte pointer; a float texel takes 16 bytes,
                // alpha first.
                float argb[4];
                std::memcpy(argb, row + x * 16, 16);
                for (int c = 0; c < 3; ++c)
                    rgb[c] = argb[1 + c];
            }
            for (int c = 0; c < 3; ++c)
                texel[c] = (convert ? GammaToLinearSpace(rgb[c]) : rgb[c]) * k;
            texel[3] = 1.0f;
        }
    }
}

bool GenerateEnvironmentData(int size, float* out)
{
    if (out == nullptr)
        return false;
    RenderSettings* settings = GetRenderSettingsPtr();
    // Missing settings count as mode 3, so both the skybox and gradient branches can rely on
    // settings being present. Mode 0 without a skybox material falls through to the flat colour as
    // well.
    const int mode = settings != nullptr ? settings->GetAmbientMode() : 3;
    if (mode == 0 && settings->GetSkyboxMaterial() != nullptr)
        return RenderSkyboxFaces(size, out, *settings->GetSkyboxMaterial(), *settings);
    if (mode == 1)
    {
        const ColorRGBAf sky = GetEnvironmentColorFromGui();
        const ColorRGBAf equator = GetEnvironmentEquatorColorFromGui();
        const ColorRGBAf ground = GetEnvironmentGroundColorFromGui();
        // In cube face order: sky on +Y, ground on -Y, equator on the four sides.
        const ColorRGBAf faces[6] = { equator, equator, sky, ground, equator, equator };
        Image image(size, size, kTexFormatARGB32);
        // Intensity 1 converts to a factor of 1, so gradient colours are not scaled. Passing
        // through bytes does limit them to 1.
        CalculateEnlightenEnvironmentFaceProcessor processor = { out, 1.0f, size };
        for (int face = 0; face < 6; ++face)
        {
            FillARGB32(image, faces[face]);
            processor(image, face, Row(face, 0), Row(face, 1), Row(face, 2));
        }
        return true;
    }
    const ColorRGBAf flat = GetEnvironmentColorFromGui();
    // Converted from floats directly, so values above 1 survive, and the colour's own alpha is
    // kept where the other paths write 1.
    const float texel[4] = { GammaToLinearSpace(flat.r), GammaToLinearSpace(flat.g), GammaToLinearSpace(flat.b), flat.a };
    for (size_t i = 0; i < (size_t)6 * size * size; ++i)
        std::memcpy(out + i * 4, texel, sizeof(texel));
    return true;
}
