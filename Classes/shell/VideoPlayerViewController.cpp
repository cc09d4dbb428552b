/*
 * Builds a video page once: loading the view puts a web view and a caption on a black background,
 * and destruction stops a load still running.
 */
#include "Classes/shell/VideoPlayerViewController.h"

#include "platform/ui/Label.h"

namespace trevlin {

VideoPlayerViewController::VideoPlayerViewController(std::string url, std::string title)
    : videoURL_(std::move(url)), videoTitle_(std::move(title)) {}

VideoPlayerViewController::~VideoPlayerViewController() {
    if (webView_) webView_->stopLoading();
}

void VideoPlayerViewController::embedYouTube() {
    // The web view doubles as the mark that the page is built, so a repeated call adds no second
    // pair of subviews.
    if (webView_) return;
    view()->setBackgroundColor(pf::Color::black());
    webView_ = std::make_shared<pf::WebView>(pf::Rect(10, 50, 300, 300));
    webView_->loadRequest(pf::HttpRequest(videoURL_));
    view()->addSubview(webView_);
    caption_ = std::make_shared<pf::Label>(pf::Rect(0, 360, view()->bounds().width(), 20));
    caption_->setFont(pf::Font::boldSystemFont(12));
    caption_->setTextColor(pf::Color::white(1));
    caption_->setBackgroundColor(pf::Color::clear());
    caption_->setTextAlignment(pf::TextAlignment::Center);
    caption_->setText(videoTitle_);
    view()->addSubview(caption_);
}

} // namespace trevlin
