/*
 * Tries the installed locales in turn and, if none of them gives a comma, points LOCPATH at the
 * compiled one and tries again. That can fail too, so a test must ask Active() before it relies on
 * the comma. Locale and environment belong to the whole process: other threads must not use them
 * meanwhile, and nested objects must end in reverse order.
 */
#pragma once
// Switches LC_NUMERIC to a locale whose decimal separator is a comma for the object's life: an
// installed one when there is one, else de_DE compiled once per test process into a scratch folder.

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace testsupport {

class CommaLocale {
public:
    CommaLocale()
    {
        const char* current = std::setlocale(LC_NUMERIC, nullptr);
        // A later setlocale call may overwrite the string returned, so it is copied before Switch
        // runs.
        m_saved = current ? current : "C";
        for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8"})
            if (Switch(name))
                return;
        const std::string& folder = CompiledFolder();
        if (folder.empty())
            return;
        const char* oldPath = std::getenv("LOCPATH");
        // Unset and empty are told apart, so that the destructor can remove the variable again.
        m_hadPath = oldPath != nullptr;
        m_oldPath = oldPath ? oldPath : "";
        setenv("LOCPATH", folder.c_str(), 1);
        m_setPath = true;
        Switch("de_DE.UTF-8");
    }
    CommaLocale(const CommaLocale&) = delete;
    CommaLocale& operator=(const CommaLocale&) = delete;
    ~CommaLocale()
    {
        std::setlocale(LC_NUMERIC, m_saved.c_str());
        if (m_setPath) {
            if (m_hadPath)
                setenv("LOCPATH", m_oldPath.c_str(), 1);
            else
                unsetenv("LOCPATH");
        }
    }
    bool Active() const { return m_active; }

private:
    bool Switch(const char* name)
    {
        if (!std::setlocale(LC_NUMERIC, name))
            return false;
        // A locale can load and still use another separator; it is then undone, so a failed try
        // leaves the number format as it was.
        m_active = std::localeconv()->decimal_point[0] == ',';
        if (!m_active)
            std::setlocale(LC_NUMERIC, m_saved.c_str());
        return m_active;
    }

    // localedef takes about a second, so it runs once; the folder goes when the process ends.
    static const std::string& CompiledFolder()
    {
        struct Folder {
            Folder()
            {
                std::string pattern = (std::filesystem::temp_directory_path() / "velkaro-locale-XXXXXX").string();
                if (!mkdtemp(pattern.data()))
                    return;
                std::string command = "localedef -i de_DE -f UTF-8 '" + pattern + "/de_DE.UTF-8' >/dev/null 2>&1";
                // On failure path stays empty, and later objects in the process find it so without
                // running the command again.
                if (std::system(command.c_str()) == 0)
                    path = pattern;
                else
                    std::filesystem::remove_all(pattern);
            }
            ~Folder()
            {
                if (!path.empty()) {
                    std::error_code ignored;
                    std::filesystem::remove_all(path, ignored);
                }
            }
            std::string path;
        };
        static Folder folder;
        return folder.path;
    }

    std::string m_saved;
    std::string m_oldPath;
    bool        m_hadPath = false;
    bool        m_setPath = false;
    bool        m_active  = false;
};

}  // namespace testsupport
