/*
 * Shows a dialog in its own SDL window, with its own OpenGL and ImGui contexts, and reports what
 * the user did. Open builds the window and both contexts, Frame is then called repeatedly, and
 * Close tears everything down in reverse. The caller owns the control list: each Frame draws it as
 * given and returns clicks, selections and close requests as actions, without changing a control
 * itself. A non-null m_window marks the dialog as open, and both Frame and Close do nothing
 * without it.
 */
#include "platform/gfx/DialogWindow.h"

#include "platform/gfx/GlCommon.h"
#include "platform/system/System.h"
#include "platform/system/TestScript.h"
#include "platform/system/Window.h"

#include <backends/imgui_impl_opengl3.h>
#include <backends/imgui_impl_sdl.h>
#include <imgui.h>

namespace gfx {

namespace {

constexpr float kUnitX = 1.5f;   // pixels per horizontal dialog unit
constexpr float kUnitY = 1.75f;  // pixels per vertical dialog unit

// Converts dialog units to pixels, for both the window and the controls: 200 by 100 units become
// 300 by 175 pixels.
ImVec2 Pixels(int x, int y) { return ImVec2(static_cast<float>(x) * kUnitX, static_cast<float>(y) * kUnitY); }

}  // namespace

bool DialogWindow::Open(const char* title, int widthUnits, int heightUnits)
{
    // Reopening first releases the former window and contexts, whose handles would otherwise be
    // overwritten.
    Close();
    if (!sys::InitVideo())
        return false;
    // SDL reads the GL attributes when it creates a window, so they have to be set before that
    // call.
    detail::ApplyContextAttributes();
    ImVec2 size = Pixels(widthUnits, heightUnits);
    m_window = SDL_CreateWindow(title, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, static_cast<int>(size.x),
                                static_cast<int>(size.y), SDL_WINDOW_OPENGL | SDL_WINDOW_SHOWN);
    if (!m_window) {
        sys::DebugOutput("GFX: dialog window failed: %s\n", SDL_GetError());
        return false;
    }
    SDL_GLContext context = detail::CreateCoreContext(m_window);
    if (!context) {
        sys::DebugOutput("GFX: dialog context failed: %s\n", SDL_GetError());
        // Close would expect the ImGui state that does not exist yet, so the window is undone by
        // hand and m_window returns to null.
        SDL_DestroyWindow(m_window);
        m_window = nullptr;
        return false;
    }
    m_context = context;
    SDL_GL_MakeCurrent(m_window, context);
    // The swap interval belongs to the current GL context, hence after SDL_GL_MakeCurrent.
    SDL_GL_SetSwapInterval(1);

    IMGUI_CHECKVERSION();
    m_imgui = ImGui::CreateContext();
    ImGui::SetCurrentContext(m_imgui);
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;  // nothing of the dialog is kept between runs
    io.LogFilename = nullptr;
    io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
    ImGui::StyleColorsDark();
    // Both backends keep their state in the current ImGui context, so that context has to exist
    // and be current first.
    ImGui_ImplSDL2_InitForOpenGL(m_window, context);
    ImGui_ImplOpenGL3_Init("#version 330 core");
    SDL_RaiseWindow(m_window);
    m_popupOpen = false;
    return true;
}

// Can be called repeatedly. The backends are shut down while their GL and ImGui contexts are still
// current, since they free GL objects and data stored there; only then do the contexts and the
// window go.
void DialogWindow::Close()
{
    if (!m_window)
        return;
    SDL_GL_MakeCurrent(m_window, static_cast<SDL_GLContext>(m_context));
    ImGui::SetCurrentContext(m_imgui);
    ImGui_ImplOpenGL3_Shutdown();
    ImGui_ImplSDL2_Shutdown();
    ImGui::DestroyContext(m_imgui);
    m_imgui = nullptr;
    SDL_GL_MakeCurrent(m_window, nullptr);
    SDL_GL_DeleteContext(static_cast<SDL_GLContext>(m_context));
    m_context = nullptr;
    SDL_DestroyWindow(m_window);
    m_window = nullptr;
}

// Runs one round of input and drawing. Actions are cleared first, so they hold only this round's
// events and are empty when the dialog is not open.
void DialogWindow::Frame(const std::vector<DialogControl>& controls, std::vector<DialogAction>& actions)
{
    actions.clear();
    if (!m_window)
        return;
    ImGui::SetCurrentContext(m_imgui);
    SDL_GL_MakeCurrent(m_window, static_cast<SDL_GLContext>(m_context));

    sys::TickTestScript();
    // Bounded wait: an idle dialog does not spin, a scripted one still advances.
    SDL_WaitEventTimeout(nullptr, 15);
    const uint32_t ownId = SDL_GetWindowID(m_window);
    // 0 means that there is no default button, so a button with id 0 cannot act as one. If several
    // qualify, the last in the list wins.
    int defaultId = 0;
    for (const DialogControl& c : controls)
        if (c.kind == DialogControl::Kind::Button && c.isDefault && c.visible && c.enabled)
            defaultId = c.id;

    SDL_Event e;
    while (SDL_PollEvent(&e)) {
        // Close events that carry window id 0 count as this window's; those of other windows go on
        // to ImGui.
        if (e.type == SDL_QUIT ||
            (e.type == SDL_WINDOWEVENT && e.window.event == SDL_WINDOWEVENT_CLOSE &&
             (e.window.windowID == ownId || e.window.windowID == 0))) {
            actions.push_back({DialogAction::Kind::Close, 0, -1});
            continue;
        }
        // Key repeats are skipped, so holding Enter gives one click. While a combo list is open
        // both keys go to ImGui, where they belong to the list. Keys handled here are not
        // forwarded, so one press does not act twice.
        if (e.type == SDL_KEYDOWN && !e.key.repeat && !m_popupOpen) {
            SDL_Keycode key = e.key.keysym.sym;
            if ((key == SDLK_RETURN || key == SDLK_KP_ENTER) && defaultId != 0) {
                actions.push_back({DialogAction::Kind::Click, defaultId, -1});
                continue;
            }
            if (key == SDLK_ESCAPE) {
                // Escape reports a click on id 2 whether or not the list holds a control with that
                // id.
                actions.push_back({DialogAction::Kind::Click, 2, -1});
                continue;
            }
        }
        ImGui_ImplSDL2_ProcessEvent(&e);
    }

    ImGui_ImplOpenGL3_NewFrame();
    ImGui_ImplSDL2_NewFrame();
    ImGui::NewFrame();
    const ImGuiIO& io = ImGui::GetIO();
    ImGui::SetNextWindowPos(ImVec2(0.0f, 0.0f));
    ImGui::SetNextWindowSize(io.DisplaySize);
    ImGui::Begin("##dialog", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                     ImGuiWindowFlags_NoBringToFrontOnFocus);
    bool popupOpen = false;
    for (const DialogControl& c : controls) {
        if (!c.visible)
            continue;
        // Every combo uses the label "##combo", so the control id is what keeps their ImGui ids
        // apart.
        ImGui::PushID(c.id);
        ImVec2 pos = Pixels(c.x, c.y);
        ImVec2 size = Pixels(c.width, c.height);
        ImGui::SetCursorPos(pos);
        ImGui::BeginDisabled(!c.enabled);
        switch (c.kind) {
        case DialogControl::Kind::Group: {
            ImVec2 origin = ImGui::GetWindowPos();
            // Draw-list coordinates are screen based, so the window position is added. The top
            // edge sits half a text line lower, which puts the caption across it.
            ImVec2 a(origin.x + pos.x, origin.y + pos.y + ImGui::GetTextLineHeight() * 0.5f);
            ImVec2 b(origin.x + pos.x + size.x, origin.y + pos.y + size.y);
            ImGui::GetWindowDrawList()->AddRect(a, b, ImGui::GetColorU32(ImGuiCol_Border));
            ImGui::SetCursorPos(ImVec2(pos.x + 6.0f, pos.y));
            ImGui::TextUnformatted(c.label.c_str());
            break;
        }
        case DialogControl::Kind::Label:
            ImGui::AlignTextToFramePadding();
            ImGui::TextUnformatted(c.label.c_str());
            break;
        case DialogControl::Kind::Combo: {
            ImGui::SetNextItemWidth(size.x);
            // A selection outside the list, such as -1, shows an empty preview instead of indexing
            // the items.
            const char* preview = (c.selected >= 0 && c.selected < static_cast<int>(c.items.size()))
                                      ? c.items[static_cast<size_t>(c.selected)].c_str()
                                      : "";
            if (ImGui::BeginCombo("##combo", preview)) {
                popupOpen = true;
                for (int i = 0; i < static_cast<int>(c.items.size()); ++i) {
                    bool isSelected = i == c.selected;
                    // Picking the entry that is already selected reports nothing.
                    if (ImGui::Selectable(c.items[static_cast<size_t>(i)].c_str(), isSelected) && !isSelected)
                        actions.push_back({DialogAction::Kind::Select, c.id, i});
                    if (isSelected)
                        ImGui::SetItemDefaultFocus();
                }
                ImGui::EndCombo();
            }
            break;
        }
        case DialogControl::Kind::Check:
        case DialogControl::Kind::Radio: {
            // ImGui toggles only this copy. The box shows the new state once the caller has
            // handled the click and updated the control.
            bool value = c.checked;
            bool clicked = c.kind == DialogControl::Kind::Check ? ImGui::Checkbox(c.label.c_str(), &value)
                                                                 : ImGui::RadioButton(c.label.c_str(), c.checked);
            if (clicked)
                actions.push_back({DialogAction::Kind::Click, c.id, -1});
            break;
        }
        case DialogControl::Kind::Button:
            if (ImGui::Button(c.label.c_str(), size))
                actions.push_back({DialogAction::Kind::Click, c.id, -1});
            break;
        }
        ImGui::EndDisabled();
        ImGui::PopID();
    }
    ImGui::End();
    // Kept for the next call, whose key handling runs before its combos are drawn.
    m_popupOpen = popupOpen;

    ImGui::Render();
    int w = 0, h = 0;
    // The drawable size is in real pixels and can exceed the window size on high-density displays.
    SDL_GL_GetDrawableSize(m_window, &w, &h);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glViewport(0, 0, w, h);
    glClearColor(0.12f, 0.12f, 0.14f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    SDL_GL_SwapWindow(m_window);
}

}  // namespace gfx
