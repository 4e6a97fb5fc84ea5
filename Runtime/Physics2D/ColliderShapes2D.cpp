/*
 * Turns box, circle, edge and polygon settings into Box2D shapes in the frame of the body that
 * will carry them. The CreateInternal methods share one path: get body and matrix from the base
 * class, map the local points, weed out what Box2D cannot use and pass the rest to FinalizeCreate.
 * Scale and skew are therefore already in the vertices, except for the circle, whose radius is
 * scaled separately. Geometry that cannot be built sets m_ShapeState to kShapeInvalid and makes no
 * fixture. The setters get there through RecreateCollider, which clears the old fixtures and state
 * first.
 */
#include "Runtime/Physics2D/ColliderShapes2D.h"

#include <algorithm>
#include <cmath>

#include <box2d/b2_body.h>
#include <box2d/b2_circle_shape.h>
#include <box2d/b2_edge_shape.h>
#include <box2d/b2_fixture.h>
#include <box2d/b2_polygon_shape.h>

#include "Runtime/BaseClasses/ClassIDs.h"
#include "Runtime/GameCode/GameObjectBounds.h"
#include "Runtime/Geometry/AABB.h"
#include "Runtime/Geometry/Tessellator.h"
#include "Runtime/Graphics/Mesh/SpriteRenderer.h"
#include "Runtime/Graphics/Sprite.h"
#include "Runtime/Graphics/Transform.h"
#include "Runtime/Physics2D/Physics2DSettings.h"
#include "Runtime/Serialize/TransferFunctions/SerializeTransfer.h"
#include "Runtime/Serialize/TransferFunctions/TransferNameConversions.h"

IMPLEMENT_CLASS(BoxCollider2D)
IMPLEMENT_OBJECT_SERIALIZE(BoxCollider2D)
IMPLEMENT_CLASS(CircleCollider2D)
IMPLEMENT_OBJECT_SERIALIZE(CircleCollider2D)
IMPLEMENT_CLASS(EdgeCollider2D)
IMPLEMENT_OBJECT_SERIALIZE(EdgeCollider2D)
IMPLEMENT_CLASS_WITH_CALLBACKS(PolygonCollider2D, &PolygonCollider2D::InitializeClass, nullptr, nullptr)
IMPLEMENT_OBJECT_SERIALIZE(PolygonCollider2D)

namespace
{
// Lower limit for box sides and radii, so that neither can be zero or negative.
const float kShape2DMinSize = 0.0001f;
const float kShape2DMaxRadius = 1000000.0f;
const float kShape2DTolerance = 0.00001f;
// In CreateInternal this is held against a squared distance, so points within about 0.0071 units
// merge.
const float kShape2DEdgeWeld = 0.00005025f;
// Also a squared distance: 0.005 units.
const float kShape2DPolygonWeld = 0.000025f;
// Squared as well: a million units from the body's origin.
const float kShape2DFarAway = 1e12f;
// Squared: points less than 0.05 units apart count as one in ValidatePolygonShape.
const float kShape2DValidatorWeld = 0.0025f;
const float kShape2DMinEdge = 1.4210855e-14f;
const float kShape2DMinArea = 1.1920929e-7f;
// Must not exceed Box2D's b2_maxPolygonVertices, the capacity of b2PolygonShape.
const int kShape2DMaxVertices = 8;
const float kShape2DTwoPi = 6.2831855f;

b2Vec2 Shape2DMap(const Matrix4x4f& matrix, const Vector2f& point)
{
    const Vector3f mapped = matrix.MultiplyPoint3(Vector3f(point.x, point.y, 0.0f));
    return b2Vec2(mapped.x, mapped.y);
}

float Shape2DDistanceSquared(const b2Vec2& a, const b2Vec2& b)
{
    return (a - b).LengthSquared();
}

float Shape2DClampRadius(float radius)
{
    // Written as a negation so that NaN also becomes the minimum; -3 gives 0.0001 and infinity
    // gives the maximum.
    if (!(radius >= kShape2DMinSize))
        return kShape2DMinSize;
    return radius > kShape2DMaxRadius ? kShape2DMaxRadius : radius;
}

bool Shape2DLocalBounds(Korva::GameObject& gameObject, AABB& bounds)
{
    return CalculateLocalAABB(gameObject, &bounds);
}
}

