#pragma once
// The host's line to a simulated pen's control socket (pen-sim --control PATH): one command
// line out, its answer back ("= DATA" lines, then "ok" or "error MESSAGE"). A Quill pen
// notifies one report that carries all of its input, so its state (tip pressure and buttons)
// is kept here; a Kestrel pen sends each input as its firmware does ("input KIND VALUE").
// Connects on first use (waiting at most kAnswerTime for a simulator to take the connection);
// blocks the main thread for at most kAnswerTime per command's answer (a frame awaited:
// kFrameWait), which only a script's pen commands do. The simulator answers a connection's
// commands in order, so an answer that came too late is told apart by its place and passed
// over. A stop signal ends the wait for a connection or an answer at once. A socket found
// closed is opened again by the next command (a simulator started again). Main thread only.

#include <cstdint>
#include <optional>
#include <string>

namespace trevlin::host {

class PenControl final {
public:
    static constexpr int kAnswerTime = 10;  // seconds
    static constexpr std::uint16_t kFullPressure = 2047;

    enum class Kind { Quill, Kestrel };

    // `answerTime`: the seconds a command's answer may take (a frame awaited's is its own).
    explicit PenControl(std::string path, int answerTime = kAnswerTime)
        : path_(std::move(path)), answerTime_(answerTime) {}
    ~PenControl();
    PenControl(const PenControl&) = delete;
    PenControl& operator=(const PenControl&) = delete;

    // Each sends the pen's input (raw pressure 0 to kFullPressure; 0 lifts the tip); the error
    // text when the simulator did not take it.
    std::optional<std::string> setPressure(Kind kind, std::uint16_t raw);
    std::optional<std::string> setButton(Kind kind, int index, bool down);
    // Returns once the pen has received a frame matching `pattern` (its log's KIND then
    // payload words), or the error text after kFrameWait.
    std::optional<std::string> awaitFrame(const std::string& pattern);
    static constexpr int kFrameWait = 60;  // seconds

    // The pen's report: 11 bits of raw tip pressure from the top, the buttons in the second
    // byte's two low bits, the rest 0.
    static std::string report(std::uint16_t raw, std::uint8_t buttons);

    // A Kestrel pen's pressure reading for `raw`: its full reading is 1024.
    static unsigned kestrelPressure(std::uint16_t raw) { return raw / 2u; }

private:
    std::optional<std::string> notifyReport();
    std::optional<std::string> kestrelInput(const char* what, unsigned value);
    // Opens the control socket; the error text when it cannot.
    std::optional<std::string> connect();
    // Closes the socket and forgets what it owed: the next command opens it again.
    void disconnect();
    // False when the socket is closed.
    bool send(const std::string& out);
    // Waits at most `answerTime` seconds (none: the one given at construction).
    std::optional<std::string> command(const std::string& line, std::optional<int> answerTime = std::nullopt);

    std::string path_;
    int answerTime_;
    int fd_ = -1;
    std::string pending_;
    // Commands sent whose answers were not read: theirs come before the next command's.
    std::size_t unanswered_ = 0;
    std::uint16_t pressure_ = 0;
    std::uint8_t buttons_ = 0;
};

} // namespace trevlin::host
