/*
 * Runs the multiplayer front end, from the menu through hosting, joining by address or browsing
 * the LAN, to the lobby where a race is set up. The menu closes itself and opens one of three
 * screens, each of which connects through the shared g_MultiplayerClientGame; a host starts
 * g_MultiplayerHost first and then joins its own game. Once in, a screen passes to
 * CreateSessionCarSelectionOrLobby, and the lobby redraws itself from the client's session data on
 * each update until a start request opens the loading screen. Connecting and loading are requested
 * by a flag and done in a later OnUpdate. g_IsHosting decides who may change the race settings,
 * and g_CurrentOptions may be null, so its users test it.
 */
#include "game/app/net/MultiplayerScreens.h"

#include <strings.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "game/app/DrivingGameApp.h"
#include "game/app/GameState.h"
#include "game/app/LoadingScreen.h"
#include "game/app/frontend/TitleScreen.h"
#include "game/app/net/SessionGame.h"
#include "game/app/race/LevelLoader.h"
#include "game/app/race/RaceInfo.h"
#include "game/data/Catalogue.h"
#include "game/data/CarDefinition.h"
#include "game/data/GameOptions.h"
#include "game/data/Profiles.h"
#include "game/data/TrackDefinition.h"
#include "platform/input/KeyCodes.h"
#include "platform/system/System.h"
#include "platform/system/TestScript.h"
#include "ui/UserInterface.h"

// Optional hook. While it is null, or when it returns null, players go straight to the lobby.
CWidget* (*g_CreateSessionCarSelection)(bool backAllowed) = nullptr;
// Optional loading step for players who join by address. Null means that no loading screen is put
// before the next screen.
SessionLoadingStep g_LoadCarAssetsCallback = nullptr;
// The browser constructed last. Its destructor resets this only if it still points at that same
// object.
CServerListScreen* g_ServerListScreen = nullptr;

namespace {

constexpr uint32_t kDimmed     = 0x80FFFFFF;
constexpr uint32_t kRowColour  = 0xFFF2F4F8;

// The cast is unchecked, so g_Application must be a CDrivingGameApp or null. Null passes through,
// which is why callers test the result.
CDrivingGameApp* App() { return static_cast<CDrivingGameApp*>(g_Application); }
sys::Window*     AppWindow() { return g_Application ? g_Application->GetMainWindow() : nullptr; }

void ReleaseMouse()
{
    if (CDrivingGameApp* app = App())
        app->m_input.UnacquireMouse();
}

std::string LayoutPath(const char* screen)
{
    return std::string(g_UserInterface.GetRoot()) + "\\ui\\" + screen + "\\" + screen + ".scr";
}

void LoadScreen(CBaseScreen& screen, const char* name)
{
    screen.LoadLayout(LayoutPath(name).c_str());
    screen.SetRect(0, 0, g_UserInterface.GetVirtualWidth(), g_UserInterface.GetVirtualHeight());
    screen.ShowAcceptBack();
}

// A layout without this id is tolerated: the text is simply dropped.
void SetLabel(CWidget* screen, uint32_t id, const char* text)
{
    if (CWidget* w = screen->GetChildById(id))
        w->SetText(text);
}

// A text entry filled in: typing carries on at the end of what it shows, as in every text field.
void SetEntry(CWidget* screen, uint32_t id, const char* text)
{
    SetLabel(screen, id, text);
    if (auto* edit = dynamic_cast<CEditCtrl*>(screen->GetChildById(id)))
        edit->SetCaretToEnd();
}

// Never returns null. A missing widget and a widget without text both read as an empty string, so
// the result can go straight to PortOf or Connect.
const char* Text(CWidget* screen, uint32_t id)
{
    CWidget* w = screen->GetChildById(id);
    return w && w->GetText() ? w->GetText() : "";
}

void SetMaxLength(CWidget* screen, uint32_t id, int length)
{
    if (auto* edit = dynamic_cast<CEditCtrl*>(screen->GetChildById(id)))
        edit->SetMaxLength(length);
}

// Input, selection and colour change together, so a disabled widget also looks dimmed. A null
// widget is ignored, which lets callers pass GetChildById results directly.
void SetEnabled(CWidget* w, bool enabled)
{
    if (!w)
        return;
    w->SetInputEnabled(enabled);
    w->SetSelectable(enabled);
    w->SetColour(enabled ? 0xFFFFFFFF : kDimmed);
}

void OpenTitle() { g_UserInterface.AddScreen(new CTitleScreen, nullptr); }

// Leaves the session this machine takes part in, as a client and as its host.
void LeaveSession()
{
    if (g_IsHosting) {
        g_MultiplayerHost.Shutdown();
        g_IsHosting = false;
    }
    if (g_MultiplayerClientGame.IsConnected())
        g_MultiplayerClientGame.Disconnect();
    g_IsNetworkClient = false;
}

// Returns -1 for text without a leading number and for values outside 1 to 65535, so "", "0" and
// "65536" all fail. Parsing stops at the first non-digit after the number, so "27440x" still gives
// 27440.
int32_t PortOf(const char* text)
{
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    return end != text && value >= 1 && value <= 65535 ? static_cast<int32_t>(value) : -1;
}

}  // namespace

// Never returns null, so the result can be handed to AddScreen or to a loading screen without a
// test. backAllowed reaches the hook but has no effect on the lobby.
CWidget* CreateSessionCarSelectionOrLobby(bool backAllowed)
{
    if (g_CreateSessionCarSelection)
        if (CWidget* screen = g_CreateSessionCarSelection(backAllowed)) {
            sys::MarkTestScript("session-car-selection");
            return screen;
        }
    return new CMultiplayerHubScreen;
}

