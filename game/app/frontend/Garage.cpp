/*
 * Holds the garage's hook tables, empty until someone fills them, queues the career hub and the
 * lap records without an owner, and formats counts into a buffer the caller keeps alive.
 */
#include "game/app/frontend/Garage.h"

#include "game/app/DrivingGameApp.h"
#include "game/app/frontend/FrontEnd.h"
#include "ui/UserInterface.h"

GarageCarPreviewHooks g_GarageCarPreview;
TuningScreenHooks     g_TuningScreenHooks;
LapTimeEntryHooks     g_LapTimeEntryHooks;

void OpenCareerHubScreen()
{
    g_UserInterface.AddScreen(CreateFrontEndScreen(EFrontEndScreen::CareerHub), nullptr);
}

void OpenLapRecordsScreen()
{
    g_UserInterface.AddScreen(CreateLapRecordsScreen(), nullptr);
}

const char* GroupedNumber(int value, char (&out)[64])
{
    CDrivingGameApp::FormatNumber(value, out, static_cast<int>(sizeof(out)));
    return out;
}
