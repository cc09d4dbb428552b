#pragma once
// Where a session hands its finished report: the upload path takes the bytes over (stores
// them, then sends them) and says whether any report was ever delivered. Called on the
// session queue.

#include "platform/values/Data.h"

namespace tally {

class TallyReportDelivery {
public:
    virtual ~TallyReportDelivery() = default;
    // False when the report could not be stored: it was not taken over, and its sessions
    // must stay with the caller.
    virtual bool sendSessionsData(const pf::Data& report) = 0;
    virtual bool everSentReportSuccessfully() const = 0;
};

} // namespace tally
