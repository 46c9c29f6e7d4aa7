#include "game/app/SaveFailureNotice.h"

#include "game/app/LoadingScreen.h"
#include "game/data/SaveFile.h"
#include "ui/Screens.h"
#include "ui/UserInterface.h"

#include <set>
#include <vector>

namespace {

struct SaveFailures {
    std::set<std::string>    failing;  // file names whose last save failed
    std::vector<std::string> untold;   // of those, the ones the player has not been told of
    // Noted since the last frame: the screens a failing save's caller queued are not stacked yet,
    // and the message is to go over them.
    bool fresh = false;
};

SaveFailures& Failures()
{
    static SaveFailures failures;
    return failures;
}

std::string FileNameOf(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

void InstallSaveFailureNotice()
{
    // A new application has told nothing and has nothing to tell.
    ResetSaveFailureNotice();
    SetSaveOutcomeHook(NoteSaveOutcome);
}

void NoteSaveOutcome(const std::string& path, bool saved)
{
    SaveFailures& f = Failures();
    const std::string name = FileNameOf(path);
    if (saved) {
        f.failing.erase(name);
        std::erase(f.untold, name);
        return;
    }
    if (f.failing.insert(name).second) {
        f.untold.push_back(name);
        f.fresh = true;
    }
}

std::string SaveFailureText(const std::string& fileNames)
{
    if (fileNames.empty())
        return {};
    return "Could not save " + fileNames + ".\nThe disk may be full or read-only.";
}

void ShowSaveFailureNotice(bool frontEnd)
{
    SaveFailures& f = Failures();
    if (f.fresh) {
        f.fresh = false;
        return;
    }
    if (f.untold.empty() || !frontEnd || dynamic_cast<CLoadingScreen*>(g_UserInterface.GetTopScreen()))
        return;
    std::string names;
    for (const std::string& name : f.untold)
        names += (names.empty() ? "" : ", ") + name;
    f.untold.clear();
    g_UserInterface.AddScreen(new CDialogBoxScreen(SaveFailureText(names).c_str(), Message, nullptr, 0), nullptr);
}

void ResetSaveFailureNotice()
{
    Failures() = SaveFailures{};
}
