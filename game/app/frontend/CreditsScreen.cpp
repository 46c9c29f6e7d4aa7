/*
 * Builds the credits as a column of text labels on top of a loaded layout. The constructor loads
 * the layout first, then unscrambles the text and hands it to AddLines, which needs the layout's
 * anchor widget for its start position. If the text can't be read, the screen still opens without
 * lines, and Back leads to the title.
 */
#include "game/app/frontend/CreditsScreen.h"

#include "engine/core/Scramble.h"
#include "game/app/frontend/TitleScreen.h"
#include "platform/system/System.h"
#include "ui/BasicWidgets.h"
#include "ui/UserInterface.h"

#include <algorithm>
#include <memory>
#include <string>

CCreditsScreen::CCreditsScreen()
{
    const std::string folder = std::string(g_UserInterface.GetRoot()) + "\\ui\\credits\\";
    if (!LoadLayout((folder + "credits.scr").c_str()))
        sys::DebugOutput("UI: could not load %scredits.scr\n", folder.c_str());
    SetRect(0, 0, g_UserInterface.GetVirtualWidth(), g_UserInterface.GetVirtualHeight());
    ShowAcceptBack();
    HideAcceptButton();
    FocusFirst();

    uint8_t* data = nullptr;
    int32_t  size = 0;
    CFileEx  file;
    if (!file.ReadScrambled((folder + "credits.dat").c_str(), data, size)) {
        sys::DebugOutput("UI: no credits text in %s\n", folder.c_str());
        return;
    }
    // Takes ownership of the buffer, which is freed on leaving the constructor; AddLines copies
    // each piece out of it first.
    const std::unique_ptr<uint8_t[]> text(data);
    AddLines(reinterpret_cast<const char*>(text.get()), size);
}

// Splits at '\n'. "a\n\nb" gives three labels, the middle one empty, while a newline at the very
// end adds no extra label.
void CCreditsScreen::AddLines(const char* text, int32_t length)
{
    CBitmapFont* font = g_UserInterface.FindFont("Impact12.tga");
    if (!font)
        font = g_UserInterface.GetFont(0);
    int x = kDefaultLeft, y = kDefaultTop;
    if (const CWidget* anchor = GetChildById(kAnchorId)) {
        x = anchor->GetLeft();
        y = anchor->GetTop() - kAnchorRaise;
    }
    m_firstLine = GetChildCount();
    // A line of 1200 characters becomes labels of 512, 512 and 176, each placed below the one
    // before.
    auto addLine = [&](const char* start, int32_t count) {
        // Lines that are too long are cut rather than lost; an empty line still takes its height.
        do {
            const int32_t piece = std::min<int32_t>(count, kMaxLineLength);
            auto* label = new CLabel;
            label->SetFontObject(font);
            label->SetPosition(x, y);
            label->SetTextCapacity(piece + 1);
            label->SetText(std::string(start, static_cast<size_t>(piece)).c_str());
            label->SizeToText();
            AddChild(label, -1);
            // The height is read only once the label has its font, text and size, since it sets
            // where the next one goes.
            y += label->GetHeight();
            ++m_lineCount;
            start += piece;
            count -= piece;
        } while (count > 0);
    };
    int32_t lineStart = 0;
    for (int32_t i = 0; i < length; ++i)
        if (text[i] == '\n') {
            addLine(text + lineStart, i - lineStart);
            lineStart = i + 1;
        }
    if (lineStart < length)
        addLine(text + lineStart, length - lineStart);
}

void CCreditsScreen::OnBack()
{
    // A second Back on a closed screen must not add another title.
    if (IsClosed())
        return;
    CBaseScreen::OnBack();
    Close(0);
    g_UserInterface.AddScreen(new CTitleScreen, nullptr);
}