// ---- Box

BoxCollider2D::BoxCollider2D(MemLabelId label, ObjectCreationMode mode)
    : Collider2D(label, mode), m_Size(1.0f, 1.0f)
{
}

void BoxCollider2D::Reset()
{
    Super::Reset();
    m_Size = Vector2f(1.0f, 1.0f);
}

void BoxCollider2D::SmartReset()
{
    Super::SmartReset();
    AABB bounds;
    if (GetGameObjectPtr() == nullptr || !Shape2DLocalBounds(GetGameObject(), bounds))
        return;
    // Extents are half sizes: extent (0.5, 1) around centre (0, 1) gives size (1, 2) and offset
    // (0, 1).
    m_Size = Vector2f(2.0f * bounds.m_Extent.x, 2.0f * bounds.m_Extent.y);
    m_Offset = Vector2f(bounds.m_Center.x, bounds.m_Center.y);
}

void BoxCollider2D::CheckConsistency()
{
    Super::CheckConsistency();
    // The finite test has to come first, as std::max with NaN as its first argument returns NaN.
    // One bad component resets both.
    if (std::isfinite(m_Size.x) && std::isfinite(m_Size.y))
        m_Size = Vector2f(std::max(m_Size.x, kShape2DMinSize), std::max(m_Size.y, kShape2DMinSize));
    else
        m_Size = Vector2f(1.0f, 1.0f);
}

void BoxCollider2D::SetSize(const Vector2f& size)
{
    const float dx = size.x - m_Size.x;
    const float dy = size.y - m_Size.y;
    if (dx * dx + dy * dy <= kShape2DTolerance * kShape2DTolerance)
        return;
    // The limits are applied after the comparison, so the stored size can differ from the one
    // asked for.
    m_Size = Vector2f(std::max(size.x, kShape2DMinSize), std::max(size.y, kShape2DMinSize));
    RecreateCollider(true, nullptr);
}

void BoxCollider2D::CreateInternal(Rigidbody2D* excluded)
{
    if (GetGameObjectPtr() == nullptr || !IsActive())
        return;
    b2Body* body = nullptr;
    Matrix4x4f matrix;
    CalculateColliderTransformation(&body, &matrix, excluded);
    const Vector2f h(m_Size.x * 0.5f, m_Size.y * 0.5f);
    const Vector2f o = m_Offset;
    // Corners run counterclockwise from the lower left; size (2, 1) without offset starts at (-1,
    // -0.5). Mapping each corner separately lets a rotated or skewed box become the right
    // parallelogram, which a centre, size and angle could not express.
    const b2Vec2 corners[4] = {Shape2DMap(matrix, Vector2f(o.x - h.x, o.y - h.y)),
                               Shape2DMap(matrix, Vector2f(o.x + h.x, o.y - h.y)),
                               Shape2DMap(matrix, Vector2f(o.x + h.x, o.y + h.y)),
                               Shape2DMap(matrix, Vector2f(o.x - h.x, o.y + h.y))};
    // Checked before Set, which expects a usable polygon. A mapped height of 0.04 already fails:
    // its corners merge in pairs and only two points remain.
    if (!PolygonCollider2D::ValidatePolygonShape(corners, 4))
    {
        m_ShapeState = kShapeInvalid;
        return;
    }
    b2PolygonShape shape;
    shape.Set(corners, 4);
    shape.m_radius = GetPhysics2DTuning().polygonRadius;
    b2FixtureDef definition;
    definition.shape = &shape;
    FinalizeCreate(matrix, definition, body);
}

// ---- Circle

CircleCollider2D::CircleCollider2D(MemLabelId label, ObjectCreationMode mode)
    : Collider2D(label, mode), m_Radius(0.5f)
{
}

