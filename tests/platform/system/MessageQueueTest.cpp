/*
 * Drives the message queue through its public calls and checks what comes out, either by taking
 * messages directly or by dispatching them to a window. RecordingProc, the procedure given to
 * windows made by the fixture, logs what it receives in g_seen and then lets the default procedure
 * act, so a test can check both delivery and its effects. The fixture clears queue and log before
 * a test, and afterwards destroys the window before it resets the queue. Tests that post their own
 * messages drain the queue first, so that those from window creation don't mix with theirs.
 */
#include "platform/system/Message.h"
#include "platform/system/Window.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <vector>

namespace {

struct Seen {
    uint32_t  message;
    uintptr_t wParam;
};
// Global because the window procedure is a plain function with no place for test state.
std::vector<Seen> g_seen;

intptr_t RecordingProc(sys::Window* window, uint32_t message, uintptr_t wParam, intptr_t lParam)
{
    g_seen.push_back({message, wParam});
    return sys::DefWindowProc(window, message, wParam, lParam);
}

bool SawMessage(uint32_t message)
{
    for (const Seen& s : g_seen)
        if (s.message == message)
            return true;
    return false;
}

class MessageQueueTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure here makes GoogleTest skip the test body, but TearDown still runs, so
        // TearDown has to cope with a null m_window.
        ASSERT_TRUE(sys::InitVideo()) << SDL_GetError();
        sys::ResetMessageQueue();
        g_seen.clear();
    }
    void TearDown() override
    {
        // A test whose window has already been destroyed must set m_window to null itself, or this
        // would use a window that is gone.
        if (m_window)
            m_window->Destroy();
        sys::ResetMessageQueue();
    }
    sys::Window* MakeWindow()
    {
        sys::WindowDesc desc;
        desc.title = "test";
        desc.width = 64;
        desc.height = 48;
        desc.proc = RecordingProc;
        m_window = sys::Window::Create(desc);
        return m_window;
    }
    // Runs the loop of the application frame until the queue is empty.
    void DrainQueue()
    {
        sys::Message msg;
        // GetMessage returns false for a quit message, which would fail the assertion below, so a
        // test that posts quit takes its messages itself. Translating may post a further message,
        // which a later pass of this loop picks up.
        while (sys::PeekMessage(msg)) {
            ASSERT_TRUE(sys::GetMessage(msg));
            sys::TranslateMessage(msg);
            sys::DispatchMessage(msg);
        }
    }
    sys::Window* m_window = nullptr;
};

TEST_F(MessageQueueTest, PeekLeavesTheMessageAndGetRemovesIt)
{
    sys::Window* window = MakeWindow();
    ASSERT_NE(window, nullptr);
    DrainQueue();
    sys::PostMessage(window, sys::kMsgUser + 1, 7, 9);
    sys::Message msg;
    // One message was posted, so two successful peeks followed by a successful get show that
    // peeking takes nothing.
    ASSERT_TRUE(sys::PeekMessage(msg));
    ASSERT_TRUE(sys::PeekMessage(msg));
    EXPECT_EQ(msg.message, sys::kMsgUser + 1u);
    ASSERT_TRUE(sys::GetMessage(msg));
    EXPECT_EQ(msg.wParam, 7u);
    EXPECT_EQ(msg.lParam, 9);
    EXPECT_FALSE(sys::PeekMessage(msg));
}

TEST_F(MessageQueueTest, RemovingPostedMessagesTakesOnlyThoseOfThatNumberAndWParam)
{
    sys::Window* window = MakeWindow();
    DrainQueue();
    // The first and fourth entries match in both number and wParam and must go, which also shows
    // that removal does not stop at the first match. {+1, 6} differs in wParam, {+2, 5} and {+3,
    // 5} in number, so three are left, in the order they were posted.
    const Seen posted[] = {{sys::kMsgUser + 1, 5}, {sys::kMsgUser + 1, 6}, {sys::kMsgUser + 2, 5},
                           {sys::kMsgUser + 1, 5}, {sys::kMsgUser + 3, 5}};
    for (const Seen& p : posted)
        ASSERT_TRUE(sys::PostMessage(window, p.message, p.wParam, 0));
    sys::RemovePostedMessages(sys::kMsgUser + 1, 5);
    sys::Message msg;
    std::vector<Seen> left;
    while (sys::PeekMessage(msg)) {
        ASSERT_TRUE(sys::GetMessage(msg));
        left.push_back({msg.message, msg.wParam});
    }
    ASSERT_EQ(left.size(), 3u);
    EXPECT_EQ(left[0].message, sys::kMsgUser + 1);
    EXPECT_EQ(left[0].wParam, 6u);
    EXPECT_EQ(left[1].message, sys::kMsgUser + 2);
    EXPECT_EQ(left[2].message, sys::kMsgUser + 3);
}

