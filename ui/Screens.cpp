/*
 * Turns key, pad and click input into accept and back calls on menu screens, and builds the hint
 * bar, a dialog and a name entry screen on top of that. OnInput calls the virtual OnAccept and
 * OnBack directly, while a click travels from a button through the bar's OnCommand to its owner
 * screen. ShowAcceptBack has to run before the hide calls, which do nothing without a bar. The
 * dialog answers through its close result and g_DialogText; name entry hands its text to a
 * callback and queues the next screen.
 */
#include "ui/Screens.h"

#include "ui/UserInterface.h"

#include <string>

VelkaroEngine::CStr g_DialogText("");

namespace {
constexpr const char* kHintFont       = "Impact12.tga";
constexpr int         kHintBarX       = 200;
constexpr int         kHintBarY       = 750;
constexpr int         kButtonWidth    = 220;
constexpr int         kButtonHeight   = 45;
constexpr int         kBackButtonX    = 260;
constexpr int         kIconInset      = 5;   // pixels from the bar's top left to its first icon
constexpr int         kIconGap        = 8;   // pixels between an icon and what follows it
constexpr int         kLabelTop       = 11;
constexpr int         kBetweenHalves  = 80;  // pixels from the accept text to the pad B icon
constexpr float       kIconScale      = 0.5f;
constexpr int         kDialogMargin   = 32;  // pixels around the dialog's contents and above its bar
constexpr uint32_t    kDialogShade    = 0xE0000000;
constexpr uint32_t    kDialogBorder   = 0xFFFFFFFF;
constexpr uint32_t    kDialogPanel    = 0xFF404040;
constexpr int         kDialogBorderWidth = 4;
constexpr int         kNameLength     = 20;

std::string LayoutPath(const char* folder, const char* file)
{
    return std::string(g_UserInterface.GetRoot()) + "\\ui\\" + folder + "\\" + file;
}
}  // namespace

// --- Screen base ---

CBaseScreen::~CBaseScreen() = default;

// At most one call comes out of a snapshot: accept is tested first, so Return and Escape going
// down together only accept.
void CBaseScreen::OnInput(const InputSnapshot& current, const InputSnapshot& previous)
{
    if (current.IsKeyboard()) {
        if (KeyEdge(current, previous, uikey::kReturn))
            OnAccept();
        else if (KeyEdge(current, previous, uikey::kEscape))
            OnBack();
    } else if (current.IsXInput()) {
        if (PadEdge(current, previous, uikey::kPadA))
            OnAccept();
        else if (PadEdge(current, previous, uikey::kPadB))
            OnBack();
    }
}

// An override replaces the sound as well, so the derived screens below play it themselves.
void CBaseScreen::OnAccept() { g_UserInterface.PlayUISound(Accept); }
// A click on the bar's accept does nothing until a screen overrides this, for instance with
// AcceptClickedAsAccept.
void CBaseScreen::OnAcceptButton() {}
void CBaseScreen::OnBack() { g_UserInterface.PlayUISound(Back); }

void CBaseScreen::ShowAcceptBack()
{
    // A second call keeps the existing bar, including any half that was hidden.
    if (m_hintBar)
        return;
    m_hintBar = new CAcceptBackButtons360;
    AddChild(m_hintBar, -1);
    m_hintBar->SetPosition(kHintBarX, kHintBarY);
    m_hintBar->CentreHorizontally();
    m_hintBar->SetOwner(this);
}

void CBaseScreen::HideBackButton()
{
    if (!m_hintBar)
        return;
    m_hintBar->HideBack();
    // Hiding a half changes the bar's width but not its left edge, so it has to be centred again.
    m_hintBar->CentreHorizontally();
}

void CBaseScreen::HideAcceptButton()
{
    if (!m_hintBar)
        return;
    m_hintBar->HideAccept();
    m_hintBar->CentreHorizontally();
}

// --- Accept and back bar ---

