/*
 * Feeds argument lists to WidgetHostOptions::parse and checks that each yields either the expected
 * options with an empty error, or an error containing the expected text.
 */
#include <gtest/gtest.h>

#include "apps/corvane-widget/host/WidgetHostOptions.h"

namespace trevlin::widget::host {
namespace {

TEST(WidgetHostOptions, ParsesTheCommandLine) {
    struct Case {
        std::vector<std::string> args;
        std::optional<std::string> home;
        // Refused rows put 0 here; it is never compared, because the loop moves on once the error
        // has been checked.
        double width = WidgetHostOptions::kDefaultWidth;
        std::optional<std::string> app;
        std::optional<std::string> script;
        bool assumeWiFi = false;
        std::string error;  // a fragment of the expected error; empty: accepted
    };
    // Both ends of the width range are accepted: 200 and 1024 pass, 199 and 1025 are refused. A
    // value may follow its option or be joined by "=", but an empty one, as in "--app=", counts as
    // missing. The flag --assume-wifi takes no value, so "--assume-wifi=yes" is unknown as a
    // whole.
    const std::vector<Case> cases = {
        {{}, {}, WidgetHostOptions::kDefaultWidth, {}, {}, false, ""},
        {{"--home", "/tmp/h", "--width", "480", "--app", "/bin/trevlin", "--script", "w.script", "--assume-wifi"},
         "/tmp/h", 480, "/bin/trevlin", "w.script", true, ""},
        {{"--home=/tmp/h", "--width=200", "--app=/bin/t", "--script=s"}, "/tmp/h", 200, "/bin/t", "s", false, ""},
        {{"--width", "1024"}, {}, 1024, {}, {}, false, ""},
        {{"--width", "199"}, {}, 0, {}, {}, false, "--width wants points from 200 to 1024, got: 199"},
        {{"--width", "1025"}, {}, 0, {}, {}, false, "--width wants points"},
        {{"--width", "300px"}, {}, 0, {}, {}, false, "--width wants points"},
        {{"--width"}, {}, 0, {}, {}, false, "--width needs a value"},
        {{"--app="}, {}, 0, {}, {}, false, "--app needs a value"},
        {{"--assume-wifi=yes"}, {}, 0, {}, {}, false, "unknown option: --assume-wifi=yes"},
        {{"w.script"}, {}, 0, {}, {}, false, "unknown option: w.script"},
    };
    for (const auto& c : cases) {
        // The program name comes first and must not be read as an option: the empty row passes,
        // while a bare "w.script" after it is refused.
        std::vector<std::string> argv{"corvane-widget"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const auto parsed = WidgetHostOptions::parse(argv);
        const std::string label = testing::PrintToString(c.args);
        if (!c.error.empty()) {
            EXPECT_NE(parsed.error.find(c.error), std::string::npos) << label << " -> " << parsed.error;
            continue;
        }
        EXPECT_EQ(parsed.error, "") << label;
        EXPECT_EQ(parsed.options.home, c.home) << label;
        // Exact equality is enough, since a double holds these whole numbers without rounding.
        EXPECT_EQ(parsed.options.width, c.width) << label;
        EXPECT_EQ(parsed.options.appPath, c.app) << label;
        EXPECT_EQ(parsed.options.scriptPath, c.script) << label;
        EXPECT_EQ(parsed.options.assumeWiFi, c.assumeWiFi) << label;
        EXPECT_FALSE(parsed.options.help) << label;
    }
}

TEST(WidgetHostOptions, HelpWinsWhereverItStands) {
    for (const char* help : {"-h", "--help"}) {
        // Help comes after a complete option and its value, so parsing has to get past those to
        // find it.
        const auto parsed = WidgetHostOptions::parse({"corvane-widget", "--width", "480", help});
        EXPECT_EQ(parsed.error, "") << help;
        EXPECT_TRUE(parsed.options.help) << help;
    }
}

} // namespace
} // namespace trevlin::widget::host
