/*
 * Draws one row, a picture at the left with one or two lines of text beside it, and turns a finger
 * held on it into a long press. The setters store content and ask for layout only when something
 * changed; layoutSubviews then places everything from the picture's size and hasDetails_. A
 * touch-down tells the delegate the row and starts a timer on the main run loop, which lifting the
 * finger, a cancelled touch, another row or the cell's end stops. If the timer runs out, the
 * delegate hears of the hold.
 */
#include "Classes/modules/FileBrowserDirectoryTableCell.h"

#include <algorithm>

#include "platform/dispatch/RunLoop.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"

namespace trevlin {

namespace {

constexpr const char* kCallHold = "holdFired";
constexpr double kTextLeft = 89;
// Text starts at 89 and its width is the content's less 94, which leaves 5 free at the right: in
// 320 points it is 226 wide and ends at 315.
constexpr double kTextInset = 94;
constexpr pf::Color kDarkGrey{0.333, 0.333, 0.333, 1};

} // namespace

FileBrowserDirectoryTableCell::FileBrowserDirectoryTableCell()
    : pf::TableViewCell(pf::TableViewCellStyle::Subtitle, kReuseIdentifier) {
    setFrame({0, 0, 320, kHeight});
    contentView()->setBackgroundColor(kDarkGrey);
    for (const auto& label : {textLabel(), detailTextLabel()}) {
        label->setTextColor(pf::Color::white(1));
        label->setBackgroundColor(pf::Color::clear());
        label->setLineBreakMode(pf::LineBreakMode::TruncateTail);
    }
    textLabel()->setFont(pf::Font::boldSystemFont(12));
    detailTextLabel()->setFont(pf::Font::systemFont(12));
}

// The pending hold's callback captures a bare this, so it is cancelled with the cell.
FileBrowserDirectoryTableCell::~FileBrowserDirectoryTableCell() { pf::RunLoop::main().cancelPerforms(this); }

// A reload hands most cells their own row again: one that shows what it showed is not laid
// out or drawn again.
void FileBrowserDirectoryTableCell::setTitle(const std::string& title, const std::string& detail) {
    if (title == textLabel()->text() && detail == detailTextLabel()->text()) return;
    textLabel()->setText(title);
    detailTextLabel()->setText(detail);
    // A detail of one space counts as present, so a file still waiting for its size already has
    // the two-line layout.
    hasDetails_ = !detail.empty();
    setNeedsLayout();
}

void FileBrowserDirectoryTableCell::setImage(pf::ImagePtr image) {
    if (image == imageView()->image()) return;
    imageView()->setImage(std::move(image));
    setNeedsLayout();
}

// A reload hands each row its own cell again, maybe one a finger is held on: that press
// stays a long press. Only a cell given another row lets go of its hold.
void FileBrowserDirectoryTableCell::setIndexPath(pf::IndexPath path) {
    if (path != indexPath_) {
        pf::RunLoop::main().cancelPerforms(this, kCallHold);
        touchWasHeld_ = false;
    }
    indexPath_ = path;
}

void FileBrowserDirectoryTableCell::layoutSubviews() {
    pf::TableViewCell::layoutSubviews();
    const pf::Rect content = contentView()->bounds();
    const auto& image = imageView()->image();
    imageView()->setHidden(!image);
    if (image) {
        pf::Size size = image->size();
        double height = kIconHeight;
        // Scales to kIconHeight keeping the proportions; a picture of no height gets no width
        // instead of a division by zero.
        double width = size.height > 0 ? size.width * height / size.height : 0;
        // Too wide at that height: the width is capped and the height shrinks to match, so a 4:1
        // picture ends up a quarter of kIconMaxWidth high.
        if (width > kIconMaxWidth) {
            height = size.width > 0 ? size.height * kIconMaxWidth / size.width : 0;
            width = kIconMaxWidth;
        }
        // Centred on x = 43 whatever its width: one 40 wide spans 23 to 63.
        imageView()->setFrame({40 - width / 2 + 3, (content.height() - height) / 2, width, height});
    }
    const double width = std::max(0.0, content.width() - kTextInset);
    if (hasDetails_) {
        textLabel()->setNumberOfLines(1);
        textLabel()->setFrame({kTextLeft, 10, width, 12});
        detailTextLabel()->setFrame({kTextLeft, 10 + 12 + 5, width, 15});
    } else {
        textLabel()->setNumberOfLines(2);
        textLabel()->setFrame({kTextLeft, 5, width, content.height() - 10});
    }
    detailTextLabel()->setHidden(!hasDetails_);
}

void FileBrowserDirectoryTableCell::touchesBegan(const pf::TouchSet& touches, const pf::Event& event) {
    if (auto delegate = delegate_.lock()) delegate->tableViewCellTouchBegan(*this, indexPath_);
    touchWasHeld_ = false;
    // A second finger coming down restarts the wait, so at most one hold is pending per cell.
    pf::RunLoop::main().cancelPerforms(this, kCallHold);
    pf::RunLoop::main().performAfter(kHoldDelay, std::weak_ptr<FileBrowserDirectoryTableCell>(sharedAs<FileBrowserDirectoryTableCell>()), kCallHold,
                                     [this] { holdFired(); });
    pf::TableViewCell::touchesBegan(touches, event);
}

void FileBrowserDirectoryTableCell::touchesEnded(const pf::TouchSet& touches, const pf::Event& event) {
    pf::RunLoop::main().cancelPerforms(this, kCallHold);
    pf::TableViewCell::touchesEnded(touches, event);
}

void FileBrowserDirectoryTableCell::touchesCancelled(const pf::TouchSet& touches, const pf::Event& event) {
    pf::RunLoop::main().cancelPerforms(this, kCallHold);
    pf::TableViewCell::touchesCancelled(touches, event);
}

void FileBrowserDirectoryTableCell::holdFired() {
    // Set before the delegate is called, and kept after the finger lifts until the next touch-down
    // or another row.
    touchWasHeld_ = true;
    if (auto delegate = delegate_.lock()) delegate->tableViewCellDidHoldTouch(*this, indexPath_);
}

} // namespace trevlin