// Without an edit control entry stays null and Refresh does nothing, so screens may call Refresh
// on every update whatever their layout holds.
void HiddenTextEntry::Bind(CWidget* screen, CWidget* edit)
{
    entry = edit;
    if (!edit)
        return;
    // The entry keeps its box and its keys but draws no text: the stars beside it stand for it.
    auto* label = new CLabel;
    label->Create(edit->GetLeft(), edit->GetTop(), edit->GetWidth(), edit->GetHeight(), screen, 0);
    // The label must take the font before the entry gives it up below, or the stars would have no
    // font to draw with.
    label->SetFontObject(edit->GetFont());
    label->SetSelectable(false);
    label->SetInputEnabled(false);
    screen->AddChild(label);
    edit->SetFontObject(nullptr);
    stars = label;
    Refresh();
}

// Rebuilds the stars from the entry's current length and adds a cursor mark while it has focus:
// "abc" shows as "***_" when focused and "***" otherwise. It is polled from OnUpdate because
// typing and focus changes do not call it.
void HiddenTextEntry::Refresh()
{
    if (!entry || !stars)
        return;
    const size_t length = entry->GetText() ? std::strlen(entry->GetText()) : 0;
    std::string shown(length, '*');
    if (entry->IsFocused())
        shown += '_';
    // The label is touched only when its text differs, since this runs on every update.
    if (!stars->GetText() || shown != stars->GetText())
        stars->SetText(shown.c_str());
    stars->SetColour(entry->IsInputEnabled() ? 0xFFFFFFFF : kDimmed);
}

// --- the multiplayer menu ---

CWidget* CreateMultiplayerMenu() { return new CMultiplayerScreen; }

CMultiplayerScreen::CMultiplayerScreen()
{
    LoadScreen(*this, "multiplayer");
    FocusFirst();
}

// Commands 1, 2 and 3 open hosting, the LAN browser and joining by address. The IsClosed test
// stops a second command from opening another screen after the first has closed the menu.
void CMultiplayerScreen::OnCommand(int id)
{
    if (id < 1 || id > 3 || IsClosed())
        return;
    g_UserInterface.PlayUISound(Accept);
    Close(0);
    if (id == 1)
        g_UserInterface.AddScreen(new CHostGameScreen, nullptr);
    else if (id == 2)
        g_UserInterface.AddScreen(new CServerListScreen, nullptr);
    else
        g_UserInterface.AddScreen(new CJoinGameScreen, nullptr);
}

void CMultiplayerScreen::OnBack()
{
    if (IsClosed())
        return;
    CBaseScreen::OnBack();
    Close(0);
    OpenTitle();
}

// --- hosting ---

CHostGameScreen::CHostGameScreen()
{
    LoadScreen(*this, "hostgame");
    SetMaxLength(this, 1, 16);
    SetMaxLength(this, 2, 8);
    SetMaxLength(this, 6, 10);
    SetEntry(this, 2, "27440");
    SetLabel(this, 3, "");
    const CGameOptions* options = g_CurrentOptions;
    SetEntry(this, 1, options ? options->m_hostGameName : "");
    SetEntry(this, 6, options ? options->m_hostPassword : "");
    // Missing options count as password off.
    m_switch = options && options->m_passwordEnabled ? 1 : 0;
    if (auto* sw = dynamic_cast<CScrollyBar*>(GetChildById(5))) {
        // The range reaches one step past both real values, 0 and 1, so that a step beyond either
        // end is reported and OnValueChanged can wrap it.
        sw->SetRange(-1, 2);
        sw->SetValue(m_switch);
    }
    m_password.Bind(this, GetChildById(6));
    UpdatePasswordSwitch();
    FocusFirst();
}

// Brings the label, the password entry and its stars into line with m_switch. Call it after each
// change of m_switch; the stars are refreshed last because their colour follows the entry's
// enabled state.
void CHostGameScreen::UpdatePasswordSwitch()
{
    SetLabel(this, 4, m_switch == 1 ? "Yes" : "No");
    SetEnabled(GetChildById(6), m_switch == 1);
    m_password.Refresh();
}

void CHostGameScreen::OnValueChanged(int id, int newValue, int /*oldValue*/)
{
    if (id != 5)
        return;
    // Wraps around: -1 becomes 1 and 2 becomes 0, so stepping either way toggles between No and
    // Yes. The wrapped value is then written back, so the bar does not rest on -1 or 2.
    m_switch = newValue < 0 ? 1 : newValue > 1 ? 0 : newValue;
    if (auto* sw = dynamic_cast<CScrollyBar*>(GetChildById(5)))
        sw->SetValue(m_switch);
    UpdatePasswordSwitch();
}

void CHostGameScreen::OnUpdate(float dt)
{
    CBaseScreen::OnUpdate(dt);
    m_password.Refresh();
}

