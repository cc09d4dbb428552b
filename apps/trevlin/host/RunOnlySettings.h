#pragma once
// Settings the command line gives for one run (--server, --usb, --bluetooth): each is written
// where its settings screen writes it, since that is where the app reads it, and put back as
// it was when the run ends, so a later run without the option is not left connected the
// way this one was. A setting the run itself changed meanwhile (the user moved the switch)
// keeps that change. A run that never reaches its end (a crash, a kill) leaves what it set
// noted in a file beside the settings, and the next run puts those back before anything
// reads them. Main thread only.

#include <string>
#include <vector>

#include "platform/values/Value.h"

namespace trevlin::host {

class RunOnlySettings final {
public:
    // Puts back what an earlier run left set for itself.
    RunOnlySettings();
    // Puts back every setting still as this run set it.
    ~RunOnlySettings();
    RunOnlySettings(const RunOnlySettings&) = delete;
    RunOnlySettings& operator=(const RunOnlySettings&) = delete;

    struct Setting {
        std::string key;
        pf::Value value;
    };
    // Sets each value under its key in the standard store; each key once a run.
    void set(const std::vector<Setting>& settings);

private:
    struct Held {
        std::string key;
        pf::Value before;
        pf::Value set;
    };
    std::vector<Held> held_;
};

} // namespace trevlin::host
