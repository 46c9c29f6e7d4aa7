#include "game/app/Entry.h"

#include "game/app/DrivingGameApp.h"
#include "platform/system/GraphicsVersion.h"
#include "platform/system/System.h"
#include "platform/system/Window.h"

int VelkaroMain(CDrivingGameApp& app)
{
    // Held open for the whole run; whether another instance made it first is not looked at.
    static sys::NamedMutex s_mutex;
    s_mutex.Create("VelkaroMutex");

    // Nothing could show a box: the text goes to standard error and the run counts as failed.
    if (!sys::InitVideo()) {
        sys::MessageBox("Error", sys::VideoStartError(), sys::MessageBoxIcon::Error);
        return kNoDisplayExitCode;
    }

    uint32_t version = 0;
    if (!sys::QueryGraphicsVersion(version) || version < kMinimumGraphicsVersion) {
        sys::MessageBox("Error", "This game requires DirectX 9 or higher", sys::MessageBoxIcon::Information);
        return 0;
    }
    return app.Run();
}
