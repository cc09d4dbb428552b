#pragma once
// The image alert: a small card, laid over the front window, that shows a picture from the
// computer's clipboard with a title and asks OK or Cancel. Its delegate (the protocol
// handler) hears which was tapped and removes the card.
//
// Ownership: made by the handler through its image-alert factory and kept by it while shown;
// the picture is shared and immutable, the delegate is held weakly. The card's subviews are
// made in loadView() and reachable as mainImage() and titleLabel(). Main thread only.

#include <memory>
#include <string>

#include "Classes/connection/ImageAlert.h"
#include "platform/ui/ViewController.h"

namespace pf {
class Button;
class ImageView;
class Label;
}

namespace trevlin {

class UIAlertImageViewViewController final : public pf::ViewController, public ImageAlert {
public:
    static constexpr const char* kOKTitle = "OK";
    static constexpr const char* kCancelTitle = "Cancel";
    static constexpr double kTop = 20;
    static constexpr double kCornerRadius = 10;
    static constexpr pf::Size kCardSize{280, 260};

    // A factory for the protocol handler's setImageAlertFactory().
    static ImageAlert::Factory factory();

    void setDelegate(std::weak_ptr<AlertImageViewDelegate> delegate) override { delegate_ = std::move(delegate); }
    // Kept until viewDidLoad() shows them.
    void setImage(pf::ImagePtr image, const std::string& title) override;
    std::shared_ptr<pf::View> cardView() override { return view(); }

    void loadView() override;
    // Shows the picture and the title; centres the card across the screen as it is turned
    // now, kTop points from the top, with rounded corners.
    void viewDidLoad() override;

    void didTapOK(pf::Button& sender);
    void didTapCancel(pf::Button& sender);

    const std::shared_ptr<pf::ImageView>& mainImage() const { return mainImage_; }
    const std::shared_ptr<pf::Label>& titleLabel() const { return titleLabel_; }

private:
    void close(bool ok);

    std::shared_ptr<pf::ImageView> mainImage_;
    std::shared_ptr<pf::Label> titleLabel_;
    std::string titleText_;
    pf::ImagePtr mainImageImage_;
    std::weak_ptr<AlertImageViewDelegate> delegate_;
};

} // namespace trevlin
