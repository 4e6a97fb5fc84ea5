/*
 * Lays children out in a grid of equal cells, filling rows or columns first from a chosen corner.
 * The two CalculateLayoutInput methods report how much width and height the grid needs under the
 * current constraint, and SetCellsAlongAxis then sizes and places the children. Work is split by
 * axis: the axis 0 call sets anchors and sizes, and the other call sets positions in both
 * directions. The flexible height depends on the current width, so the width has to be settled
 * before the vertical steps run. The rest describes the class, its fields and its accessors to the
 * scripting runtime.
 */
#include "KorvaEngine.UI/GridLayoutGroup.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "KorvaEngine.UI/LayoutComponentThunks.h"
#include "KorvaEngine.UI/UIRegistration.h"
#include "KorvaEngine/Attributes.h"
#include "KorvaEngine/Mathf.h"

namespace KorvaEngine
{
namespace UI
{
BrannocClass* GridLayoutGroup::s_Class = nullptr;

void GridLayoutGroup::Construct()
{
    // The base part is set up first, and the grid's own defaults follow.
    LayoutGroup::Construct();
    m_StartCorner = Corner::UpperLeft;
    m_StartAxis = Axis::Horizontal;
    m_CellSize = Vector2(100.0f, 100.0f);
    m_Spacing = Vector2::zero();
    m_Constraint = Constraint::Flexible;
    // Has no effect under the Flexible default, whose branches do not read the constraint count.
    m_ConstraintCount = 2;
}

// Returns how many cells fit along an axis (0 is x, otherwise y), and at least 1 even when the
// space is too small.
int32_t GridLayoutGroup::CellsThatFit(int32_t axis, float size)
{
    const float padding = float(axis == 0 ? m_Padding->horizontal() : m_Padding->vertical());
    const float gap = m_Spacing[axis];
    // n cells need n sizes but n - 1 gaps, so adding one gap to the space allows a plain division.
    // With cells of 100, a gap of 10 and no padding, 320 gives 330.001 / 110, so 3; 319 gives 2.
    // The 0.001 keeps an exact fit from being rounded down.
    return std::max(1, Mathf::FloorToInt((size - padding + gap + 0.001f) / (m_CellSize[axis] + gap)));
}

void GridLayoutGroup::CalculateLayoutInputHorizontal()
{
    CalculateLayoutInputHorizontalBase();
    const int32_t n = m_RectChildren->Count();
    int32_t minColumns = 0;
    int32_t preferredColumns = 0;
    switch (m_Constraint)
    {
    case Constraint::FixedColumnCount: minColumns = preferredColumns = UsedConstraintCount(); break;
    case Constraint::FixedRowCount:
        // Enough columns to hold all children in the fixed rows: 7 children in 3 rows need 3. The
        // 0.001 keeps rounding error from adding a column to an exact division, so 6 in 3 rows
        // stays 2.
        minColumns = preferredColumns = Mathf::CeilToInt(float(n) / float(UsedConstraintCount()) - 0.001f);
        break;
    default:
        // A flexible grid can shrink to one column but prefers a roughly square shape: 10 children
        // give a square root of 3.16, so 4 columns.
        minColumns = 1;
        preferredColumns = Mathf::CeilToInt(std::sqrt(float(n)));
        break;
    }
    const float padding = float(m_Padding->horizontal());
    const float step = m_CellSize.x + m_Spacing.x;
    // The step includes a gap after the last column, which is taken off again. Four columns of 100
    // with a gap of 10 and padding of 20 come to 20 + 440 - 10 = 450.
    SetLayoutInputForAxis(padding + step * float(minColumns) - m_Spacing.x,
                          padding + step * float(preferredColumns) - m_Spacing.x, -1.0f, 0);
}

// Minimum and preferred height are the same, because the row count follows from the constraint or
// from the current width.
void GridLayoutGroup::CalculateLayoutInputVertical()
{
    const int32_t n = m_RectChildren->Count();
    int32_t minRows = 0;
    switch (m_Constraint)
    {
    case Constraint::FixedColumnCount:
        minRows = Mathf::CeilToInt(float(n) / float(UsedConstraintCount()) - 0.001f);
        break;
    case Constraint::FixedRowCount: minRows = UsedConstraintCount(); break;
    // Reads the rectangle's current width, so a stale width gives a wrong row count. If 3 columns
    // fit, 10 children need 4 rows.
    default: minRows = Mathf::CeilToInt(float(n) / float(CellsThatFit(0, RectSize(0)))); break;
    }
    const float size = float(m_Padding->vertical()) + (m_CellSize.y + m_Spacing.y) * float(minRows) - m_Spacing.y;
    SetLayoutInputForAxis(size, size, -1.0f, 1);
}

// An axis of 0 sizes the children and returns. Other values place them on both axes, since the row
// and column counts can depend on both width and height.
void GridLayoutGroup::SetCellsAlongAxis(int32_t axis)
{
    const int32_t n = m_RectChildren->Count();
    if (axis == 0)
    {
        for (int32_t i = 0; i < n; ++i)
        {
            Ref<RectTransform> child = m_RectChildren->At<RectTransform>(i);
            // Declares anchors, position and size as driven by this group before they are written.
            m_Tracker.Add(this, child.Get(),
                          DrivenTransformProperties(int32_t(DrivenTransformProperties::Anchors) |
                                                    int32_t(DrivenTransformProperties::AnchoredPosition) |
                                                    int32_t(DrivenTransformProperties::SizeDelta)));
            // Both anchors sit at (0, 1), the parent's top left corner. As they coincide,
            // sizeDelta is the child's actual size and does not stretch with the parent.
            child->set_anchorMin(Vector2::up());
            child->set_anchorMax(Vector2::up());
            child->set_sizeDelta(m_CellSize);
        }
        return;
    }
    int32_t cellCountX = 1;
    int32_t cellCountY = 1;
    switch (m_Constraint)
    {
    case Constraint::FixedColumnCount:
        cellCountX = UsedConstraintCount();
        cellCountY = Mathf::CeilToInt(float(n) / float(cellCountX) - 0.001f);
        break;
    case Constraint::FixedRowCount:
        cellCountY = UsedConstraintCount();
        cellCountX = Mathf::CeilToInt(float(n) / float(cellCountY) - 0.001f);
        break;
    default:
        // Both counts come from the rectangle's present size, so neither depends on the number of
        // children.
        cellCountX = CellsThatFit(0, RectSize(0));
        cellCountY = CellsThatFit(1, RectSize(1));
        break;
    }
    // The corner's number packs two flags: the remainder by 2 means right, the quotient means
    // lower. LowerLeft, 2, gives x 0 and y 1; UpperRight, 1, gives x 1 and y 0. Renumbering the
    // enum would break this.
    const int32_t cornerX = int32_t(m_StartCorner) % 2;
    const int32_t cornerY = int32_t(m_StartCorner) / 2;
    int32_t cellsPerMainAxis, actualCellCountX, actualCellCountY;
    if (m_StartAxis == Axis::Horizontal)
    {
        cellsPerMainAxis = cellCountX;
        // Trims the grid to the cells in use, so that empty columns or rows do not shift the start
        // offset. With 3 children and room for 5 by 4 cells, this gives 3 columns and ceil(3 / 5)
        // = 1 row.
        actualCellCountX = Mathf::Clamp(cellCountX, 1, n);
        actualCellCountY = Mathf::Clamp(cellCountY, 1, Mathf::CeilToInt(float(n) / float(cellsPerMainAxis)));
    }
    else
    {
        cellsPerMainAxis = cellCountY;
        actualCellCountY = Mathf::Clamp(cellCountY, 1, n);
        actualCellCountX = Mathf::Clamp(cellCountX, 1, Mathf::CeilToInt(float(n) / float(cellsPerMainAxis)));
    }
    // A zero count from a degenerate fixed row count (no children) never divides.
    cellsPerMainAxis = std::max(1, cellsPerMainAxis);
    // Space taken by the cells in use, without padding: 3 columns of 100 with gaps of 10 take 320.
    const Vector2 requiredSpace(float(actualCellCountX) * m_CellSize.x + float(actualCellCountX - 1) * m_Spacing.x,
                                float(actualCellCountY) * m_CellSize.y + float(actualCellCountY - 1) * m_Spacing.y);
    const Vector2 startOffset(GetStartOffset(0, requiredSpace.x), GetStartOffset(1, requiredSpace.y));
    for (int32_t i = 0; i < n; ++i)
    {
        int32_t positionX, positionY;
        if (m_StartAxis == Axis::Horizontal)
        {
            // The remainder walks along the main axis and the quotient counts full lines. With 3
            // cells per line, child 5 lands at column 2, row 1; with a vertical start axis it
            // lands at column 1, row 2.
            positionX = i % cellsPerMainAxis;
            positionY = i / cellsPerMainAxis;
        }
        else
        {
            positionX = i / cellsPerMainAxis;
            positionY = i % cellsPerMainAxis;
        }
        // Mirrors the index for a right-hand start: among 3 columns, column 2 becomes 0. The
        // trimmed count is used, so child 0 lands in the last occupied column. Rows below work the
        // same way.
        if (cornerX == 1)
            positionX = actualCellCountX - 1 - positionX;
        if (cornerY == 1)
            positionY = actualCellCountY - 1 - positionY;
        RectTransform* child = m_RectChildren->At<RectTransform>(i).Get();
        // Positions advance by cell plus gap, so column 2 with cells of 100 and a gap of 10 starts
        // 220 after the offset.
        SetChildAlongAxis(child, 0, startOffset.x + (m_CellSize.x + m_Spacing.x) * float(positionX), m_CellSize.x);
        SetChildAlongAxis(child, 1, startOffset.y + (m_CellSize.y + m_Spacing.y) * float(positionY), m_CellSize.y);
    }
}

namespace
{
using LGrid = GridLayoutGroup;

BrannocObject* GridCtorThunk(BrannocObject* self, void**)
{
    static_cast<LGrid*>(self)->Construct();
    return nullptr;
}

// The axis arrives as a pointer to an int32, following the runtime's convention for value
// arguments.
BrannocObject* GridCellsThunk(BrannocObject* self, void** args)
{
    static_cast<LGrid*>(self)->SetCellsAlongAxis(*static_cast<int32_t*>(args[0]));
    return nullptr;
}
}

// LayoutGroup must be registered first, as its class is the parent and its slots are overridden
// below.
void RegisterGridLayoutGroup(BrannocImage* image)
{
    const brannoc::CoreLibrary& core = brannoc::Core();
    BrannocClass* klass = brannoc::DefineClass(image, {.nameSpace = "KorvaEngine.UI",
                                                       .name = "GridLayoutGroup",
                                                       .parent = LayoutGroup::s_Class,
                                                       .size = sizeof(LGrid)});
    LGrid::s_Class = klass;
    brannoc::AddAttribute(klass, AddComponentMenu::s_Class);
    // These numbers describe the values held in the fields, and SetCellsAlongAxis does arithmetic
    // on the corner, so they must agree with the C++ enums.
    BrannocClass* corner = UIEnum(image, "GridLayoutGroup/Corner",
                                  {{"UpperLeft", 0}, {"UpperRight", 1}, {"LowerLeft", 2}, {"LowerRight", 3}});
    BrannocClass* axis = UIEnum(image, "GridLayoutGroup/Axis", {{"Horizontal", 0}, {"Vertical", 1}});
    BrannocClass* constraint =
        UIEnum(image, "GridLayoutGroup/Constraint", {{"Flexible", 0}, {"FixedColumnCount", 1}, {"FixedRowCount", 2}});
    struct FieldRow
    {
        const char* name;
        BrannocClass* type;
        size_t offset;
    };
    // The enum fields use the classes just created above, so the table cannot be built before
    // them.
    const FieldRow fields[] = {
        {"m_StartCorner", corner, brannoc::FieldOffset(&LGrid::m_StartCorner)},
        {"m_StartAxis", axis, brannoc::FieldOffset(&LGrid::m_StartAxis)},
        {"m_CellSize", Vector2::s_Class, brannoc::FieldOffset(&LGrid::m_CellSize)},
        {"m_Spacing", Vector2::s_Class, brannoc::FieldOffset(&LGrid::m_Spacing)},
        {"m_Constraint", constraint, brannoc::FieldOffset(&LGrid::m_Constraint)},
        {"m_ConstraintCount", core.Int32, brannoc::FieldOffset(&LGrid::m_ConstraintCount)},
    };
    for (const FieldRow& row : fields)
        UIField(klass, row.name, row.type, row.offset, BRANNOC_FIELD_FAMILY, true);
    brannoc::AddMethod(klass, {.name = ".ctor", .thunk = &GridCtorThunk});

    // Points the four inherited layout slots at this class, so that layout calls made through the
    // base reach the grid's versions.
    LayoutGroup::OverrideSlots(
        klass,
        {{LayoutGroup::kCalculateLayoutInputHorizontal,
          &LayoutThunks::Void<LGrid, &LGrid::CalculateLayoutInputHorizontal>},
         {LayoutGroup::kCalculateLayoutInputVertical, &LayoutThunks::Void<LGrid, &LGrid::CalculateLayoutInputVertical>},
         {LayoutGroup::kSetLayoutHorizontal, &LayoutThunks::Void<LGrid, &LGrid::SetLayoutHorizontal>},
         {LayoutGroup::kSetLayoutVertical, &LayoutThunks::Void<LGrid, &LGrid::SetLayoutVertical>}});
    BrannocType* cornerType = UITypeOf(corner);
    BrannocType* axisType = UITypeOf(axis);
    BrannocType* vectorType = UITypeOf(Vector2::s_Class);
    BrannocType* constraintType = UITypeOf(constraint);
    BrannocType* intType = UITypeOf(core.Int32);
    // Getter and setter thunks are generated from templates by value type and member function, so
    // a new property needs a pair of rows here whose types match its accessors.
    const brannoc::MethodDesc methods[] = {
        {.name = "get_startCorner",
         .thunk = &LayoutThunks::ConstGet<LGrid, LGrid::Corner, &LGrid::startCorner>,
         .returnType = cornerType},
        {.name = "set_startCorner",
         .thunk = &LayoutThunks::Set<LGrid, LGrid::Corner, &LGrid::set_startCorner>,
         .parameters = {cornerType}},
        {.name = "get_startAxis",
         .thunk = &LayoutThunks::ConstGet<LGrid, LGrid::Axis, &LGrid::startAxis>,
         .returnType = axisType},
        {.name = "set_startAxis",
         .thunk = &LayoutThunks::Set<LGrid, LGrid::Axis, &LGrid::set_startAxis>,
         .parameters = {axisType}},
        {.name = "get_cellSize",
         .thunk = &LayoutThunks::ConstGet<LGrid, Vector2, &LGrid::cellSize>,
         .returnType = vectorType},
        {.name = "set_cellSize",
         .thunk = &LayoutThunks::Set<LGrid, Vector2, &LGrid::set_cellSize>,
         .parameters = {vectorType}},
        {.name = "get_spacing",
         .thunk = &LayoutThunks::ConstGet<LGrid, Vector2, &LGrid::spacing>,
         .returnType = vectorType},
        {.name = "set_spacing",
         .thunk = &LayoutThunks::Set<LGrid, Vector2, &LGrid::set_spacing>,
         .parameters = {vectorType}},
        {.name = "get_constraint",
         .thunk = &LayoutThunks::ConstGet<LGrid, LGrid::Constraint, &LGrid::constraint>,
         .returnType = constraintType},
        {.name = "set_constraint",
         .thunk = &LayoutThunks::Set<LGrid, LGrid::Constraint, &LGrid::set_constraint>,
         .parameters = {constraintType}},
        {.name = "get_constraintCount",
         .thunk = &LayoutThunks::ConstGet<LGrid, int32_t, &LGrid::constraintCount>,
         .returnType = intType},
        {.name = "set_constraintCount",
         .thunk = &LayoutThunks::Set<LGrid, int32_t, &LGrid::set_constraintCount>,
         .parameters = {intType}},
        {.name = "SetCellsAlongAxis", .thunk = &GridCellsThunk, .parameters = {intType}},
    };
    for (const brannoc::MethodDesc& desc : methods)
        brannoc::AddMethod(klass, desc);
}
}
}
