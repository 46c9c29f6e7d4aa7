/*
 * Four widgets: a scroll bar, a text list with columns, a ruled table and a strip of pictures that
 * slides to its selection. Input changes a value or a selected row, the parent hears of it through
 * OnValueChanged or OnDoubleClick, and DrawSelf paints from the same members. The list's double
 * clicks and the strip's slide are timed by OnUpdate, so both need it to be called regularly.
 * Rows, columns, cells and strip entries are raw pointers that their container deletes. The scroll
 * bar and the table append a tail to the common layout record, and its field order must stay the
 * same in Load and Save.
 */
#include "ui/ListWidgets.h"

#include "engine/render/Font.h"
#include "engine/render/Texture.h"
#include "platform/system/System.h"
#include "ui/LayoutIO.h"
#include "ui/UserInterface.h"

#include <algorithm>

namespace {
constexpr uint32_t kFocusedBackground = 0xFF0000FF;
constexpr uint32_t kBackground        = 0xFF5C5C5C;
constexpr uint32_t kListBackground    = 0xFF808080;
constexpr uint32_t kSelectionBar      = 0xFF0000FF;
constexpr int      kArrowInset        = 4;  // pixels from the bar's edge to its arrow image
// Added unscaled to both axes of a held arrow's image, whereas kArrowInset is multiplied by the
// widget's scale.
constexpr int      kPressedShift      = 2;
}  // namespace

// --- Scroll bar ---

CScrollyBar::CScrollyBar()
{
    m_selectable = 1;
    // An image that is missing here is tolerated: DrawSelf and the destructor both test each
    // pointer for null.
    m_arrowLeft  = g_UserInterface.LoadTexture("ui\\common\\arrowleft.dds", true);
    m_arrowRight = g_UserInterface.LoadTexture("ui\\common\\arrowright.dds", true);
    m_arrowUp    = g_UserInterface.LoadTexture("ui\\common\\arrowup.dds", true);
    m_arrowDown  = g_UserInterface.LoadTexture("ui\\common\\arrowdown.dds", true);
}

CScrollyBar::~CScrollyBar()
{
    for (CTexture* t : {m_arrowLeft, m_arrowRight, m_arrowUp, m_arrowDown})
        if (t)
            g_UserInterface.ReleaseTexture(t);
}

// The tail is read into locals first, so orientation and thumb flag change only when the whole
// record was there. Range, page and value are not stored; whoever uses a loaded bar has to set
// them.
bool CScrollyBar::Load(FILE* file)
{
    uint32_t version = 0;  // written 1, not checked
    uint8_t  vertical = 0, thumb = 0;
    if (!ReadBaseRecord(file) || !layoutio::ReadU32(file, version) || !layoutio::ReadU8(file, vertical) ||
        !layoutio::ReadU8(file, thumb))
        return false;
    m_vertical = vertical;
    m_thumbShown = thumb;
    return true;
}

bool CScrollyBar::Save(FILE* file) const
{
    return WriteBaseRecord(file) && layoutio::WriteU32(file, 1) && layoutio::WriteU8(file, m_vertical) &&
           layoutio::WriteU8(file, m_thumbShown);
}

// The highest value is m_max - m_page, the point where the last page is in view: with 0 to 100 and
// a page of 20, a request for 95 gives 80. If the page is larger than the range, that upper end
// drops below m_min and the outer max settles on m_min. The parent is not told, so code can set
// the value without setting off its own handler.
void CScrollyBar::SetValue(int value) { m_value = std::max(std::min(value, m_max - m_page), m_min); }

void CScrollyBar::Notify(int oldValue)
{
    if (m_parent)
        m_parent->OnValueChanged(static_cast<int>(m_id), m_value, oldValue);
}

// The click sounds even at the end of the range, but the parent hears only of a real change.
// Notify stays the last step because the parent's handler may destroy this bar.
void CScrollyBar::Decrement()
{
    const int old = m_value;
    g_UserInterface.PlayUISound(Click);
    if (m_value > m_min) {
        m_value -= 1;
        Notify(old);
    }
}

