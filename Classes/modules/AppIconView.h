#pragma once
// One application icon on the dock's shelves: the picture with its reflection below it, the
// running mark, and a pre-rendered copy at the shelf's rest size so that a layout only moves
// frames. Its touches go on to the dock; a release within kTapTime also reports a tap.
//
// A dock may hold thousands of icons, so an icon at rest keeps only its picture and the
// rest-size copy: the full picture with its reflection is made while the icon is magnified
// and let go when it is back at rest, and the running mark is made the first time it runs.
//
// An icon may be made and given its picture on any thread before it is added to a window
// (the dock builds placeholder icons on a worker); everything else is main thread. The
// dock (delegate) is held weakly.

#include <memory>
#include <string>

#include "platform/image/Image.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/View.h"

namespace trevlin {

class AppIconView;

class AppIconViewDelegate {
public:
    virtual ~AppIconViewDelegate() = default;
    // The icon drew itself for the first time.
    virtual void attemptRedraw() = 0;
    virtual void clickIconView(const std::shared_ptr<AppIconView>& icon) = 0;
};

class AppIconView final : public pf::View {
public:
    // Icon types: the computer's file manager, an application, the file-browser folder.
    static constexpr int kTypeFileManager = 0;
    static constexpr int kTypeApplication = 1;
    static constexpr int kTypeFolder = 2;
    static constexpr pf::TimeInterval kTapTime = 0.4;
    static constexpr const char* kRunningImage = "DockRunningIndicator.png";
    // The reflection starts this far inside the picture's lower edge.
    static constexpr int kReflectionOverlap = 5;

    explicit AppIconView(pf::Rect frame);

    void setIconName(std::string name);
    const std::string& getIconName() const { return iconName_; }
    void setIconKey(std::string key) { iconKey_ = std::move(key); }
    const std::string& getIconKey() const { return iconKey_; }
    void setAppType(int type) { appType_ = type; }
    int getAppType() const { return appType_; }
    // The picture (null: the icon shows nothing); builds the picture with its reflection.
    void setImage(pf::ImagePtr image);
    const pf::ImagePtr& image() const { return image_; }
    // The picture and its reflection, twice as high as the picture; made anew at each call.
    pf::ImagePtr mainImage() const;
    // The picture at `size` points, at the screen's scale; null without a picture.
    pf::ImagePtr getImageOfSize(pf::Size size) const;

    void setDrawSize(pf::Rect size) { iconSize_ = size; }
    pf::Rect getDrawSize() const { return iconSize_; }
    // The shelf's rest size; re-renders the rest-size copy when it changes.
    void setDrawSizeSmall(pf::Rect size);
    void setIsScaling(bool scaling);
    bool isScaling() const { return currentlyScaling_; }
    void setIsRunning(bool running);
    bool isAppRunning() const { return isRunning_; }
    void setIsAnimating(bool animating) { isAnimating_ = animating; }
    bool isAnimating() const { return isAnimating_; }
    void setHasDrawn(bool drawn) { hasDrawn_ = drawn; }
    bool hasDrawn() const { return hasDrawn_; }
    // The computer's foreground application; shows nothing.
    void setForeground(bool foreground) { isForeground_ = foreground; }
    bool isForeground() const { return isForeground_; }
    // The upper part of the frame: the reflection is no target.
    pf::Rect getTouchRect() const;
    void setDelegate(std::weak_ptr<AppIconViewDelegate> delegate) { delegate_ = std::move(delegate); }

    // Which of the two pictures shows: the full one while scaling (null at rest), else the
    // rest-size copy. The running mark is null until the application first runs.
    const std::shared_ptr<pf::ImageView>& fullImageView() const { return mainImageView_; }
    const std::shared_ptr<pf::ImageView>& restImageView() const { return mainImageView2_; }
    const std::shared_ptr<pf::ImageView>& runningMarkView() const { return isRunningImageView_; }

    void drawRect(const pf::Rect& rect) override;
    void touchesBegan(const pf::TouchSet& touches, const pf::Event& event) override;
    void touchesEnded(const pf::TouchSet& touches, const pf::Event& event) override;
    std::string inspectionText() const override { return iconName_; }
    std::string inspectionFlags() const override;

private:
    void redrawBaseImages();
    void showFullImage();
    void releaseFullImage();

    std::weak_ptr<AppIconViewDelegate> delegate_;
    std::string iconName_;
    std::string iconKey_;
    pf::ImagePtr image_;
    std::shared_ptr<pf::ImageView> mainImageView_;
    std::shared_ptr<pf::ImageView> mainImageView2_;
    std::shared_ptr<pf::ImageView> isRunningImageView_;
    pf::Rect iconSize_;
    pf::Rect iconSizeSmall_;
    pf::TimeInterval touchDownDate_ = -1;
    int appType_ = kTypeApplication;
    bool currentlyScaling_ = false;
    bool hasDrawn_ = false;
    bool isAnimating_ = false;
    bool isRunning_ = false;
    bool isForeground_ = false;
};

} // namespace trevlin
