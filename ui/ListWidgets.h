#pragma once
// The composite widgets: the slider and scroll bar, a multi-column text list with selection and
// double click, a grid of evenly spaced lines, and a sliding carousel of pictures.

#include "engine/core/Array.h"
#include "engine/core/Str.h"
#include "ui/BasicWidgets.h"
#include "ui/Widget.h"

class CTexture;

class CScrollyBar : public CWidget {
public:
    CScrollyBar();
    ~CScrollyBar() override;
    int  GetType() const override { return kWidgetScrollyBar; }
    bool Load(FILE* file) override;
    bool Save(FILE* file) const override;
    void OnInput(const InputSnapshot& current, const InputSnapshot& previous) override;
    void MouseDown(int button, int x, int y) override;
    void MouseMove(int x, int y) override;
    void MouseUp(int button, int x, int y) override;
    void DrawSelf(int px, int py) override;

    void SetRange(int min, int max) { m_min = min; m_max = max; }
    void SetValue(int value);
    int  GetValue() const { return m_value; }
    int  GetMin() const { return m_min; }
    int  GetMax() const { return m_max; }
    void SetPage(int page) { m_page = page; }
    void SetVertical(bool vertical) { m_vertical = vertical; }
    bool IsVertical() const { return m_vertical != 0; }
    void SetThumbShown(bool shown) { m_thumbShown = shown; }
    bool IsThumbShown() const { return m_thumbShown != 0; }
    void SetBackgroundShown(bool shown) { m_backgroundShown = shown; }
    bool IsDragging() const { return m_dragging != 0; }
    bool IsDecrementPressed() const { return m_decrementPressed != 0; }
    bool IsIncrementPressed() const { return m_incrementPressed != 0; }
    void Decrement();
    void Increment();

    WidgetRect DecrementArrow() const;
    WidgetRect IncrementArrow() const;
    int        TrackLength() const;  // between the arrows; 0 or less leaves no room for a thumb

private:
    void Notify(int oldValue);

    int32_t   m_min = 0, m_max = 100, m_value = 0;
    uint8_t   m_thumbShown = 0;
    int32_t   m_page       = 0;
    CTexture* m_arrowLeft = nullptr, *m_arrowRight = nullptr, *m_arrowUp = nullptr, *m_arrowDown = nullptr;
    uint8_t   m_decrementPressed = 0, m_incrementPressed = 0;
    uint8_t   m_decrementLatched = 0, m_incrementLatched = 0;
    uint8_t   m_dragging = 0;
    int32_t   m_dragStartX = 0, m_dragStartY = 0, m_dragStartValue = 0;
    uint8_t   m_vertical = 0;
    uint8_t   m_backgroundShown = 0;
};

struct ListColumn {
    char    name[256] = {};
    int32_t width     = 0;  // pixels
};

class CListControl : public CWidget {
public:
    struct ListRow {
        virtual ~ListRow();
        CArray<VelkaroEngine::CStr*> cells;  // owned
        int32_t                      value = 0;
    };

    static constexpr float kDoubleClickTime = 0.7f;  // s

    CListControl();
    ~CListControl() override;
    int  GetType() const override { return kWidgetListControl; }
    void OnUpdate(float dt) override;
    void MouseDown(int button, int x, int y) override;
    void DrawSelf(int px, int py) override;

    void        AddColumn(const char* name, int width);
    int         AddRow(const char* firstCellText, int value);
    void        SetCell(int row, int column, const char* text);
    const char* GetCell(int row, int column) const;  // null outside the cells
    void        RemoveRow(int row);
    int         GetRowCount() const { return m_rows.GetSize(); }
    int         GetRowValue(int row) const;
    bool        SelectNext();
    bool        SelectPrev();
    void        SetVisibleRows(int n);
    void        FitRowsToHeight();
    int         GetVisibleRows() const { return m_visibleRows; }
    int         GetFirstVisibleRow() const { return m_firstVisibleRow; }
    int         GetSelectedRow() const { return m_selectedRow; }
    void        SetSelectedRow(int row) { m_selectedRow = row; }
    int         RowHeight() const;

private:
    CBitmapFont* RowFont() const;

    CArray<ListColumn*> m_columns;  // owned
    CArray<ListRow*>    m_rows;     // owned
    int32_t             m_selectedRow     = -1;
    int32_t             m_visibleRows     = 1;
    int32_t             m_firstVisibleRow = 0;
    float               m_clickClock      = 100.0f;  // s since the last click
    int32_t             m_lastClickRow    = -1;      // row the last click landed on, -1 for none
};

class CTableCtrl : public CWidget {
public:
    int  GetType() const override { return kWidgetTableCtrl; }
    bool Load(FILE* file) override;
    bool Save(FILE* file) const override;
    void DrawSelf(int px, int py) override;

    int32_t m_rows    = 1;
    int32_t m_columns = 1;
};

class CIconList : public CWidget {
public:
    static constexpr float kSlideRate = 4.0f;  // progress per second: a slide lasts 0.25 s

    ~CIconList() override;
    void OnUpdate(float dt) override;
    void DrawSelf(int px, int py) override;

    void AddItem(CPicture* picture, CPicture* overlay, CWidget* extra);  // all owned from now on
    bool AddImage(const char* file, bool relativeToDataRoot);
    void Clear();
    void SetSelection(int index) { m_selected = index; }
    void SelectAnimated(int index);
    int  GetSelection() const { return m_selected; }
    int  GetItemCount() const { return m_items.GetSize(); }
    bool IsAnimating() const { return m_animating != 0; }
    float GetProgress() const { return m_progress; }
    int  GetDirection() const { return m_direction; }
    void SetVisibleItems(int n) { m_visibleItems = n; }
    void SetSpacing(int pixels) { m_spacing = pixels; }
    void SetVertical(bool vertical) { m_vertical = vertical; }
    void SetOverlayOffset(int x, int y) { m_overlayOffsetX = x; m_overlayOffsetY = y; }
    void SetNeighbourAlpha(int alpha) { m_neighbourAlpha = alpha; }

    // Where an entry's cell is drawn with the widget at (px, py), and at what alpha; false when
    // the entry is not drawn now. The drawing goes by the same rule.
    bool EntryPlacement(int px, int py, int index, int& x, int& y, int& alpha) const;

private:
    struct DrawnEntry {
        int  index = 0;
        int  x = 0, y = 0;  // cell corner
        int  alpha = 255;
        bool forward = true;  // the forward pass, which borders the selected cell twice
    };
    // Every entry drawn now, in drawing order.
    void DrawnEntries(int px, int py, CArray<DrawnEntry>& out) const;

    CArray<CPicture*> m_items;     // owned
    CArray<CPicture*> m_overlays;  // owned, null allowed
    CArray<CWidget*>  m_extras;    // owned, null allowed
    int32_t m_overlayOffsetX = 0, m_overlayOffsetY = 0;
    int32_t m_selected     = 0;
    int32_t m_visibleItems = 5;
    uint8_t m_animating    = 0;
    float   m_progress     = 0.0f;  // 0..1
    int32_t m_direction    = 0;     // +1 or -1
    int32_t m_spacing      = 8;     // pixels
    uint8_t m_vertical     = 0;
    int32_t m_neighbourAlpha = 96;
};
