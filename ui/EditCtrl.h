#pragma once
// The single-line text entry. It reads the keyboard snapshot's key codes (not character
// messages) through its own key table and shift map, and edits at each key's press edge; held
// keys repeat through the UI manager's auto-repeat.

#include "ui/Widget.h"

class CEditCtrl : public CWidget {
public:
    CEditCtrl();
    void OnUpdate(float dt) override;
    int  GetType() const override { return kWidgetEditCtrl; }
    void SetText(const char* text) override;
    void DrawSelf(int px, int py) override;
    void OnInput(const InputSnapshot& current, const InputSnapshot& previous) override;

    void     SetMaxLength(int n);  // -1: none
    int      GetMaxLength() const { return m_maxLength; }
    void     SetCaretToEnd();
    int      GetCaret() const { return m_caret; }
    uint32_t GetCaretColour() const { return m_caretColour; }

    static char ShiftCharacter(char c);

private:
    void Insert(char c);
    void RemoveAt(int index);

    int32_t  m_caret       = 0;
    uint32_t m_caretColour = 0xFFFFFFFF;
    int32_t  m_maxLength   = -1;
};
