#pragma once
// The simplest widgets: aligned text with a shadow, a picture at its natural size, a push button
// that reports its id to its parent, a filled rectangle and a proportional bar.

#include "ui/Widget.h"

class CTexture;

// Where a text of extent (w, h) starts in a widget by its alignment; shared by the label, the
// button and the list.
void PlaceText(const CWidget& widget, int px, int py, int w, int h, float& x, float& y);
// The text in the widget's font with its scale and the UI's; nothing without font or text.
void DrawWidgetText(const CWidget& widget, float x, float y, uint32_t colour, const char* text);

class CLabel : public CWidget {
public:
    int  GetType() const override { return kWidgetLabel; }
    void DrawSelf(int px, int py) override;
};

class CPicture : public CWidget {
public:
    static constexpr int kImageNameSize = 260;

    ~CPicture() override;
    int          GetType() const override { return kWidgetPicture; }
    bool         Load(FILE* file) override;
    bool         Save(FILE* file) const override;
    void         DrawSelf(int px, int py) override;
    virtual bool Create(const char* file, int x, int y, CWidget* parent, uint32_t id);

    bool        SetImage(const char* file, bool relativeToDataRoot);
    void        SetTexture(CTexture* texture);  // the caller's texture; not released by the picture
    void        ReleaseImage();
    CTexture*   GetTexture() const { return m_texture; }
    const char* GetImageName() const { return m_imageName; }
    int         GetImageWidth() const { return m_imageWidth; }
    int         GetImageHeight() const { return m_imageHeight; }

private:
    CTexture* m_texture       = nullptr;
    bool      m_ownsReference = false;  // the texture came from the UI cache
    char      m_imageName[kImageNameSize] = {};
    int32_t   m_imageWidth    = 0;
    int32_t   m_imageHeight   = 0;
};

class CBtn : public CWidget {
public:
    CBtn();
    ~CBtn() override;
    int  GetType() const override { return kWidgetBtn; }
    void MouseMove(int x, int y) override;
    void DrawSelf(int px, int py) override;
    void OnInput(const InputSnapshot& current, const InputSnapshot& previous) override;
    void OnMouseDown(int button, int x, int y) override;
    void OnMouseUp(int button, int x, int y) override;

    bool SetImage(const char* file, bool relativeToDataRoot);
    void ReleaseImage();
    void SetFrameShown(bool shown) { m_frameShown = shown; }
    bool IsHover() const { return m_hover != 0; }

private:
    uint8_t   m_frameShown  = 1;
    uint8_t   m_hover       = 0;
    CTexture* m_image       = nullptr;
    char      m_imageName[CPicture::kImageNameSize] = {};
    int32_t   m_imageWidth  = 0;
    int32_t   m_imageHeight = 0;
};

// Drawn in the screen's frame: the parent offset is not added.
class CSolidColorWidget : public CWidget {
public:
    void DrawSelf(int px, int py) override;
};

// Drawn in the screen's frame at scale 1.
class CProgressBar : public CWidget {
public:
    int  GetType() const override { return kWidgetProgressBar; }
    void DrawSelf(int px, int py) override;

    void SetRange(int min, int max) { m_min = min; m_max = max; SetValue(m_value); }
    void SetValue(int value);
    int  GetValue() const { return m_value; }
    void SetBackColour(uint32_t argb) { m_backColour = argb; }
    void SetFillColour(uint32_t argb) { m_fillColour = argb; }
    void SetFrameColour(uint32_t argb) { m_frameColour = argb; }

private:
    int32_t  m_min         = 0;
    int32_t  m_max         = 100;
    int32_t  m_value       = 25;
    uint32_t m_frameColour = 0xFF000000;
    uint32_t m_backColour  = 0xFFFFFFFF;
    uint32_t m_fillColour  = 0xFF0000FF;
};
