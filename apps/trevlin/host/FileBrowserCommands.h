#pragma once
// The host's view of the file browser: the "files" line it reports (the folder shown and the
// rows on screen) and the script commands that work it as a person would: "files" opens it
// (what the dock's folder icon does); "open ROW" taps a row, "hold-row ROW" keeps a finger
// on it, "delete-row ROW" swipes it away and confirms (a row is named by its title or as #N,
// the N-th row shown, and scrolled into view first); "sort SEGMENT" taps a segment of the
// sort header; "back" taps the navigation bar's back button. Main thread only.

#include <memory>
#include <string>

#include "apps/host/ScriptRunner.h"
#include "platform/dispatch/Clock.h"

namespace pf {
class InputDriver;
}

namespace trevlin {
class MainViewController;
}

namespace trevlin::host {

class FileBrowserCommands final {
public:
    FileBrowserCommands() = delete;

    static constexpr const char* kProbeName = "files";
    // Past the row's own hold time (a second), as a person keeps the finger there.
    static constexpr pf::TimeInterval kRowHold = 1.2;

    // "FOLDER: ROW, ROW (DETAIL), ..." for the browser on screen ("Home" for the top, the
    // rows in screen order, a file's size and duration in brackets); empty when it is not
    // shown.
    static std::string describe(const std::weak_ptr<MainViewController>& hub);
    static void install(ScriptRunner& runner, pf::InputDriver& driver, std::weak_ptr<MainViewController> hub);
};

} // namespace trevlin::host
