/*
 * Runs the full presentation remote: a control panel in its own view, plus a slide overlay, title,
 * pointer, slide picker and timer setup placed on the key window. Slide changes reported by the
 * handler set currentSlideIndex_; swipes and picks merely send a request and wait for that report.
 * The first slide information of a show builds the strip, and from then on updateSlideStatus keeps
 * the shown page and its neighbours loaded. Two separate conditions, the slide lock and pointer
 * mode, stop the strip from scrolling. Because the window views outlive the panel's own view,
 * slideshowEnded and deactivateView must remove them.
 */
#include "Classes/modules/PresentationKeysViewController.h"

#include <algorithm>
#include <cmath>

#include "Classes/connection/CorvaneProtocolHandler.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/storage/UserDefaults.h"
#include "platform/ui/Application.h"
#include "platform/ui/Screen.h"
#include "platform/ui/Window.h"
#include "platform/values/Log.h"

namespace trevlin {

namespace {

// These names identify delayed calls on the main run loop, so that one kind can be cancelled
// without touching the others.
constexpr const char* kCallSlideDidNotChange = "slideDidNotChange";
constexpr const char* kCallUnlockSlide = "unlockSlide";
constexpr const char* kCallStartTimeout = "startTimeout";
// Marks the "Slide: n/count" label inside a page, so loadPage and placeholderText can find it
// among the page's subviews.
constexpr int kPlaceholderTag = 4101;
constexpr double kMargin = 14;
constexpr double kButtonSize = 44;
constexpr double kGaugeHeight = 12;
constexpr double kGap = 6;
constexpr double kBuildStepsHeight = 20;
constexpr double kTabHeight = 20;
constexpr double kTitleTop = 95;
constexpr double kTitleHeight = 40;
constexpr double kTapHighlightShare = 0.3;
constexpr double kPlayIconInset = 5;

pf::ImagePtr named(const char* name) { return pf::Image::named(name, pf::Screen::main().scale()); }

// A slide's picture no larger than the screen, the most a slide is drawn at: held as sent,
// each picture of a show could take all the memory its pixels ask for. Decoded on the main
// thread, so one past the slides' bound is refused from its header.
pf::ImagePtr slidePicture(const pf::Data& bytes) {
    return pf::Image::fittedWithin(
        pf::Image::fromData(bytes, 1.0, SlidePickerPopupViewController::maxSlidePixelSide()),
        pf::Screen::main().longestPixelSide());
}

std::shared_ptr<pf::Window> keyWindow() { return pf::Application::shared().keyWindow(); }

void addToKeyWindow(const std::shared_ptr<pf::View>& view) {
    // Without a key window the view is left unattached and nothing else happens.
    if (const auto window = keyWindow()) window->addSubview(view);
}

} // namespace

std::shared_ptr<PresentationKeysViewController> PresentationKeysViewController::create(
    std::weak_ptr<PresentationRemoteHost> host, std::weak_ptr<CorvaneProtocolHandler> handler) {
    // The view is not loaded here, so notifyPresentationSlideChange and gotSlideInfoForIndex call
    // view() before touching any control.
    return std::make_shared<PresentationKeysViewController>(Key{}, std::move(host), std::move(handler));
}

PresentationKeysViewController::PresentationKeysViewController(Key, std::weak_ptr<PresentationRemoteHost> host,
                                                               std::weak_ptr<CorvaneProtocolHandler> handler)
    : host_(std::move(host)), handler_(std::move(handler)) {}

// The delayed calls capture a bare this, so none may stay queued once the object is gone.
PresentationKeysViewController::~PresentationKeysViewController() { pf::RunLoop::main().cancelPerforms(this); }

// --- Building ---------------------------------------------------------------------------------

std::shared_ptr<pf::Button> PresentationKeysViewController::makeButton(const char* label,
                                                                       void (PresentationKeysViewController::*action)()) {
    auto button = std::make_shared<pf::Button>();
    button->setAccessibilityLabel(label);
    button->setTitle(label);
    // Takes a shared pointer to this object, so buttons can be made only after create() has put it
    // under a shared_ptr; loadView meets that, the constructor would not.
    button->addTarget(sharedAs<PresentationKeysViewController>(), action, pf::ControlEventTouchUpInside);
    view()->addSubview(button);
    return button;
}

void PresentationKeysViewController::loadView() {
    PresentationTimer::writeDefaults();
    viewWidth_ = pf::Screen::main().bounds().width();
    auto root = std::make_shared<pf::View>(pf::Rect{0, 0, viewWidth_, 217});
    root->setBackgroundColor(pf::Color::black());
    setView(root);

    progressBarBackground_ = std::make_shared<pf::View>();
    progressBarBackground_->setBackgroundColor(pf::Color::white(0.2));
    progressImage_ = std::make_shared<pf::ImageView>();
    progressImage_->setHidden(true);
    progressBarBackground_->addSubview(progressImage_);
    root->addSubview(progressBarBackground_);
    notesBackground_ = std::make_shared<pf::View>();
    notesBackground_->setBackgroundColor(pf::Color::white(0.1));
    root->addSubview(notesBackground_);
    textNotesView_ = std::make_shared<pf::TextView>();
    textNotesView_->setEditable(false);
    textNotesView_->setAccessibilityLabel("Notes");
    notesBackground_->addSubview(textNotesView_);
    timerTime_ = std::make_shared<pf::Label>();
    timerTime_->setTextColor(pf::Color::white(1));
    timerTime_->setAccessibilityLabel("Timer Time");
    root->addSubview(timerTime_);

    buttonMainPlayStop_ = makeButton("Slide Show", &PresentationKeysViewController::buttonStartStop);
    buttonMainPlayStop_->setTitle(kStartTitle);
    buttonPrevious_ = makeButton("Previous Slide", &PresentationKeysViewController::buttonPrevious);
    buttonNext_ = makeButton("Next Slide", &PresentationKeysViewController::buttonNext);
    buttonGotoSlide_ = makeButton("Go To Slide", &PresentationKeysViewController::buttonGotoSlide);
    buttonPointer_ = makeButton("Pointer", &PresentationKeysViewController::buttonPointerToggle);
    buttonPointer_->setImage(named(kPointerIcon));
    buttonTimerPlayStop_ = makeButton("Timer", &PresentationKeysViewController::buttonTimerPlayStop);
    buttonTimerSetup_ = makeButton("Timer Setup", &PresentationKeysViewController::buttonTimerInfo);
    buttonLiteSwap_ = makeButton("Lite Remote", &PresentationKeysViewController::buttonLiteVersion);

    loadingSpinner_ = std::make_shared<pf::ActivityIndicatorView>(pf::ActivityIndicatorViewStyle::White);
    buttonMainPlayStop_->addSubview(loadingSpinner_);
    // The pointer and the title label are created here but not added to root. scrollViewDidMove
    // and buildStrip put them on the key window when they are needed.
    slidePointerImage_ = std::make_shared<pf::ImageView>(named(kRedPointer));
    slidePointerImage_->setFrame({0, 0, 20, 20});
    slidePointerImage_->setUserInteractionEnabled(false);
    slideTitleLabel_ = std::make_shared<pf::Label>();
    slideTitleLabel_->setFont(pf::Font::boldSystemFont(18));
    slideTitleLabel_->setTextColor(pf::Color::white(1));
    slideTitleLabel_->setTextAlignment(pf::TextAlignment::Center);
    slideTitleLabel_->setNumberOfLines(2);
    slideTitleLabel_->setShadowColor(pf::Color::black().withAlpha(0.6));
    slideTitleLabel_->setShadowOffset({1.5, 1.5});
    slideTitleLabel_->setHidden(true);

    // The timer is handed the label, gauge and button it works with, so it has to be created after
    // them.
    timer_ = std::make_unique<PresentationTimer>(
        PresentationTimer::Views{timerTime_, progressImage_, progressBarBackground_, buttonTimerPlayStop_});
    setIdleNote();
    // layoutView sets the gauge's fill to zero width. Running it after loadTimer would wipe out
    // any width the timer had given it.
    layoutView();
    timer_->loadTimer();
}

// Places the controls from the bottom edge up, and the notes take what is left. With w = 320:
// notesTop = 14 + 12 + 6 = 32, rowY = 217 - 44 - 6 = 167, navY = 167 - 44 - 6 = 117, so the notes
// are 117 - 6 - 32 = 79 high.
void PresentationKeysViewController::layoutView() {
    const double w = viewWidth_;
    progressBarBackground_->setFrame({kMargin, kMargin, w - 2 * kMargin, kGaugeHeight});
    progressBarBackground_->layer().cornerRadius = 4;
    progressImage_->setFrame({0, 0, 0, kGaugeHeight});
    const double notesTop = kMargin + kGaugeHeight + kGap;
    const double rowY = 217 - kButtonSize - kGap;
    const double navY = rowY - kButtonSize - kGap;
    notesBackground_->setFrame({kMargin, notesTop, w - 2 * kMargin, navY - kGap - notesTop});
    textNotesView_->setFrame(notesBackground_->bounds());
    timerTime_->setFrame({kMargin, navY, 80, kButtonSize});
    buttonPrevious_->setFrame({w / 2 - 1.5 * kButtonSize - kGap, navY, kButtonSize, kButtonSize});
    buttonGotoSlide_->setFrame({w / 2 - kButtonSize / 2, navY, kButtonSize, kButtonSize});
    buttonNext_->setFrame({w / 2 + kButtonSize / 2 + kGap, navY, kButtonSize, kButtonSize});
    const double mainWidth = 2 * kButtonSize;
    buttonMainPlayStop_->setFrame({(w - mainWidth) / 2, rowY, mainWidth, kButtonSize});
    loadingSpinner_->setCenter({mainWidth / 2, kButtonSize / 2});
    // Spreads two buttons over the space left of the main button, less kGap. With w = 320 that is
    // (116 - 6 - 88) / 3, about 7.3: the timer buttons start near 7.3 and 58.7, and the main
    // button at 116.
    const double gap = ((w - mainWidth) / 2 - kGap - 2 * kButtonSize) / 3;
    buttonTimerPlayStop_->setFrame({gap, rowY, kButtonSize, kButtonSize});
    buttonTimerSetup_->setFrame({2 * gap + kButtonSize, rowY, kButtonSize, kButtonSize});
    buttonPointer_->setFrame({(w + mainWidth) / 2 + gap, rowY, kButtonSize, kButtonSize});
    buttonLiteSwap_->setFrame({w - kButtonSize, rowY, kButtonSize, kButtonSize});
}

void PresentationKeysViewController::setIdleNote() {
    textNotesView_->setText(currentPresentationName_.empty() ? std::string() : "Name: " + currentPresentationName_);
}

// --- The handler's records -----------------------------------------------------------------------

void PresentationKeysViewController::gotPresentationInfo(const std::string& name) {
    currentPresentationName_ = name;
    if (!isPlaying_) setIdleNote();
}

void PresentationKeysViewController::notifyPresentationSlideChange(int index, int count, const std::optional<std::string>&) {
    view();
    // The count sizes the strip and bounds the page loop, so it is limited first; a negative one
    // becomes 0. The end-of-show test below still looks at the count as received.
    slideCount_ = std::clamp(count, 0, kMaxSlideCount);
    hideSpinner();
    // Index 0 with count 0 means the show is over. An index of 0 with a real count is a running
    // show without a current slide, which scrollSlide handles by not scrolling.
    if (index == 0 && count == 0) {
        buttonMainPlayStop_->setTitle(kStartTitle);
        slideshowEnded();
        isPlaying_ = false;
        return;
    }
    // Only the slide that was asked for settles the request. A report about a different slide
    // leaves the request open until its own report or the timeout.
    if (index == pendingSlideIndex_) closeSlideChangeRequest();
    isPlaying_ = true;
    scrollSlide(std::clamp(index, 0, slideCount_));
    if (const auto h = handler()) h->loadPreSlidesForIndex(index, true);
}

void PresentationKeysViewController::gotPresentationSlideList() {
    // The list is what opens the picker: buttonGotoSlide just asks for it. A list that arrives
    // while the picker is open does not open a second one.
    if (!picker_) openSlidePicker();
}

void PresentationKeysViewController::gotSlideInfoForIndex(int index) {
    view();
    hideSpinner();
    // Information that arrives after the show has ended must not build a new strip.
    if (!isPlaying_) return;
    // The strip waits for the first slide information, because buildStrip takes the slide's
    // proportions from its picture. The status update that follows fills in the first pages.
    if (!slideScrollView_) {
        buildStrip(index);
        updateSlideStatus(currentSlideIndex_);
    } else if (index == currentSlideIndex_) {
        // Goes through updateSlideStatus instead of straight to loadPage, since that removes the
        // old step indicator before loadPage adds a new one.
        updateSlideStatus(currentSlideIndex_);
    } else if (slideImageList_.count(index)) {
        // Refreshes a neighbour that is already on the strip. A slide further away has no page,
        // and its picture is fetched from the handler once a page is made for it.
        loadPage(index, currentSlideIndex_);
    }
    if (index == currentSlideIndex_) {
        // No page has the offset -1, so this forces scrollSlide to position the strip even if the
        // target is the same as last time.
        newSlideX_ = -1;
        scrollSlide(currentSlideIndex_);
    }
    if (picker_) picker_->gotImageUpdate();
    const auto host = host_.lock();
    if (host && host->isShowing()) mainScrollView_->setAlpha(1);
}

// --- Slides on screen ----------------------------------------------------------------------------

void PresentationKeysViewController::scrollSlide(int n) {
    currentSlideIndex_ = n;
    // Slides count from 1 and each takes one screen width, so on a 320 wide screen slide 3 sits at
    // 640.
    const double x = viewWidth_ * (n - 1);
    // Repeated reports of the same slide do not restart the scroll animation; the status below is
    // refreshed all the same.
    if (x != newSlideX_) {
        newSlideX_ = x;
        // Slide 0 would give an offset of one width to the left of the strip, so it is not
        // scrolled to.
        if (n != 0 && slideScrollView_) slideScrollView_->setContentOffset({x, 0}, true);
    }
    updateSlideStatus(n);
}

// Shows slide n in the texts and rebuilds the pages around it. During a swipe n is the page under
// the finger, which may differ from currentSlideIndex_; that member is left alone here.
void PresentationKeysViewController::updateSlideStatus(int n) {
    const auto h = handler();
    if (!h) return;
    buttonMainPlayStop_->setTitle(std::to_string(n) + "/" + std::to_string(slideCount_));
    slideTitleLabel_->setText(h->getTitleForSlide(n));
    textNotesView_->setText(h->getNotesForSlide(n));
    if (!textNotesView_->text().empty()) textNotesView_->setContentOffset({0, 0});
    // The step dots and play icon belong to the slide shown before. Left in place, they would stay
    // on its page when it becomes a neighbour, so both go and loadPage makes new ones for slide n
    // if needed.
    if (muliBuildSlidePageControl_) muliBuildSlidePageControl_->removeFromSuperview();
    muliBuildSlidePageControl_.reset();
    if (animationSlideIcon_) animationSlideIcon_->removeFromSuperview();
    animationSlideIcon_.reset();
    currentSteps_.clear();
    // The texts are updated even before the strip exists; just the pages need it.
    if (!slideScrollView_) return;
    // Only the page on screen and its neighbours exist: a show may announce thousands.
    for (auto it = slideImageList_.begin(); it != slideImageList_.end();) {
        if (it->first < n - 1 || it->first > n + 1) {
            it->second->removeFromSuperview();
            it = slideImageList_.erase(it);
        } else {
            ++it;
        }
    }
    // Slide 5 of 10 gives pages 4 to 6, slide 1 gives 1 and 2, slide 10 gives 9 and 10. Pages that
    // already exist are refreshed, not made again.
    for (int k = std::max(1, n - 1); k <= std::min(slideCount_, n + 1); ++k) loadPage(k, n);
}

pf::Rect PresentationKeysViewController::pageFrame(int k) const {
    // Puts the slide's frame inside the k-th screen width: with a width of 320 and a slide at x =
    // 10, page 3 starts at 650.
    return {viewWidth_ * (k - 1) + slideFrame_.origin.x, slideFrame_.origin.y, slideFrame_.width(),
            slideFrame_.height()};
}

// Creates page k if it is missing, then sets its picture or its placeholder text. The page for the
// current slide also gets its build steps, and that call must follow the clearing in
// updateSlideStatus or a second indicator would be added.
void PresentationKeysViewController::loadPage(int k, int current) {
    const auto h = handler();
    if (!h || !slideScrollView_) return;
    auto& page = slideImageList_[k];
    if (!page) {
        page = std::make_shared<pf::ImageView>();
        page->setFrame(pageFrame(k));
        page->setBackgroundColor(pf::Color::white(0.33));
        page->setContentMode(pf::ContentMode::ScaleAspectFit);
        page->setUserInteractionEnabled(false);
        page->layer().shadowOffset = {0, 2};
        page->layer().shadowOpacity = 1;
        page->layer().shadowRadius = 4;
        auto placeholder = std::make_shared<pf::Label>(pf::Rect{0, 0, slideFrame_.width(), slideFrame_.height()});
        placeholder->setTag(kPlaceholderTag);
        placeholder->setFont(pf::Font::named("Arial", 48));
        placeholder->setTextColor(pf::Color::white(1));
        placeholder->setTextAlignment(pf::TextAlignment::Center);
        page->addSubview(placeholder);
        slideScrollView_->addSubview(page);
    }
    auto steps = h->allocImageDataArrayForSlide(k).value_or(std::vector<pf::Data>{});
    // The first entry is the slide as it first appears; later entries are its build steps. No
    // entries and an undecodable first one both lead to the placeholder.
    const auto picture = steps.empty() ? nullptr : slidePicture(steps.front());
    const auto placeholder = page->viewWithTag(kPlaceholderTag);
    auto* label = dynamic_cast<pf::Label*>(placeholder.get());
    if (!picture) {
        page->setImage(nullptr);
        // Slide 4 of 12 without a picture reads "Slide: 4/12". The label stays in the page, and
        // its text is emptied once a picture is there.
        if (label) label->setText("Slide: " + std::to_string(k) + "/" + std::to_string(slideCount_));
        return;
    }
    page->setImage(picture);
    if (label) label->setText({});
    // Neighbours get their picture only. A frame count of 0 means the slide has no builds, so it
    // gets neither dots nor icon.
    if (k != current || h->getFrameCountForSlide(k) == 0) return;
    // A step that is no picture ends the steps as a missing one does: paged to, it would
    // show an empty slide. Only checked here, the one slide whose steps are paged.
    const auto notPicture = std::find_if(steps.begin() + 1, steps.end(),
                                         [](const pf::Data& step) {
                                             return !pf::Image::isImageData(
                                                 step, SlidePickerPopupViewController::maxSlidePixelSide());
                                         });
    // Everything from the first bad step on is dropped: if step 3 of steps 0 to 4 is no picture, 0
    // to 2 remain. The search starts at the second entry because the first was decoded above,
    // which also proves the list is not empty.
    steps.erase(notPicture, steps.end());
    const auto frame = page->frame();
    // The slide has builds, but there may be pictures for fewer than two steps. Then nothing can
    // be paged locally, and a play icon in the lower right corner stands for the builds in place
    // of dots.
    if (steps.size() < 2) {
        animationSlideIcon_ = std::make_shared<pf::ImageView>(named(kPlayIcon));
        animationSlideIcon_->setAlpha(0.7);
        const auto size = animationSlideIcon_->bounds().size;
        animationSlideIcon_->setFrame({frame.width() - size.width - kPlayIconInset,
                                       frame.height() - size.height - kPlayIconInset, size.width, size.height});
        page->addSubview(animationSlideIcon_);
    } else {
        muliBuildSlidePageControl_ = std::make_shared<pf::ZZPageControl>(
            pf::Rect{0, frame.height() - kBuildStepsHeight, frame.width(), kBuildStepsHeight});
        muliBuildSlidePageControl_->setDotColor(pf::Color::black());
        muliBuildSlidePageControl_->setNumberOfPages(static_cast<int>(steps.size()));
        muliBuildSlidePageControl_->setCurrentPage(0);
        page->addSubview(muliBuildSlidePageControl_);
    }
    // Kept for swapMultiBuildImage, which decodes a step when it is paged to. Moved last, as the
    // size is still read above.
    currentSteps_ = std::move(steps);
}

// Looks through the page's direct subviews for the tagged label. The result is empty while a
// picture is shown, and also when there is no such label.
std::string PresentationKeysViewController::placeholderText(const pf::ImageView& page) {
    for (const auto& sub : page.subviews()) {
        const auto* label = dynamic_cast<const pf::Label*>(sub.get());
        if (label && label->tag() == kPlaceholderTag) return label->text();
    }
    return {};
}

void PresentationKeysViewController::buildStrip(int index) {
    const auto h = handler();
    if (!h) return;
    const auto screen = pf::Screen::main().bounds().size;
    // The largest area a slide may fill: 10 free on either side, and 60 less than the available
    // height. For a 320 wide screen and a height of 300 that is 300 by 240.
    const pf::Size box{screen.width - 20, spaceSize_.height - 40 - 20};
    pf::Size picture = box;
    // Only the size is wanted here: read from the header, the pixels are not taken.
    if (const auto bytes = h->getImageDataForSlide(index)) {
        if (const auto size = pf::Image::pixelSizeOf(*bytes)) {
            origSlideSize_ = *size;
            // The smaller ratio makes the whole slide fit. A 960 by 720 slide in a 300 by 240 box
            // gives min(0.3125, 0.333), so it is drawn at 300 by 225.
            const double scale = std::min(box.width / origSlideSize_.width, box.height / origSlideSize_.height);
            picture = {origSlideSize_.width * scale, origSlideSize_.height * scale};
        }
    }
    // Without a readable size the slide fills the box, and its original size is taken to be the
    // same. Pointer positions are then passed on at a scale of 1.
    if (origSlideSize_.width <= 0) origSlideSize_ = picture;
    // Here a is the slide's top, b its bottom and f its left edge. A 225 high picture in a height
    // of 300 gives a = 130 - 112.5 = 17.5 and b = 242.5; a 300 wide one on a 320 wide screen gives
    // f = 10.
    const double a = (spaceSize_.height - 40) / 2 - picture.height / 2;
    const double b = a + picture.height;
    const double f = (screen.width - picture.width) / 2;
    slideFrame_ = {f, a, picture.width, picture.height};

    slideTitleLabel_->setFrame({15, kTitleTop, screen.width - 30, kTitleHeight});
    // A show that ended with its slides pushed up left it shown: it would lie over these.
    slideTitleLabel_->setHidden(true);
    addToKeyWindow(slideTitleLabel_);

    // The outer view scrolls vertically and carries the horizontal strip inside it, so that the
    // slides can be pushed up off the screen as a whole.
    mainScrollView_ = std::make_shared<UIScrollPassThroughView>(pf::Rect{0, 0, screen.width, spaceSize_.height});
    mainScrollView_->setPagingEnabled(true);
    mainScrollView_->setDirectionalLockEnabled(true);
    mainScrollView_->setShowsHorizontalScrollIndicator(false);
    mainScrollView_->setShowsVerticalScrollIndicator(false);
    mainScrollView_->setBounces(false);
    mainScrollView_->setOpaque(false);
    mainScrollView_->setBackgroundColor(pf::Color::clear());
    // Starts invisible. gotSlideInfoForIndex turns it up if the host is showing, and
    // setSlideShowHidden fades it in or out later.
    mainScrollView_->setAlpha(0);
    // Leaves room to push the slide out completely. In the example 300 > 252.5, so the height is
    // 225 + 17.5 + 300 = 542.5 and the view can scroll 242.5, exactly b. In the other case 2 * b +
    // 10 also allows at least b.
    const double contentHeight =
        spaceSize_.height > b + 10 ? picture.height + a + spaceSize_.height : 2 * b + 10;
    mainScrollView_->setContentSize({screen.width, contentHeight});
    const auto self = sharedAs<PresentationKeysViewController>();
    mainScrollView_->setStripDelegate(self);
    addToKeyWindow(mainScrollView_);

    // The strip must reach below the slide even where the slide nearly fills the height; here
    // max(262.5, 300) = 300.
    const double stripHeight = std::max(b + kTabHeight, spaceSize_.height);
    slideScrollView_ = std::make_shared<UIScrollTouchView>(pf::Rect{0, 0, screen.width, stripHeight});
    slideScrollView_->setPagingEnabled(true);
    slideScrollView_->setDelaysContentTouches(true);
    slideScrollView_->setMultipleTouchEnabled(false);
    slideScrollView_->setShowsHorizontalScrollIndicator(false);
    slideScrollView_->setShowsVerticalScrollIndicator(false);
    slideScrollView_->setBounces(false);
    slideScrollView_->setOpaque(false);
    slideScrollView_->setBackgroundColor(pf::Color::clear());
    // One screen width for each slide, so 12 slides on a 320 wide screen make 3840.
    slideScrollView_->setContentSize({screen.width * slideCount_, stripHeight});
    slideScrollView_->setTouchArea(slideFrame_);
    slideScrollView_->setStripDelegate(self);
    // A lock or pointer mode may have been set before the strip existed, so a new strip has to
    // start with both applied.
    slideScrollView_->setScrollEnabled(!currentSlideLocked_ && pointerModeID_ == 0);
    mainScrollView_->addSubview(slideScrollView_);

    slideTabPulldown_ = std::make_shared<pf::ImageView>(named(kTabImage));
    // If the tab image cannot be loaded, a width of 60 keeps a usable area to tap.
    const double tabWidth = slideTabPulldown_->image() ? slideTabPulldown_->bounds().width() : 60;
    slideTabPulldown_->setFrame({(screen.width - tabWidth) / 2, b, tabWidth, kTabHeight});
    slideTabPulldown_->setAlpha(0);
    mainScrollView_->addSubview(slideTabPulldown_);
    mainScrollView_->setTabRect(slideTabPulldown_->frame());
    // A new strip stands at offset 0, whatever newSlideX_ remembered, so the next scrollSlide has
    // to move it.
    newSlideX_ = -1;
}

// --- Build steps and taps --------------------------------------------------------------------------

bool PresentationKeysViewController::isMultiBuildSlide() const {
    // True in both forms loadPage can give a slide with builds: dots for pageable steps, or the
    // play icon.
    return muliBuildSlidePageControl_ != nullptr || animationSlideIcon_ != nullptr;
}

// Moves one step within the slide and stops at either end: with three steps, going forward runs 0,
// 1, 2 and stays at 2. This only changes the local picture; tapSlide sends the matching request.
void PresentationKeysViewController::swapMultiBuildImage(bool back) {
    if (!muliBuildSlidePageControl_ || currentSteps_.size() < 2) return;
    int page = muliBuildSlidePageControl_->currentPage();
    if (back && page > 0) --page;
    else if (!back && page < static_cast<int>(currentSteps_.size()) - 1) ++page;
    muliBuildSlidePageControl_->setCurrentPage(page);
    const auto it = slideImageList_.find(currentSlideIndex_);
    if (it != slideImageList_.end()) it->second->setImage(slidePicture(currentSteps_[static_cast<std::size_t>(page)]));
}

void PresentationKeysViewController::scrollViewDidTapLeft() {
    // There is nothing before the first slide, so the tap is dropped, unless the slide has builds,
    // where going back may mean the previous step. The right tap follows the same rule at the last
    // slide.
    if (currentSlideIndex_ <= 1 && !isMultiBuildSlide()) return;
    tapSlide(true);
}

void PresentationKeysViewController::scrollViewDidTapRight() {
    if (currentSlideIndex_ >= slideCount_ && !isMultiBuildSlide()) return;
    tapSlide(false);
}

void PresentationKeysViewController::tapSlide(bool back) {
    // With the pointer on screen, a tap only puts the pointer away and does not change the slide.
    if (pointerModeID_ == 1 && showsPointer()) {
        hidePointer();
        return;
    }
    // Taps made before an earlier tap or slide request has been released are dropped, so fast
    // tapping does not queue up slide changes.
    if (currentSlideLocked_) return;
    showTapHighlight(back);
    // Shows the next step at once, before the computer answers.
    swapMultiBuildImage(back);
    lockSlide();
    const std::weak_ptr<PresentationKeysViewController> weak = sharedAs<PresentationKeysViewController>();
    // Ends the lock after a fixed time, since a tap sends back or next without recording a pending
    // slide that a report could settle.
    pf::RunLoop::main().performAfter(kTapLockTime, weak, kCallUnlockSlide, [this] { unlockSlide(); });
    if (const auto h = handler()) back ? h->sendPresentationBack() : h->sendPresentationNext();
}

void PresentationKeysViewController::showTapHighlight(bool left) {
    // One highlight at a time; a further tap during the fade gets none.
    if (slideTapHightlight_) return;
    const auto it = slideImageList_.find(currentSlideIndex_);
    if (it == slideImageList_.end()) return;
    const auto frame = it->second->frame();
    const double width = frame.width() * kTapHighlightShare;
    // A band of 30 percent at the tapped edge, in the strip's coordinates. For a page at x = 10
    // and 300 wide, the band is 90 wide and starts at 10 on the left or 220 on the right.
    slideTapHightlight_ = std::make_shared<pf::View>(
        pf::Rect{left ? frame.minX() : frame.maxX() - width, frame.minY(), width, frame.height()});
    slideTapHightlight_->layer().cornerRadius = 10;
    slideTapHightlight_->setUserInteractionEnabled(false);
    auto arrow = std::make_shared<pf::ImageView>(named(left ? kLeftArrow : kRightArrow));
    arrow->setCenter({width / 2, frame.height() / 2});
    slideTapHightlight_->addSubview(arrow);
    slideTapHightlight_->setAlpha(0);
    slideScrollView_->addSubview(slideTapHightlight_);
    const std::weak_ptr<PresentationKeysViewController> weak = sharedAs<PresentationKeysViewController>();
    // The animation blocks hold the box itself and this object only weakly, so the fade can finish
    // even if the show ends or the controller goes away meanwhile.
    const auto box = slideTapHightlight_;
    pf::View::animate(kHighlightFade, [box] { box->setAlpha(1); }, [weak, box](bool) {
        pf::View::animate(kHighlightFade, [box] { box->setAlpha(0); }, [weak, box](bool) {
            box->removeFromSuperview();
            const auto self = weak.lock();
            // By now the member may have been cleared or may hold a newer highlight, so it is
            // reset only if it is still this one.
            if (self && self->slideTapHightlight_ == box) self->slideTapHightlight_.reset();
        });
    });
}

// --- Slide requests and the lock ----------------------------------------------------------------------

void PresentationKeysViewController::startMoveToSlideRequest(int n, bool needsConfirmation) {
    // Asks the computer for slide n without changing currentSlideIndex_. With confirmation, the
    // strip stays locked until that slide is reported or kConfirmTimeout passes, when
    // slideDidNotChange scrolls back.
    if (n == currentSlideIndex_) return;
    // Noted before sending, so that the report can be matched to it.
    pendingSlideIndex_ = n;
    if (const auto h = handler()) h->sendPresentationGotoSlide(n);
    if (!needsConfirmation) return;
    lockSlide();
    // A timeout left from an earlier request would otherwise cut this one short.
    pf::RunLoop::main().cancelPerforms(this, kCallSlideDidNotChange);
    const std::weak_ptr<PresentationKeysViewController> weak = sharedAs<PresentationKeysViewController>();
    pf::RunLoop::main().performAfter(kConfirmTimeout, weak, kCallSlideDidNotChange, [this] { slideDidNotChange(); });
}

void PresentationKeysViewController::closeSlideChangeRequest() {
    pf::RunLoop::main().cancelPerforms(this, kCallSlideDidNotChange);
    pendingSlideIndex_ = -1;
    unlockSlide();
}

void PresentationKeysViewController::slideDidNotChange() {
    if (!hasPendingSlideChange()) return;
    // The swipe moved the strip while newSlideX_ still holds the current slide's offset. Without
    // this reset scrollSlide would see no difference and leave the wrong page in view.
    newSlideX_ = -1;
    scrollSlide(currentSlideIndex_);
    closeSlideChangeRequest();
}

void PresentationKeysViewController::lockSlide() {
    if (slideScrollView_) slideScrollView_->setScrollEnabled(false);
    // The flag is set even when there is no strip; buildStrip and tapSlide read it.
    currentSlideLocked_ = true;
}

void PresentationKeysViewController::unlockSlide() {
    // Pointer mode keeps the strip still on its own account. The flag is cleared regardless, so
    // leaving pointer mode can turn scrolling on again.
    if (slideScrollView_ && pointerModeID_ == 0) slideScrollView_->setScrollEnabled(true);
    currentSlideLocked_ = false;
}

// --- Strip and overlay scrolling ----------------------------------------------------------------------

void PresentationKeysViewController::scrollViewDidScroll(pf::ScrollView& scrollView) {
    // Both scroll views report here. The outer one drives the tab, the title and the strip's
    // visibility; the strip drives the page shown.
    if (&scrollView == mainScrollView_.get()) {
        auto offset = mainScrollView_->contentOffset();
        if (offset.y < 0) {
            offset.y = 0;
            mainScrollView_->setContentOffset(offset);
        }
        const double height = mainScrollView_->frame().height();
        // The tab fades in as the slides go up: an offset of 150 in a height of 300 gives 0.5.
        slideTabPulldown_->setAlpha(height > 0 ? offset.y / height : 0);
        // The end of the scroll range means the slides are fully off the screen; then the title
        // takes their place. The test for more than 0 keeps a view with nothing to scroll from
        // counting as pushed up.
        const bool pushedUp = offset.y > 0 && offset.y >= mainScrollView_->maximumContentOffset().y;
        slideTitleLabel_->setHidden(!pushedUp);
        slideScrollView_->setHidden(pushedUp);
        return;
    }
    // While locked, movement of the strip must not change the texts and pages, as scrollSlide has
    // already set them for its target.
    if (&scrollView != slideScrollView_.get() || currentSlideLocked_) return;
    const double width = slideScrollView_->bounds().width();
    // Rounds to the nearest page, counted from 1. With a width of 320, offset 0 gives floor(-0.5)
    // + 2 = 1, offset 330 gives floor(0.53) + 2 = 2, and offset 500 gives floor(1.06) + 2 = 3.
    const int page = static_cast<int>(std::floor((slideScrollView_->contentOffset().x - width / 2) / width)) + 2;
    // Scroll events come far more often than page changes, and an update reloads pictures, so it
    // runs only when the page differs.
    if (page == lastScrolledPage_) return;
    lastScrolledPage_ = page;
    // The inner max keeps the upper bound from falling below 1 when the count is 0, which
    // std::clamp does not allow.
    updateSlideStatus(std::clamp(page, 1, std::max(1, slideCount_)));
}

void PresentationKeysViewController::scrollViewDidEndDecelerating(pf::ScrollView& scrollView) {
    if (&scrollView != slideScrollView_.get()) return;
    const double width = slideScrollView_->bounds().width();
    const int page = static_cast<int>(std::floor((slideScrollView_->contentOffset().x - width / 2) / width)) + 2;
    // The swipe has come to rest, and only now is the computer asked to follow. Coming back to the
    // current slide sends nothing.
    if (page != currentSlideIndex_) startMoveToSlideRequest(page, true);
    if (const auto h = handler()) h->loadPreSlidesForIndex(page, true);
}

void PresentationKeysViewController::scrollViewDidTapPulldown() {
    if (mainScrollView_) mainScrollView_->setContentOffset({0, 0}, true);
}

// --- Pointer ----------------------------------------------------------------------------------------

void PresentationKeysViewController::buttonPointerToggle() { setPointerMode(pointerModeID_ == 0 ? 1 : 0); }

void PresentationKeysViewController::setPointerMode(int mode) {
    if (mode == 1) {
        // Needs slides that are at least partly in view: the tab reaches an alpha of 1 when they
        // have been pushed up by a full height. Both scroll views are held still so a drag can
        // move the pointer.
        if (slideScrollView_ && slideTabPulldown_->alpha() < 1) {
            slideScrollView_->setScrollEnabled(false);
            mainScrollView_->setScrollEnabled(false);
            buttonPointer_->setImage(named(kPointerActiveIcon));
        }
    } else {
        buttonPointer_->setImage(named(kPointerIcon));
        if (slideScrollView_) {
            // Leaving pointer mode must not undo a lock that is still waiting for its release.
            slideScrollView_->setScrollEnabled(!currentSlideLocked_);
            mainScrollView_->setScrollEnabled(true);
        }
        hidePointer();
    }
    pointerModeID_ = mode;
}

void PresentationKeysViewController::scrollViewDidMove(pf::Point point) {
    if (pointerModeID_ != 1 || slideFrame_.width() <= 0 || slideFrame_.height() <= 0) return;
    // Converts from the slide as drawn to the size it was sent in. With a 300 by 225 frame at (10,
    // 17.5) and a 960 by 720 slide, the point (160, 130) becomes (480, 360), the middle. The guard
    // above prevents a division by zero.
    const pf::Point onSlide{(point.x - slideFrame_.minX()) * origSlideSize_.width / slideFrame_.width(),
                            (point.y - slideFrame_.minY()) * origSlideSize_.height / slideFrame_.height()};
    if (const auto h = handler()) h->sendPresentationShowPointerOnSlide(onSlide);
    slidePointerImage_->setCenter(point);
    addToKeyWindow(slidePointerImage_);
}

void PresentationKeysViewController::hidePointer() {
    // Being on a window is the sign that the pointer is shown. That makes repeated calls harmless,
    // and the hide message is sent only when there is something to hide.
    if (!slidePointerImage_->superview()) return;
    slidePointerImage_->removeFromSuperview();
    if (const auto h = handler()) h->sendPresentationHidePointer();
}

// --- Buttons ----------------------------------------------------------------------------------------

void PresentationKeysViewController::buttonStartStop() {
    // During a show the main button opens or closes the picker; stopping is done by
    // stopPresentation.
    if (isPlaying_) {
        buttonGotoSlide();
        return;
    }
    buttonMainPlayStop_->setTitle("");
    loadingSpinner_->startAnimating();
    const std::weak_ptr<PresentationKeysViewController> weak = sharedAs<PresentationKeysViewController>();
    // Pressing again before an answer restarts the wait, so the older timeout cannot end it early.
    pf::RunLoop::main().cancelPerforms(this, kCallStartTimeout);
    pf::RunLoop::main().performAfter(kStartTimeout, weak, kCallStartTimeout, [this] {
        loadingSpinner_->stopAnimating();
        buttonMainPlayStop_->setTitle(kStartTitle);
    });
    // A slide request left from before must not be matched by the first report of the new show.
    pendingSlideIndex_ = -1;
    if (const auto h = handler()) h->sendPresentationStart();
}

void PresentationKeysViewController::hideSpinner() {
    // Cancelled first, or the timeout would later write the start title over the slide counter.
    // The title itself is set by notifyPresentationSlideChange, directly or through
    // updateSlideStatus.
    pf::RunLoop::main().cancelPerforms(this, kCallStartTimeout);
    loadingSpinner_->stopAnimating();
}

void PresentationKeysViewController::buttonNext() {
    if (const auto h = handler()) h->sendPresentationNext();
}

void PresentationKeysViewController::buttonPrevious() {
    if (const auto h = handler()) h->sendPresentationBack();
}

void PresentationKeysViewController::buttonGotoSlide() {
    // With the picker open the same button closes it. Otherwise the list is requested, and its
    // arrival opens the picker.
    if (picker_) {
        closeSlidePicker();
        return;
    }
    if (const auto h = handler()) h->sendPresentationGetSlideList();
}

void PresentationKeysViewController::openSlidePicker() {
    picker_ = std::make_shared<SlidePickerPopupViewController>();
    // Both delegates are in place before view() is first called, so loading the view can already
    // rely on them.
    picker_->setDelegate(sharedAs<PresentationKeysViewController>());
    picker_->setProtocolDelegate(handler_);
    const auto pickerView = picker_->view();
    const auto screen = pf::Screen::main().bounds().size;
    const auto size = pickerView->bounds().size;
    // Centred horizontally, and above the bottom edge by the main button's height: on a 320 by 480
    // screen, a 300 by 250 picker goes to (10, 480 - 44 - 250 = 186).
    pickerView->setFrame({(screen.width - size.width) / 2,
                          screen.height - buttonMainPlayStop_->frame().height() - size.height, size.width,
                          size.height});
    pickerView->setAlpha(0);
    addToKeyWindow(pickerView);
    picker_->viewDidAppear(true);
    pf::View::animate(kFade, 0, pf::AnimationOptionCurveEaseIn, [pickerView] { pickerView->setAlpha(1); });
}

void PresentationKeysViewController::closeSlidePicker() {
    if (!picker_) return;
    const auto pickerView = picker_->view();
    // picker_ is emptied at once, so a new picker can open while this one fades. The completion
    // block holds the old controller, which keeps it alive until its view is off the window.
    auto closing = std::move(picker_);
    picker_.reset();
    pf::View::animate(kFade, [pickerView] { pickerView->setAlpha(0); },
                      [pickerView, closing](bool) { pickerView->removeFromSuperview(); });
}

void PresentationKeysViewController::stopPresentation() {
    if (const auto h = handler()) h->sendPresentationStop();
}

void PresentationKeysViewController::buttonLiteVersion() {
    auto defaults = pf::UserDefaults::standardUserDefaults();
    // Stored before the host refreshes, so that a read of the setting during the refresh gives the
    // new mode.
    defaults.setBool(false, kProModeKey);
    defaults.synchronize();
    if (const auto host = host_.lock()) host->refreshPresentationMode();
}

void PresentationKeysViewController::buttonTimerPlayStop() { timer_->buttonTimerPlayStop(); }

void PresentationKeysViewController::buttonTimerInfo() {
    if (timerSetup_) return;
    // Stays set while the setup is open; closePresentationTimerSetup clears it.
    noRelease_ = true;
    timerSetup_ = std::make_shared<TimerSetupViewController>();
    timerSetup_->setDelegate(sharedAs<PresentationKeysViewController>());
    timerSetup_->view()->setFrame(pf::Screen::main().bounds());
    addToKeyWindow(timerSetup_->view());
}

void PresentationKeysViewController::closePresentationTimerSetup() {
    noRelease_ = false;
    if (!timerSetup_) return;
    timerSetup_->view()->removeFromSuperview();
    timerSetup_.reset();
    // Kept aside for the setup only (the holder made it deaf to the server and took its view
    // away): the holder releases it at its next switch, and until then its timer must not
    // tick off the screen. A running timer lives on in the settings.
    const auto h = handler();
    // All three conditions must hold. If the handler is gone, or this object is still its
    // delegate, or the view is still on screen, the timer display is updated instead.
    if (h && h->presentationDelegate().get() != this && !view()->superview()) return timer_->deactivate();
    timer_->updateTime();
}

// --- Showing, hiding, ending ------------------------------------------------------------------------

void PresentationKeysViewController::setSlideShowHidden(bool hidden) {
    if (mainScrollView_) {
        // The block holds the overlay itself, so the fade stays valid if slideshowEnded drops the
        // member meanwhile.
        const auto overlay = mainScrollView_;
        pf::View::animate(kFade, [overlay, hidden] { overlay->setAlpha(hidden ? 0 : 1); });
    }
    if (!hidden) return;
    closeSlidePicker();
    // It lies on the window, not on the slides, and shows on the computer until hidden.
    hidePointer();
}

// Takes down all that belongs to one show and resets its state, so that the next slide information
// builds a new strip. It also works when no strip was built, but the panel must be loaded, because
// the title, notes and buttons are used without a check.
void PresentationKeysViewController::slideshowEnded() {
    for (auto& [index, page] : slideImageList_) page->removeFromSuperview();
    slideImageList_.clear();
    currentSteps_.clear();
    muliBuildSlidePageControl_.reset();
    animationSlideIcon_.reset();
    slideTapHightlight_.reset();
    if (slideScrollView_) slideScrollView_->removeFromSuperview();
    slideScrollView_.reset();
    if (mainScrollView_) mainScrollView_->removeFromSuperview();
    mainScrollView_.reset();
    slideTabPulldown_.reset();
    slideTitleLabel_->removeFromSuperview();
    closeSlidePicker();
    hidePointer();
    hideSpinner();
    // The scroll views are already gone here, so this only restores the icon and clears the mode
    // for the next strip.
    setPointerMode(0);
    pf::RunLoop::main().cancelPerforms(this, kCallSlideDidNotChange);
    // An unlock left from the last tap could otherwise release a lock set in the next show.
    pf::RunLoop::main().cancelPerforms(this, kCallUnlockSlide);
    pendingSlideIndex_ = -1;
    currentSlideLocked_ = false;
    currentSlideIndex_ = 0;
    lastScrolledPage_ = 0;
    newSlideX_ = -1;
    // buildStrip takes a width of 0 to mean that no size is known; an old size would distort the
    // next show's pointer positions.
    origSlideSize_ = {};
    textNotesView_->setText({});
    setIdleNote();
}

void PresentationKeysViewController::deactivateView() {
    // If the view was never loaded there is nothing on the window, and slideshowEnded would meet
    // controls that do not exist.
    if (!isViewLoaded()) return;
    slideshowEnded();
    if (timerSetup_) timerSetup_->view()->removeFromSuperview();
    timerSetup_.reset();
    timer_->deactivate();
    // Comes last and drops every delayed call of this object, whatever its name.
    pf::RunLoop::main().cancelPerforms(this);
}

} // namespace trevlin