void CScrollyBar::Increment()
{
    const int old = m_value;
    g_UserInterface.PlayUISound(Click);
    if (m_value < m_max - m_page) {
        m_value += 1;
        Notify(old);
    }
}

// The arrow buttons are squares as wide as the bar is thick: a vertical bar of 20 by 200 has two
// of 20 by 20, which leaves a track of 160.
WidgetRect CScrollyBar::DecrementArrow() const
{
    const int w = GetWidth(), h = GetHeight();
    return m_vertical ? WidgetRect{m_rect.left, m_rect.top, m_rect.right, m_rect.top + w}
                      : WidgetRect{m_rect.left, m_rect.top, m_rect.left + h, m_rect.bottom};
}

WidgetRect CScrollyBar::IncrementArrow() const
{
    const int w = GetWidth(), h = GetHeight();
    return m_vertical ? WidgetRect{m_rect.left, m_rect.bottom - w, m_rect.right, m_rect.bottom}
                      : WidgetRect{m_rect.right - h, m_rect.top, m_rect.right, m_rect.bottom};
}

// Zero or negative when the bar is too short for its two arrows, so callers test for a positive
// length before they divide by it or place a thumb.
int CScrollyBar::TrackLength() const
{
    return m_vertical ? GetHeight() - 2 * GetWidth() : GetWidth() - 2 * GetHeight();
}

void CScrollyBar::OnInput(const InputSnapshot& current, const InputSnapshot& previous)
{
    if (!m_focused)
        return;
    // A keyboard snapshot is dealt with completely here and never falls through to the pad code,
    // which has its own enable flag.
    if (current.IsKeyboard()) {
        if (KeyEdge(current, previous, m_vertical ? uikey::kUp : uikey::kLeft))
            Decrement();
        if (KeyEdge(current, previous, m_vertical ? uikey::kDown : uikey::kRight))
            Increment();
        return;
    }
    if (!current.IsXInput() || !m_padInputEnabled)
        return;
    // Up and left lower the value, down and right raise it. On the stick, axis 1 counts positive
    // as up and axis 0 counts positive as right.
    if (m_vertical) {
        if (PadEdge(current, previous, uikey::kPadUp) || StickCross(current, previous, 1, +1))
            Decrement();
        if (PadEdge(current, previous, uikey::kPadDown) || StickCross(current, previous, 1, -1))
            Increment();
    } else {
        if (PadEdge(current, previous, uikey::kPadLeft) || StickCross(current, previous, 0, -1))
            Decrement();
        if (PadEdge(current, previous, uikey::kPadRight) || StickCross(current, previous, 0, +1))
            Increment();
    }
}

void CScrollyBar::MouseDown(int button, int x, int y)
{
    if (button != 0)
        return;
    if (m_thumbShown) {
        // While the thumb is held, a further press must not step an arrow that happens to lie
        // under the pointer.
        if (m_dragging) {
            CWidget::MouseDown(button, x, y);
            return;
        }
        const int range = m_max - m_min;
        const int track = TrackLength();
        // A track no longer than its two arrows has no thumb to take hold of.
        if (m_vertical && range != 0 && track > 0) {
            const int w     = GetWidth();
            // With m_min 0, m_max 100, a page of 20, a value of 40 and a track of 200, the thumb
            // starts 80 pixels past the upper arrow and is 40 long. The max with 1 keeps a page of
            // 0 from always giving a thumb of no length.
            const int start = m_rect.top + w + m_value * track / range;
            const int len   = std::max(m_page, 1) * track / range;
            const WidgetRect thumb{m_rect.left, start, m_rect.right, start + len};
            if (thumb.Contains(x, y)) {
                m_dragging = 1;
                // MouseMove works from this press point and value rather than from the last move,
                // so rounding does not add up over a long drag.
                m_dragStartX = x;
                m_dragStartY = y;
                m_dragStartValue = m_value;
                CWidget::MouseDown(button, x, y);
                return;
            }
        }
    }
    // Decrement and Increment run the parent's handler, which may destroy this bar. The weak token
    // shows that afterwards, and no member may be touched once it has expired.
    const std::weak_ptr<void> life = LifeToken();
    // The latch ties the press to one arrow until MouseUp: pressing again over the other arrow
    // does nothing. It is set before the second test, so on a bar so short that the arrows overlap
    // one press cannot step both ways.
    if (!m_incrementLatched && DecrementArrow().Contains(x, y)) {
        m_decrementPressed = 1;
        m_decrementLatched = 1;
        Decrement();
        if (life.expired())
            return;
    }
    if (!m_decrementLatched && IncrementArrow().Contains(x, y)) {
        m_incrementPressed = 1;
        m_incrementLatched = 1;
        Increment();
        if (life.expired())
            return;
    }
    CWidget::MouseDown(button, x, y);
}

