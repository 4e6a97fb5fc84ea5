#pragma once

// The emissive environment for the GI kit: a small cube of linear RGBA floats (+X, −X, +Y, −Y, +Z, −Z, each face
// row after row) from the scene's ambient settings: the skybox, the three-colour gradient or the flat colour.
class ImageReference;
struct Vector3f;

// Copies one face image (ARGB32 or ARGB float; other formats leave the face alone) into the cube, linear, times
// the intensity (itself converted from sRGB), alpha 1.
struct CalculateEnlightenEnvironmentFaceProcessor
{
    float* output;
    float intensity;
    int size;

    void operator()(ImageReference& image, int face, const Vector3f& right, const Vector3f& up,
                    const Vector3f& back) const;
};

// Fills 6 × size × size texels of four floats; false for a null buffer, an invalid device state or no render
// texture for the skybox.
bool GenerateEnvironmentData(int size, float* out);