// Starts the server and joins it as its first client. Returns true only when both worked; a failed
// join takes the server down again, so the player can correct the fields and retry.
bool CHostGameScreen::CreateGame()
{
    std::vector<uint32_t> own;
    net::GetHostAddresses(own);
    // Cleared first because a retry runs this again and would otherwise list the addresses twice.
    g_MultiplayerHost.ownAddresses.clear();
    for (uint32_t ip : own)
        g_MultiplayerHost.ownAddresses.push_back(net::FormatAddress(ip));
    ReleaseMouse();
    // The failure text is set in advance, so each early return below leaves it showing. On success
    // the caller closes the screen.
    SetLabel(this, 3, "Failed to create game.");
    const int32_t port = PortOf(Text(this, 2));
    // The tests run left to right: nothing listens on an invalid port, and a machine without an
    // address stops here, which keeps own.front() below valid.
    if (port < 0 || own.empty() || !g_MultiplayerHost.Listen(port, AppWindow()))
        return false;
    g_IsHosting = true;
    g_MultiplayerHost.StartDiscovery(AppWindow());
    g_MultiplayerHost.SetServerName(Text(this, 1));
    const bool required = m_switch == 1;
    g_MultiplayerHost.SetPassword(required ? Text(this, 6) : "", required);
    // The host's own player must get in like everyone else: a game it cannot join is no game.
    if (!g_MultiplayerClientGame.Connect(net::FormatAddress(own.front()).c_str(), port, required ? Text(this, 6) : "none",
                                         AppWindow())) {
        g_MultiplayerHost.Shutdown();
        g_IsHosting = false;
        g_IsNetworkClient = false;
        return false;
    }
    return true;
}

void CHostGameScreen::OnAccept()
{
    if (IsClosed())
        return;
    CBaseScreen::OnAccept();
    if (!CreateGame())
        return;
    // Settings are remembered only once the game exists. The password is stored even when the
    // switch is off, so it is filled in again next time.
    if (CGameOptions* options = g_CurrentOptions) {
        SetTextField(options->m_hostGameName, sizeof options->m_hostGameName, Text(this, 1));
        SetTextField(options->m_hostPassword, sizeof options->m_hostPassword, Text(this, 6));
        options->m_passwordEnabled = m_switch == 1 ? 1 : 0;
    }
    SaveProfiles();
    Close(0);
    g_UserInterface.AddScreen(CreateSessionCarSelectionOrLobby(false), nullptr);
}

void CHostGameScreen::OnBack()
{
    if (IsClosed())
        return;
    CBaseScreen::OnBack();
    Close(0);
    OpenTitle();
}

// --- joining by address ---

CJoinGameScreen::CJoinGameScreen()
{
    LoadScreen(*this, "joingame");
    SetMaxLength(this, 1, 20);
    SetMaxLength(this, 3, 8);
    SetMaxLength(this, 4, 10);
    SetEntry(this, 1, g_CurrentOptions ? g_CurrentOptions->m_joinAddress : "");
    SetEntry(this, 3, "27440");
    SetEntry(this, 4, "");
    SetLabel(this, 2, "");
    m_password.Bind(this, GetChildById(4));
    // Resets the role flags, so the lobby reached from here treats this machine as a client and
    // hides the host's controls.
    g_IsHosting = false;
    g_IsNetworkClient = false;
    FocusFirst();
}

void CJoinGameScreen::OnAccept()
{
    if (IsClosed())
        return;
    CBaseScreen::OnAccept();
    // A second accept is ignored while an attempt is pending or awaiting its answer. Both flags
    // are false again after a failure or a rejection, which permits a retry.
    if (!m_connecting && !m_waiting)
        BeginConnect();
}

void CJoinGameScreen::BeginConnect()
{
    SetLabel(this, 2, "Connecting...");
    ReleaseMouse();
    m_connecting = true;  // the connect is made next update, once the text is drawn
}

// Steps through a join attempt. The update after the request makes the connection, and later
// updates wait until the host admits the player or the connection is gone.
void CJoinGameScreen::OnUpdate(float dt)
{
    CBaseScreen::OnUpdate(dt);
    m_password.Refresh();
    if (m_connecting) {
        SetTextField(m_address, sizeof m_address, Text(this, 1));
        const int32_t port = PortOf(Text(this, 3));
        ReleaseMouse();
        // Cleared before the attempt, so a failed connect is not repeated on the next update.
        m_connecting = false;
        sys::DebugOutput("session: connecting to [%s] port %i\n", m_address, port);
        if (port < 0 || !g_MultiplayerClientGame.Connect(m_address, port, Text(this, 4), AppWindow())) {
            SetLabel(this, 2, "Failed to connect...");
            return;
        }
        // The address is saved as soon as the connection succeeds, before the host has admitted
        // the player, so it is kept even if the host then rejects.
        if (CGameOptions* options = g_CurrentOptions)
            SetTextField(options->m_joinAddress, sizeof options->m_joinAddress, m_address);
        SaveProfiles();
        m_waiting = true;
        return;
    }
    if (!m_waiting)
        return;
    // Being connected is not enough to go on: the host can still refuse. Until HasJoined is true
    // or the connection drops, neither branch runs and the screen keeps waiting.
    if (g_MultiplayerClientGame.HasJoined()) {
        m_waiting = false;
        Close(0);
        CWidget* next = CreateSessionCarSelectionOrLobby(false);
        if (!g_LoadCarAssetsCallback) {
            g_UserInterface.AddScreen(next, nullptr);
            return;
        }
        // The next screen is already built and travels with the loading screen, which is added in
        // its place.
        auto* loading = new CLoadingScreen;
        loading->SetCallback(g_LoadCarAssetsCallback);
        loading->SetNextScreen(next);
        g_UserInterface.AddScreen(loading, nullptr);
    } else if (!g_MultiplayerClientGame.IsConnected()) {
        m_waiting = false;
        std::string text = std::string("Connection was rejected, ") + g_MultiplayerClientGame.RejectReason();
        SetLabel(this, 2, text.c_str());
    }
}