void CScrollyBar::MouseMove(int x, int y)
{
    const std::weak_ptr<void> life = LifeToken();
    if (!m_dragging) {
        // The latch outlives the pointer leaving the arrow while the pressed look does not, so the
        // button pops up when the pointer slides off and sinks again when it returns.
        m_decrementPressed = m_decrementLatched && DecrementArrow().Contains(x, y);
        m_incrementPressed = m_incrementLatched && IncrementArrow().Contains(x, y);
    } else if (m_vertical && TrackLength() > 0) {
        const int before = m_value;
        // Pixels become values by range over track: with a range of 100 and a track of 200, 50
        // pixels down adds 25 to the starting value. The product is taken in 64 bits so that a
        // large range cannot overflow it, and SetValue clamps the result.
        SetValue(m_dragStartValue +
                 static_cast<int>(static_cast<int64_t>(y - m_dragStartY) * (m_max - m_min) / TrackLength()));
        // Sent for each move of a drag, even when the value stayed the same, so a handler may see
        // equal old and new values.
        Notify(before);
        if (life.expired())
            return;
    }
    CWidget::MouseMove(x, y);
}

void CScrollyBar::MouseUp(int button, int x, int y)
{
    if (button != 0)
        return;
    m_decrementPressed = m_incrementPressed = 0;
    m_decrementLatched = m_incrementLatched = 0;
    m_dragging = 0;
    CWidget::MouseUp(button, x, y);
}

void CScrollyBar::DrawSelf(int px, int py)
{
    const UIVector2 scale{m_scaleX, m_scaleY};
    const uint32_t  arrowColour = ModulateColour(m_tint, m_colour);
    if (m_backgroundShown)
        g_UserInterface.DrawRect(m_rect, scale, m_focused ? kFocusedBackground : kBackground);
    const bool held = m_buttonPressed[0] != 0;
    g_UserInterface.DrawFrame(DecrementArrow(), scale, held && m_decrementPressed, m_colour);
    g_UserInterface.DrawFrame(IncrementArrow(), scale, held && m_incrementPressed, m_colour);

    const int range = m_max - m_min;
    const int track = TrackLength();
    // No thumb is drawn when the page covers the whole range, as there is nothing to scroll. The
    // tests on range and track also protect the divisions below.
    if (m_page < range && range > 0 && m_thumbShown && track > 0) {
        WidgetRect thumb = m_rect;
        if (m_vertical) {
            thumb.top    = m_rect.top + GetWidth() + m_value * track / range;
            thumb.bottom = thumb.top + track - (m_max - m_page) * track / range;
        } else {
            // A horizontal thumb is never shorter than the bar is high, so a small page still
            // leaves something visible.
            const int len = std::max(m_page * track / range, GetHeight());
            thumb.left  = m_rect.left + GetHeight() + (track - len) * (m_value - m_min) / range;
            thumb.right = thumb.left + len;
        }
        g_UserInterface.DrawFrame(thumb, scale, m_dragging != 0, m_colour);
    }

    CTexture* first  = m_vertical ? m_arrowUp : m_arrowLeft;
    CTexture* second = m_vertical ? m_arrowDown : m_arrowRight;
    const float sx = m_scaleX, sy = m_scaleY;
    if (first) {
        const int shift = (held && m_decrementPressed) ? kPressedShift : 0;
        g_UserInterface.DrawSprite(first, nullptr, &scale, nullptr, 0.0f,
                                   {static_cast<float>(px + m_rect.left) + kArrowInset * sx + static_cast<float>(shift),
                                    static_cast<float>(py + m_rect.top) + kArrowInset * sy + static_cast<float>(shift)},
                                   arrowColour);
    }
    if (second) {
        const int   shift = (held && m_incrementPressed) ? kPressedShift : 0;
        const float iw = static_cast<float>(second->GetWidth()), ih = static_cast<float>(second->GetHeight());
        UIVector2   at = m_vertical
                             ? UIVector2{static_cast<float>(px + m_rect.left) + kArrowInset * sx,
                                       static_cast<float>(py + m_rect.bottom) - (ih - kArrowInset) * sy}
                             : UIVector2{static_cast<float>(px + m_rect.right) - (iw - kArrowInset) * sx,
                                       static_cast<float>(py + m_rect.top) + kArrowInset * sy};
        at.x += static_cast<float>(shift);
        at.y += static_cast<float>(shift);
        g_UserInterface.DrawSprite(second, nullptr, &scale, nullptr, 0.0f, at, arrowColour);
    }
}

