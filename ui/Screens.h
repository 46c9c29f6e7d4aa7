#pragma once
// The base of every menu screen (accept and back by keyboard and pad, an optional hint bar that
// shows and takes the accept and back controls), the modal dialog and the name entry screen.

#include "engine/core/Str.h"
#include "ui/BasicWidgets.h"
#include "ui/EditCtrl.h"
#include "ui/Widget.h"

class CAcceptBackButtons360;

class CBaseScreen : public CWidget {
public:
    CBaseScreen() = default;
    ~CBaseScreen() override;
    void OnInput(const InputSnapshot& current, const InputSnapshot& previous) override;

    virtual void OnAccept();        // slot 36: plays Accept
    virtual void OnAcceptButton();  // slot 37: the hint bar's Accept was clicked
    virtual void OnBack();          // slot 38: plays Back

    void ShowAcceptBack();
    void HideBackButton();
    void HideAcceptButton();
    void SetFollowUpScreens(CWidget* accept, CWidget* back) { m_acceptFollowUp = accept; m_backFollowUp = back; }
    CAcceptBackButtons360* GetHintBar() const { return m_hintBar; }

    void AcceptClickedAsAccept() { OnAccept(); }
    void AcceptClickedAsCommand() { OnCommand(GetFocusedChildId()); }

protected:
    CAcceptBackButtons360* m_hintBar        = nullptr;  // a child once shown: the tree owns it
    CWidget*               m_acceptFollowUp = nullptr;  // not used or deleted here
    CWidget*               m_backFollowUp   = nullptr;
};

class CAcceptBackButtons360 : public CWidget {
public:
    CAcceptBackButtons360();
    void OnCommand(int id) override;
    void SetOwner(CBaseScreen* owner) { m_owner = owner; }
    void HideBack();
    void HideAccept();

    CBtn*     AcceptButton() const { return m_acceptButton; }
    CBtn*     BackButton() const { return m_backButton; }
    CLabel*   AcceptLabel() const { return m_acceptLabel; }
    CLabel*   BackLabel() const { return m_backLabel; }

private:
    void FitToChildren();

    CBtn*        m_acceptButton = nullptr;  // id 1; every member is a child
    CBtn*        m_backButton   = nullptr;  // id 0
    CLabel*      m_acceptLabel  = nullptr;
    CPicture*    m_padAPicture  = nullptr;
    CLabel*      m_backLabel    = nullptr;
    CPicture*    m_padBPicture  = nullptr;
    CPicture*    m_enterPicture = nullptr;
    CPicture*    m_escPicture   = nullptr;
    CBaseScreen* m_owner        = nullptr;  // not owned
};

enum EDialogKind : int32_t { Message = 0, Question = 1 };

extern VelkaroEngine::CStr g_DialogText;  // the edit box's text of the last accepted dialog

class CDialogBoxScreen : public CBaseScreen {
public:
    CDialogBoxScreen(const char* message, EDialogKind kind, const char* editText, int maxLength);
    void OnAccept() override;
    void OnBack() override;
    void OnAcceptButton() override;
    void DrawSelf(int px, int py) override;

    EDialogKind GetKind() const { return m_kind; }
    WidgetRect  GetPanel() const { return m_panel; }
    CLabel*     GetMessageLabel() const { return m_messageLabel; }
    CEditCtrl*  GetEditBox() const { return m_editBox; }

private:
    EDialogKind m_kind         = Message;
    CLabel*     m_messageLabel = nullptr;  // layout child 1, when it is a label
    CEditCtrl*  m_editBox      = nullptr;  // layout child 2, when it is an edit box
    WidgetRect  m_panel;
};

class CNameEntryScreen : public CBaseScreen {
public:
    using AcceptCallback = bool (*)(const char* text);

    CNameEntryScreen();
    ~CNameEntryScreen() override { delete nextScreen; }  // a next screen never queued is still ours
    void OnOpened() override;
    void OnAccept() override;
    void OnBack() override;
    void OnAcceptButton() override;

    CEditCtrl* GetEditBox() const { return m_editBox; }
    bool       IsDone() const { return m_done; }

    AcceptCallback acceptCallback = nullptr;
    CWidget*       nextScreen     = nullptr;  // queued without owner when the screen is left
    bool           backAllowed    = false;

private:
    void Leave();

    bool       m_done    = false;
    CEditCtrl* m_editBox = nullptr;  // layout child 2, when it is an edit box
};
