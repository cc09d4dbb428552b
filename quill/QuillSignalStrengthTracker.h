#pragma once
// The running average of a peripheral's last signal-strength readings, and whether it is
// strong enough to connect. Used on the link's queue only.

#include <cstddef>
#include <deque>

namespace quill {

class QuillSignalStrengthTracker final {
public:
    QuillSignalStrengthTracker() : QuillSignalStrengthTracker(-65, 10) {}
    // A maximum below 2 keeps one reading.
    QuillSignalStrengthTracker(int minimumSignalStrength, std::size_t maximumNumberOfObservationsToTrack);

    void addSignalStrengthObservation(int dBm);
    bool isAverageSignalStrengthStrongEnoughToConnect() const;
    double signalStrengthAverage() const { return signalStrengthAverage_; }
    std::size_t observationCount() const { return observations_.size(); }

private:
    const int minimumSignalStrength_;
    const std::size_t maximumNumberOfObservationsToTrack_;
    std::deque<int> observations_;
    double signalStrengthAverage_ = 0;
};

}  // namespace quill