void CircleCollider2D::Reset()
{
    Super::Reset();
    m_Radius = 0.5f;
}

void CircleCollider2D::SmartReset()
{
    Super::SmartReset();
    AABB bounds;
    if (GetGameObjectPtr() == nullptr || !Shape2DLocalBounds(GetGameObject(), bounds))
        return;
    // The larger half extent makes the circle span the longer axis of the bounds; the corners may
    // still stick out.
    m_Radius = Shape2DClampRadius(std::max(bounds.m_Extent.x, bounds.m_Extent.y));
    m_Offset = Vector2f(bounds.m_Center.x, bounds.m_Center.y);
}

void CircleCollider2D::CheckConsistency()
{
    Super::CheckConsistency();
    m_Radius = Shape2DClampRadius(m_Radius);
}

void CircleCollider2D::SetRadius(float radius)
{
    m_Radius = Shape2DClampRadius(radius);
    RecreateCollider(true, nullptr);
}

void CircleCollider2D::CreateInternal(Rigidbody2D* excluded)
{
    if (GetGameObjectPtr() == nullptr || !IsActive())
        return;
    b2Body* body = nullptr;
    Matrix4x4f matrix;
    CalculateColliderTransformation(&body, &matrix, excluded);
    const Transform* transform = GetGameObject().QueryComponentTransform();
    const Vector3f scale = transform != nullptr ? transform->GetWorldScaleLossy() : Vector3f(1.0f, 1.0f, 1.0f);
    b2CircleShape shape;
    shape.m_p = Shape2DMap(matrix, m_Offset);
    // A circle cannot become an ellipse, so the larger axis scale wins, without its sign because
    // mirroring must not shrink it: radius 0.5 under scale (2, -3) becomes 1.5.
    shape.m_radius = Shape2DClampRadius(m_Radius * std::max(std::fabs(scale.x), std::fabs(scale.y)));
    b2FixtureDef definition;
    definition.shape = &shape;
    FinalizeCreate(matrix, definition, body);
}

// ---- Edge

EdgeCollider2D::EdgeCollider2D(MemLabelId label, ObjectCreationMode mode) : Collider2D(label, mode)
{
    m_Points = {Vector2f(-0.5f, 0.0f), Vector2f(0.5f, 0.0f)};
}

void EdgeCollider2D::Reset()
{
    Super::Reset();
    m_Points = {Vector2f(-0.5f, 0.0f), Vector2f(0.5f, 0.0f)};
}

void EdgeCollider2D::SmartReset()
{
    Super::SmartReset();
    AABB bounds;
    if (GetGameObjectPtr() == nullptr || !Shape2DLocalBounds(GetGameObject(), bounds))
        return;
    // Bounds with almost no width would give two points that merge, so the default unit segment is
    // used.
    if (bounds.m_Extent.x < kShape2DEdgeWeld)
    {
        m_Points = {Vector2f(-0.5f, 0.0f), Vector2f(0.5f, 0.0f)};
        return;
    }
    // A horizontal line through the centre: centre (1, 2) with x extent 3 gives (-2, 2) to (4, 2).
    const Vector2f points[2] = {Vector2f(bounds.m_Center.x - bounds.m_Extent.x, bounds.m_Center.y),
                                Vector2f(bounds.m_Center.x + bounds.m_Extent.x, bounds.m_Center.y)};
    SetPoints(points, 2);
}

// Fewer than two points, or null, returns false and keeps the old line. The points must not lie
// inside m_Points itself, since vector's assign does not allow that.
bool EdgeCollider2D::SetPoints(const Vector2f* points, size_t count)
{
    if (points == nullptr || count < 2)
        return false;
    m_Points.assign(points, points + count);
    RecreateCollider(true, nullptr);
    return true;
}