// --- List ---

CListControl::ListRow::~ListRow()
{
    for (VelkaroEngine::CStr* cell : cells)
        delete cell;
}

CListControl::CListControl()
{
    m_selectable = 1;
    // This text is a measuring sample, not a caption: RowHeight and DrawSelf take its extent, and
    // the rows show their cells instead. Changing it can change the row height.
    SetText("ListControl");
}

CListControl::~CListControl()
{
    for (ListColumn* c : m_columns)
        delete c;
    for (ListRow* r : m_rows)
        delete r;
}

// The fallback to font 0 lets rows be measured before the list has a font of its own.
CBitmapFont* CListControl::RowFont() const { return m_font ? m_font : g_UserInterface.GetFont(0); }

int CListControl::RowHeight() const
{
    CBitmapFont* font = RowFont();
    if (!font)
        return 0;
    int32_t w = 0, h = 0;
    font->GetTextExtent(m_text ? m_text.get() : "", &w, &h);
    return h;
}

// The box is resized together with the count because AddRow recounts the rows from the box height
// and would otherwise undo the setting.
void CListControl::SetVisibleRows(int n)
{
    m_visibleRows = std::max(n, 0);
    m_rect.bottom = m_rect.top + n * RowHeight();
}

void CListControl::FitRowsToHeight()
{
    CBitmapFont* font = RowFont();
    int32_t w = 0, h = 0;
    if (font)
        font->GetTextExtent("ABC", &w, &h);
    // Whole rows only: a box of 100 with text 16 high shows 6. Without a font or a height the
    // earlier count stands.
    if (h > 0)
        m_visibleRows = GetHeight() / h;
}

void CListControl::AddColumn(const char* name, int width)
{
    auto* column = new ListColumn;
    std::snprintf(column->name, sizeof(column->name), "%s", name ? name : "");
    column->width = width;
    m_columns.Add(column);
}

// A row starts with one cell even if no column exists yet. The returned index holds until a row
// above it is removed, since RemoveRow moves later rows up by one.
int CListControl::AddRow(const char* firstCellText, int value)
{
    auto* row = new ListRow;
    row->cells.Add(new VelkaroEngine::CStr(firstCellText ? firstCellText : ""));
    row->value = value;
    m_rows.Add(row);
    FitRowsToHeight();
    return m_rows.GetSize() - 1;
}