void CJoinGameScreen::OnBack()
{
    if (IsClosed())
        return;
    CBaseScreen::OnBack();
    // Backing out may happen while the host's answer is still awaited, so an open connection is
    // dropped here.
    if (g_MultiplayerClientGame.IsConnected())
        g_MultiplayerClientGame.Disconnect();
    g_IsNetworkClient = false;
    Close(0);
    OpenTitle();
}

// --- the LAN server browser ---

namespace {
int g_refreshDots = 0;  // shared by every browser of the run
constexpr int kQueryTimer = 100;
}  // namespace

// Builds the list to fit the layout's heading labels, then opens the socket and sends the first
// query at once instead of waiting a second for the timer. Time is read through nowMs, so the
// clock can be replaced.
CServerListScreen::CServerListScreen() : nowMs(SessionMilliseconds)
{
    LoadScreen(*this, "serverlist");
    CWidget* w2 = GetChildById(2);
    CWidget* w3 = GetChildById(3);
    CWidget* w4 = GetChildById(4);
    CWidget* w5 = GetChildById(5);
    // All four headings are needed to place the list. Without them no list is built, which is why
    // the other methods test m_list before using it.
    if (w2 && w3 && w4 && w5) {
        m_list = new CListControl;
        // The list begins two heading heights below the headings' top: with top 80 and height 20
        // it starts at 120.
        m_list->Create(w2->GetLeft(), w2->GetTop() + 2 * w2->GetHeight(), w5->GetRight() - w2->GetLeft(), 300, this,
                       10000);
        AddChild(m_list);
        m_list->SetFontObject(w2->GetFont());
        m_list->SetVisibleRows(12);
        // A column is as wide as the distance between neighbouring headings, so headings at 100
        // and 300 give 200. The last column has no heading to its right and repeats the width
        // before it.
        m_list->AddColumn("Host", w3->GetLeft() - w2->GetLeft());
        m_list->AddColumn("IPAddress", w4->GetLeft() - w3->GetLeft());
        m_list->AddColumn("Password", w5->GetLeft() - w4->GetLeft());
        m_list->AddColumn("Players", w5->GetLeft() - w4->GetLeft());
        if (CWidget* refresh = GetChildById(6)) {
            refresh->SetPosition(refresh->GetLeft(), m_list->GetBottom() + 24);
            refresh->SetText("");
        }
        m_scrollBar = new CScrollyBar;
        m_scrollBar->Create(m_list->GetRight(), m_list->GetTop(), 30, m_list->GetHeight(), this, 10001);
        AddChild(m_scrollBar);
        m_scrollBar->SetVertical(true);
        m_scrollBar->SetRange(0, 0);
        m_scrollBar->SetSelectable(false);
    }
    SetLabel(this, 1, "");
    std::vector<uint32_t> own;
    net::GetHostAddresses(own);
    m_browser.ownAddresses = own;
    g_ServerListScreen = this;
    // The listener captures this screen, so the destructor has to remove it before the object is
    // gone.
    if (CDrivingGameApp* app = App())
        app->m_discoveryListener = [this](intptr_t socket, intptr_t lParam) {
            OnDiscoverySocket(static_cast<net::Socket>(socket), lParam);
        };
    OpenDiscoverySocket();
    SetTimer(kQueryTimer, 1.0f);
    SendQuery();
}

CServerListScreen::~CServerListScreen()
{
    if (g_ServerListScreen == this)
        g_ServerListScreen = nullptr;
    if (CDrivingGameApp* app = App())
        app->m_discoveryListener = nullptr;
    if (m_socket != net::kInvalidSocket) {
        net::Shutdown(m_socket, net::ShutdownHow::Both);
        net::Close(m_socket);
    }
}

// Binds to the same port that queries are broadcast to. May be called again: an earlier socket is
// closed first. On failure m_socket is kInvalidSocket, which SendQuery and the destructor check.
void CServerListScreen::OpenDiscoverySocket()
{
    ReleaseMouse();
    if (m_socket != net::kInvalidSocket)
        net::Close(m_socket);
    m_socket = net::CreateSocket(net::SocketType::Datagram);
    if (m_socket == net::kInvalidSocket)
        return;
    // Sockets refuse to send to the broadcast address until this option is set, and SendQuery does
    // just that.
    net::SetBroadcast(m_socket, true);
    if (net::Bind(m_socket, net::Address{net::kAnyAddress, discoveryPort}) != 0) {
        net::Close(m_socket);  // the browser hears nothing; its list stays empty
        m_socket = net::kInvalidSocket;
        return;
    }
    // With a window, arriving data is announced by a window message rather than by polling.
    // Without one the socket is only made non-blocking.
    if (sys::Window* window = AppWindow())
        net::AsyncSelect(m_socket, window, kDiscoveryEventMessage, net::kFdRead);
    else
        net::SetNonBlocking(m_socket, true);
}

void CServerListScreen::SendQuery()
{
    if (m_socket != net::kInvalidSocket) {
        uint8_t query[4];
        EncodeServerQuery(query);
        net::SendTo(m_socket, query, sizeof query, net::Address{net::kBroadcastAddress, discoveryPort});
    }
    // The time is recorded even when there is no socket, so the next query falls due as usual.
    m_browser.QuerySent(nowMs());
}