// This library's chains collide from one side only: each kept segment becomes a two-sided edge of its own.
void EdgeCollider2D::CreateInternal(Rigidbody2D* excluded)
{
    if (GetGameObjectPtr() == nullptr || !IsActive())
        return;
    if (m_Points.size() < 2)
    {
        m_ShapeState = kShapeInvalid;
        return;
    }
    b2Body* body = nullptr;
    Matrix4x4f matrix;
    CalculateColliderTransformation(&body, &matrix, excluded);
    std::vector<b2Vec2> kept;
    kept.reserve(m_Points.size());
    for (const Vector2f& point : m_Points)
    {
        const b2Vec2 mapped = Shape2DMap(matrix, Vector2f(point.x + m_Offset.x, point.y + m_Offset.y));
        // Compared with the last kept point, not the last one read, so a run of tiny steps cannot
        // vanish altogether. For x = 0, 0.005, 0.01 the second is dropped (0.000025) and the third
        // kept (0.0001).
        if (!kept.empty() && Shape2DDistanceSquared(mapped, kept.back()) <= kShape2DEdgeWeld)
            continue;
        kept.push_back(mapped);
    }
    if (kept.size() < 2)
    {
        m_ShapeState = kShapeInvalid;
        return;
    }
    const float radius = GetPhysics2DTuning().polygonRadius;
    // Sized in full before the loop, because shapes holds pointers into it and growth would move
    // the edges. Three kept points give two edges; the ends are not joined.
    std::vector<b2EdgeShape> edges(kept.size() - 1);
    std::vector<const b2Shape*> shapes;
    for (size_t i = 0; i + 1 < kept.size(); ++i)
    {
        edges[i].SetTwoSided(kept[i], kept[i + 1]);
        edges[i].m_radius = radius;
        shapes.push_back(&edges[i]);
    }
    b2FixtureDef definition;
    FinalizeCreate(matrix, definition, body, shapes.data(), (int)shapes.size());
}

// ---- Polygon

PolygonCollider2D::PolygonCollider2D(MemLabelId label, ObjectCreationMode mode) : Collider2D(label, mode)
{
    CreatePrimitive(5, Vector2f(1.0f, 1.0f), Vector2f::zero, false);
}

void PolygonCollider2D::InitializeClass()
{
    // Lets data saved with the field name m_Poly load into m_Points.
    RegisterAllowNameConversion("PolygonCollider2D", "m_Poly", "m_Points");
}

void PolygonCollider2D::Reset()
{
    Super::Reset();
    CreatePrimitive(5, Vector2f(1.0f, 1.0f), Vector2f::zero, false);
}

// Tries three sources in turn: the sprite's outline, a pentagon fitted to the local bounds, and a
// pentagon of radius 1. A sprite that yields no path falls through to the bounds.
void PolygonCollider2D::SmartReset()
{
    Super::SmartReset();
    if (GetGameObjectPtr() == nullptr)
        return;
    if (SpriteRenderer* renderer =
            static_cast<SpriteRenderer*>(GetGameObject().QueryComponentImplementation(ClassID(SpriteRenderer))))
    {
        if (Sprite* sprite = renderer->GetSprite())
        {
            Polygon2D outline;
            outline.GenerateFrom(sprite, Vector2f::zero, 0.25f, 200, true);
            if (outline.GetPathCount() > 0)
            {
                m_Points = outline;
                return;
            }
        }
    }
    AABB bounds;
    if (!Shape2DLocalBounds(GetGameObject(), bounds))
    {
        CreatePrimitive(5, Vector2f(1.0f, 1.0f), Vector2f::zero, false);
        return;
    }
    float r = std::max(bounds.m_Extent.x, bounds.m_Extent.y);
    // Flat bounds would put all five corners on one spot.
    if (!(r > 0.0f))
        r = 1.0f;
    CreatePrimitive(5, Vector2f(r, r), Vector2f(bounds.m_Center.x, bounds.m_Center.y), false);
}

