#pragma once
// Test stand-ins for the clipboard side of the protocol handler: a folder of received files,
// an image alert that records what it was given and a sender that records what reaches it.
// Main thread only, except where said.

#include <memory>
#include <string>
#include <vector>

#include "Classes/connection/CorvaneProtocolHandler.h"
#include "Classes/connection/ImageAlert.h"
#include "Classes/connection/ReceivedFileStore.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/storage/FileUtil.h"
#include "platform/ui/View.h"

namespace trevlin::test {

inline bool onMainThread() { return pf::DispatchQueue::main()->isCurrent(); }

class FolderFileStore final : public ReceivedFileStore {
public:
    explicit FolderFileStore(std::string folder) : folder_(std::move(folder)) {
        pf::FileUtil::createDirectory(folder_);
    }
    // Joins without checking, so that the handler's own check is what is tested.
    std::optional<std::string> getPathForLocalfile(const std::string& name) const override {
        askedOffMain = askedOffMain || !onMainThread();
        return folder_ + "/" + name;
    }
    const std::string& folder() const { return folder_; }
    mutable bool askedOffMain = false;

private:
    std::string folder_;
};

class FakeImageAlert final : public ImageAlert {
public:
    void setDelegate(std::weak_ptr<AlertImageViewDelegate> d) override { delegate = std::move(d); }
    void setImage(pf::ImagePtr i, const std::string& t) override {
        image = std::move(i);
        title = t;
        setOnMain = onMainThread();
    }
    std::shared_ptr<pf::View> cardView() override { return view; }

    // Answers as the card's buttons do.
    void close(bool ok) const {
        if (const auto d = delegate.lock()) d->didCloseAlertImageViewWithOK(ok);
    }

    std::weak_ptr<AlertImageViewDelegate> delegate;
    pf::ImagePtr image;
    std::string title;
    bool setOnMain = false;
    std::shared_ptr<pf::View> view = std::make_shared<pf::View>(pf::Rect(0, 0, 10, 10));
};

class ClipRecordingSender final : public RecordSender {
public:
    void sendData(const std::string& record) override { sent.push_back(record); }
    void sendRealtimeData(const std::string& record) override { sent.push_back("realtime:" + record); }
    std::vector<std::string> sent;
};

} // namespace trevlin::test