void CServerListScreen::OnDiscoverySocket(net::Socket socket, intptr_t lParam)
{
    // Ignores other events, and messages still queued for a socket that has since been replaced.
    if (net::SelectEvent(lParam) != net::kFdRead || socket != m_socket || socket == net::kInvalidSocket)
        return;
    uint8_t      datagram[2048];
    net::Address from;
    const int got = net::RecvFrom(socket, datagram, sizeof datagram, &from);
    if (got < 0)
        return;
    Heard(datagram, got, from.ip, nowMs());
}

// Takes a datagram into the browser list and adds a row if it came from a server not yet listed.
// The receive comes first in the test, so the browser learns of servers even without a list
// control.
void CServerListScreen::Heard(const uint8_t* data, int32_t length, uint32_t sender, uint32_t now)
{
    if (m_browser.Receive(data, length, sender, now) != CServerBrowserList::Heard::NewServer || !m_list)
        return;
    // A new server sits at the back of Servers(), and its row is added at the end too. Row numbers
    // and server indexes must stay equal, because JoinSelected uses the selected row as an index.
    const ServerListEntry& entry = m_browser.Servers().back();
    const int row = m_list->AddRow(entry.reply.name, static_cast<int>(m_browser.Servers().size()) - 1);
    m_list->SetCell(row, 1, net::FormatAddress(sender).c_str());
    m_list->SetCell(row, 2, "no");
    char players[32];
    std::snprintf(players, sizeof players, "%i / %i", entry.reply.players, kMaxSessionPlayers);
    m_list->SetCell(row, 3, players);
    RefreshScrollBar();
    sys::DebugOutput("session: browser lists %s at %s\n", entry.reply.name, net::FormatAddress(sender).c_str());
    sys::MarkTestScript(("browser-servers-" + std::to_string(m_list->GetRowCount())).c_str());
}

void CServerListScreen::RefreshScrollBar()
{
    if (!m_scrollBar || !m_list)
        return;
    m_scrollBar->SetRange(0, m_list->GetRowCount());
    m_scrollBar->SetValue(m_list->GetFirstVisibleRow());
}

void CServerListScreen::OnTimer(int id)
{
    if (id != kQueryTimer)
        return;
    const uint32_t now = nowMs();
    // Servers that Age drops lose their rows too, which keeps rows and servers in step. Each
    // removal shifts the rows below it, so the order in which the indexes come matters.
    for (int32_t index : m_browser.Age(now))
        if (m_list && index < m_list->GetRowCount())
            m_list->RemoveRow(index);
    RefreshScrollBar();
    if (m_browser.QueryDue(now))
        SendQuery();
    // Counts 0, 1, 2, 3 and back to 0, so the label shows up to three dots.
    g_refreshDots = (g_refreshDots + 1) % 4;
    std::string text = "Refreshing Server List";
    text.append(static_cast<size_t>(g_refreshDots), '.');
    SetLabel(this, 6, text.c_str());
}

void CServerListScreen::JoinSelected()
{
    if (m_connectRequested || m_waiting || !m_list)
        return;
    const int row = m_list->GetSelectedRow();
    // The row is checked against both the control and the server list, since it indexes the latter
    // directly.
    if (row < 0 || row >= m_list->GetRowCount() || row >= static_cast<int>(m_browser.Servers().size()))
        return;
    const ServerListEntry& entry = m_browser.Servers()[static_cast<size_t>(row)];
    // The reply and address are copied because the connection is made on a later update, and the
    // server may have aged out of the list by then.
    m_chosen = entry.reply;
    SetTextField(m_chosenAddress, sizeof m_chosenAddress, net::FormatAddress(entry.address).c_str());
    SetLabel(this, 1, "Connecting...");
    ReleaseMouse();
    m_connectRequested = true;
}

void CServerListScreen::OnAccept()
{
    CBaseScreen::OnAccept();
    JoinSelected();
}

void CServerListScreen::OnDoubleClick(int /*row*/) { JoinSelected(); }

// Connects in the update after JoinSelected, then waits for the host's answer. A failure or
// rejection clears the flags and leaves the browser open for another choice.
void CServerListScreen::OnUpdate(float dt)
{
    CBaseScreen::OnUpdate(dt);
    if (m_connectRequested) {
        m_connectRequested = false;
        if (g_MultiplayerClientGame.Connect(m_chosenAddress, m_chosen.port, "none", AppWindow()))
            m_waiting = true;
        else
            SetLabel(this, 1, "Couldn't connect");
        return;
    }
    if (!m_waiting || IsClosed())
        return;
    if (g_MultiplayerClientGame.HasJoined()) {
        m_waiting = false;
        Close(0);
        g_UserInterface.AddScreen(CreateSessionCarSelectionOrLobby(false), nullptr);
    } else if (!g_MultiplayerClientGame.IsConnected()) {
        m_waiting = false;
        std::string text = std::string("Connection was rejected, ") + g_MultiplayerClientGame.RejectReason();
        SetLabel(this, 1, text.c_str());
    }
}

void CServerListScreen::OnValueChanged(int id, int newValue, int /*oldValue*/)
{
    // The bar's range ends at the row count, one past the last row, so with 5 rows a value of 5
    // selects row 4. The inner max keeps the clamp bounds valid when the list is empty.
    if (id == 10001 && m_list)
        m_list->SetSelectedRow(std::clamp(newValue, 0, std::max(m_list->GetRowCount() - 1, 0)));
}

