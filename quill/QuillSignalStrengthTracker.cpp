/*
 * Keeps the newest readings up to a maximum, averages them anew at each addition and compares that
 * mean with a threshold.
 */
#include "quill/QuillSignalStrengthTracker.h"

#include <numeric>

namespace quill {

QuillSignalStrengthTracker::QuillSignalStrengthTracker(int minimumSignalStrength, std::size_t maximumNumberOfObservationsToTrack)
    : minimumSignalStrength_(minimumSignalStrength),
      maximumNumberOfObservationsToTrack_(maximumNumberOfObservationsToTrack < 2 ? 1 : maximumNumberOfObservationsToTrack) {}

void QuillSignalStrengthTracker::addSignalStrengthObservation(int dBm) {
    // Room is made first, so the count never passes the maximum.
    if (observations_.size() >= maximumNumberOfObservationsToTrack_) observations_.pop_front();
    observations_.push_back(dBm);
    signalStrengthAverage_ = std::accumulate(observations_.begin(), observations_.end(), 0.0) /
                             static_cast<double>(observations_.size());
}

bool QuillSignalStrengthTracker::isAverageSignalStrengthStrongEnoughToConnect() const {
    // With no readings the average is 0, which would pass a negative threshold such as -65.
    return !observations_.empty() && signalStrengthAverage_ >= minimumSignalStrength_;
}

}  // namespace quill
