#pragma once
// The credits: the scrambled text beside the layout shown as a column of labels, one a line.
// Only Back is offered; it leads to the title.

#include "ui/Screens.h"

#include <cstdint>

class CCreditsScreen : public CBaseScreen {
public:
    static constexpr int kMaxLineLength = 512;  // longer lines are cut into pieces of this size
    static constexpr int kDefaultLeft = 112, kDefaultTop = 50;
    static constexpr int kAnchorId = 1;          // a layout widget that places the first line
    static constexpr int kAnchorRaise = 15;      // pixels above the anchor's top

    CCreditsScreen();
    void OnAccept() override { CBaseScreen::OnAccept(); }  // only the sound
    void OnAcceptButton() override { AcceptClickedAsAccept(); }
    void OnBack() override;

    int CreditLineCount() const { return m_lineCount; }
    int FirstCreditChild() const { return m_firstLine; }  // child index of the first line

private:
    void AddLines(const char* text, int32_t length);

    int m_lineCount = 0;
    int m_firstLine = 0;
};
