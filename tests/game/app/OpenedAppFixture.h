// The application opened on the hidden device as a player starts it: the settings dialog answered
// with "Play", the device up and its capabilities read; closed again, window and all, whatever
// the test left behind.
#pragma once

#include "game/app/DrivingGameApp.h"
#include "platform/gfx/Device.h"
#include "platform/system/Message.h"
#include "platform/system/Window.h"
#include "tests/support/KeyPress.h"

#include <SDL.h>
#include <gtest/gtest.h>

// App is the application class, the game's own or a test's subclass of it.
template <class App>
class OpenedAppTestOf : public ::testing::Test {
protected:
    // A fixture of its own calls this first and stops on a fatal failure.
    void SetUp() override
    {
        ASSERT_TRUE(sys::InitVideo());
        sys::ResetMessageQueue();
        ASSERT_TRUE(testsupport::PushKeyPress(SDLK_RETURN));  // "Play" in the settings dialog
        ASSERT_TRUE(m_app.InitDirect3D(false, 0, 0, true, "Velkaro"));
        m_app.GetDevice()->GetDeviceCaps(m_app.m_caps);
    }
    // Called last by a fixture's own, once its own state is gone.
    void TearDown() override
    {
        m_app.Cleanup();
        if (sys::Window* window = m_app.GetMainWindow(); window && sys::Window::FromId(window->Id()) == window)
            window->Destroy();
        sys::ResetMessageQueue();
    }

    App m_app;
};

using OpenedAppTest = OpenedAppTestOf<CDrivingGameApp>;
