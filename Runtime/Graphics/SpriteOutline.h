#pragma once

// Outlines and tight meshes of a sprite's opaque pixels: the rectangle is cropped out of the texture, traced by the
// sprite mesh generator and converted from crop pixels into world units around the pivot.
#include <cstdint>
#include <vector>

#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Graphics/SpriteVertex.h"
#include "Runtime/Math/Rect.h"
#include "Runtime/Math/Vector2.h"
#include "Runtime/Math/Vector4.h"
#include "Runtime/Utilities/dynamic_array.h"

class Texture2D;

typedef dynamic_array<Vector2f> Polygon2DPath;
typedef std::vector<Polygon2DPath> Polygon2DPaths;

// The pixel rectangle covering rect; true when it lies out of the texture (more than one pixel past the far
// edges, a negative origin, or no width or height). The maximums are then clamped to the texture's size.
bool GetSpriteMeshRectPixelBounds(int textureWidth, int textureHeight, const Rectf& rect, int& minX, int& minY,
                                  int& maxX, int& maxY);

// Hull tolerance handed to the tracer: a negative detail (automatic) as it is, else 1 - min(detail, 1).
float SpriteOutlineHullTolerance(float detail);
// Extrusion handed to the tracer: 1 for 0, else at most 32.
uint32_t SpriteOutlineExtrusion(uint32_t extrude);

// Each output is optional (null: not wanted). Nothing changes when the texture is missing or the rectangle lies
// out of it; unreadable pixels log an error and change nothing; a shape without triangles leaves the vertex and
// index outputs as they were.
void GenerateSpriteOutline(PPtr<Texture2D> texture, float pixelsToUnits, const Rectf& rect, const Vector2f& offset,
                           float detail, uint8_t alphaTolerance, bool holeDetection, uint32_t extrude, int mode,
                           Polygon2DPaths* paths, dynamic_array<SpriteVertex>* vertices,
                           dynamic_array<uint16_t>* indices, Rectf* meshRect, Vector4f* uvTransform);