// Places the corners evenly on an ellipse, starting at the top and going clockwise: four sides at
// scale 1 give (0, 1), (1, 0), (0, -1), (-1, 0), up to rounding. One or two sides are accepted,
// but CreateInternal finds such a path invalid.
void PolygonCollider2D::CreatePrimitive(int sides, const Vector2f& scale, const Vector2f& offset, bool recreate)
{
    if (sides < 1)
        sides = 1;
    Polygon2DPath path;
    const float step = kShape2DTwoPi / (float)sides;
    float angle = 0.0f;
    for (int i = 0; i < sides; ++i)
    {
        path.push_back(Vector2f(offset.x + scale.x * std::sin(angle), offset.y + scale.y * std::cos(angle)));
        angle += step;
    }
    m_Points.SetPoints(path.data(), path.size());
    if (recreate)
        RecreateCollider(true, nullptr);
}

void PolygonCollider2D::RefreshPoly()
{
    RecreateCollider(true, nullptr);
}

// Tells whether b2PolygonShape::Set can make a proper polygon of the points, without changing
// them. It merges close points, wraps a convex hull around the rest and measures the hull. Points
// inside the hull do no harm, and the input's winding does not matter.
bool PolygonCollider2D::ValidatePolygonShape(const b2Vec2* points, int count)
{
    if (points == nullptr || count < 3 || count > kShape2DMaxVertices)
        return false;
    b2Vec2 welded[kShape2DMaxVertices];
    int n = 0;
    for (int i = 0; i < count; ++i)
    {
        bool unique = true;
        // Looks at all kept points, not just the previous one, so close points that are not
        // neighbours in the list merge too.
        for (int j = 0; j < n; ++j)
            if (Shape2DDistanceSquared(points[i], welded[j]) < kShape2DValidatorWeld)
            {
                unique = false;
                break;
            }
        if (unique)
            welded[n++] = points[i];
    }
    if (n < 3)
        return false;

    // Gift wrapping from the rightmost point (the lower one on equal x).
    int start = 0;
    // An extreme point is sure to be a hull corner; starting inside, the wrap would never come
    // back to its start.
    for (int i = 1; i < n; ++i)
        if (welded[i].x > welded[start].x || (welded[i].x == welded[start].x && welded[i].y < welded[start].y))
            start = i;
    int hull[kShape2DMaxVertices];
    int hullCount = 0;
    int current = start;
    for (;;)
    {
        // With rounding errors the walk might miss its start; this stops it before hull overflows.
        if (hullCount >= kShape2DMaxVertices)
            return false;
        hull[hullCount++] = current;
        int choice = 0;
        for (int j = 1; j < n; ++j)
        {
            // The current point is no candidate for its own successor, so the next index replaces
            // it.
            if (choice == current)
            {
                choice = j;
                continue;
            }
            const b2Vec2 r = welded[choice] - welded[current];
            const b2Vec2 v = welded[j] - welded[current];
            const float c = b2Cross(r, v);
            // A negative cross product puts j to the right of the line to choice, hence further
            // out: from (1, 0) with choice (0, 0), the point (0, 1) gives -1 and takes over. On a
            // straight line the farther point wins, which drops points in the middle of a side.
            // The hull comes out counterclockwise.
            if (c < 0.0f || (c == 0.0f && v.LengthSquared() > r.LengthSquared()))
                choice = j;
        }
        current = choice;
        if (current == start)
            break;
    }
    if (hullCount < 3)
        return false;
    float area = 0.0f;
    for (int i = 0; i < hullCount; ++i)
    {
        const b2Vec2& a = welded[hull[i]];
        const b2Vec2& b = welded[hull[(i + 1) % hullCount]];
        if (Shape2DDistanceSquared(a, b) <= kShape2DMinEdge)
            return false;
        // Shoelace sum: a unit square adds up to 2, halved below to an area of 1. It is positive
        // because the hull runs counterclockwise.
        area += b2Cross(a, b);
    }
    area *= 0.5f;
    // The finite test also turns down coordinates so large that the products overflow.
    return std::isfinite(area) && area > kShape2DMinArea;
}

