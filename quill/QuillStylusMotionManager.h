#pragma once
// Hands the connected pen's accelerometer readings to a client handler on the client's
// executor, at most once per update interval. The facade makes one and gives it each pen
// that connects; the client starts and stops the updates from any thread.
//
// Readings arrive on the pen's parsing queue. The handler runs on the client's executor and
// receives the latest reading at the time it runs. The state the two sides share sits
// behind one mutex held only to copy it.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/dispatch/Executor.h"
#include "platform/values/Error.h"
#include "quill/QuillStylusAccelerometerData.h"
#include "quill/QuillStylusMotionDelegate.h"

namespace quill {

class QuillStylusMotionManager final : public QuillStylusMotionDelegate,
                                       public std::enable_shared_from_this<QuillStylusMotionManager> {
public:
    using Handler = std::function<void(const QuillStylusAccelerometerData&, const std::optional<pf::Error>&)>;

    // Becomes the pen's motion delegate; a pen given earlier keeps sending until it goes.
    void setStylus(std::shared_ptr<QuillStylus> stylus);
    std::shared_ptr<QuillStylus> stylus() const;

    bool isAccelerometerAvailable() const;
    // Available, with an executor and a handler set.
    bool isAccelerometerActive() const;
    void startAccelerometerUpdatesToQueue(pf::Executor queue, Handler handler);
    void stopAccelerometerUpdates();

    // The least time between deliveries; 0 delivers every reading.
    double accelerometerUpdateInterval() const;
    void setAccelerometerUpdateInterval(double seconds);
    // The latest reading; none before the first.
    std::optional<QuillStylusAccelerometerData> accelerometerData() const;

    void quillStylusAccelerometerUpdate(QuillStylus& stylus, float x, float y, float z) override;

private:
    mutable std::mutex mutex_;
    std::shared_ptr<QuillStylus> stylus_;
    pf::Executor accelerometerUpdateQueue_;
    Handler accelerometerUpdateHandler_;
    double accelerometerUpdateInterval_ = 0;
    double nextUpdateInterval_ = 0;  // uptime
    std::optional<QuillStylusAccelerometerData> accelerometerData_;
};

}  // namespace quill
