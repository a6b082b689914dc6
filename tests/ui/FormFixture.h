#pragma once
// The main window built headless on a settings file in a temporary folder.
// The exit function records its code instead of ending the test, and the tray
// counts as present, so the window stays hidden as it does under a tray.
#include "TempDir.h"
#include "Unit1.h"

#include <QCoreApplication>
#include <QEventLoop>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

inline void PumpEvents()
{
    for (int i = 0; i < 10; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents);
}

class TFormFixture : public ::testing::Test {
protected:
    TTempDir Dir;
    std::vector<int> ExitCodes;
    std::unique_ptr<TfrmSentinax> Form;

    // Every save writes or removes the autostart entry: it goes to a
    // configuration folder of the test's own, never the developer's.
    TFormFixture()
    {
        if (const char* old = std::getenv("XDG_CONFIG_HOME")) FOldConfigHome = old;
        FHadConfigHome = std::getenv("XDG_CONFIG_HOME") != nullptr;
        setenv("XDG_CONFIG_HOME", ConfigHome().c_str(), 1);
    }
    ~TFormFixture() override
    {
        if (FHadConfigHome) setenv("XDG_CONFIG_HOME", FOldConfigHome.c_str(), 1);
        else unsetenv("XDG_CONFIG_HOME");
    }
    std::string ConfigHome() const { return Dir.File("config"); }

    std::string IniFile() const { return Dir.File("Lookouts.ini"); }
    // The folder the window takes for the program's own (the help file's).
    std::string ProgramFolder() const { return Dir.Path() + "/"; }

    // A host for the window; adjust it before Create when a test needs to.
    TFormHost Host()
    {
        TFormHost host;
        host.ExitProcess = [this](int Code) { ExitCodes.push_back(Code); };
        host.TrayAvailable = [] { return true; };
        host.IniFile = IniFile();
        host.ProgramFolder = ProgramFolder();
        return host;
    }

    TfrmSentinax& Create() { return Create(Host()); }
    TfrmSentinax& Create(TFormHost H)
    {
        Form = std::make_unique<TfrmSentinax>(std::move(H));
        PumpEvents();
        return *Form;
    }

    // A settings file with one entry per (name, folder, mask), and Options.
    static std::string IniText(const std::vector<std::vector<std::string>>& Entries, const std::string& Options = "")
    {
        std::string text = "[Options]\r\nCount=" + std::to_string(Entries.size()) + "\r\n" + Options;
        for (std::size_t i = 0; i < Entries.size(); ++i)
            text += "[Lookouts" + std::to_string(i) + "]\r\nName=" + Entries[i][0] + "\r\nDir=" + Entries[i][1] +
                    "\r\nExt=" + Entries[i][2] + "\r\nRunFile=\r\nHideRunFile=0\r\n";
        return text;
    }

    void TearDown() override { Form.reset(); }

private:
    std::string FOldConfigHome;
    bool FHadConfigHome = false;
};
