#pragma once
// A row of titled segments of equal width, at most one of them selected
// (selectedSegmentIndex, kNoSegment for none). A tap on a segment (down on it, lifted within
// the touch slop) selects it and sends ValueChanged after TouchUpInside; a tap on the
// segment already selected sends nothing. Setting the selection from code sends nothing.
// Inserting or removing segments keeps the same segment selected (none when it is removed).

#include <string>
#include <vector>

#include "platform/ui/Control.h"

namespace pf {

class SegmentedControl final : public Control {
public:
    static constexpr int kNoSegment = -1;

    explicit SegmentedControl(Rect frame = {}, std::vector<std::string> titles = {});

    int numberOfSegments() const { return int(titles_.size()); }
    // Throws pf::Exception for an index outside the segments.
    const std::string& titleForSegmentAtIndex(int index) const;
    void setTitle(std::string title, int index);
    // `index` past the end appends.
    void insertSegmentWithTitle(std::string title, int index, bool animated = false);
    void removeSegmentAtIndex(int index, bool animated = false);
    void removeAllSegments();

    int selectedSegmentIndex() const { return selected_; }
    // kNoSegment or a segment's index; anything else throws pf::Exception.
    void setSelectedSegmentIndex(int index);

    // Segment `index` in the control's own coordinates.
    Rect segmentRect(int index) const;

    void touchesBegan(const TouchSet& touches, const Event& event) override;
    void touchesEnded(const TouchSet& touches, const Event& event) override;
    std::string inspectionFlags() const override;

private:
    void checkIndex(int index) const;
    int segmentAt(Point point) const;

    std::vector<std::string> titles_;
    int selected_ = kNoSegment;
    int pressed_ = kNoSegment;  // the segment a tracked touch came down on
};

} // namespace pf
