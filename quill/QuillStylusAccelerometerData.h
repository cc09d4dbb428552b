#pragma once
// One filtered reading of a pen's accelerometer, as the stylus motion manager hands it out.

namespace quill {

struct QuillStylusAccelerometerData {
    struct Acceleration {
        double x = 0, y = 0, z = 0;
    };
    double timestamp = 0;  // seconds since the platform's reference date
    Acceleration acceleration;
};

}  // namespace quill
