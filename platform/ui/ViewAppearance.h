#pragma once
// Every view controller's viewDidAppear/viewDidDisappear is followed by one of these
// notifications (object: the controller; userInfo: "class", its class name, and "title"),
// posted by the view layer, so that an observer can follow every screen without the
// controllers' help or a look at their types.

namespace pf {

inline constexpr const char* kViewDidAppearNotification = "PFViewControllerViewDidAppearNotification";
inline constexpr const char* kViewDidDisappearNotification = "PFViewControllerViewDidDisappearNotification";

} // namespace pf