void CListControl::SetCell(int row, int column, const char* text)
{
    if (row < 0 || row >= m_rows.GetSize() || column < 0 || column >= m_columns.GetSize())
        return;
    CArray<VelkaroEngine::CStr*>& cells = m_rows[row]->cells;
    // Cells are made on demand, so columns can be added after rows. Setting column 3 of a fresh
    // row, which has only cell 0, first adds empty cells 1 to 3.
    while (cells.GetSize() <= column)
        cells.Add(new VelkaroEngine::CStr(""));
    cells[column]->Assign(text ? text : "");
}

// The check is against the cells this row has, not the columns of the list, so a valid column that
// was never filled gives null and callers must allow for it.
const char* CListControl::GetCell(int row, int column) const
{
    if (row < 0 || row >= m_rows.GetSize() || column < 0 || column >= m_rows[row]->cells.GetSize())
        return nullptr;
    return m_rows[row]->cells[column]->GetText();
}

void CListControl::RemoveRow(int row)
{
    if (row < 0 || row >= m_rows.GetSize())
        return;
    // The selection follows its row, not its index: with row 5 selected, removing row 2 makes it
    // 4, and removing row 5 itself leaves nothing selected.
    if (m_selectedRow == row)
        m_selectedRow = -1;
    else if (row < m_selectedRow)
        --m_selectedRow;
    delete m_rows[row];
    m_rows.RemoveAt(row);
    // The indices have shifted, so the remembered click could now name a different row and turn
    // the next click into a false double click.
    m_lastClickRow = -1;
    // Pulls the view back so that no blank rows open at the end: of 10 rows with 4 visible from
    // row 6, removing one gives a first row of 5. The outer max covers lists shorter than the
    // view.
    m_firstVisibleRow = std::max(0, std::min(m_firstVisibleRow, m_rows.GetSize() - m_visibleRows));
}

// An index out of range gives 0, which cannot be told apart from a row whose value is 0.
int CListControl::GetRowValue(int row) const
{
    return row >= 0 && row < m_rows.GetSize() ? m_rows[row]->value : 0;
}

// Starting from no selection (-1) this reaches row 0. At the last row the selection stays and
// false is returned. The view is not scrolled, so the caller must keep the selected row visible.
bool CListControl::SelectNext()
{
    if (m_rows.IsEmpty())
        return false;
    if (++m_selectedRow > m_rows.GetSize() - 1) {
        m_selectedRow = m_rows.GetSize() - 1;
        return false;
    }
    return true;
}

// With nothing selected this settles on row 0 but returns false, just as it does when row 0 was
// already selected.
bool CListControl::SelectPrev()
{
    if (m_rows.IsEmpty())
        return false;
    if (--m_selectedRow < 0) {
        m_selectedRow = 0;
        return false;
    }
    return true;
}

void CListControl::OnUpdate(float dt) { m_clickClock += dt; }

void CListControl::MouseDown(int, int x, int y)
{
    if (!m_inputEnabled)
        return;
    const int rowHeight = RowHeight();
    int       hitRow    = -1;
    bool      hit       = false;
    for (int i = 0; i < m_visibleRows && rowHeight > 0; ++i) {
        const WidgetRect band{m_rect.left, m_rect.top + i * rowHeight, m_rect.right, m_rect.top + (i + 1) * rowHeight};
        if (band.Contains(x, y)) {
            hit = true;
            // With rows 16 high and the view starting at row 5, a click 40 pixels down falls in
            // band 2 and means row 7. If the list has only 6 rows, the band is blank and the click
            // clears the selection. A click outside the bands leaves it alone.
            hitRow = m_firstVisibleRow + i;
            if (hitRow >= m_rows.GetSize())
                hitRow = -1;
            m_selectedRow = hitRow;
        }
    }
    // Both clicks must land on the same real row: a click beside the list or below its last row
    // after a click on a row is no double click.
    if (hit && hitRow >= 0 && hitRow == m_lastClickRow && m_clickClock < kDoubleClickTime) {
        // Forgetting the row makes a quick third click begin a new pair instead of counting as
        // another double click. This is done before the parent is called, and nothing of the list
        // is touched afterwards, so the handler is free to change the rows.
        m_clickClock = 100.0f;
        m_lastClickRow = -1;
        sys::DebugOutput("Double Click\n");
        if (m_parent)
            m_parent->OnDoubleClick(m_selectedRow);
        return;
    }
    m_clickClock = 0.0f;
    m_lastClickRow = hit ? hitRow : -1;
}

