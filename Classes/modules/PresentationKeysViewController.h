#pragma once
// The full presentation remote. It starts and stops the slide show on the computer and
// lays the show over the upper screen: a swipeable strip with one page per slide (only the
// current page and its two neighbours exist, each holding its picture; the others are made
// as the show reaches them), the slide's title, notes and counter, its build steps, a
// pointer that follows the finger, the slide picker and the talk timer.
//
// Slides come from the handler's slide cache, commands go out through the handler (held
// weakly). The module holder (host, held weakly) creates it, makes it the handler's
// presentation delegate and calls deactivateView() before releasing it. The views laid on
// the key window (strip overlay, title, pointer, picker, timer setup) are owned here and
// taken down by deactivateView(). Main thread only.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Classes/connection/PresentationDelegate.h"
#include "Classes/modules/PresentationTimer.h"
#include "Classes/modules/SlidePickerPopupViewController.h"
#include "Classes/modules/SlideStripViews.h"
#include "Classes/modules/TimerSetupViewController.h"
#include "platform/image/Image.h"
#include "platform/ui/ActivityIndicatorView.h"
#include "platform/ui/Button.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/TextView.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/ZZPageControl.h"

namespace trevlin {

class CorvaneProtocolHandler;

// What a presentation remote needs of the module holder.
class PresentationRemoteHost {
public:
    virtual ~PresentationRemoteHost() = default;
    // The user switched between the full and the lite remote (isPresentationProMode).
    virtual void refreshPresentationMode() = 0;
    // Whether the module area is on screen.
    virtual bool isShowing() const = 0;
};

class PresentationKeysViewController final : public pf::ViewController,
                                             public PresentationDelegate,
                                             public SlideStripDelegate,
                                             public SlidePickerDelegate,
                                             public TimerSetupDelegate {
    struct Key {};

public:
    static constexpr const char* kProModeKey = "isPresentationProMode";
    using PresentationDelegate::kMaxSlideCount;
    static constexpr pf::TimeInterval kConfirmTimeout = 5.0;
    static constexpr pf::TimeInterval kTapLockTime = 1.0;
    static constexpr pf::TimeInterval kStartTimeout = 10.0;
    static constexpr pf::TimeInterval kHighlightFade = 0.3;
    static constexpr pf::TimeInterval kFade = 0.5;
    static constexpr const char* kStartTitle = "Start";
    static constexpr const char* kPlayIcon = "PlayBW.png";
    static constexpr const char* kPointerIcon = "PresentationProPointerIcon.png";
    static constexpr const char* kPointerActiveIcon = "PresentationProPointerActiveIcon.png";
    static constexpr const char* kRedPointer = "redPointerIcon.png";
    static constexpr const char* kTabImage = "presentationTabPulldown.png";
    static constexpr const char* kLeftArrow = "slideLeftArrow.png";
    static constexpr const char* kRightArrow = "slideRightArrow.png";

    static std::shared_ptr<PresentationKeysViewController> create(std::weak_ptr<PresentationRemoteHost> host,
                                                                  std::weak_ptr<CorvaneProtocolHandler> handler);
    PresentationKeysViewController(Key, std::weak_ptr<PresentationRemoteHost> host,
                                   std::weak_ptr<CorvaneProtocolHandler> handler);
    ~PresentationKeysViewController() override;

    // --- From the module holder
    // The space above the module area the slides may use.
    void setSlideSpaceSize(double width, double height) { spaceSize_ = {width, height}; }
    void setSlideShowHidden(bool hidden);
    void deactivateView();
    bool noRelease() const { return noRelease_; }
    void setNoRelease(bool keep) { noRelease_ = keep; }

    // --- PresentationDelegate (the handler)
    void gotPresentationInfo(const std::string& name) override;
    void notifyPresentationSlideChange(int index, int count, const std::optional<std::string>& notes) override;
    void gotPresentationSlideList() override;
    void gotSlideInfoForIndex(int index) override;

    // --- Buttons
    void buttonStartStop();
    void buttonNext();
    void buttonPrevious();
    void buttonGotoSlide();
    void buttonPointerToggle();
    void buttonTimerPlayStop();
    void buttonTimerInfo();
    void buttonLiteVersion();

    // --- SlideStripDelegate
    void scrollViewDidTapLeft() override;
    void scrollViewDidTapRight() override;
    void scrollViewDidTapPulldown() override;
    void scrollViewDidMove(pf::Point point) override;
    void scrollViewDidScroll(pf::ScrollView& view) override;
    void scrollViewDidEndDecelerating(pf::ScrollView& view) override;

    // --- SlidePickerDelegate, TimerSetupDelegate
    void stopPresentation() override;
    void closeSlidePicker() override;
    void closePresentationTimerSetup() override;

    // --- What is on screen
    bool isPlaying() const { return isPlaying_; }
    int currentSlideIndex() const { return currentSlideIndex_; }
    int slideCount() const { return slideCount_; }
    bool isSlideLocked() const { return currentSlideLocked_; }
    bool hasPendingSlideChange() const { return pendingSlideIndex_ != -1; }
    int pointerMode() const { return pointerModeID_; }
    std::string mainButtonTitle() const { return buttonMainPlayStop_->currentTitle(); }
    std::string notesText() const { return textNotesView_->text(); }
    std::string slideTitle() const { return slideTitleLabel_->text(); }
    // The title over the upper screen, shown while the slides are pushed up out of view.
    bool slideTitleShown() const { return slideTitleLabel_->superview() && !slideTitleLabel_->isHidden(); }
    // The slide pages that exist now, by slide number (1-based).
    const std::map<int, std::shared_ptr<pf::ImageView>>& slideImageList() const { return slideImageList_; }
    const std::shared_ptr<UIScrollTouchView>& slideScrollView() const { return slideScrollView_; }
    const std::shared_ptr<UIScrollPassThroughView>& mainScrollView() const { return mainScrollView_; }
    const std::shared_ptr<pf::ZZPageControl>& buildStepControl() const { return muliBuildSlidePageControl_; }
    bool showsPlayIcon() const { return animationSlideIcon_ != nullptr; }
    bool showsPointer() const { return slidePointerImage_->superview() != nullptr; }
    bool isLoading() const { return loadingSpinner_->isAnimating(); }
    pf::Rect slideFrame() const { return slideFrame_; }
    const std::shared_ptr<SlidePickerPopupViewController>& slidePicker() const { return picker_; }
    const std::shared_ptr<TimerSetupViewController>& timerSetup() const { return timerSetup_; }
    PresentationTimer& timer() { return *timer_; }
    std::string timerText() const { return timerTime_->text(); }
    double timerProgressWidth() const { return progressImage_->frame().width(); }
    // Placeholder text of a page without a picture ("Slide: k/n"); empty when it has one.
    static std::string placeholderText(const pf::ImageView& page);

    void loadView() override;

private:
    std::shared_ptr<CorvaneProtocolHandler> handler() const { return handler_.lock(); }
    void layoutView();
    std::shared_ptr<pf::Button> makeButton(const char* label, void (PresentationKeysViewController::*action)());
    void setIdleNote();
    void hideSpinner();
    void slideshowEnded();
    void scrollSlide(int n);
    void updateSlideStatus(int n);
    void loadPage(int k, int current);
    // Lays the strip out around the picture of slide `index` (the first to arrive).
    void buildStrip(int index);
    void swapMultiBuildImage(bool back);
    bool isMultiBuildSlide() const;
    void tapSlide(bool back);
    void showTapHighlight(bool left);
    void startMoveToSlideRequest(int n, bool needsConfirmation);
    void closeSlideChangeRequest();
    void slideDidNotChange();
    void lockSlide();
    void unlockSlide();
    void openSlidePicker();
    void hidePointer();
    void setPointerMode(int mode);
    pf::Rect pageFrame(int k) const;

    const std::weak_ptr<PresentationRemoteHost> host_;
    const std::weak_ptr<CorvaneProtocolHandler> handler_;
    bool isPlaying_ = false;
    int currentSlideIndex_ = 0;
    int slideCount_ = 0;
    int pendingSlideIndex_ = -1;
    int lastScrolledPage_ = 0;
    bool currentSlideLocked_ = false;
    double newSlideX_ = -1;
    int pointerModeID_ = 0;
    pf::Rect slideFrame_;
    pf::Size origSlideSize_;
    pf::Size spaceSize_;
    double viewWidth_ = 0;
    std::string currentPresentationName_;
    bool noRelease_ = false;
    // The current slide's build steps as sent: only the one shown is decoded.
    std::vector<pf::Data> currentSteps_;

    std::map<int, std::shared_ptr<pf::ImageView>> slideImageList_;
    std::shared_ptr<UIScrollTouchView> slideScrollView_;
    std::shared_ptr<UIScrollPassThroughView> mainScrollView_;
    std::shared_ptr<pf::ImageView> slideTabPulldown_;
    std::shared_ptr<pf::Label> slideTitleLabel_;
    std::shared_ptr<pf::ImageView> slidePointerImage_;
    std::shared_ptr<pf::ZZPageControl> muliBuildSlidePageControl_;
    std::shared_ptr<pf::ImageView> animationSlideIcon_;
    std::shared_ptr<pf::View> slideTapHightlight_;
    std::shared_ptr<pf::ActivityIndicatorView> loadingSpinner_;
    std::shared_ptr<SlidePickerPopupViewController> picker_;
    std::shared_ptr<TimerSetupViewController> timerSetup_;

    std::shared_ptr<pf::TextView> textNotesView_;
    std::shared_ptr<pf::View> notesBackground_;
    std::shared_ptr<pf::Button> buttonMainPlayStop_;
    std::shared_ptr<pf::Button> buttonNext_;
    std::shared_ptr<pf::Button> buttonPrevious_;
    std::shared_ptr<pf::Button> buttonGotoSlide_;
    std::shared_ptr<pf::Button> buttonPointer_;
    std::shared_ptr<pf::Button> buttonTimerPlayStop_;
    std::shared_ptr<pf::Button> buttonTimerSetup_;
    std::shared_ptr<pf::Button> buttonLiteSwap_;
    std::shared_ptr<pf::Label> timerTime_;
    std::shared_ptr<pf::View> progressBarBackground_;
    std::shared_ptr<pf::ImageView> progressImage_;
    std::unique_ptr<PresentationTimer> timer_;
};

} // namespace trevlin