CAcceptBackButtons360::CAcceptBackButtons360()
{
    // The labels below take m_font from the bar, so the font is set before they are made.
    SetFont(kHintFont);
    m_acceptButton = new CBtn;
    m_acceptButton->SetRect(0, 0, kButtonWidth, kButtonHeight);
    // OnCommand tells the buttons apart by id: 1 is accept, 0 is back.
    m_acceptButton->SetId(1);
    AddChild(m_acceptButton, -1);
    m_backButton = new CBtn;
    m_backButton->SetRect(kBackButtonX, 0, kButtonWidth, kButtonHeight);
    m_backButton->SetId(0);
    AddChild(m_backButton, -1);
    m_navigationEnabled = 0;

    // Icons are drawn at half size, which is why the positions below add GetImageWidth() / 2. A
    // change of kIconScale has to change those halvings too.
    auto icon = [this](const char* file, int x) {
        auto* picture = new CPicture;
        picture->Create(file, x, kIconInset, this, static_cast<uint32_t>(-1));
        picture->SetScale(kIconScale, kIconScale);
        AddChild(picture, -1);
        return picture;
    };
    auto label = [this](const char* text, int x) {
        auto* l = new CLabel;
        l->SetFontObject(m_font);
        l->SetPosition(x, kLabelTop);
        l->SetText(text);
        l->SizeToText();
        AddChild(l, -1);
        return l;
    };
    // The row is laid out left to right, each x resting on the piece before it. Were the A picture
    // 64 pixels wide, the Enter icon would start at 5 + 32 + 8 = 45.
    m_padAPicture  = icon("ui\\common360\\button_a.png", kIconInset);
    m_enterPicture = icon("ui\\common\\EnterKey.dds", kIconInset + m_padAPicture->GetImageWidth() / 2 + kIconGap);
    m_acceptLabel  = label("- Accept", m_enterPicture->GetLeft() + m_enterPicture->GetImageWidth() / 2 + kIconGap);
    m_padBPicture  = icon("ui\\common360\\button_b.png", m_acceptLabel->GetRight() + kBetweenHalves);
    m_escPicture   = icon("ui\\common\\EscKey.dds", m_padBPicture->GetLeft() + m_padBPicture->GetImageWidth() / 2 + kIconGap);
    m_backLabel    = label("- Back", m_escPicture->GetLeft() + m_escPicture->GetImageWidth() / 2 + kIconGap);
    FitToChildren();
}

void CAcceptBackButtons360::FitToChildren()
{
    const WidgetRect bounds = GetChildrenBounds(false);
    // Bounds with right below left leave the old size alone, so the width cannot turn negative.
    if (bounds.right >= bounds.left)
        SetSize(bounds.right - bounds.left, bounds.bottom - bounds.top);
}

void CAcceptBackButtons360::OnCommand(int id)
{
    if (!m_owner)
        return;
    // Accept goes to OnAcceptButton, not OnAccept, so a screen can decide what a click means. Back
    // takes the same path as Escape.
    if (id == 1)
        m_owner->OnAcceptButton();
    else if (id == 0)
        m_owner->OnBack();
}

void CAcceptBackButtons360::HideBack()
{
    // The pieces stay in the tree and their pointers stay usable. The casts give the list one
    // element type.
    for (CWidget* w : {static_cast<CWidget*>(m_backLabel), static_cast<CWidget*>(m_padBPicture),
                       static_cast<CWidget*>(m_escPicture), static_cast<CWidget*>(m_backButton)})
        w->SetVisible(false);
    FitToChildren();
}

void CAcceptBackButtons360::HideAccept()
{
    for (CWidget* w : {static_cast<CWidget*>(m_acceptLabel), static_cast<CWidget*>(m_padAPicture),
                       static_cast<CWidget*>(m_enterPicture), static_cast<CWidget*>(m_acceptButton)})
        w->SetVisible(false);
    FitToChildren();
}

// --- Dialog ---

