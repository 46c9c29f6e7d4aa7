#pragma once
// A small modal dialog window drawn with Dear ImGui: the caller owns the controls and the logic
// behind them and runs the loop; each Frame shows the controls as they stand and reports what
// the user did. Controls are placed in dialog units (about 1.5 x 1.75 pixels).

#include <cstdint>
#include <string>
#include <vector>

struct SDL_Window;
struct ImGuiContext;

namespace gfx {

struct DialogControl {
    enum class Kind { Group, Label, Combo, Check, Radio, Button };

    Kind                     kind      = Kind::Label;
    int                      id        = 0;
    std::string              label;
    int                      x         = 0;  // dialog units from the top-left corner
    int                      y         = 0;
    int                      width     = 0;
    int                      height    = 0;
    std::vector<std::string> items;          // combo entries
    int                      selected  = -1;
    bool                     checked   = false;
    bool                     visible   = true;
    bool                     enabled   = true;
    bool                     isDefault = false;  // the button Enter presses
};

struct DialogAction {
    enum class Kind { Select, Click, Close };

    Kind kind  = Kind::Click;
    int  id    = 0;
    int  index = -1;  // Select: the entry chosen
};

class DialogWindow {
public:
    DialogWindow() = default;
    ~DialogWindow() { Close(); }
    DialogWindow(const DialogWindow&) = delete;
    DialogWindow& operator=(const DialogWindow&) = delete;

    bool Open(const char* title, int widthUnits, int heightUnits);  // centred on the desktop
    void Close();
    bool IsOpen() const { return m_window != nullptr; }

    // One pass of the dialog's loop: the test script's step, then the window's events, then
    // drawing. Enter clicks the default button and Escape the button with id 2, unless a list is
    // open; closing the window (or the session ending) reports Close.
    void Frame(const std::vector<DialogControl>& controls, std::vector<DialogAction>& actions);

private:
    SDL_Window*   m_window   = nullptr;
    void*         m_context  = nullptr;  // SDL_GLContext
    ImGuiContext* m_imgui    = nullptr;
    bool          m_popupOpen = false;  // a combo's list was open in the last frame
};

}  // namespace gfx