void CListControl::DrawSelf(int px, int py)
{
    g_UserInterface.DrawRect(m_rect, {m_scaleX, m_scaleY}, ModulateColour(m_colour, kListBackground));
    if (!m_font)
        return;
    int32_t w = 0, h = 0;
    m_font->GetTextExtent(m_text ? m_text.get() : "", &w, &h);
    float ox = 0.0f, oy = 0.0f;
    // The sample text is aligned once to find the first row's position; the other rows follow at
    // steps of the row height.
    PlaceText(*this, px, py, w, h, ox, oy);
    const int rowHeight = RowHeight();
    const uint32_t textColour = ModulateColour(m_tint, m_colour);
    for (int i = 0; i < m_visibleRows && m_firstVisibleRow + i < m_rows.GetSize(); ++i) {
        const int   row = m_firstVisibleRow + i;
        const float y   = oy + static_cast<float>(i * rowHeight);
        if (row == m_selectedRow) {
            const WidgetRect bar{m_rect.left, static_cast<int>(y), m_rect.right, static_cast<int>(y) + rowHeight};
            g_UserInterface.DrawRect(bar, {1.0f, 1.0f}, ModulateColour(kSelectionBar, m_colour));
        }
        float x = ox;
        const CArray<VelkaroEngine::CStr*>& cells = m_rows[row]->cells;
        for (int c = 0; c < cells.GetSize(); ++c) {
            DrawWidgetText(*this, x, y, textColour, cells[c]->GetText());
            // The test matters for a list without columns, whose rows still have the one cell
            // AddRow gave them.
            if (c < m_columns.GetSize())
                x += static_cast<float>(m_columns[c]->width);
        }
    }
}

// --- Table ---

bool CTableCtrl::Load(FILE* file)
{
    uint32_t version = 0;
    // The version is read to step over it and is not checked. The counts may hold any value here;
    // DrawSelf draws no lines for zero or less.
    return ReadBaseRecord(file) && layoutio::ReadU32(file, version) && layoutio::ReadI32(file, m_columns) &&
           layoutio::ReadI32(file, m_rows);
}

bool CTableCtrl::Save(FILE* file) const
{
    return WriteBaseRecord(file) && layoutio::WriteU32(file, 1) &&
           layoutio::WriteU32(file, static_cast<uint32_t>(m_columns)) &&
           layoutio::WriteU32(file, static_cast<uint32_t>(m_rows));
}

void CTableCtrl::DrawSelf(int px, int py)
{
    const UIVector2 scale{m_scaleX, m_scaleY};
    if (m_columns > 0)
        for (int i = 0; i <= m_columns; ++i) {
            // Multiplying before dividing spreads the remainder over the columns: a width of 100
            // in 3 columns gives lines at 0, 33, 66 and 100. The loop includes m_columns itself to
            // draw the closing edge.
            const int x = m_rect.left + static_cast<int>(static_cast<int64_t>(i) * GetWidth() / m_columns);
            g_UserInterface.DrawRect({px + x - 1, py + m_rect.top, px + x + 1, py + m_rect.bottom}, scale, m_colour);
        }
    if (m_rows > 0)
        for (int i = 0; i <= m_rows; ++i) {
            const int y = m_rect.top + static_cast<int>(static_cast<int64_t>(i) * GetHeight() / m_rows);
            g_UserInterface.DrawRect({px + m_rect.left, py + y - 1, px + m_rect.right, py + y + 1}, scale, m_colour);
        }
}

