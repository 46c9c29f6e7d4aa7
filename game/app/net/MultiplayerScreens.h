#pragma once
// The screens into a session: the multiplayer menu, hosting, joining by address, the LAN server
// browser and the lobby.

#include <cstdint>
#include <functional>
#include <string>

#include "game/app/net/ServerBrowser.h"
#include "platform/net/Socket.h"
#include "ui/ListWidgets.h"
#include "ui/Screens.h"

// The car selection of a session belongs to the car screens: it is opened through this, with
// going back allowed or not, and opens a new lobby once a car is confirmed. Empty: the lobby
// opens straight away and the player drives the first car until one is chosen.
// A plain pointer, set up before any constructor runs: the application object, itself a static,
// fills it from its constructor, which a later dynamic initialisation must not undo.
extern CWidget* (*g_CreateSessionCarSelection)(bool backAllowed);

CWidget* CreateSessionCarSelectionOrLobby(bool backAllowed);
CWidget* CreateMultiplayerMenu();  // the title's Multiplayer slot
// The car screens' loading of the car meshes before a joined player picks a car; null: none.
using SessionLoadingStep = bool (*)(int* percent);
extern SessionLoadingStep g_LoadCarAssetsCallback;

class CMultiplayerScreen : public CBaseScreen {
public:
    CMultiplayerScreen();
    void OnCommand(int id) override;
    void OnBack() override;
    void OnAcceptButton() override { AcceptClickedAsCommand(); }
};

// An entry whose text is not drawn: the stars of a label over it stand for it.
struct HiddenTextEntry {
    CWidget* entry = nullptr;
    CWidget* stars = nullptr;
    void Bind(CWidget* screen, CWidget* edit);
    void Refresh();
};

class CHostGameScreen : public CBaseScreen {
public:
    CHostGameScreen();
    void OnValueChanged(int id, int newValue, int oldValue) override;
    void OnAccept() override;
    void OnBack() override;
    void OnUpdate(float dt) override;
    void UpdatePasswordSwitch();
    bool CreateGame();

private:
    int32_t         m_switch = 0;
    HiddenTextEntry m_password;
};

class CJoinGameScreen : public CBaseScreen {
public:
    CJoinGameScreen();
    void OnUpdate(float dt) override;
    void OnAccept() override;
    void OnBack() override;
    void BeginConnect();
    bool IsConnecting() const { return m_connecting; }
    bool IsWaiting() const { return m_waiting; }

private:
    bool            m_connecting = false;
    bool            m_waiting = false;
    char            m_address[256] = {};
    HiddenTextEntry m_password;
};

class CServerListScreen : public CBaseScreen {
public:
    CServerListScreen();
    ~CServerListScreen() override;
    void OnUpdate(float dt) override;
    void OnValueChanged(int id, int newValue, int oldValue) override;
    void OnDoubleClick(int row) override;
    void OnTimer(int id) override;
    bool FocusPrev(CWidget* child) override;
    bool FocusNext(CWidget* child) override;
    void OnAccept() override;
    void OnBack() override;

    void OpenDiscoverySocket();
    void SendQuery();
    void OnDiscoverySocket(net::Socket socket, intptr_t lParam);
    // One datagram as the socket would give it; the browser's list and rows follow it.
    void Heard(const uint8_t* data, int32_t length, uint32_t sender, uint32_t nowMs);
    void JoinSelected();
    CListControl*       List() const { return m_list; }
    CServerBrowserList& Browser() { return m_browser; }

    uint16_t discoveryPort = kDiscoveryPort;
    std::function<uint32_t()> nowMs;

private:
    void RefreshScrollBar();

    net::Socket        m_socket = net::kInvalidSocket;
    CServerBrowserList m_browser;
    CListControl*      m_list = nullptr;
    CScrollyBar*       m_scrollBar = nullptr;
    bool               m_connectRequested = false;
    bool               m_waiting = false;
    ServerReplyDatagram m_chosen;
    char               m_chosenAddress[256] = {};
};
extern CServerListScreen* g_ServerListScreen;

class CMultiplayerHubScreen : public CBaseScreen {
public:
    static constexpr int kRows = 8;
    CMultiplayerHubScreen();
    ~CMultiplayerHubScreen() override;
    void OnUpdate(float dt) override;
    void OnChildClosed(int result) override;
    void OnCommand(int id) override;
    void OnValueChanged(int id, int newValue, int oldValue) override;
    void OnInput(const InputSnapshot& current, const InputSnapshot& previous) override;
    void OnAccept() override;
    void OnAcceptButton() override;
    void OnBack() override;
    void StartLoading();

    bool    startLoading = false;
    int32_t TrackIndex() const { return m_trackIndex; }
    int32_t Laps() const { return m_laps; }
    CWidget* RowLabel(int row, int column) const { return m_rows[row][column]; }

private:
    void SendSettings();
    void ShowToggle(int toggle);
    void ShowTrackAndLaps();

    CWidget* m_rows[kRows][4] = {};
    int32_t  m_toggles[3] = {1, 1, 1};
    int32_t  m_trackIndex = 0;
    int32_t  m_laps = 2;
    char     m_trackPath[256] = {};
};
