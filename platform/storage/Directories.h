#pragma once
// Where the app keeps its files: one home directory standing in for the app's sandbox, with
// the standard folders below it and one container per app group (shared by the app and the
// widget). The home is, in order: the one set by setHome() (from --home, or by tests), the
// environment variable TREVLIN_HOME, $XDG_DATA_HOME/trevlin, ~/.local/share/trevlin.
// Each getter creates its directory (mode 0700, with parents) when missing, on every call, so
// one deleted while the app runs is there again for the next caller, and answers the path
// without a trailing slash; a failure to create is logged and the path still returned,
// so that the file operation that follows reports the error. Thread-safe.

#include <string>

namespace pf {

class Directories final {
public:
    Directories() = delete;

    // An empty path drops the override and goes back to the environment.
    static void setHome(const std::string& path);
    // Applies "--home PATH" or "--home=PATH" from a command line; other arguments are ignored.
    static void configure(int argc, const char* const* argv);

    static std::string home();
    static std::string documentsDirectory();       // <home>/Documents
    static std::string libraryDirectory();         // <home>/Library
    static std::string cachesDirectory();          // <home>/Library/Caches
    static std::string applicationSupportDirectory(); // <home>/Library/Application Support
    static std::string preferencesDirectory();     // <home>/Library/Preferences
    static std::string temporaryDirectory();       // <home>/tmp
    // <home>/AppGroup/<groupIdentifier>. Throws pf::Exception (invalid argument) for a group
    // identifier that is not a single safe path component.
    static std::string containerForSecurityApplicationGroupIdentifier(const std::string& groupIdentifier);

    // The same places named but not made, for a caller that only reads there, or makes the
    // folder itself when it writes: no stat each time it is asked.
    static std::string homeLocation();
    static std::string preferencesLocation();
};

} // namespace pf
