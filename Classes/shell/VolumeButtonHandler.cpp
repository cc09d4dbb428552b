/*
 * Reports changes of the output volume as button presses and undoes each one. The factory sets up
 * the session and its observers first, then schedules the reading of the held volume. Each report
 * hops to the main queue, runs one block and writes the held volume back; the report caused by
 * that write equals the held volume and is dropped.
 */
#include "Classes/shell/VolumeButtonHandler.h"

#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/values/Log.h"

namespace trevlin {

namespace {

constexpr const char* kCallSetInitialVolume = "setInitialVolume";

} // namespace

std::shared_ptr<VolumeButtonHandler> VolumeButtonHandler::volumeButtonHandlerWithUpBlock(Block up, Block down,
                                                                                         pf::AudioSession& session) {
    // The handler must be owned by a shared_ptr before setupSession() runs, since weak_from_this()
    // would otherwise be empty and the observers could never reach it.
    auto handler = std::make_shared<VolumeButtonHandler>(Key{}, session);
    handler->upBlock_ = std::move(up);
    handler->downBlock_ = std::move(down);
    handler->setupSession();
    const std::weak_ptr<VolumeButtonHandler> weak = handler;
    // The block holds a raw pointer so that the pending call does not keep the handler alive; the
    // destructor cancels calls still waiting.
    pf::RunLoop::main().performAfter(kInitialVolumeDelay, weak, kCallSetInitialVolume,
                                     [raw = handler.get()] { raw->setInitialVolume(); });
    return handler;
}

VolumeButtonHandler::VolumeButtonHandler(Key, pf::AudioSession& session) : session_(session) {}

VolumeButtonHandler::~VolumeButtonHandler() {
    for (auto token : observers_) pf::NotificationCenter::defaultCenter().removeObserver(token);
    pf::RunLoop::main().cancelPerforms(this);
}

void VolumeButtonHandler::setupSession() {
    pf::Error error;
    // Activation is tried only once the category is accepted. Either failure returns before the
    // observers are added, so the blocks then do not run.
    if (!session_.setCategory(pf::AudioSession::kCategoryAmbient, &error) || !session_.setActive(true, &error)) {
        pf::logf(pf::LogLevel::Error, "volume buttons: audio session: %s", error.localizedDescription().c_str());
        return;
    }
    const std::weak_ptr<VolumeButtonHandler> weak = weak_from_this();
    auto& center = pf::NotificationCenter::defaultCenter();
    observers_.push_back(center.addObserver(
        pf::AudioSession::kOutputVolumeDidChangeNotification, &session_, [weak](const pf::Notification& note) {
            // The values are read out before the hop, so the queued block carries two floats and
            // not the notification.
            const float oldVolume = static_cast<float>(note.userInfo["old"].realValue());
            const float newVolume = static_cast<float>(note.userInfo["new"].realValue());
            pf::DispatchQueue::main()->async([weak, oldVolume, newVolume] {
                if (const auto self = weak.lock()) self->volumeChanged(oldVolume, newVolume);
            });
        }));
    observers_.push_back(center.addObserver(
        pf::AudioSession::kInterruptionNotification, &session_, [weak](const pf::Notification& note) {
            // A missing type reads as -1, which audioSessionInterrupted() ignores; a default of 0
            // would reactivate the session.
            const int type = static_cast<int>(note.userInfo[pf::AudioSession::kInterruptionTypeKey].integerValue(-1));
            pf::DispatchQueue::main()->async([weak, type] {
                if (const auto self = weak.lock()) self->audioSessionInterrupted(type);
            });
        }));
}

void VolumeButtonHandler::setInitialVolume() {
    float volume = session_.outputVolume();
    // Noted before the clamping below: 1.0 is held as 0.99999 and written to the session, while
    // 0.5 is held as it is and nothing is written.
    const bool atAnEnd = volume > kHighestHeldVolume || volume < kLowestHeldVolume;
    if (volume > kHighestHeldVolume) volume = kHighestHeldVolume;
    if (volume < kLowestHeldVolume) volume = kLowestHeldVolume;
    // Stored before the write below, so that the report of that write is recognised as our own.
    initialVolume_ = volume;
    if (atAnEnd) session_.setOutputVolume(volume);
}

void VolumeButtonHandler::volumeChanged(float oldVolume, float newVolume) {
    // Our own reset, or a press before the held volume is known.
    if (!initialVolume_ || newVolume == *initialVolume_) return;
    if (oldVolume < newVolume) {
        if (upBlock_) upBlock_();
    } else if (downBlock_) {
        downBlock_();
    }
    // Reached with or without a block for the direction, so the volume is held either way.
    session_.setOutputVolume(*initialVolume_);
}

void VolumeButtonHandler::audioSessionInterrupted(int type) {
    if (type != 0) return;
    pf::Error error;
    if (!session_.setActive(true, &error)) {
        pf::logf(pf::LogLevel::Error, "volume buttons: reactivating the audio session: %s",
                 error.localizedDescription().c_str());
    }
}

} // namespace trevlin