// Moves the selection within the list instead of the focus between widgets, and reports the move
// as handled even without a list.
bool CServerListScreen::FocusPrev(CWidget* /*child*/)
{
    if (m_list)
        m_list->SelectPrev();
    return true;
}

bool CServerListScreen::FocusNext(CWidget* /*child*/)
{
    if (m_list)
        m_list->SelectNext();
    return true;
}

void CServerListScreen::OnBack()
{
    if (IsClosed())
        return;
    CBaseScreen::OnBack();
    Close(0);
    OpenTitle();
}

// --- the lobby ---

namespace {

// The buffer is used only for unknown states, so 9 gives "Status 9". The result may point into it
// and is valid only as long as the caller's buffer.
const char* StateText(int32_t state, char* buffer, size_t size)
{
    switch (state) {
    case PlayerIdle: return "Idle";
    case PlayerReadyToRace: return "Ready To Race";
    case PlayerStartingGrid: return "Starting Grid";
    case PlayerRacing: return "Racing";
    default: std::snprintf(buffer, size, "Status %i", state); return buffer;
    }
}

// Falls back to the path when a track has no display name. The track must not be null.
const char* TrackName(const CTrackDefinition* track)
{
    return track->m_displayName[0] ? track->m_displayName : track->m_path;
}

}  // namespace

// Creates the player table, restores the last race settings and, on a host, announces them. The
// track path and laps must be set before SendSettings, which passes them on as they stand.
CMultiplayerHubScreen::CMultiplayerHubScreen()
{
    LoadScreen(*this, "multiplayerhub");
    CWidget* header = GetChildById(1);
    for (int row = 0; row < kRows; ++row)
        for (int column = 0; column < 4; ++column) {
            CWidget* h = GetChildById(static_cast<uint32_t>(1 + column));
            auto*    label = new CLabel;
            // Columns line up under the layout's headings, or stand 260 apart where a heading is
            // missing.
            const int left = h ? h->GetLeft() : 96 + 260 * column;
            const int top = (header ? header->GetTop() : 100) + 30 + 20 * row;
            // A column ends 8 short of the next heading: headings at 96 and 356 give 252. The last
            // column, or one without a right neighbour, is 240 wide.
            const int width = column < 3 && GetChildById(static_cast<uint32_t>(2 + column))
                                  ? GetChildById(static_cast<uint32_t>(2 + column))->GetLeft() - left - 8
                                  : 240;
            label->Create(left, top, width, 20, this, 0);
            AddChild(label);
            label->SetFontObject(header ? header->GetFont() : nullptr);
            label->SetColour(kRowColour);
            label->SetSelectable(false);
            // Every cell is filled here, so OnUpdate uses them without a null test.
            m_rows[row][column] = label;
        }
    if (CWidget* hidden = GetChildById(6))
        hidden->SetVisible(false);
    // The two buttons link to each other both ways, so moving on from one leads to the other.
    if (CWidget* ready = GetChildById(7))
        ready->SetLinks(nullptr, nullptr, GetChildById(8), GetChildById(8));
    if (CWidget* car = GetChildById(8))
        car->SetLinks(nullptr, nullptr, GetChildById(7), GetChildById(7));
    SetMaxLength(this, 19, 32);

    const CGameOptions* options = g_CurrentOptions;
    m_trackIndex = 0;
    // Paths are compared without regard to case. If the remembered track is no longer in the
    // catalogue, the index stays 0.
    if (options)
        for (int32_t i = 0; i < g_TrackDefinitions.GetSize(); ++i)
            if (strcasecmp(g_TrackDefinitions[i]->m_path, options->m_lastTrackPath) == 0)
                m_trackIndex = i;
    // A stored value outside 1 to 10 is pulled into range; without options the default is 2 laps.
    m_laps = options ? std::clamp(options->m_laps, 1, 10) : 2;
    if (options) {
        m_toggles[0] = options->m_raceToggle1 ? 1 : 0;
        m_toggles[1] = options->m_raceToggle2 ? 1 : 0;
        m_toggles[2] = options->m_raceToggle3 ? 1 : 0;
    }
    for (int k = 0; k < 3; ++k) {
        if (auto* toggle = dynamic_cast<CScrollyBar*>(GetChildById(static_cast<uint32_t>(9 + 2 * k)))) {
            toggle->SetRange(0, 1);
            toggle->SetValue(m_toggles[k]);
        }
        ShowToggle(k);
    }
    if (auto* track = dynamic_cast<CScrollyBar*>(GetChildById(15))) {
        // One step beyond each end of the catalogue is allowed, so that OnValueChanged can wrap
        // the choice.
        track->SetRange(-1, g_TrackDefinitions.GetSize());
        track->SetValue(m_trackIndex);
    }
    if (auto* laps = dynamic_cast<CScrollyBar*>(GetChildById(17))) {
        laps->SetRange(1, 10);
        laps->SetValue(m_laps);
    }
    // With an empty catalogue index 0 would be out of range, so the path is not filled in here.
    if (m_trackIndex < g_TrackDefinitions.GetSize())
        SetTextField(m_trackPath, sizeof m_trackPath, g_TrackDefinitions[m_trackIndex]->m_path);
    ShowTrackAndLaps();
    if (g_IsHosting) {
        // SendSettings also writes the track and laps into the options, so the save has to follow
        // it.
        SendSettings();
        SaveProfiles();
        // Who may join is shown as a fact, never the password itself.
        std::string line;
        if (g_MultiplayerHost.IsPasswordRequired())
            line += "Password: required  ";
        line += "Your IP's: ";
        const auto& own = g_MultiplayerHost.ownAddresses;
        for (size_t i = 0; i < own.size(); ++i)
            line += own[i] + (i + 1 < own.size() ? "  ,  " : "  ");
        SetLabel(this, 5, line.c_str());
    } else {
        // A client cannot choose the track or laps, so those bars are hidden and disabled.
        // OnUpdate shows what the host sent.
        for (uint32_t id : {15u, 17u})
            if (CWidget* w = GetChildById(id)) {
                w->SetVisible(false);
                SetEnabled(w, false);
            }
        SetLabel(this, 5, "");
    }
    // Both hooks capture this lobby and must not outlive it; the destructor clears them. The start
    // hook merely sets a flag, so the screen is closed from its own OnUpdate and not inside the
    // caller.
    g_SessionLobbyHooks.isLobbyOnTop = [this] { return g_UserInterface.GetTopScreen() == this; };
    g_SessionLobbyHooks.startLoading = [this] { startLoading = true; };
    if (CWidget* ready = GetChildById(7))
        ready->SetFocus(true);
}

