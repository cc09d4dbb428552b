#pragma once
// The corvane-widget command line: the home shared with the app, the widget's width (which
// picks its layout), the app to start when the widget opens "corvane://", and where the
// script comes from. parse() never exits; the caller prints usage() or the error.

#include <optional>
#include <string>
#include <vector>

namespace trevlin::widget::host {

struct WidgetHostOptions {
    static constexpr double kDefaultWidth = 320;

    std::optional<std::string> home;
    double width = kDefaultWidth;
    std::optional<std::string> appPath;     // the trevlin program; none: URLs are only printed
    std::optional<std::string> scriptPath;  // none: commands come on standard input
    bool assumeWiFi = false;                // the local link counts as Wi-Fi
    bool help = false;

    struct Parsed;
    // argv[0] is the program name.
    static Parsed parse(const std::vector<std::string>& argv);
    static std::string usage();
    // The commands a script or a session can give (the help command prints it).
    static const char* commandHelp();
};

struct WidgetHostOptions::Parsed {
    WidgetHostOptions options;
    std::string error;  // empty when the line was understood
};

} // namespace trevlin::widget::host
