#pragma once
// Shared pieces of the analytics tests: a home and clock of the test's own, a delivery that
// keeps what it is handed; the reader's decoding of reports (TallyReports.h) comes along.

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "analytics/TallyReportDelivery.h"
#include "platform/dispatch/Clock.h"
#include "platform/values/Value.h"
#include "platform/http/HttpClient.h"
#include "tests/support/ReportServer.h"
#include "tests/support/TallyReports.h"
#include "tests/support/TempHome.h"

namespace tally::test {

inline constexpr const char* kApiKey = "K7RM2XQ9PLT4WZ8NB3DV";

// How long a test waits for reports to reach the report server (a Python process behind
// HTTPS) and to come back through the independent reader: many seconds on a loaded machine.
inline constexpr std::chrono::seconds kServerWait{60};

class CapturedDelivery final : public TallyReportDelivery {
public:
    bool sendSessionsData(const pf::Data& report) override {
        std::lock_guard lock(mutex_);
        reports_.push_back(report);
        return true;
    }
    bool everSentReportSuccessfully() const override { return false; }
    std::vector<pf::Data> reports() const {
        std::lock_guard lock(mutex_);
        return reports_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<pf::Data> reports_;
};

// A fresh home, settings object and key for each test, under a manual clock; reports go
// to the report server of the test's own, over HTTPS, through a client that trusts its CA.
class TallyFixture {
protected:
    TallyFixture();
    ~TallyFixture();

    pf::test::TempHome home_;
    pf::HttpClient client_;
    pf::test::ReportServer server_;
    pf::ManualClock clock_{1000.0, 1700000000.0};
    std::shared_ptr<CapturedDelivery> delivery_ = std::make_shared<CapturedDelivery>();
};

} // namespace tally::test