CDialogBoxScreen::CDialogBoxScreen(const char* message, EDialogKind kind, const char* editText, int maxLength)
{
    LoadLayout(LayoutPath("dialog", "dialog.scr").c_str());
    SetRect(0, 0, g_UserInterface.GetVirtualWidth(), g_UserInterface.GetVirtualHeight());
    // The layout is content: a child of the wrong class is treated as missing.
    m_messageLabel = dynamic_cast<CLabel*>(GetChildById(1));
    m_editBox      = dynamic_cast<CEditCtrl*>(GetChildById(2));
    // Tracks the bottom edge of the lowest content in use. A message ending at 400 puts the bar at
    // 432; with no content the bar goes to 32.
    int lowest = 0;
    if (m_messageLabel) {
        m_messageLabel->SetText(message ? message : "");
        m_messageLabel->SizeToText();
        m_messageLabel->CentreHorizontally();
        lowest = m_messageLabel->GetBottom();
    }
    if (m_editBox) {
        // A null editText means a dialog without text entry. Hiding the box here is also what
        // stops OnAccept from writing g_DialogText.
        if (editText) {
            m_editBox->SetMaxLength(maxLength);
            m_editBox->SetText(editText);
            m_editBox->SetCaretToEnd();
            m_editBox->CentreHorizontally();
            lowest = m_editBox->GetBottom();
        } else {
            m_editBox->SetVisible(false);
        }
    }
    // Creates m_hintBar, which the lines below use without a null test.
    ShowAcceptBack();
    FocusFirst();
    m_kind = kind;
    if (kind != Question)
        HideBackButton();
    m_hintBar->CentreHorizontally();
    m_hintBar->SetPosition(m_hintBar->GetLeft(), lowest + kDialogMargin);
    // Measured last, so that the panel takes in the bar at its final place.
    const WidgetRect bounds = GetChildrenBounds(false);
    m_panel = {bounds.left - kDialogMargin, bounds.top - kDialogMargin, bounds.right + kDialogMargin,
               bounds.bottom + kDialogMargin};
}

void CDialogBoxScreen::OnAccept()
{
    g_UserInterface.PlayUISound(Accept);
    Close(1);
    // Without a visible edit box g_DialogText keeps the text of an earlier dialog.
    if (m_editBox && m_editBox->IsVisible())
        g_DialogText = m_editBox->GetText() ? m_editBox->GetText() : "";
}

void CDialogBoxScreen::OnBack()
{
    // Hiding the back button does not stop Escape or pad B from arriving here, so a plain message
    // refuses them itself.
    if (m_kind != Question)
        return;
    g_UserInterface.PlayUISound(Back);
    Close(0);
}

void CDialogBoxScreen::OnAcceptButton() { AcceptClickedAsAccept(); }

void CDialogBoxScreen::DrawSelf(int, int)
{
    // Painted from back to front: shade over the whole screen, the border colour over the panel,
    // then the inner fill. A panel from 100 to 500 is filled from 104 to 496, leaving a 4 pixel
    // border.
    const UIVector2 scale{m_scaleX, m_scaleY};
    g_UserInterface.DrawRect(m_rect, scale, kDialogShade);
    g_UserInterface.DrawRect(m_panel, scale, kDialogBorder);
    const WidgetRect inner{m_panel.left + kDialogBorderWidth, m_panel.top + kDialogBorderWidth,
                           m_panel.right - kDialogBorderWidth, m_panel.bottom - kDialogBorderWidth};
    g_UserInterface.DrawRect(inner, scale, kDialogPanel);
}

// --- Name entry ---

CNameEntryScreen::CNameEntryScreen()
{
    LoadLayout(LayoutPath("nameentry", "nameentry.scr").c_str());
    ShowAcceptBack();
    FocusFirst();
    m_editBox = dynamic_cast<CEditCtrl*>(GetChildById(2));
    if (m_editBox) {
        m_editBox->SetCaretToEnd();
        m_editBox->SetFocus(true);
        m_editBox->SetMaxLength(kNameLength);
    }
}

void CNameEntryScreen::OnOpened()
{
    // Read on opening and not in the constructor, because the creator sets backAllowed after
    // construction.
    if (!backAllowed)
        HideBackButton();
}

void CNameEntryScreen::Leave()
{
    if (nextScreen)
        g_UserInterface.AddScreen(nextScreen, nullptr);
    // Clearing the pointer also keeps the destructor from deleting the queued screen.
    nextScreen = nullptr;  // the manager owns it now
    Close(0);
    // Blocks a second accept or back while the closed screen waits for the interface's Update to
    // remove it.
    m_done = true;
}

void CNameEntryScreen::OnAccept()
{
    g_UserInterface.PlayUISound(Accept);
    // The sound has already played, but without an edit box or a callback nothing else happens.
    if (m_done || !m_editBox || !acceptCallback)
        return;
    // A copy, so the text stays intact whatever the callback does to the edit box.
    const std::string text = m_editBox->GetText() ? m_editBox->GetText() : "";
    if (!acceptCallback(text.c_str()))
        return;  // the callback tells the player why, typically with a dialog
    Leave();
    SetInputEnabled(false);
}

void CNameEntryScreen::OnBack()
{
    if (!backAllowed || m_done)
        return;
    g_UserInterface.PlayUISound(Back);
    Leave();
}

void CNameEntryScreen::OnAcceptButton() { AcceptClickedAsAccept(); }