// --- Icon list ---

CIconList::~CIconList() { Clear(); }

// Takes ownership of all three, which is why the other two are deleted when there is no picture.
// The three arrays must stay equally long, since one index is used for all of them; a missing
// overlay or extra is therefore stored as null.
void CIconList::AddItem(CPicture* picture, CPicture* overlay, CWidget* extra)
{
    if (!picture) {
        delete overlay;
        delete extra;
        return;
    }
    m_items.Add(picture);
    m_overlays.Add(overlay);
    m_extras.Add(extra);
}

// The entry is added even when its image fails to load, so later indices still match the order of
// the calls. The result reports only the load.
bool CIconList::AddImage(const char* file, bool relativeToDataRoot)
{
    auto* picture = new CPicture;
    const bool loaded = picture->SetImage(file, relativeToDataRoot);
    AddItem(picture, nullptr, nullptr);
    return loaded;
}

// Selection and slide are left as they are. DrawnEntries skips indices out of range, so an old
// selection is harmless until the strip is filled again.
void CIconList::Clear()
{
    for (CPicture* p : m_items)
        delete p;
    for (CPicture* p : m_overlays)
        delete p;
    for (CWidget* w : m_extras)
        delete w;
    m_items.SetSize(0);
    m_overlays.SetSize(0);
    m_extras.SetSize(0);
}

// The selection changes at once and only the drawing lags behind. A new index during a slide
// starts the slide again from 0, while the same index lets it run on.
void CIconList::SelectAnimated(int index)
{
    if (index > m_selected)
        m_direction = -1;
    else if (index < m_selected)
        m_direction = +1;
    if (index != m_selected) {
        m_progress = 0.0f;
        m_animating = 1;
    }
    m_selected = index;
}

void CIconList::OnUpdate(float dt)
{
    if (!m_animating)
        return;
    m_progress += kSlideRate * dt;
    if (m_progress >= 1.0f) {
        m_progress = 1.0f;
        m_animating = 0;
    }
}

// Works out which entries show, where and how opaque, for both DrawSelf and EntryPlacement, so a
// position asked for always matches the one drawn.
void CIconList::DrawnEntries(int px, int py, CArray<DrawnEntry>& out) const
{
    out.SetSize(0);
    if (m_items.IsEmpty())
        return;
    // The first picture sets the spacing for the whole strip; the 4 is the two-pixel border on
    // both sides.
    const int cellW = m_items[0]->GetImageWidth() + 4;
    const int cellH = m_items[0]->GetImageHeight() + 4;
    const int step  = m_spacing + (m_vertical ? cellH : cellW);
    // Going from entry 2 to 3 sets m_direction to -1, so with a step of 68 the shift starts at
    // +68, where entry 3 stood before, and shrinks to 0 as it reaches the middle. A jump over
    // several entries also slides by just one step.
    const float shift = m_animating ? -(1.0f - m_progress) * static_cast<float>(m_direction * step) : 0.0f;
    float baseX = 0.0f, baseY = 0.0f;
    if (m_vertical) {
        baseX = static_cast<float>(px + m_rect.left);
        baseY = static_cast<float>(py + m_rect.top) + static_cast<float>(GetHeight() - cellH) * 0.5f + shift;
    } else {
        baseX = static_cast<float>(px + m_rect.left) + static_cast<float>(GetWidth() - cellW) * 0.5f + shift;
        baseY = static_cast<float>(py + m_rect.top);
    }
    // Counted for each side of the selection, so 4 and 5 visible items both show two neighbours a
    // side.
    const int  half     = m_visibleItems / 2;
    const auto neighbour = static_cast<float>(m_neighbourAlpha);
    // Both passes begin at k 0, so the selected entry is listed twice, in the same place. DrawSelf
    // widens the border of the forward copy only.
    for (int pass = 0; pass < 2; ++pass) {
        const bool forward = pass == 0;
        // One more entry is kept on the side that is moving out. With one neighbour a side, going
        // from 2 to 3 shows 3 and 4 forward but 3, 2 and 1 backward, so that entry 1 can fade
        // instead of vanishing.
        const bool extraOne = m_animating && m_direction == (forward ? +1 : -1);
        const int  last = half + (extraOne ? 1 : 0);
        for (int k = 0; k <= last; ++k) {
            const int index = m_selected + (forward ? k : -k);
            if (index < 0 || index >= m_items.GetSize())
                continue;
            int alpha = k == 0 ? 255 : m_neighbourAlpha;
            if (m_animating && k == last && k > 0) {
                // The outermost entry of a side fades in or out with the slide.
                const bool leaving = m_direction == (forward ? +1 : -1);
                // With a neighbour alpha of 128 and a quarter of the slide done, the leaving entry
                // has 96 and the arriving one 32.
                alpha = static_cast<int>((leaving ? 1.0f - m_progress : m_progress) * neighbour);
            }
            const float offset = static_cast<float>((forward ? k : -k) * step);
            DrawnEntry entry;
            entry.index = index;
            entry.x = static_cast<int>(m_vertical ? baseX : baseX + offset);
            entry.y = static_cast<int>(m_vertical ? baseY + offset : baseY);
            entry.alpha = alpha;
            entry.forward = forward;
            out.Add(entry);
        }
    }
}

