#pragma once
// The demo video: a page holding the video, in a web view on black, with its caption in a
// white label below it. Main thread only.

#include <memory>
#include <string>

#include "platform/ui/ViewController.h"
#include "platform/ui/WebView.h"

namespace pf {
class Label;
}

namespace trevlin {

class VideoPlayerViewController final : public pf::ViewController {
public:
    VideoPlayerViewController(std::string url, std::string title);
    ~VideoPlayerViewController() override;

    const std::string& videoURL() const { return videoURL_; }
    const std::string& videoTitle() const { return videoTitle_; }
    const std::shared_ptr<pf::WebView>& webView() const { return webView_; }
    const std::shared_ptr<pf::Label>& caption() const { return caption_; }

    void embedYouTube();
    void viewDidLoad() override { embedYouTube(); }

private:
    const std::string videoURL_;
    const std::string videoTitle_;
    std::shared_ptr<pf::WebView> webView_;
    std::shared_ptr<pf::Label> caption_;
};

} // namespace trevlin
