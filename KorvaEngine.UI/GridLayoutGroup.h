#pragma once

// KorvaEngine.UI.GridLayoutGroup: places the collected children in a grid of equal cells, filled row by row or
// column by column from a corner; the column or row count is fixed or follows from the room there is.
#include <cstdint>

#include "KorvaEngine.UI/LayoutGroup.h"

namespace KorvaEngine
{
namespace UI
{
struct GridLayoutGroup : LayoutGroup
{
    enum class Corner : int32_t
    {
        UpperLeft = 0,
        UpperRight = 1,
        LowerLeft = 2,
        LowerRight = 3
    };
    enum class Axis : int32_t
    {
        Horizontal = 0,
        Vertical = 1
    };
    enum class Constraint : int32_t
    {
        Flexible = 0,
        FixedColumnCount = 1,
        FixedRowCount = 2
    };

    Corner m_StartCorner;
    Axis m_StartAxis;
    Vector2 m_CellSize;
    Vector2 m_Spacing;
    Constraint m_Constraint;
    int32_t m_ConstraintCount;

    static BrannocClass* s_Class;
    static constexpr const char* kMenuPath = "Layout/Grid Layout Group";

    void Construct();

    Corner startCorner() const { return m_StartCorner; }
    void set_startCorner(Corner value) { SetProperty(m_StartCorner, value); }
    Axis startAxis() const { return m_StartAxis; }
    void set_startAxis(Axis value) { SetProperty(m_StartAxis, value); }
    Vector2 cellSize() const { return m_CellSize; }
    void set_cellSize(Vector2 value) { SetProperty(m_CellSize, value); }
    Vector2 spacing() const { return m_Spacing; }
    void set_spacing(Vector2 value) { SetProperty(m_Spacing, value); }
    Constraint constraint() const { return m_Constraint; }
    void set_constraint(Constraint value) { SetProperty(m_Constraint, value); }
    // Any value is stored; the layout uses at least 1.
    int32_t constraintCount() const { return m_ConstraintCount; }
    void set_constraintCount(int32_t value) { SetProperty(m_ConstraintCount, value); }

    void CalculateLayoutInputHorizontal();
    void CalculateLayoutInputVertical();
    void SetLayoutHorizontal() { SetCellsAlongAxis(0); }
    void SetLayoutVertical() { SetCellsAlongAxis(1); }
    void SetCellsAlongAxis(int32_t axis);

private:
    int32_t UsedConstraintCount() const { return m_ConstraintCount < 1 ? 1 : m_ConstraintCount; }
    // Cells of the cell size plus gap that fit on the axis in the given size, at least 1.
    int32_t CellsThatFit(int32_t axis, float size);
};

void RegisterGridLayoutGroup(BrannocImage* image);
}
}