// When the entry is not shown, false is returned and x, y and alpha keep the caller's values.
bool CIconList::EntryPlacement(int px, int py, int index, int& x, int& y, int& alpha) const
{
    CArray<DrawnEntry> entries;
    DrawnEntries(px, py, entries);
    for (const DrawnEntry& e : entries)
        if (e.index == index) {
            x = e.x;
            y = e.y;
            alpha = e.alpha;
            return true;
        }
    return false;
}

void CIconList::DrawSelf(int px, int py)
{
    CArray<DrawnEntry> entries;
    DrawnEntries(px, py, entries);
    if (entries.IsEmpty())
        return;
    const int cellW = m_items[0]->GetImageWidth() + 4;
    const int cellH = m_items[0]->GetImageHeight() + 4;
    const UIVector2 one{1.0f, 1.0f};
    for (const DrawnEntry& e : entries) {
        // White with the entry's alpha in the top byte; the clamp keeps an odd neighbour alpha
        // from spilling out of its eight bits.
        const uint32_t colour = (static_cast<uint32_t>(std::clamp(e.alpha, 0, 255)) << 24) | 0x00FFFFFFu;
        CPicture* picture = m_items[e.index];
        const int w = picture->GetImageWidth() + 4, h = picture->GetImageHeight() + 4;
        WidgetRect cell{e.x, e.y, e.x + w, e.y + h};
        if (e.forward && e.index == m_selected)
            cell = {cell.left - 2, cell.top - 2, cell.right + 2, cell.bottom + 2};
        g_UserInterface.DrawBorder(cell, one, 2, colour);
        // Pictures draw at their own rectangle's corner: place them for this pass, then put back.
        auto drawAt = [&](CWidget* w2, int x, int y) {
            if (!w2)
                return;
            const int ox = w2->GetLeft(), oy = w2->GetTop();
            const uint32_t own = w2->GetColour();
            w2->SetPosition(0, 0);
            w2->SetColour(ModulateColour(own, colour));  // a tinted entry keeps its tint
            w2->Render(x, y);
            // The colour must be put back, because the selected entry is drawn twice in one pass
            // and its fade would otherwise build up from draw to draw.
            w2->SetColour(own);
            w2->SetPosition(ox, oy);
        };
        drawAt(picture, e.x + 2, e.y + 2);
        drawAt(m_overlays[e.index], e.x + m_overlayOffsetX + 2, e.y + m_overlayOffsetY + 2);
        // The extra has its corner, not its centre, at the middle of a cell the size of the first
        // picture's.
        drawAt(m_extras[e.index], e.x + cellW / 2, e.y + cellH / 2);
    }
}