// Box2D polygons must be convex with few vertices, so the paths are mapped, cleaned and handed
// together to the tessellator, and each convex piece becomes a fixture. Pieces that fail the check
// are left out and the rest is still built.
void PolygonCollider2D::CreateInternal(Rigidbody2D* excluded)
{
    if (GetGameObjectPtr() == nullptr || !IsActive())
        return;
    const Polygon2D& poly = GetPoly();
    // A first path with fewer than three points makes the whole collider invalid; a later one that
    // short is merely skipped.
    if (poly.GetPathCount() == 0 || poly.GetPath(0).size() < 3)
    {
        m_ShapeState = kShapeInvalid;
        return;
    }
    b2Body* body = nullptr;
    Matrix4x4f matrix;
    CalculateColliderTransformation(&body, &matrix, excluded);

    Tessellator tessellator;
    bool anyContour = false;
    for (const Polygon2DPath& path : poly.GetPaths())
    {
        if (path.size() < 3)
            continue;
        std::vector<Vector2f> kept;
        bool usable = true;
        for (const Vector2f& point : path)
        {
            const Vector3f mapped =
                matrix.MultiplyPoint3(Vector3f(point.x + m_Offset.x, point.y + m_Offset.y, 0.0f));
            // One bad or far-off point drops its whole path, since leaving out just that point
            // would change the outline.
            if (!std::isfinite(mapped.x) || !std::isfinite(mapped.y) || !std::isfinite(mapped.z) ||
                Dot(mapped, mapped) > kShape2DFarAway)
            {
                usable = false;
                break;
            }
            const Vector2f flat(mapped.x, mapped.y);
            if (!kept.empty())
            {
                const float dx = flat.x - kept.back().x;
                const float dy = flat.y - kept.back().y;
                if (dx * dx + dy * dy <= kShape2DPolygonWeld)
                    continue;
            }
            kept.push_back(flat);
        }
        if (!usable || kept.empty())
            continue;
        tessellator.AddContour(kept.data(), sizeof(Vector2f), kept.size());
        // A path that has merged down to one or two points is added but does not count as
        // something to tessellate.
        anyContour = anyContour || kept.size() >= 3;
    }

    std::vector<b2PolygonShape> pieces;
    if (anyContour && tessellator.TessellateOddConvex(kShape2DMaxVertices))
    {
        const std::vector<Vector2f>& vertices = tessellator.GetVertices();
        const float radius = GetPhysics2DTuning().polygonRadius;
        for (const std::vector<int>& polygon : tessellator.GetPolygons())
        {
            b2Vec2 collected[kShape2DMaxVertices];
            int count = 0;
            for (int index : polygon)
            {
                const b2Vec2 vertex(vertices[index].x, vertices[index].y);
                // Repeats the merging on the tessellator's output, whose vertices need not be the
                // ones put in.
                if (count > 0 && Shape2DDistanceSquared(vertex, collected[count - 1]) <= kShape2DPolygonWeld)
                    continue;
                if (count < kShape2DMaxVertices)
                    collected[count++] = vertex;
            }
            // A failure here only records kShapePiecesDropped. Nothing later resets it when other
            // pieces succeed, so callers can tell a partial shape from a full one.
            if (count >= 3 && ValidatePolygonShape(collected, count))
            {
                b2PolygonShape shape;
                shape.Set(collected, count);
                shape.m_radius = radius;
                pieces.push_back(shape);
            }
            else
                m_ShapeState = kShapePiecesDropped;
        }
    }
    // Replaces kShapePiecesDropped if no piece is left.
    if (pieces.empty())
    {
        m_ShapeState = kShapeInvalid;
        return;
    }
    std::vector<const b2Shape*> shapes;
    // The addresses are taken only now that pieces is complete; a push_back after this could move
    // the shapes.
    for (const b2PolygonShape& piece : pieces)
        shapes.push_back(&piece);
    b2FixtureDef definition;
    FinalizeCreate(matrix, definition, body, shapes.data(), (int)shapes.size());
}
