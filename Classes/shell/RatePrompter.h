#pragma once
// Asks the user, at most once per app version, to rate the app, after enough days and
// uses. Uses and significant events are counted in the standard settings store; all
// counting and deciding runs on one serial worker queue, so no two updates of a count ever
// overlap. The alert is shown on the main thread through pf::AlertView, and its answer is
// stored and synchronised there at once; "Rate" opens the maker's review page (ServerLinks).
//
// The shared instance (sharedInstance()) is what the class calls use; it hides its alert
// when the application resigns, and a decision that arrives while the application is
// resigned shows nothing (the next use decides again). Other instances, with their own worker queue, exist for
// tests. The flag passed with each use says whether the prompt may be shown this time.

#include <functional>
#include <memory>
#include <string>

#include "platform/dispatch/Clock.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/NotificationCenter.h"
#include "platform/ui/AlertView.h"

namespace trevlin {

class RatePrompter final : public pf::AlertViewDelegate, public std::enable_shared_from_this<RatePrompter> {
    struct Key {};

public:
    static constexpr const char* kCurrentVersionKey = "kRatePrompterCurrentVersion";
    static constexpr const char* kFirstUseDateKey = "kRatePrompterFirstUseDate";
    static constexpr const char* kUseCountKey = "kRatePrompterUseCount";
    static constexpr const char* kSignificantEventCountKey = "kRatePrompterSignificantEventCount";
    static constexpr const char* kRatedCurrentVersionKey = "kRatePrompterRatedCurrentVersion";
    static constexpr const char* kDeclinedToRateKey = "kRatePrompterDeclinedToRate";
    static constexpr const char* kReminderRequestDateKey = "kRatePrompterReminderRequestDate";

    static constexpr pf::TimeInterval kTimeUntilPrompt = 14 * 86400.0;
    static constexpr long kUsesUntilPrompt = 20;  // the prompt needs more than this
    static constexpr pf::TimeInterval kTimeBeforeReminding = 86400.0;

    // Button indexes of the alert.
    static constexpr int kNoThanksButton = 0;
    static constexpr int kRateButton = 1;
    static constexpr int kRemindLaterButton = 2;

    // The network test's public host: a setting, so that a test can point it at loopback.
    static constexpr const char* kProbeURLKey = "RatePrompterProbeURL";
    static constexpr const char* kDefaultProbeURL = "https://www.example.com/";
    static constexpr pf::TimeInterval kProbeTimeout = 20.0;

    // The app's network test, on any thread: the reachability flags of the zero address
    // (NO, logged, when they cannot be read), and a request to the public host, started and
    // left to run (its answer is not waited for). YES when the flags say reachable without a
    // connection to set up first, or carry the transient-connection flag, and the request
    // could be started (an http or https URL).
    static bool connectedToNetwork();

    struct Config {
        std::string appName;
        std::string appVersion;
        // Asked on the worker before prompting.
        std::function<bool()> networkReachable;
        std::shared_ptr<pf::DispatchQueue> worker;
    };

    // The app's own: its bundle's name and version, connectedToNetwork().
    static std::shared_ptr<RatePrompter> sharedInstance();
    // Follows the application's resignation and activation on the default notification center.
    static std::shared_ptr<RatePrompter> create(Config config);
    RatePrompter(Key, Config config);
    ~RatePrompter() override;

    static void appLaunched(bool canPromptForRating = true);
    static void appEnteredForeground(bool canPromptForRating);
    static void userDidSignificantEvent(bool canPromptForRating);
    // Main thread: records the rating at once and opens the review page.
    static void rateApp();
    static void appWillResignActive();

    // Count one use (or event) on the worker, then prompt when allowed and due.
    void incrementAndRate(bool canPromptForRating);
    void incrementSignificantEventAndRate(bool canPromptForRating);
    // Main thread: dismisses a visible alert without recording an answer.
    void hideRatingAlert();

    // The alert on screen, if any (main thread).
    std::shared_ptr<pf::AlertView> ratingAlert() const { return ratingAlert_; }

    void alertViewClickedButtonAtIndex(pf::AlertView& alert, int buttonIndex) override;

private:
    // Worker only.
    void incrementUseCount();
    void incrementSignificantEventCount();
    bool ratingConditionsHaveBeenMet() const;
    void rateIfDue(bool canPromptForRating);

    // Main thread only.
    void recordRated();
    void showRatingAlert();

    const Config config_;
    pf::NotificationCenter::ObserverToken resignToken_;
    pf::NotificationCenter::ObserverToken activeToken_;
    std::shared_ptr<pf::AlertView> ratingAlert_;
    bool resigned_ = false;  // main thread
};

} // namespace trevlin