CMultiplayerHubScreen::~CMultiplayerHubScreen()
{
    g_SessionLobbyHooks.isLobbyOnTop = nullptr;
    g_SessionLobbyHooks.startLoading = nullptr;
}

void CMultiplayerHubScreen::ShowToggle(int toggle)
{
    SetLabel(this, static_cast<uint32_t>(10 + 2 * toggle), m_toggles[toggle] ? "On" : "Off");
}

void CMultiplayerHubScreen::ShowTrackAndLaps()
{
    if (m_trackIndex >= 0 && m_trackIndex < g_TrackDefinitions.GetSize())
        SetLabel(this, 16, TrackName(g_TrackDefinitions[m_trackIndex]));
    char laps[16];
    std::snprintf(laps, sizeof laps, "%i", m_laps);
    SetLabel(this, 18, laps);
}

// For the host only: callers check g_IsHosting first. It updates the options in memory, and
// callers save the profiles afterwards.
void CMultiplayerHubScreen::SendSettings()
{
    g_MultiplayerHost.SetRaceSettings(m_trackPath, m_laps);
    if (CGameOptions* options = g_CurrentOptions) {
        SetTextField(options->m_lastTrackPath, sizeof options->m_lastTrackPath, m_trackPath);
        options->m_laps = m_laps;
    }
}

void CMultiplayerHubScreen::OnValueChanged(int id, int newValue, int /*oldValue*/)
{
    if (id == 9 || id == 11 || id == 13) {
        // Ids 9, 11 and 13 map to toggles 0, 1 and 2. The choice stays in m_toggles until OnAccept
        // passes it on.
        const int k = (id - 9) / 2;
        m_toggles[k] = newValue ? 1 : 0;
        ShowToggle(k);
        return;
    }
    const int32_t count = g_TrackDefinitions.GetSize();
    if (id == 15 && count > 0) {
        // With 12 tracks, -1 wraps to 11 and 12 wraps to 0. The clamp catches values further out,
        // and the count test above keeps its bounds valid.
        int32_t value = newValue < 0 ? newValue + count : newValue >= count ? newValue - count : newValue;
        value = std::clamp(value, 0, count - 1);
        if (auto* track = dynamic_cast<CScrollyBar*>(GetChildById(15)))
            track->SetValue(value);
        m_trackIndex = value;
        SetTextField(m_trackPath, sizeof m_trackPath, g_TrackDefinitions[value]->m_path);
        ShowTrackAndLaps();
        if (g_IsHosting) {
            SendSettings();
            SaveProfiles();
        }
    } else if (id == 17) {
        m_laps = std::clamp(newValue, 1, 10);
        ShowTrackAndLaps();
        if (g_IsHosting) {
            SendSettings();
            SaveProfiles();
        }
    }
}

void CMultiplayerHubScreen::OnInput(const InputSnapshot& current, const InputSnapshot& previous)
{
    CBaseScreen::OnInput(current, previous);
    if (IsClosed() || !current.IsKeyboard())
        return;
    CWidget* chat = GetChildById(19);
    // The high bit marks a key as down. Requiring it now but not in the previous snapshot sends a
    // line once per press, however long Enter is held.
    const bool enter = (current.keys[inp::kKeyReturn] & 0x80) && !(previous.keys[inp::kKeyReturn] & 0x80);
    if (!enter || !chat || !chat->IsFocused() || !chat->GetText() || !chat->GetText()[0])
        return;
    if (g_MultiplayerClientGame.IsConnected())
        g_MultiplayerClientGame.QueueChat(chat->GetText());
    // The entry is emptied even without a connection, in which case the line is dropped.
    chat->SetText("");
}

void CMultiplayerHubScreen::OnAccept()
{
    CWidget* focused = GetChildById(static_cast<uint32_t>(GetFocusedChildId()));
    // Accept pressed in the chat entry belongs to the typed line, and on widget 8 to its own
    // command, so neither marks the player as ready.
    if (focused && (focused->GetId() == 8 || focused->GetId() == 19))
        return;
    if (!g_MultiplayerClientGame.IsConnected())
        return;
    CBaseScreen::OnAccept();
    g_MultiplayerClientGame.QueuePlayerStatus(PlayerReadyToRace, 0);
    if (CGameOptions* options = g_CurrentOptions) {
        // The toggles go two ways: into the options, to be restored by the next lobby, and into
        // g_RaceInfo for the coming race.
        options->m_raceToggle1 = m_toggles[0];
        options->m_raceToggle2 = m_toggles[1];
        options->m_raceToggle3 = m_toggles[2];
    }
    g_RaceInfo.SetRaceToggles(m_toggles[0], m_toggles[1], m_toggles[2]);
}

