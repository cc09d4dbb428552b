/*
 * Turns polled screen state into a timestamped log of changes. report() reads every probe, prints
 * the texts that differ from the copies kept since the last report, then compares the visible
 * alerts with those it already announced. start() hooks report() to the main loop and the
 * destructor unhooks it. read() asks the live probes and alert source and leaves the kept copies
 * alone.
 */
#include "apps/host/ScreenReporter.h"

#include <algorithm>
#include <optional>

#include "platform/values/Text.h"
#include "platform/dispatch/MainLoopWatch.h"
#include "platform/ui/AlertView.h"

namespace trevlin::host {

// Every kept text starts empty, so the first report skips a probe that has nothing to show yet.
ScreenReporter::ScreenReporter(std::ostream& out, std::vector<Probe> probes, AlertSource alerts)
    : out_(out),
      probes_(std::move(probes)),
      visibleAlerts_(std::move(alerts)),
      shown_(probes_.size()),
      started_(pf::Clock::uptime()) {}

ScreenReporter::~ScreenReporter() {
    // The hook captures this, so it must not outlive the reporter.
    if (watching_) pf::setMainLoopAfterWork({});
}

void ScreenReporter::start() {
    report();
    pf::setMainLoopAfterWork([this] { report(); });
    watching_ = true;
}

void ScreenReporter::print(const std::string& text) {
    out_ << pf::formatC("[%7.3f] ", pf::Clock::uptime() - started_) << text << '\n' << std::flush;
}

std::optional<std::string> ScreenReporter::read(const std::string& name) const {
    // Tested before the probes: a probe with this name would not be reached.
    if (name == kFrontAlert) {
        const auto visible = visibleAlerts_();
        if (visible.empty()) return std::string();
        const auto& front = *visible.back();
        return front.title().empty() ? front.message() : front.title();
    }
    for (const auto& probe : probes_) {
        if (probe.name == name) return probe.read();
    }
    return std::nullopt;
}

std::string ScreenReporter::oneLine(std::string text) {
    // The step of 3 passes the inserted " / ": in "a\nb" the break at 1 is replaced and the search
    // resumes at 4, on b.
    for (std::size_t at = 0; (at = text.find_first_of("\r\n", at)) != std::string::npos; at += 3) {
        text.replace(at, 1, " / ");
    }
    return text;
}

std::string ScreenReporter::describe(const pf::AlertView& alert) {
    std::string line = "alert: \"" + alert.title() + "\" \"" + alert.message() + "\"";
    for (int i = 0; i < alert.numberOfButtons(); ++i) line += " [" + alert.buttonTitleAtIndex(i) + "]";
    // The title is gone from a prompt on current systems: its field says what it wants.
    switch (alert.alertViewStyle()) {
    case pf::AlertViewStyle::Default: break;
    case pf::AlertViewStyle::SecureTextInput: line += " asks for: password (hidden)"; break;
    case pf::AlertViewStyle::PlainTextInput: line += " asks for: text"; break;
    case pf::AlertViewStyle::LoginAndPasswordInput: line += " asks for: login, password (hidden)"; break;
    }
    return line;
}

void ScreenReporter::report() {
    for (std::size_t i = 0; i < probes_.size(); ++i) {
        std::string now = probes_[i].read();
        if (now == shown_[i]) continue;
        shown_[i] = std::move(now);
        // A text that became empty prints as "-".
        print(probes_[i].name + ": " + (shown_[i].empty() ? "-" : oneLine(shown_[i])));
    }

    const auto visible = visibleAlerts_();
    const auto isVisible = [&](const std::shared_ptr<pf::AlertView>& alert) {
        return alert && std::find(visible.begin(), visible.end(), alert) != visible.end();
    };
    // Only weak references are kept, so an alert may be destroyed between reports: lock() then
    // gives null, which counts as closed, and the line has no title.
    std::erase_if(alerts_, [&](const std::weak_ptr<pf::AlertView>& seen) {
        const auto alert = seen.lock();
        if (isVisible(alert)) return false;
        print("alert closed" + (alert ? ": \"" + oneLine(alert->title()) + "\"" : std::string()));
        return true;
    });
    for (const auto& alert : visible) {
        // Matched by object, not wording: a second alert with the same text is announced too.
        const bool known = std::any_of(alerts_.begin(), alerts_.end(),
                                       [&](const std::weak_ptr<pf::AlertView>& seen) { return seen.lock() == alert; });
        if (known) continue;
        alerts_.push_back(alert);
        print(oneLine(describe(*alert)));
    }
}

} // namespace trevlin::host
