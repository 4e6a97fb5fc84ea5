// The input field's display: the window of the text that fits the label, the caret object, the caret and
// selection quads it draws, and caret blinking.
#include <algorithm>
#include <cmath>

#include "KorvaEngine.UI/CanvasUpdateRegistry.h"
#include "KorvaEngine.UI/Graphic.h"
#include "KorvaEngine.UI/InputField.h"
#include "KorvaEngine.UI/LayoutElement.h"
#include "KorvaEngine.UI/Text.h"
#include "KorvaEngine/Canvas.h"
#include "KorvaEngine/GameObject.h"
#include "KorvaEngine/Input.h"
#include "KorvaEngine/RectTransform.h"
#include "KorvaEngine/Screen.h"
#include "KorvaEngine/TextGenerator.h"
#include "KorvaEngine/Time.h"
#include "KorvaEngine/Transform.h"
#include "KorvaEngine/YieldInstructions.h"
#include "Platform/ScriptRuntime/ScriptCoroutine.h"

namespace KorvaEngine
{
namespace UI
{
namespace
{
// The engine's approximate comparisons.
bool DisplayDiffers(const Vector2& a, const Vector2& b)
{
    const float dx = a.x - b.x, dy = a.y - b.y;
    // Compares squared lengths, so the threshold is a distance of about 0.00001: an offset of
    // 0.001 squares to 0.000001 and counts as different.
    return dx * dx + dy * dy >= 9.9999994e-11f;
}

bool DisplayDiffers(const Vector3& a, const Vector3& b)
{
    const float dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
    return dx * dx + dy * dy + dz * dz >= 9.9999994e-11f;
}

bool DisplayDiffers(const Quaternion& a, const Quaternion& b)
{
    // For unit quaternions the dot product is the cosine of half the angle between them, so
    // rotations less than about 0.16 degrees apart count as equal. A quaternion and its negation
    // count as different although they turn alike, which costs AssignPositioningIfNeeded one extra
    // copy.
    return Quaternion::Dot(a, b) <= 0.999999f;
}

// Returns a reference into the array, so writes through it change the stored vertex. The array
// must hold UIVertex values, because the address is computed from that size.
UIVertex& DisplayVertexAt(BrannocArray* vertices, int index)
{
    return *reinterpret_cast<UIVertex*>(brannoc_array_addr_with_size(vertices, sizeof(UIVertex), uintptr_t(index)));
}

// Text of a font size: the label's size, or the best-fit size its generator chose, in units.
float DisplayCaretHeight(Text* component, TextGenerator* generator)
{
    // The generator reports the best-fit size in its own pixels, hence the division: 28 at 2
    // pixels per unit gives 14 units. The fixed font size below is used undivided.
    if (component->m_FontData->m_BestFit)
        return float(generator->fontSizeUsedForBestFit()) / component->pixelsPerUnit();
    return float(component->m_FontData->m_FontSize);
}

float DisplayLerp(float a, float b, float t)
{
    return a + (b - a) * t;
}

// Runs as a coroutine that SetCaretActive starts: it shows the caret, then checks once per frame
// whether it is time to flip it. Focus and rate are read again on each pass, so a new rate takes
// effect without a restart.
brannoc::ScriptIterator InputFieldCaretBlink(InputField* self)
{
    self->m_CaretVisible = true;
    co_yield nullptr;
    while (self->isFocused() && self->m_CaretBlinkRate > 0.0f)
    {
        const float now = Time::unscaledTime();
        // The flip comes on the first frame after the interval has passed, and the next interval
        // counts from that frame. Unscaled time keeps the caret blinking while the game's time
        // scale is 0.
        if (now > self->m_BlinkStartTime + 1.0f / self->m_CaretBlinkRate)
        {
            self->m_CaretVisible = !self->m_CaretVisible;
            self->m_BlinkStartTime = now;
            // Rebuilds the quads at once, since flipping the flag alone leaves the uploaded
            // vertices as they were.
            self->UpdateGeometry();
        }
        co_yield nullptr;
    }
    // Lets SetCaretActive start a new loop. This is reached only when the loop ends by itself, so
    // code that stops the coroutine early has to clear the field too.
    self->m_BlickCoroutine = nullptr;
}
}

// The caret object shares the text's parent, so a layout group there would otherwise give it a
// place of its own and push the text aside.
void InputField::AddCaretLayoutElement(GameObject* caret)
{
    if (Ref<LayoutElement> element = caret->AddComponent<LayoutElement>())
        element->set_ignoreLayout(true);
}

// Lays out the full string, moves the window so that it holds the moving caret end, then cuts the
// string to it. With a window of 6 to 11, "hello world" becomes "world".
void InputField::FitShownText(Text* component, std::u16string& shown)
{
    TextGenerationSettings settings = component->GetGenerationSettings(component->rectTransform()->rect().size());
    // Characters past the label's edge must be measured as well, or the window could not be moved
    // onto them.
    settings.generateOutOfBounds = true;
    TextGenerator* generator = cachedInputTextGenerator();
    // Has to run before the cut: the generator keeps this layout, and LineUpCharacterPosition and
    // LineDownCharacterPosition later read it as that of the whole text.
    generator->Populate(StringOf(shown), settings);
    SetDrawRangeToContainCaretPosition(generator, caretSelectPos(), m_DrawStart, m_DrawEnd);
    const int32_t length = int32_t(shown.size());
    // The range may not match the current string, and substr throws when its start is past the
    // end. A start of 8 in a string of 5 becomes 5 and yields an empty string.
    const int32_t start = std::clamp(m_DrawStart, 0, length);
    // The lower bound is the clamped start, so the length passed to substr cannot go negative.
    const int32_t end = std::clamp(std::min(m_DrawEnd, length), start, length);
    shown = shown.substr(size_t(start), size_t(end - start));
    SetCaretVisible();
}

// Takes the previous window in drawStart and drawEnd and changes it as little as the caret allows.
// A caret before drawEnd keeps the start, or pulls it back to the caret, and refits the end; a
// caret at or past drawEnd becomes the new end, and the start is refitted by walking backwards.
void InputField::SetDrawRangeToContainCaretPosition(TextGenerator* gen, int32_t caretPos, int32_t& drawStart,
                                                    int32_t& drawEnd)
{
    // Extents, character widths and line heights are all in the generator's pixels here, so no
    // pixelsPerUnit is applied.
    const Vector2 extents = gen->rectExtents().size();
    const int32_t visible = gen->characterCountVisible();
    if (!multiLine())
    {
        UICharInfoList* characters = gen->characters();
        const int32_t count = std::min(visible, characters->Count());
        float width = extents.x;
        if (caretPos < drawEnd)
        {
            if (caretPos < drawStart)
                drawStart = caretPos;
            // Stands when all the remaining characters fit. Otherwise the loop stops at the first
            // one that does not: with a width of 100, characters 30 wide and a start of 1,
            // characters 1 to 3 use 90 and drawEnd becomes 4.
            drawEnd = visible;
            for (int32_t i = std::max(drawStart, 0); i < count; ++i)
            {
                width -= characters->At(i).charWidth;
                if (width < 0.0f)
                {
                    drawEnd = i;
                    break;
                }
            }
        }
        else
        {
            // The caret may stand past the last character that was laid out, so the end is limited
            // to the visible count.
            drawEnd = std::min(caretPos, visible);
            drawStart = 0;
            // Spends the width from the caret leftwards: with a width of 100, characters 30 wide
            // and a caret at 7, characters 6, 5 and 4 fit, number 3 does not, and drawStart
            // becomes 4.
            for (int32_t i = std::min(drawEnd, count) - 1; i >= 0; --i)
            {
                width -= characters->At(i).charWidth;
                if (width < 0.0f)
                {
                    drawStart = i + 1;
                    break;
                }
            }
        }
        return;
    }
    UILineInfoList* lines = gen->lines();
    const int32_t lineCount = lines->Count();
    if (lineCount == 0)
        return;
    int32_t height = int32_t(extents.y);
    if (caretPos < drawEnd)
    {
        if (caretPos < drawStart)
            drawStart = GetLineStartPosition(gen, DetermineCharacterLine(caretPos, gen));
        int32_t startLine = DetermineCharacterLine(drawStart, gen);
        int32_t endLine = startLine;
        drawEnd = GetLineEndPosition(gen, endLine);
        // The first line is charged without a test, so one line is shown even in a box too low for
        // it.
        height -= lines->At(startLine).height;
        while (true)
        {
            if (endLine < lineCount - 1)
            {
                const int32_t lineHeight = lines->At(endLine + 1).height;
                if (height < lineHeight)
                    break;
                ++endLine;
                drawEnd = GetLineEndPosition(gen, endLine);
                height -= lineHeight;
            }
            else if (startLine > 0)
            {
                const int32_t lineHeight = lines->At(startLine - 1).height;
                if (height < lineHeight)
                    break;
                --startLine;
                drawStart = GetLineStartPosition(gen, startLine);
                height -= lineHeight;
            }
            else
                break;
        }
    }
    else
    {
        const int32_t caretLine = DetermineCharacterLine(caretPos, gen);
        drawEnd = GetLineEndPosition(gen, caretLine);
        for (int32_t i = caretLine; i >= 0; --i)
        {
            height -= lines->At(i).height;
            if (height < 0)
                break;
            drawStart = GetLineStartPosition(gen, i);
        }
    }
}

// Ignores the other stages of a canvas update, so the caret is built once per pass.
void InputField::Rebuild(CanvasUpdate update)
{
    if (update == CanvasUpdate::LatePreRender)
        UpdateGeometry();
}

// Makes the caret object on first use, lets OnFillVBO write the quads for the current state and
// hands them to that object's renderer. It can be called at any time, as the blink loop does,
// because it rebuilds everything from the fields.
void InputField::UpdateGeometry()
{
    if (!shouldHideMobileInput())
        return;
    Ref<Text> component = textComponent();
    if (!Ref<CanvasRenderer>(m_CachedInputRenderer) && component)
    {
        Ref<GameObject> caret = GameObject::New((gameObject()->name() + " Input Caret").c_str());
        caret->set_hideFlags(HideFlags(52));
        // Sharing the text's parent lets AssignPositioningIfNeeded copy local values without
        // converting them. The parent must be set before the sibling order, which is an order
        // among that parent's children.
        caret->transform()->SetParent(component->transform()->parent());
        // Earlier siblings are drawn first, so the selection quads end up behind the letters
        // instead of covering them.
        caret->transform()->SetAsFirstSibling();
        caret->set_layer(gameObject()->layer());
        caretRectTrans = caret->AddComponent<RectTransform>().Get();
        m_CachedInputRenderer = caret->AddComponent<CanvasRenderer>().Get();
        m_CachedInputRenderer->SetMaterial(Graphic::defaultGraphicMaterial().Get(), nullptr);
        AddCaretLayoutElement(caret.Get());
        // Needs caretRectTrans, assigned above, and returns without doing anything while it is
        // null.
        AssignPositioningIfNeeded();
    }
    Ref<CanvasRenderer> renderer(m_CachedInputRenderer);
    if (!renderer)
        return;
    OnFillVBO(m_Vbo);
    // The list is empty when the field has no focus or the caret is in its dark phase. The
    // renderer then has to be given no vertices, or the last caret would stay on screen.
    if (m_Vbo->Count() == 0)
        renderer->SetVertices(static_cast<BrannocArray*>(nullptr), 0);
    else
        renderer->SetVertices(m_Vbo);
    // Without this the next call would add its quads to the old ones.
    m_Vbo->Clear();
}

// Gives the caret object the same rectangle as the text, so that vertices computed in the text's
// local space can be used on it unchanged. The setters run only when some value differs.
void InputField::AssignPositioningIfNeeded()
{
    Ref<Text> component = textComponent();
    Ref<RectTransform> caret(caretRectTrans);
    if (!component || !caret)
        return;
    Ref<RectTransform> source = component->rectTransform();
    if (DisplayDiffers(caret->localPosition(), source->localPosition()) ||
        DisplayDiffers(caret->localRotation(), source->localRotation()) ||
        DisplayDiffers(caret->localScale(), source->localScale()) ||
        DisplayDiffers(caret->anchorMin(), source->anchorMin()) ||
        DisplayDiffers(caret->anchorMax(), source->anchorMax()) ||
        DisplayDiffers(caret->anchoredPosition(), source->anchoredPosition()) ||
        DisplayDiffers(caret->sizeDelta(), source->sizeDelta()) || DisplayDiffers(caret->pivot(), source->pivot()))
    {
        caret->set_localPosition(source->localPosition());
        caret->set_localRotation(source->localRotation());
        caret->set_localScale(source->localScale());
        caret->set_anchorMin(source->anchorMin());
        caret->set_anchorMax(source->anchorMax());
        // An offset measured from the anchors, so it is copied after them.
        caret->set_anchoredPosition(source->anchoredPosition());
        caret->set_sizeDelta(source->sizeDelta());
        caret->set_pivot(source->pivot());
    }
}

// Adds nothing without focus or a text component. Otherwise it works out how far pixel adjustment
// shifts the text and passes that on, so the caret or highlight lines up with the letters.
void InputField::OnFillVBO(UIVertexList* vbo)
{
    if (!isFocused())
        return;
    Ref<Text> component = textComponent();
    if (!component)
        return;
    const Rect r = component->rectTransform()->rect();
    const Vector2 pivot = Text::GetTextAnchorPivot(component->m_FontData->m_Alignment);
    const Vector2 refPoint(DisplayLerp(r.xMin(), r.xMax(), pivot.x), DisplayLerp(r.yMin(), r.yMax(), pivot.y));
    const Vector2 adjusted = component->PixelAdjustPoint(refPoint);
    Vector2 offset(adjusted.x - refPoint.x + r.width() * pivot.x, adjusted.y - refPoint.y + r.height() * pivot.y);
    // Only the sub-pixel rounding part stays.
    offset.x -= std::floor(0.5f + offset.x);
    // Subtracting the nearest whole number leaves a value from -0.5 up to 0.5: 10.3 becomes 0.3
    // and 10.7 becomes -0.3.
    offset.y -= std::floor(0.5f + offset.y);
    if (!hasSelection())
        GenerateCursor(vbo, offset);
    else
        GenerateHightlight(vbo, offset);
}

// Adds one quad, one unit wide, at the left edge of the character that follows the caret. It uses
// the label's own generator, which knows only the shown window.
void InputField::GenerateCursor(UIVertexList* vbo, const Vector2& roundingOffset)
{
    if (!m_CaretVisible)
        return;
    Text* component = m_TextComponent;
    if (m_CursorVerts == nullptr)
    {
        m_CursorVerts = brannoc_array_new(brannoc_domain_get(), UIVertex::s_Class, 4);
        for (int i = 0; i < 4; ++i)
        {
            UIVertex& vertex = DisplayVertexAt(m_CursorVerts, i);
            vertex = UIVertex::simpleVert;
            vertex.color = Color32(component->color());
            vertex.uv0 = Vector2(0.0f, 0.0f);
        }
    }
    TextGenerator* gen = component->cachedTextGenerator();
    const float ppu = component->pixelsPerUnit();
    const float height = DisplayCaretHeight(component, gen);
    // Turns the whole-text position into a window position: caret 9 with a window starting at 6
    // gives 3. A caret left of the window is drawn at its start.
    const int32_t adjustedPos = std::max(0, caretPosition() - m_DrawStart);
    const Rect r = component->rectTransform()->rect();
    float x = 0.0f;
    UICharInfoList* characters = gen->characters();
    // A position equal to the visible count is allowed, since the caret may follow the last
    // character, but it needs an entry in the list. Failing that, x stays 0.
    if ((adjustedPos <= gen->characterCountVisible() || adjustedPos == 0) && adjustedPos < characters->Count())
        x = characters->At(adjustedPos).cursorPos.x / ppu;
    x = std::min(x, r.xMax());
    // Top edge of the caret's line. With yMax at 50, two lines of 30 pixels above and 2 pixels per
    // unit, y is 50 - 60 / 2 = 20.
    const float y = r.yMax() - SumLineHeights(DetermineCharacterLine(adjustedPos, gen), gen) / ppu;
    const Vector3 corners[4] = {Vector3(x, y - height, 0.0f), Vector3(x + 1.0f, y - height, 0.0f),
                                Vector3(x + 1.0f, y, 0.0f), Vector3(x, y, 0.0f)};
    const bool shifted = roundingOffset.x != 0.0f || roundingOffset.y != 0.0f;
    for (int i = 0; i < 4; ++i)
    {
        UIVertex& vertex = DisplayVertexAt(m_CursorVerts, i);
        vertex.position = corners[i];
        // The rounding offset goes onto a copy, so the cached vertex keeps the plain position.
        UIVertex added = vertex;
        if (shifted)
        {
            added.position.x += roundingOffset.x;
            added.position.y += roundingOffset.y;
        }
        vbo->Add(added);
    }
    Input::set_compositionCursorPos(Vector2(x, float(Screen::height()) - y));
}

// Walks through the selected characters and adds one quad per line, closing it at the line's last
// character or at the selection's end. With lines starting at 0 and 6 and a selection from 3 to 8,
// the quads cover characters 3 to 5 and 6 to 7.
void InputField::GenerateHightlight(UIVertexList* vbo, const Vector2& roundingOffset)
{
    Text* component = m_TextComponent;
    int32_t start = std::max(0, caretPosition() - m_DrawStart);
    int32_t end = std::max(0, caretSelectPos() - m_DrawStart);
    // A selection made backwards has its moving end first.
    if (start > end)
        std::swap(start, end);
    // From here on end is the last selected character itself, not the position after it: 2 to 5
    // covers characters 2, 3 and 4.
    end -= 1;
    TextGenerator* gen = component->cachedTextGenerator();
    const float ppu = component->pixelsPerUnit();
    float height = DisplayCaretHeight(component, gen);
    TextGenerator* whole = cachedInputTextGenerator();
    if (whole->lineCount() > 0)
        height = float(whole->lines()->At(0).height);
    if (component->m_FontData->m_BestFit)
        height = float(whole->fontSizeUsedForBestFit());
    UIVertex vertex = UIVertex::simpleVert;
    vertex.uv0 = Vector2(0.0f, 0.0f);
    vertex.color = Color32(m_SelectionColor);
    const Rect r = component->rectTransform()->rect();
    UICharInfoList* characters = gen->characters();
    const int32_t visible = std::min(gen->characterCountVisible(), characters->Count());
    int32_t line = DetermineCharacterLine(start, gen);
    int32_t lineEnd = GetLineEndPosition(gen, line);
    for (int32_t c = start; c <= end && c < visible; ++c)
    {
        if (c + 1 != lineEnd && c != end)
            continue;
        const UICharInfo& first = characters->At(start);
        const UICharInfo& last = characters->At(c);
        const float left = first.cursorPos.x / ppu;
        const float top = r.yMax() - SumLineHeights(line, gen) / ppu;
        float right = (last.cursorPos.x + last.charWidth) / ppu;
        // A right edge outside the rectangle is moved to its border, so the highlight neither
        // spills over nor turns inside out.
        if (right > r.xMax() || right < r.xMin())
            right = r.xMax();
        const float bottom = top - height / ppu;
        const Vector2 corners[4] = {Vector2(left, bottom), Vector2(right, bottom), Vector2(right, top),
                                    Vector2(left, top)};
        for (const Vector2& corner : corners)
        {
            vertex.position = Vector3(corner.x + roundingOffset.x, corner.y + roundingOffset.y, 0.0f);
            vbo->Add(vertex);
        }
        // The next quad begins with the following character, on the next line.
        start = c + 1;
        ++line;
        lineEnd = GetLineEndPosition(gen, line);
    }
}

float InputField::SumLineHeights(int32_t endLine, TextGenerator* generator)
{
    UILineInfoList* lines = generator->lines();
    float total = 0.0f;
    for (int32_t i = 0; i < endLine && i < lines->Count(); ++i)
        total += float(lines->At(i).height);
    return total;
}

// m_DrawEnd counts as visible because a caret can stand after the last shown character.
bool InputField::IsSelectionVisible()
{
    return m_DrawStart <= caretPosition() && caretPosition() <= m_DrawEnd && m_DrawStart <= caretSelectPos() &&
           caretSelectPos() <= m_DrawEnd;
}

// Lights the caret and restarts its interval, so that it does not blink off right after an edit.
// Without focus it changes nothing.
void InputField::SetCaretVisible()
{
    if (!m_AllowInput)
        return;
    m_CaretVisible = true;
    m_BlinkStartTime = Time::unscaledTime();
    SetCaretActive();
}

// Makes sure one blink loop is running when the rate is positive. A loop already running is left
// alone, as it reads the rate and start time itself.
void InputField::SetCaretActive()
{
    if (!m_AllowInput)
        return;
    if (m_CaretBlinkRate > 0.0f)
    {
        if (m_BlickCoroutine == nullptr)
            m_BlickCoroutine = StartCoroutine(InputFieldCaretBlink(this).GetEnumerator());
    }
    else
        m_CaretVisible = true;
}
}
}