TEST_F(MessageQueueTest, QuitEndsGetWithItsCodeAfterEarlierMessages)
{
    sys::Window* window = MakeWindow();
    DrainQueue();
    sys::PostMessage(window, sys::kMsgUser, 1, 0);
    // The earlier message still comes out first, with a true result. Then GetMessage returns false
    // but fills in msg all the same, with the exit code 3 in wParam.
    sys::PostQuitMessage(3);
    sys::Message msg;
    EXPECT_TRUE(sys::GetMessage(msg));
    EXPECT_EQ(msg.message, sys::kMsgUser + 0u);
    EXPECT_FALSE(sys::GetMessage(msg));
    EXPECT_EQ(msg.message, sys::kMsgQuit + 0u);
    EXPECT_EQ(msg.wParam, 3u);
}

TEST_F(MessageQueueTest, CreateIsSentAndAShownWindowActivatesTheApplication)
{
    MakeWindow();
    // Checked before the queue is drained: the create message must reach the procedure inside
    // Window::Create, not by way of the queue.
    EXPECT_EQ(g_seen.at(0).message, sys::kMsgCreate + 0u);
    DrainQueue();
    ASSERT_TRUE(SawMessage(sys::kMsgActivateApp));
}

TEST_F(MessageQueueTest, CloseFromTheWindowManagerDestroysThroughTheDefaultProcedure)
{
    sys::Window* window = MakeWindow();
    DrainQueue();
    SDL_Event e{};
    e.type = SDL_WINDOWEVENT;
    e.window.event = SDL_WINDOWEVENT_CLOSE;
    e.window.windowID = window->Id();
    SDL_PushEvent(&e);
    // Read now, because draining delivers the close and the window must not be dereferenced after
    // that.
    uint32_t id = window->Id();
    DrainQueue();
    EXPECT_TRUE(SawMessage(sys::kMsgClose));
    EXPECT_TRUE(SawMessage(sys::kMsgDestroy));
    EXPECT_EQ(sys::Window::FromId(id), nullptr);
    m_window = nullptr;
    // Nothing reaches a window that is gone.
    EXPECT_FALSE(sys::PostMessage(window, sys::kMsgUser, 0, 0));
}

TEST_F(MessageQueueTest, FocusEventsPostActivationChangesOnce)
{
    sys::Window* window = MakeWindow();
    DrainQueue();
    // Showing the window has activated the application once already; without this that entry would
    // stand before the expected ones.
    g_seen.clear();
    SDL_Event e{};
    e.type = SDL_WINDOWEVENT;
    e.window.windowID = window->Id();
    // The second loss changes nothing and must post nothing, so the wParams seen are 0, 1 and not
    // 0, 0, 1.
    for (Uint8 event : {SDL_WINDOWEVENT_FOCUS_LOST, SDL_WINDOWEVENT_FOCUS_LOST, SDL_WINDOWEVENT_FOCUS_GAINED}) {
        e.window.event = event;
        SDL_PushEvent(&e);
    }
    DrainQueue();
    std::vector<uintptr_t> activations;
    for (const Seen& s : g_seen)
        if (s.message == sys::kMsgActivateApp)
            activations.push_back(s.wParam);
    EXPECT_EQ(activations, (std::vector<uintptr_t>{0, 1}));
}

TEST_F(MessageQueueTest, TranslatePostsTheCharacterOfAKey)
{
    sys::Window* window = MakeWindow();
    DrainQueue();
    g_seen.clear();
    sys::PostMessage(window, sys::kMsgKeyDown, SDL_SCANCODE_A, 1);
    // F1 has no character, so the two key messages must yield a single kMsgChar.
    sys::PostMessage(window, sys::kMsgKeyDown, SDL_SCANCODE_F1, 1);
    DrainQueue();
    int chars = 0;
    for (const Seen& s : g_seen)
        if (s.message == sys::kMsgChar) {
            ++chars;
            EXPECT_EQ(s.wParam, static_cast<uintptr_t>('a'));
        }
    EXPECT_EQ(chars, 1);
}

TEST_F(MessageQueueTest, PollHooksRunWhileLookingAndStopWhenRemoved)
{
    int calls = 0;
    // The hook holds a reference to a local, so it must be removed before the test returns.
    int id = sys::AddPollHook([&calls] { ++calls; });
    sys::Message msg;
    sys::PeekMessage(msg);
    sys::PeekMessage(msg);
    EXPECT_EQ(calls, 2);
    sys::RemovePollHook(id);
    sys::PeekMessage(msg);
    EXPECT_EQ(calls, 2);
}

TEST_F(MessageQueueTest, WaitReturnsOnceAHookPostsSomething)
{
    sys::Window* window = MakeWindow();
    DrainQueue();
    int polls = 0;
    int id = sys::AddPollHook([&] {
        // Nothing is queued until the third poll, so WaitMessage has to keep running the hooks
        // while it waits. Testing for equality makes the hook post once, however often it is
        // polled.
        if (++polls == 3)
            sys::PostMessage(window, sys::kMsgUser + 5, 0, 0);
    });
    sys::WaitMessage();
    sys::RemovePollHook(id);
    sys::Message msg;
    ASSERT_TRUE(sys::GetMessage(msg));
    EXPECT_EQ(msg.message, sys::kMsgUser + 5u);
}

}  // namespace