void CMultiplayerHubScreen::OnAcceptButton() { AcceptClickedAsCommand(); }

void CMultiplayerHubScreen::OnCommand(int id)
{
    if (IsClosed())
        return;
    g_UserInterface.PlayUISound(Accept);
    if (id == 7) {
        OnAccept();
    } else if (id == 8 && g_MultiplayerClientGame.IsConnected()) {
        Close(0);
        g_UserInterface.AddScreen(CreateSessionCarSelectionOrLobby(true), nullptr);
        // The player goes back to idle while away from the lobby. The status must be queued before
        // FlushNow for the flush to include it.
        g_MultiplayerClientGame.QueuePlayerStatus(PlayerIdle, 0);
        g_MultiplayerClientGame.FlushNow();
    }
}

void CMultiplayerHubScreen::OnBack()
{
    if (IsClosed())
        return;
    CBaseScreen::OnBack();
    // The lobby stays open behind the question. The answer comes back through OnChildClosed.
    g_UserInterface.AddScreen(new CDialogBoxScreen("Are you sure you wish to exit multiplayer?", Question, nullptr, 0),
                              this);
}

void CMultiplayerHubScreen::OnChildClosed(int result)
{
    // Only result 1 leaves the session; any other result returns to the lobby with the connection
    // intact.
    if (result != 1 || IsClosed())
        return;
    LeaveSession();
    Close(0);
    OpenTitle();
}

void CMultiplayerHubScreen::StartLoading()
{
    // Cleared before the tests, so a request made without a track is dropped instead of being
    // retried on every update.
    startLoading = false;
    if (!g_RaceInfo.m_track || IsClosed())
        return;
    Close(0);
    auto* loading = new CLoadingScreen;
    loading->SetCallback(LoadLevelStepCallback);
    g_UserInterface.AddScreen(loading, nullptr);
}

// Redraws the lobby from the client's latest session data, for host and clients alike. A pending
// start comes first and ends the update, because StartLoading may close the screen.
void CMultiplayerHubScreen::OnUpdate(float dt)
{
    CBaseScreen::OnUpdate(dt);
    if (IsClosed())
        return;
    if (startLoading) {
        StartLoading();
        return;
    }
    const RaceSettingsMessage& settings = g_MultiplayerClientGame.LastRaceSettings();
    // Shown unless the loop finds the track, so a player who lacks the host's track is told so.
    // The laps label changes only on a match.
    SetLabel(this, 16, "Track: Missing!");
    for (int32_t i = 0; i < g_TrackDefinitions.GetSize(); ++i)
        if (strcasecmp(g_TrackDefinitions[i]->m_path, settings.track) == 0) {
            m_trackIndex = i;
            SetLabel(this, 16, TrackName(g_TrackDefinitions[i]));
            char laps[16];
            std::snprintf(laps, sizeof laps, "%i", settings.laps);
            SetLabel(this, 18, laps);
            break;
        }
    const auto& lines = g_MultiplayerClientGame.ChatLines();
    // For scripted runs: what the lobby shows has arrived (players listed, chat lines heard).
    sys::MarkTestScript(("lobby-players-" + std::to_string(g_MultiplayerClientGame.Persons().size())).c_str());
    sys::MarkTestScript(("lobby-chat-" + std::to_string(lines.size())).c_str());
    for (int k = 0; k < 4; ++k) {
        // Shows the last four lines with the newest at the bottom. With 6 lines they are numbers 2
        // to 5; with 2 lines from starts at -2, so the upper two labels are blank.
        const int from = static_cast<int>(lines.size()) - 4 + k;
        SetLabel(this, static_cast<uint32_t>(20 + k), from >= 0 ? lines[static_cast<size_t>(from)].c_str() : "");
    }
    const auto& persons = g_MultiplayerClientGame.Persons();
    for (int row = 0; row < kRows; ++row) {
        // Rows beyond the number of players get null and are blanked below, which also clears the
        // row of someone who has left.
        const CMultiplayerPerson* p = row < static_cast<int>(persons.size()) ? persons[static_cast<size_t>(row)].get() : nullptr;
        char state[32];
        const char* car = "";
        std::string address;
        if (p) {
            // An index outside the car catalogue, such as a negative one, reads as "not chosen".
            car = p->carIndex >= 0 && p->carIndex < g_CarDefinitions.GetSize() ? g_CarDefinitions[p->carIndex]->DisplayName()
                                                                               : "not chosen";
            // Addresses come from the host's own player records, so a client shows "NA". On the
            // host, a person without such a record gets an empty cell.
            if (!g_IsHosting) {
                address = "NA";
            } else if (const CMultiplayerClient* c = g_MultiplayerHost.PlayerById(p->id)) {
                address = net::FormatAddress(c->peer.ip);
            }
        }
        m_rows[row][0]->SetText(p ? p->name : "");
        m_rows[row][1]->SetText(car);
        m_rows[row][2]->SetText(p ? StateText(p->state, state, sizeof state) : "");
        m_rows[row][3]->SetText(address.c_str());
    }
}
